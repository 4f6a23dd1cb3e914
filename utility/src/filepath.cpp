/*
 * Queries and changes file attributes, and takes apart, joins and compares path text. The text
 * functions that return a CharString go through normalizeText(), which copies the path with single
 * '/' separators and has resolveDotSegments() shorten that copy, so the splitting code can look
 * for '/' alone. tidyPath() and convertSeparators() instead edit the caller's buffer and return
 * how many changes they made. The attribute queries by path share statPath(), which treats a null
 * or empty path like a file that cannot be read.
 */
#include "kutils/filepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kutils/pathtext.h"
#include "kutils/textparse.h"

namespace KUtils {

namespace {

// The range is half open: from is the first character, to is one past the last.
bool isTwoDotSegment(const char* out, int from, int to) {
  return to - from == 2 && out[from] == '.' && out[from + 1] == '.';
}

// Resolves "." and ".." segments of a text whose separators are all '/',
// in place; returns the new length. The output never runs ahead of the
// input.
int resolveDotSegments(char* s, int length) {
  // Write index; it trails the read index, so the text can shrink in place. In "a/b/../c" the
  // separator after ".." finds w at 6, moves it back to the '/' at index 1, and "a/c" results.
  int w = 0;
  int dots = 0;          // dots of the current segment while it is all dots, -1 otherwise
  // Keeps leading parent steps: "../../x" has nothing in front that they could remove, so it stays
  // as it is.
  bool onlyDots = true;  // nothing but dots and separators read so far
  for (int r = 0; r < length; r++) {
    const char c = s[r];
    if (c != '/') {
      s[w++] = c;
      if (c == '.') {
        if (dots >= 0) dots++;
      } else {
        dots = -1;
        onlyDots = false;
      }
      continue;
    }
    // Dots are judged when the separator after them arrives: "a/./b" becomes "a/b" and a leading
    // "./" disappears. Three or more dots count as an ordinary name.
    if (dots == 1) {
      // "." goes; the separator before it stays.
      w--;
    } else if (dots == 2 && !onlyDots) {
      // ".." takes the previous segment with it, unless that is a ".." itself
      // or there is none.
      const int before = w - 3;  // the separator in front of the two dots
      int q = before - 1;
      while (q >= 0 && s[q] != '/') q--;
      w = (q >= 0 && !isTwoDotSegment(s, q + 1, before)) ? q : before;
      s[w++] = '/';
    } else {
      s[w++] = '/';
    }
    dots = 0;
  }
  // The loop acts on separators, so a last segment without one is handled here: "/a/." becomes
  // "/a".
  if (w >= 4) {
    int b = w - 1;
    while (b >= 0 && s[b] != '/') b--;
    if (b >= 0) {
      if (w - b - 1 == 1 && s[b + 1] == '.')
        w = b;
      else if (isTwoDotSegment(s, b + 1, w))
        w = b;
    }
  }
  // The buffer must have room for length + 1 characters, as w can equal length.
  s[w] = 0;
  return w;
}

// Separators turned into single '/' (a leading pair, a network path, stays
// double), then dot segments resolved.
CharString normalizeText(const char* path) {
  if (!path || !*path) return CharString();
  const size_t n = std::strlen(path);
  std::vector<char> out(n + 1);
  size_t w = 0, r = 0;
  if (isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    out[w++] = '/';
    out[w++] = '/';
    r = 2;
  }
  while (r < n) {
    if (isPathSeparator(path[r])) {
      out[w++] = '/';
      while (r < n && isPathSeparator(path[r])) r++;
    } else {
      out[w++] = path[r++];
    }
  }
  out[w] = 0;
  const int length = resolveDotSegments(out.data(), static_cast<int>(w));
  return CharString(out.data(), length);
}

bool statPath(const char* path, struct stat& st) { return path && *path && ::stat(path, &st) == 0; }

// Folds A to Z alone, independent of the locale; other bytes must match exactly.
bool equalIgnoringAsciiCase(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    // Both characters are equal here, so a zero means both texts ended together.
    if (!x) return true;
  }
}

int lastSeparator(const char* text) {
  const char* p = text ? std::strrchr(text, '/') : nullptr;
  return p ? static_cast<int>(p - text) : -1;
}

// Collapses runs of c in text from its second character on; counts removals.
int collapseAfterFirst(char* text, char c) {
  // Starting at the second character lets a leading "//" of a network path survive.
  if (!text[0] || !text[1]) return 0;
  const int removed = collapseRepeats(text + 1, c, nullptr, 0);
  return removed > 0 ? removed : 0;
}

}  // namespace

// A missing file gives 0, the same as an empty one; fileExists() tells them apart.
std::int64_t getFileSize(const char* path) {
  struct stat st;
  return statPath(path, st) ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::int64_t getFileTime(const char* path) {
  struct stat st;
  return statPath(path, st) ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

std::int64_t getFileAccessTime(const char* path) {
  struct stat st;
  return statPath(path, st) ? static_cast<std::int64_t>(st.st_atime) : 0;
}

// The time is in whole seconds since the Unix epoch, the unit getFileTime() returns.
bool setFileTime(const char* path, std::int64_t time) {
  if (!path || !*path) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = static_cast<time_t>(time);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool fileExists(const char* path) {
  struct stat st;
  return statPath(path, st);
}

bool makeDir(const char* path) {
  if (!path || !*path) return false;
  // A name that already exists counts as success. One level is made; missing parents make the call
  // fail.
  return ::mkdir(path, 0777) == 0 || errno == EEXIST;
}

// Asks the descriptor, so the stream position does not move. Output still in the stream's buffer
// is not counted yet, and -1 means failure, unlike the 0 of getFileSize().
std::int64_t getFileLength(FILE* stream) {
  if (!stream) return -1;
  const int fd = fileno(stream);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

CharString normalizePath(const char* path) { return normalizeText(path); }

// The result has no closing separator: "a/b/c.txt" gives "a/b". Without a separator it is empty.
CharString getPathDir(const char* path) {
  const CharString normal = normalizeText(path);
  const int b = lastSeparator(normal.ptr());
  if (b < 0) return CharString();
  return CharString(normal.ptr(), b);
}

CharString getFileName(const char* path) {
  const CharString normal = normalizeText(path);
  const int b = lastSeparator(normal.ptr());
  if (b < 0) return normal;
  // A path that ends in a separator has an empty file name.
  return CharString(normal.ptr() + b + 1);
}

// Searches the file name alone, so a dot in a folder name does not count. The last dot decides:
// "a.tar.gz" gives "gz".
CharString getFileExtension(const char* path) {
  const CharString name = getFileName(path);
  const char* dot = name.ptr() ? std::strrchr(name.ptr(), '.') : nullptr;
  if (!dot) return CharString();
  return CharString(dot + 1);
}

CharString joinPath(const char* directory, const char* name) {
  if (!directory || !*directory) return normalizeText(name);
  if (!name || !*name) return normalizeText(directory);
  const CharString dir = normalizeText(directory);
  const CharString file = normalizeText(name);
  // An absolute second path replaces the directory.
  if (isAbsolutePath(file.ptr())) return file;
  // One separator at the seam: a folder that ends with one ("/", "C:\")
  // gets no second.
  const int dl = dir.length(), fl = file.length();
  std::vector<char> joined(static_cast<size_t>(dl) + fl + 2);
  std::memcpy(joined.data(), dir.ptr(), static_cast<size_t>(dl));
  // For "a" and "b" the seam is 2 and the '/' at index 1 stays; for "/" it is 1 and the name
  // overwrites the extra '/'.
  const int seam = dir.ptr()[dl - 1] == '/' ? dl : dl + 1;
  joined[dl] = '/';
  std::memcpy(joined.data() + seam, file.ptr(), static_cast<size_t>(fl));
  // Joining can put a ".." behind a folder it now removes: "/a/b" with "../c" gives "/a/c".
  const int length = resolveDotSegments(joined.data(), seam + fl);
  return CharString(joined.data(), length);
}

// Null equals null alone, and an empty text equals an empty text alone. Others are compared
// normalised, ignoring ASCII case.
bool pathsEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  if (!*a || !*b) return !*a && !*b;
  const CharString na = normalizeText(a), nb = normalizeText(b);
  return equalIgnoringAsciiCase(na.ptr() ? na.ptr() : "", nb.ptr() ? nb.ptr() : "");
}

CharString getCurrentDir() {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return CharString(buffer.data());
    // ERANGE means the buffer was too small, so it doubles; other errors, or a buffer already
    // beyond 1 MiB, end with an empty result.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return CharString();
    buffer.resize(buffer.size() * 2);
  }
}

// mkstemps() replaces the six X between prefix and suffix and creates the file. It stays behind,
// empty and closed, for the caller to use and delete.
CharString makeTempName(const char* prefix, const char* suffix) {
  if (!prefix) prefix = "";
  if (!suffix) suffix = "";
  const size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
  if (sl > static_cast<size_t>(INT_MAX)) return CharString();
  std::vector<char> name(pl + 6 + sl + 1);
  std::memcpy(name.data(), prefix, pl);
  std::memset(name.data() + pl, 'X', 6);
  std::memcpy(name.data() + pl + 6, suffix, sl + 1);
  // Created exclusively: the name cannot be taken between choosing it and
  // using it.
  const int fd = mkstemps(name.data(), static_cast<int>(sl));
  if (fd < 0) return CharString("");
  ::close(fd);
  return CharString(name.data());
}

int tidyPath(char* path) {
  if (!path || !*path) return 0;
  // Trimming can leave nothing, which is why the later steps test the text again.
  int changes = trimWhitespace(path);
  auto separators = [&] {
    if (!*path) return;
    changes += useSlashes(path);
    changes += collapseAfterFirst(path, '/');
  };
  separators();
  if (*path) {
    const int removed = collapseRepeats(path, '/', " \t\n\v\f\r", 1);
    if (removed > 0) changes += removed;
  }
  separators();
  return changes;
}

int convertSeparators(char* path, char separator) {
  if (!path || !*path) return 0;
  if (!separator) separator = '/';
  int changes = 0;
  for (char* p = path; *p; p++)
    if (isPathSeparator(*p) && *p != separator) {
      *p = separator;
      changes++;
    } else if (isPathSeparator(*p)) {
      *p = separator;
    }
  // Both kinds of change add up: "a\b//c" with '/' converts one separator and removes one, giving
  // 2.
  return changes + collapseAfterFirst(path, separator);
}

}  // namespace KUtils

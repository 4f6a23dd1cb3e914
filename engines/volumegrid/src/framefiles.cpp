/*
 * Turns frame numbers into file names and back, and searches a folder for the files of an animated
 * sequence. findFrameRun locates the digits before the extension, and parseFrameNumber and
 * makeSequencePattern build on it. In the other direction expandFramePattern replaces #, %d and
 * <frame> tokens with a number or, when no frame is given, with a text such as the * used for
 * listing. enumerateFrameFiles joins both halves: it calls begin on the walker, lists the files
 * and hands them to onFile, which leaves the choice in the walker. The remaining helpers split
 * paths, recognise network mounts and create folders.
 */
#include "volumegrid/framefiles.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "kutils/filelist.h"

namespace TorvinEnum {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The file-name part's first index.
size_t nameStart(const std::string& s) {
  const size_t slash = s.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

// Gives the inclusive range of the last digit run before the extension, or -1 in both when there
// is none. "smoke_0012.vdb" gives 6 and 9. Text between the digits and the dot is skipped, so
// "smoke12_v.vdb" still finds the 12.
void findFrameRun(const std::string& name, int& start, int& end) {
  start = end = -1;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return;
  const size_t sep = name.find_last_of("/\\");
  // The last dot belongs to a folder here, so the file name has no extension to search back from.
  if (sep != std::string::npos && sep > dot) return;
  long i = long(dot) - 1;
  while (i >= 0 && !isDigit(name[size_t(i)])) {
    if (isSep(name[size_t(i)])) return;
    i--;
  }
  if (i < 0) return;
  const long last = i;
  while (i >= 0 && isDigit(name[size_t(i)])) i--;
  long first = i + 1;
  // A '-' directly before the digits counts as a sign and joins the run, even where it was meant
  // as a hyphen: "smoke-5.vdb" is frame -5.
  if (i >= 0 && name[size_t(i)] == '-') first = i;
  start = int(first);
  end = int(last);
}

int parseFrameNumber(const std::string& name) {
  int start = 0, end = 0;
  findFrameRun(name, start, end);
  if (start < 0) return kNoFrame;
  // Read as a 64-bit number: a run past the 32-bit range has no frame.
  long long v = 0;
  bool negative = false;
  int i = start;
  if (name[size_t(i)] == '-') {
    negative = true;
    i++;
  }
  if (i > end) return kNoFrame;
  for (; i <= end; i++) {
    v = v * 10 + (name[size_t(i)] - '0');
    // Stopping here keeps v from overflowing on long digit runs. 2147483648 itself must pass,
    // because with a minus sign it is INT_MIN; without one, the range test below rejects it.
    if (v > 2147483648LL) return kNoFrame;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return kNoFrame;
  return int(v);
}

std::string makeSequencePattern(const std::string& name) {
  int start = 0, end = 0;
  findFrameRun(name, start, end);
  if (start < 0) return name;
  std::string out = name.substr(0, size_t(start));
  // A leading zero marks a padded number, so its width is kept: "smoke_0012.vdb" becomes
  // "smoke_####.vdb", while "smoke_12.vdb" becomes "smoke_#.vdb". A signed run starts with '-', so
  // it becomes a single '#' that stands for the sign as well.
  if (name[size_t(start)] == '0')
    out.append(size_t(end - start + 1), '#');
  else
    out += '#';
  out += name.substr(size_t(end) + 1);
  return out;
}

namespace {

// A '%' token at s[i]: its end (one past) and its parts; false when none.
bool percentToken(const char* s, size_t i, size_t& past, bool& zero, int& width, bool& isUnsigned) {
  size_t j = i + 1;
  zero = false;
  width = 0;
  if (s[j] == '0') {
    zero = true;
    j++;
  }
  while (isDigit(s[j])) {
    // Digits beyond this bound are consumed but not added, which keeps width from overflowing
    // while the token's end is still found.
    if (width < 1000) width = width * 10 + (s[j] - '0');
    j++;
  }
  const char c = s[j];
  if (c == 'd' || c == 'D' || c == 'i' || c == 'I' || c == 'u' || c == 'U') {
    isUnsigned = c == 'u' || c == 'U';
    past = j + 1;
    return true;
  }
  return false;
}

// Accepts <frame>, <frame4> and <frame04>; the last gives width 4 with zero padding. As in
// percentToken, past is written on success alone.
bool frameToken(const char* s, size_t i, size_t& past, bool& zero, int& width) {
  if (std::strncmp(s + i, "<frame", 6) != 0) return false;
  size_t j = i + 6;
  zero = false;
  width = 0;
  if (s[j] == '0') {
    zero = true;
    j++;
  }
  while (isDigit(s[j])) {
    if (width < 1000) width = width * 10 + (s[j] - '0');
    j++;
  }
  if (s[j] != '>') return false;
  past = j + 1;
  return true;
}

}  // namespace

bool hasFramePlaceholder(const char* text) {
  if (!text) return false;
  for (size_t i = 0; text[i]; i++) {
    const char c = text[i];
    if (c == '#') return true;
    size_t past = 0;
    bool zero = false, uns = false;
    int width = 0;
    if (c == '%') {
      // "%%" is an escaped percent sign. Both characters are skipped, so the second cannot start a
      // token and "%%d" holds no placeholder.
      if (text[i + 1] == '%') {
        i++;
        continue;
      }
      if (percentToken(text, i, past, zero, width, uns)) return true;
    } else if (c == '<' && frameToken(text, i, past, zero, width)) {
      return true;
    }
  }
  return false;
}

// The width includes the minus sign: -5 at width 4 gives "-005" with zero padding and "  -5" with
// blanks. A number longer than the width is not cut to it.
std::string formatFrameNumber(int value, int width, bool zeroPad) {
  if (value == kNoValue) return std::string();
  if (width > kMaxFrameWidth) width = kMaxFrameWidth;
  if (width < 0) width = 0;
  const bool negative = value < 0;
  // Negating in unsigned 64-bit arithmetic also works for INT_MIN, whose magnitude does not fit an
  // int.
  const unsigned long long magnitude =
      negative ? 0ULL - (unsigned long long)(long long)value : (unsigned long long)value;
  char digits[24];
  std::snprintf(digits, sizeof(digits), "%llu", magnitude);
  const int len = int(std::strlen(digits)) + (negative ? 1 : 0);
  const int total = len > width ? len : width;
  std::string out;
  out.reserve(size_t(total));
  if (zeroPad) {
    if (negative) out += '-';
    out.append(size_t(total - len), '0');
  } else {
    out.append(size_t(total - len), ' ');
    if (negative) out += '-';
  }
  out += digits;
  // Never past the result field (15 characters and the terminator).
  if (out.size() > size_t(kFrameFieldSize - 1)) out.resize(size_t(kFrameFieldSize - 1));
  return out;
}

// A negative value is printed as its 32-bit unsigned pattern, so -1 gives 4294967295. capacity
// counts the terminator, hence at most capacity - 1 characters are returned.
std::string formatFrameNumberUnsigned(int value, int width, bool zeroPad, int capacity) {
  if (value == kNoValue) return std::string();
  if (width > kMaxFrameWidth) width = kMaxFrameWidth;
  if (width < 0) width = 0;
  if (capacity > kFrameFieldSize) capacity = kFrameFieldSize;
  if (capacity < 1) return std::string();
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%u", unsigned(value));
  const int len = int(std::strlen(digits));
  const int total = len > width ? len : width;
  std::string out(size_t(total - len), zeroPad ? '0' : ' ');
  out += digits;
  if (out.size() > size_t(capacity - 1)) out.resize(size_t(capacity - 1));
  return out;
}

// The folder part is copied unchanged; tokens are replaced in the file name alone. With kNoFrame
// each token becomes text, cut to 15 characters, and the token's width and padding have no effect.
std::string expandFramePattern(const char* pattern, int frame, const char* text) {
  if (!pattern) return std::string();
  const std::string p = pattern;
  std::string replacement = text ? std::string(text).substr(0, 15) : std::string();
  const size_t startAt = nameStart(p);
  std::string out = p.substr(0, startAt);
  size_t i = startAt;
  const char* s = p.c_str();
  auto number = [&](int width, bool zero, bool uns) {
    if (frame == kNoFrame) return replacement;
    return uns ? formatFrameNumberUnsigned(frame, width, zero) : formatFrameNumber(frame, width, zero);
  };
  while (i < p.size()) {
    const char c = s[i];
    size_t past = 0;
    bool zero = false, uns = false;
    int width = 0;
    if (c == '#') {
      size_t j = i;
      while (s[j] == '#') j++;
      // The length of the '#' run is the padded width: "####" with frame 12 gives "0012".
      out += number(int(j - i), true, false);
      i = j;
    } else if (c == '%' && s[i + 1] == '%') {
      // The escape stays doubled, so the result can itself be expanded again as a pattern. This
      // case must come before percentToken; otherwise the second '%' of "%%d" would be taken as
      // the start of a token.
      out += "%%";
      i += 2;
    } else if (c == '%' && percentToken(s, i, past, zero, width, uns)) {
      out += number(width, zero, uns);
      i = past;
    } else if (c == '<' && frameToken(s, i, past, zero, width)) {
      out += number(width, zero, false);
      i = past;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// Returns the file's frame whether or not the file is chosen. In exact mode the first file with
// the target number is kept; otherwise the nearest frame wins.
int EnumFiles::onFile(const std::string& name) {
  const int frame = parseFrameNumber(name);
  if (frame == kNoFrame) return kNoFrame;
  if (exact) {
    if (frame != targetFrame) return frame;
    if (chosenFile.empty() || frame != chosenFrame) {
      chosenFile = name;
      chosenFrame = frame;
    }
    return frame;
  }
  // Both distances are taken in 64 bits, since the gap between two int frames can exceed the int
  // range.
  const long long d = frame > targetFrame ? (long long)frame - targetFrame : (long long)targetFrame - frame;
  const long long dc =
      chosenFrame > targetFrame ? (long long)chosenFrame - targetFrame : (long long)targetFrame - chosenFrame;
  // The empty test covers the first file, when chosenFrame does not yet describe a choice. The
  // strict comparison leaves ties to the earlier file: with target 10, frames 8 and 12 are equally
  // near and the one listed first stays.
  if (chosenFile.empty() || d < dc) {
    chosenFile = name;
    chosenFrame = frame;
  }
  return frame;
}

int MinMaxFrameSearch::onFile(const std::string& name) {
  const int frame = parseFrameNumber(name);
  if (frame < minFrame) minFrame = frame;
  // A separate test rather than an else, because the first frame may have to set both ends of the
  // range.
  if (frame > maxFrame) maxFrame = frame;
  return frame;
}

namespace {

bool fileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts and a folder does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Lists the wildcard pattern; true when files were found.
bool walkListing(EnumFiles& walker, const std::string& pattern, bool strict, int& found) {
  // "smoke_####.vdb" is listed as "smoke_*.vdb", which can also match names whose padding or
  // middle part differs; the strict test below sorts those out.
  const std::string wildcard = expandFramePattern(pattern.c_str(), kNoFrame, "*");
  KUtils::FileList list;
  if (!list.findFiles(wildcard.c_str())) return false;
  // Counts the listed files before the strict test, so found says that the wildcard matched, not
  // that a file was chosen.
  found += list.getCount();
  for (int i = 0; i < list.getCount(); i++) {
    const char* f = list.getFile(i);
    if (!f) continue;
    const std::string file = f;
    if (strict) {
      const int frame = parseFrameNumber(file);
      // Strict mode writes the parsed number back into the pattern and requires the same name. For
      // "smoke_####.vdb", "smoke_12.vdb" expands to "smoke_0012.vdb" and is skipped. Separators
      // are unified on both sides, so their spelling does not matter.
      if (frame == kNoFrame || slashes(expandFramePattern(pattern.c_str(), frame, "")) != slashes(file)) continue;
    }
    walker.onFile(file);
  }
  return true;
}

}  // namespace

int enumerateFrameFiles(EnumFiles& walker, const char* pattern, bool strict) {
  if (!pattern) return 0;
  walker.begin(pattern, strict);
  if (!hasFramePlaceholder(pattern)) {
    walker.chosenFile.clear();
    const std::string p = slashes(pattern);
    if (!fileExists(p)) return 0;
    // A path without a placeholder is that one file for every frame,
    // whatever number its name holds, or none.
    walker.onFile(p);
    // These assignments must follow onFile, which in exact mode may choose nothing and otherwise
    // records the number found in the name.
    walker.chosenFile = p;
    walker.chosenFrame = walker.targetFrame;
    return 1;
  }
  int found = 0;
  walkListing(walker, pattern, strict, found);
  // The second pass lists the same wildcard but changes what strict accepts: "a_%04d.zfc" becomes
  // "a_#.zfc", which takes "a_12.zfc" and refuses "a_0012.zfc". The extension is compared in lower
  // case.
  if (walker.chosenFile.empty() && getFileExtension(pattern) == "zfc") {
    // Older caches wrote their placeholders as '#'.
    walkListing(walker, expandFramePattern(pattern, kNoFrame, "#"), strict, found);
  }
  return found > 0 ? 1 : 0;
}

std::string findSequencePattern(const std::string& folder, const std::string& extension) {
  std::string dir = slashes(folder);
  // An empty folder stays empty, so the search remains relative; adding a slash would turn it into
  // the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  KUtils::FileList list;
  if (!list.findFiles((dir + "*." + extension).c_str())) return std::string();
  std::string best;
  for (int i = 0; i < list.getCount(); i++) {
    const char* f = list.getFile(i);
    if (!f) continue;
    const std::string p = makeSequencePattern(f);
    // The shortest pattern wins and the first listed keeps a tie. A file without a number competes
    // under its unchanged name.
    if (best.empty() || p.size() < best.size()) best = p;
  }
  return best;
}

// The folder keeps its trailing separator, so folder + file gives the path again. folder must not
// be the same string as path, because it is assigned before the file name is cut out.
void splitPath(const std::string& path, std::string& folder, std::string* file) {
  const size_t at = nameStart(path);
  folder = path.substr(0, at);
  if (file) *file = path.substr(at);
}

std::string getFileExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// The dot is kept from the old name, so the new extension is passed without one.
std::string replaceExtension(const std::string& name, const std::string& extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return extension;
  return name.substr(0, dot + 1) + extension;
}

bool isUncPath(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

namespace {

bool isNetworkFileSystem(const std::string& type) {
  static const char* const kinds[] = {"nfs", "nfs4", "cifs",      "smb3",   "smbfs", "fuse.sshfs", "9p",
                                      "afs", "ceph", "glusterfs", "lustre", "davfs", "fuse.rclone"};
  for (const char* k : kinds)
    if (type == k) return true;
  return false;
}

// Octal escapes of the mount table ("\040" for a blank).
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && isDigit(s[i + 1]) && isDigit(s[i + 2]) && isDigit(s[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, the blank.
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool isNetworkPath(const std::string& path) {
  // The UNC forms in either spelling.
  if (isUncPath(path) || (path.size() >= 2 && isSep(path[0]) && isSep(path[1]) && path[0] != path[1])) return true;
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return true;
  const std::string p = slashes(path);
  // The mount table lists absolute mount points, so a relative path cannot be matched and counts
  // as local.
  if (p.empty() || p[0] != '/') return false;
  // The mount that holds the path: the longest mount point it lies under.
  std::ifstream mounts("/proc/self/mounts");
  std::string line, bestType;
  size_t bestLength = 0;
  int lines = 0;
  while (lines++ < 100000 && std::getline(mounts, line)) {
    char device[512], point[4096], type[128];
    // The field widths are one less than the buffers to leave room for the terminator. Lines with
    // fewer than three fields are passed over.
    if (std::sscanf(line.c_str(), "%511s %4095s %127s", device, point, type) != 3) continue;
    const std::string mp = unescapeMount(point);
    // The character after the prefix must be a slash or the end: "/mnt/a" covers "/mnt/a/x" but
    // not "/mnt/ab".
    const bool under =
        mp == "/" || (p.compare(0, mp.size(), mp) == 0 && (p.size() == mp.size() || p[mp.size()] == '/'));
    // With equal lengths the later entry wins, since a later mount on the same point hides the
    // earlier one.
    if (under && mp.size() >= bestLength) {
      bestLength = mp.size();
      bestType = type;
    }
  }
  return isNetworkFileSystem(bestType);
}

// The whole name is checked before the first mkdir, so a name refused by those checks leaves no
// folders behind. Folders are made up to each separator: "a/b/c" makes "a" and "a/b", and "a/b/c/"
// makes "c" too.
bool createDirectories(const std::string& path, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (path.empty()) return refuse("no folder name was given");
  if (path.size() > 1023)
    return refuse("the folder name is longer than 1023 characters: " + path.substr(0, 64) + "...");
  std::string p = slashes(path);
  size_t componentStart = 0;
  // The loop runs one step past the end, so the last component's length is checked as if a slash
  // followed it.
  for (size_t i = 0; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') {
      // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
      // characters without the cast.
      if (static_cast<unsigned char>(p[i]) < 0x20)
        return refuse("the folder name \"" + path + "\" holds a control character");
      continue;
    }
    if (i - componentStart > 255) return refuse("a folder of \"" + path + "\" has a name longer than 255 bytes");
    componentStart = i + 1;
  }
  // Starting at 1 steps over the leading slash of an absolute path, which has no name before it.
  for (size_t i = 1; i < p.size(); i++) {
    if (p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    // Other mkdir errors are not reported; the common one is EEXIST, for a folder that is already
    // there.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno == ENAMETOOLONG)
      return refuse("the folder name \"" + prefix + "\" is too long for the system");
  }
  if (error) error->clear();
  return true;
}

// Each factor is widened before multiplying: 2048 cells per axis give 8589934592, which is past
// the 32-bit range.
std::int64_t voxelCount(int nx, int ny, int nz) { return std::int64_t(nx) * std::int64_t(ny) * std::int64_t(nz); }

}  // namespace TorvinEnum

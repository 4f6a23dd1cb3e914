/*
 * Finds files by wildcard, splits ';' lists of paths, and creates, copies, deletes and enters
 * files and folders through POSIX calls. FileList owns an array of heap strings that findFiles()
 * fills, sort() reorders, and getFile() and next() lend out until clear() frees them.
 * PathListIterator keeps a position in the caller's text and copies one item at a time into its
 * own buffer. The free functions report failure by their return value, and those that take folder
 * text turn its separators into '/' before they split it.
 */
#include "kutils/filelist.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kutils/pathtext.h"
#include "kutils/table.h"

namespace KUtils {

namespace {

// '*' any run, '?' one character; everything else literal.
bool wildcardMatch(const char* pattern, const char* name) {
  // The last '*' seen and the name position it was tried from. On a mismatch the star swallows one
  // more character and matching restarts behind it: "*ab" on "aab" fails at the second 'a',
  // resumes at index 1 and succeeds.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    // A '*' in the pattern is kept out of the literal test, so a '*' in the name cannot use it up
    // as an ordinary character.
    if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return !*pattern;
}

// Joins the first na bytes of a with all of b, terminator included. The result comes from new[]
// and belongs to the caller.
char* copyText(const char* a, std::size_t na, const char* b) {
  const std::size_t nb = std::strlen(b);
  char* s = new char[na + nb + 1];
  std::memcpy(s, a, na);
  std::memcpy(s + na, b, nb + 1);
  return s;
}

}  // namespace

// A null array with count 0 is a valid empty list, which clear() needs when it runs before the
// first successful search.
FileList::FileList() : paths(nullptr), count(0), cursor(0) {}

FileList::FileList(const char* pattern) : FileList() { findFiles(pattern); }

FileList::~FileList() { clear(); }

// The cursor keeps its value; next() still returns null because count is 0, and findFiles()
// rewinds it.
void FileList::clear() {
  for (int i = 0; i < count; ++i) delete[] paths[i];
  delete[] paths;
  paths = nullptr;
  count = 0;
}

bool FileList::findFiles(const char* patternText) {
  if (!patternText || !*patternText) return false;
  // A pattern made on Windows: its '\' separate too, and the paths found
  // are written with '/'.
  std::string slashed(patternText);
  useSlashes(slashed.data());
  const char* pattern = slashed.c_str();
  const char* last = std::strrchr(pattern, '/');
  const std::size_t prefixLength = last ? static_cast<std::size_t>(last - pattern + 1) : 0;
  std::string folder(pattern, prefixLength);
  if (folder.empty()) folder = ".";
  std::string namePattern = pattern + prefixLength;
  if (namePattern == "*.*") namePattern = "*";  // every name, with or without a dot
  if (namePattern.empty()) return false;

  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  Table<char*> found(100);
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strncmp(name, "..", 2) == 0) continue;
    if (!wildcardMatch(namePattern.c_str(), name)) continue;
    // The prefix goes back in front, so the stored path opens from the same current directory. The
    // order is whatever readdir() delivers until sort() is called.
    found.append(copyText(pattern, prefixLength, name));
  }
  closedir(d);
  // With no match the function leaves before clear(), so an earlier list survives a failed search.
  if (found.count() == 0) return false;
  // A list that was not emptied first is replaced rather than leaked.
  clear();
  paths = new char*[found.count()];
  // Pointers move, not text: from here the strings belong to paths.
  for (int i = 0; i < found.count(); ++i) paths[i] = found[i];
  count = found.count();
  cursor = 0;
  return true;
}

const char* FileList::getFile(int index) const { return index >= 0 && index < count ? paths[index] : nullptr; }

const char* FileList::next() { return cursor >= 0 && cursor < count ? paths[cursor++] : nullptr; }

// qsort() passes the addresses of the elements, hence the double pointer. Bytes compare unsigned,
// so those above 127 sort after ASCII, and null entries come first.
int FileList::compareNames(const void* a, const void* b) {
  const unsigned char* x = *static_cast<const unsigned char* const*>(a);
  const unsigned char* y = *static_cast<const unsigned char* const*>(b);
  if (!x || !y) return (x != nullptr) - (y != nullptr);
  for (;; ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (!*x) return 0;
  }
}

void FileList::sort() {
  if (count > 1) std::qsort(paths, static_cast<std::size_t>(count), sizeof(char*), compareNames);
}

// ---------------------------------------------------------------------------

void PathListIterator::setText(const char* list) {
  // The pointer is kept, not the text, so the caller's list must outlive the iteration.
  text = list;
  position = 0;
  length = 0;
  cutAtLimit = false;
  if (text) {
    while (length < kMaxListLength && text[length]) ++length;
    cutAtLimit = text[length] != 0;
  }
}

const char* PathListIterator::init(const char* list) {
  setText(list);
  return next();
}

const char* PathListIterator::next() {
  if (!text) return nullptr;
  while (position < length) {
    int end = position;
    while (end < length && text[end] != ';') ++end;
    const int n = end - position;
    const int start = position;
    // Stepping past the ';' before any skip keeps the loop moving. "a;;b" yields "a", drops the
    // empty item at index 2, then yields "b".
    position = end < length ? end + 1 : length;
    if (n == 0) continue;
    // A cut item names another path than the one meant: it is skipped, as
    // is the item that the list's own limit cuts.
    if (n > kMaxItemLength || (end == length && cutAtLimit)) continue;
    std::memcpy(item, text + start, static_cast<std::size_t>(n));
    item[n] = 0;
    // The buffer is reused, so the next call overwrites this item.
    return item;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

bool createPath(const char* path) {
  if (!path || !*path) return false;
  // A cut path would create the wrong folders: refuse it instead.
  const std::size_t n = std::strlen(path);
  if (n > static_cast<std::size_t>(kMaxCreatePathLength)) return false;
  char buffer[kMaxCreatePathLength + 1];
  std::memcpy(buffer, path, n + 1);
  useSlashes(buffer);
  char* start = buffer;
  if (std::isalpha(static_cast<unsigned char>(buffer[0])) && buffer[1] == ':' && buffer[2] == '/') {
    start = buffer + 3;
  } else if (buffer[0] == '/' && buffer[1] == '/' && buffer[2] && buffer[2] != '/') {
    start = buffer + 2;  // a network share: skip the server name
    while (*start && *start != '/') ++start;
  }
  while (*start == '/') ++start;
  // Acts at separators, so text after the last '/' is not created: "a/b/c.txt" makes "a/" and
  // "a/b/".
  for (char* p = start; *p; ++p) {
    if (*p != '/') continue;
    // Ends the text just behind the separator for one mkdir() call, then restores the character.
    const char keep = p[1];
    p[1] = 0;
    const int r = mkdir(buffer, 0777);
    const int err = errno;
    p[1] = keep;
    if (r != 0 && err != EEXIST) return false;
  }
  return true;
}

// The target is emptied on opening, and a failed copy leaves the part written so far.
bool copyFile(const char* source, const char* target) {
  if (!source || !target) return false;
  FILE* in = std::fopen(source, "rb");
  if (!in) return false;
  FILE* out = std::fopen(target, "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char block[1024];
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof(block), in);
    if (got == 0) break;
    if (std::fwrite(block, 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  // fread() returns 0 both at the end and on an error; this tells them apart.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // Buffered bytes may reach the disk as late as fclose(), so its result counts too.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

int deleteFile(const char* path) { return path && unlink(path) == 0 ? 1 : 0; }

bool setCurrentDirFromFile(const char* file, char* folder, int size) {
  if (!file || !*file) {
    if (folder && size >= 1) folder[0] = 0;
    return false;
  }
  std::string full;
  if (file[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) full = std::string(cwd) + "/";
  }
  full += file;
  useSlashes(full);
  // The folder part, normalised: no ".", "..", or repeated separators.
  const std::size_t slash = full.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::vector<std::string> parts;
  std::size_t i = 0;
  // Using <= lets the last segment through. "/a/./b/../c.txt" has the folder "/a/./b/..", where
  // ".." drops "b", giving "/a/".
  while (i <= dir.size()) {
    std::size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    const std::string part = dir.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result = "/";
  for (const std::string& part : parts) result += part + "/";
  if (chdir(result.c_str()) != 0) {
    // As before: the folder is still reported; the directory stays as it was.
  }
  if (folder && size >= 1) {
    std::strncpy(folder, result.c_str(), static_cast<std::size_t>(size) - 1);
    folder[size - 1] = 0;
  }
  return true;
}

}  // namespace KUtils

// The recently used shader files: a fixed number of names, newest first,
// compared without regard to case (a name added again keeps its place),
// kept in a per-user state file between runs, one UTF-8 path a line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace KaloTweaks {

class MRUList {
 public:
  // A capacity of 0 or less gives 10.
  explicit MRUList(int capacity) : cap(capacity > 0 ? capacity : 10) {}
  // Empty names, names already held and names with a line break (they
  // would not read back as one line) change nothing; a new name becomes
  // the newest, replacing the oldest when the list is full.
  void add(const std::string& name);
  void clear() {
    entries.clear();
    added.clear();
    cleared = true;
  }
  int count() const { return static_cast<int>(entries.size()); }
  int capacity() const { return cap; }
  // Entry i counted from the newest; i below count().
  const std::string& at(int i) const { return entries[entries.size() - 1 - static_cast<std::size_t>(i)]; }
  // At most capacity lines; a line longer than the 2000-character buffer is
  // read in pieces of at most 1999 characters, each its own entry; every
  // read counts, an empty line too.
  void load(std::FILE* in);
  // Oldest to newest, one a line.
  void save(std::FILE* out) const;

  // The list file: read without following a link at its name and only
  // when it is a regular file (false and an unchanged list otherwise).
  bool readFile(const std::string& path);
  // Written to a temporary beside it and renamed over it (a link at the
  // name is replaced, not followed); the folder is made when missing.
  // Another host may have written the file since this list read it: under
  // a lock on the file's folder, the names added here since
  // then join the list the file holds now, so neither host's new entries
  // are lost; after a clear the file takes this list as it is. False with
  // why set (naming the file) when the file could not be written; the old
  // file then stays.
  bool writeFile(const std::string& path, std::string* why = nullptr) const;

 private:
  int cap;
  std::vector<std::string> entries;  // oldest first
  std::vector<std::string> added;    // since the file was read, oldest first
  bool cleared = false;              // since the file was read
};

// The process's list of recently used shaders: 20 entries.
MRUList& getMRUList();
// The per-user state folder: $XDG_STATE_HOME, else ~/.local/state, else
// $XDG_CACHE_HOME, else ~/.cache, each with "/kalo"; "" when there is no
// home either.
std::string mruStateFolder();
// The list file: state folder + "/" + prefix + fileName.
std::string mruFilePath(const char* prefix, const char* fileName);
// "&1. name" .. "1&0. name", then "11. name" ...
std::string formatMRUMenuEntry(const std::string& text, int index);

}  // namespace KaloTweaks

// The recently used shader files: a fixed number of names, newest first,
// compared without regard to case, kept in a text file between runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace KaloTweaks {

class MRUList {
 public:
  explicit MRUList(int capacity) : cap(capacity > 0 ? capacity : 1) {}
  // Empty names and names already held change nothing; a new name becomes
  // the newest, replacing the oldest when the list is full.
  void add(const std::string& name);
  void clear() { entries.clear(); }
  int count() const { return static_cast<int>(entries.size()); }
  int capacity() const { return cap; }
  // Entry i counted from the newest.
  const std::string& at(int i) const { return entries[entries.size() - 1 - static_cast<std::size_t>(i)]; }
  // At most capacity lines; a line longer than the 2000-character buffer is
  // read in pieces of at most 1999 characters, each its own entry.
  void load(std::FILE* in);
  // Oldest to newest, one a line.
  void save(std::FILE* out) const;

 private:
  int cap;
  std::vector<std::string> entries;  // oldest first
};

// The process's list of recently used shaders: 20 entries.
MRUList& getMRUList();
// The list file in the temporary folder: folder + prefix + fileName.
std::string mruFilePath(const char* prefix, const char* fileName);
// "&1. name" .. "1&0. name", then "11. name" ...
std::string formatMRUMenuEntry(const std::string& text, int index);

}  // namespace KaloTweaks

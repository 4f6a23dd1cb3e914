#pragma once
// Wildcard file lists, ';'-separated path lists, folder creation and simple
// file copying and deleting. Paths are UTF-8.

namespace KUtils {

// Paths of the files and folders that match a wildcard pattern ('*' and '?'
// in the last component), each the pattern's folder prefix plus the name.
// '\' in the pattern separates as '/' does; the paths found use '/'. The
// list sets no length limit of its own: a pattern's folder may be as long
// as the system opens (PATH_MAX), and names are as the folder holds them.
class FileList {
 public:
  FileList();
  explicit FileList(const char* pattern);
  ~FileList();
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // False (list unchanged) when nothing matches or the folder cannot be read.
  // The names keep the order of the enumeration; see sort.
  bool findFiles(const char* pattern);
  void clear();
  int getCount() const { return count; }
  bool isEmpty() const { return count == 0; }
  const char* getFile(int index) const;
  // The path at the cursor, then the cursor advances; null at the end.
  const char* next();
  void rewind() { cursor = 0; }
  // Byte order, case-sensitive; a null path first.
  void sort();
  static int compareNames(const void* a, const void* b);

 private:
  char** paths;
  int count;
  int cursor;
};

// Walks a ';'-separated list; empty items are skipped and items are not
// trimmed. An item stays valid until the next call. Only the first
// kMaxListLength characters of a list are read, and items are at most
// kMaxItemLength characters: a longer item, and the item that the list's
// limit cuts, are skipped rather than cut into another path.
class PathListIterator {
 public:
  static constexpr int kMaxListLength = 51200;
  static constexpr int kMaxItemLength = 1023;

  PathListIterator() : text(nullptr), position(0), length(0), cutAtLimit(false) { item[0] = 0; }
  const char* init(const char* list);
  void setText(const char* list);
  const char* next();

 private:
  const char* text;
  char item[kMaxItemLength + 2];
  int position;
  int length;
  bool cutAtLimit;
};

// The longest path createPath accepts, in bytes.
constexpr int kMaxCreatePathLength = 1022;

// Creates every folder of the path that is followed by a separator ('/' or
// '\'), so a file path creates its folders and a folder path needs a final
// separator. False for a null or empty path, for one longer than
// kMaxCreatePathLength (refused whole: nothing is created) and when a folder
// cannot be created for a reason other than that it exists.
bool createPath(const char* path);
// Copies in blocks of 1024 bytes; false when a file cannot be opened or the
// copy could not be written whole.
bool copyFile(const char* source, const char* target);
// Non-zero on success.
int deleteFile(const char* path);
// Makes the file's folder the current directory and copies it (with a final
// separator) into folder when one is given; false for a null or empty file.
bool setCurrentDirFromFile(const char* file, char* folder, int size);

}  // namespace KUtils

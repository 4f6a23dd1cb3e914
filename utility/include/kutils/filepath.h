#pragma once
// File queries, directory creation and Windows path texts.
//
// Paths are UTF-8 C strings; '/' and '\' both count as separators on input
// (paths from scenes and users made on Windows). The path-text functions
// work on texts only and write '/' as the separator of their results.
// Times are seconds since 1970-01-01 00:00 UTC.
#include <cstdint>
#include <cstdio>

#include "kutils/charstring.h"

namespace KUtils {

// Size in bytes, right for files of any size; 0 when the query fails.
std::int64_t getFileSize(const char* path);
// Last modification and last access; 0 when the query fails.
std::int64_t getFileTime(const char* path);
std::int64_t getFileAccessTime(const char* path);
// Sets the last-write time only, of a file or a directory.
bool setFileTime(const char* path, std::int64_t time);
// Files and directories alike.
bool fileExists(const char* path);
// One level: the parent must exist. True also when it exists already.
bool makeDir(const char* path);
// Length of an open stream's file, -1 on error.
std::int64_t getFileLength(FILE* stream);

// Runs of separators become one '/' (a leading pair, a network path, stays
// "//"); "." segments go and ".." segments take the segment before them.
CharString normalizePath(const char* path);
// The normalised path without its last '/' and what follows; empty without
// a separator.
CharString getPathDir(const char* path);
CharString getFileName(const char* path);
CharString getFileExtension(const char* path);
// The normalised name when it is absolute (isAbsolutePath); else directory,
// one '/' and name, normalised.
CharString joinPath(const char* directory, const char* name);
// Equal after normalisation, ignoring the case of A to Z.
bool pathsEqual(const char* a, const char* b);
CharString getCurrentDir();
// Creates a new empty file named prefix, six unique characters and suffix,
// atomically (no other caller can get the same name), and returns its
// name; empty when no file could be created. The caller owns the file.
CharString makeTempName(const char* prefix, const char* suffix);
// Trims white space, turns '\' into '/', collapses runs of '/' (a leading
// pair stays) and drops white space before a '/'. Returns the number of
// changes.
int tidyPath(char* path);
// Turns every separator into separator ('/' for 0) and collapses runs of it
// (a leading pair stays). Returns the number of changes.
int convertSeparators(char* path, char separator);

}  // namespace KUtils

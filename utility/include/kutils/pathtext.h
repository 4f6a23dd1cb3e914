#pragma once
// Operations on path texts and numbered file names. '/' and '\' both count
// as separators on input (paths from scenes and users made on Windows); every
// path an operation writes uses this system's '/' only. Bounded operations
// take the buffer size in bytes and write at most size - 1 characters and a
// terminator.
#include <string>

#include "kutils/charstring.h"

namespace KUtils {

constexpr char pathSeparator = '/';

inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// Turns every '\' into '/', in place; returns how many were turned.
int useSlashes(char* path);
inline int useSlashes(std::string& path) { return useSlashes(path.data()); }
// Absolute when it starts with a separator ("/usr", "\\server", "\x") or
// has ':' as its second character ("C:\x", "C:"); relative otherwise, and
// for a null or empty text.
bool isRelativePath(const char* path);
bool isAbsolutePath(const char* path);
// Any run of separators becomes one '/', in place.
void removeDoubleSlashes(char* path);
// Removes trailing separators, keeping at least the first character, and
// writes the others as '/'; returns the new length, or -1 (path unchanged)
// when no terminator lies within size.
int stripTrailingSlashes(char* path, int size);
// Adds a '/' to a non-empty path that does not end with a separator; the
// path's separators are written as '/'.
void addTrailingSlash(char* path, int size);
// Joins a component to a path with one '/' between them (one leading
// separator of the component is skipped); the result's separators are '/'.
void appendPath(char* path, const char* component, int size);
// Inserts text before the path's extension ("scene.exr" + "0012" ->
// "scene0012.exr", or "scene.0012.exr" with addDot).
void changeFileExtension(const char* path, const char* text, char* target, int size, bool addDot);
// Puts the number, zero-filled to width, in place of every '#'; a pattern
// without '#' gets it before its extension.
void insertFrameNumber(const char* pattern, int width, int number, char* target, int size, bool addDot);
// Expands printf-style integer conversions (%d, %04i, %u, ...) and <frame>,
// <frame04> tags with the number; "%%" stays as it is.
CharString& expandFramePattern(CharString& result, const char* pattern, int number);
// Turns printf-style integer conversions into <frame...> tags.
CharString& framePatternToTags(CharString& result, const char* pattern);
// Decimal number in a field of width characters (width < 1: no field) into a
// buffer of at least 16 bytes; digits that do not fit are dropped from the
// high end. Fields are at most 15 characters.
void formatSignedField(int value, char* buffer, int width, bool zeroFill);
void formatUnsignedField(unsigned value, char* buffer, int width, bool zeroFill);

}  // namespace KUtils

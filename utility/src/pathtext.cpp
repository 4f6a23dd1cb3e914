/*
 * Edits path text in fixed caller buffers and puts frame numbers into file name patterns.
 * Functions that extend a buffer measure it with boundedLength and write through appendBounded, so
 * text that does not fit is cut and the result stays terminated. Patterns are scanned once, with
 * numbers formatted by formatField or snprintf, and backslashes become pathSeparator through
 * useSlashes.
 */
#include "kutils/pathtext.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace KUtils {

namespace {

// Length of a text within size bytes; -1 when no terminator lies within.
int boundedLength(const char* text, int size) {
  if (!text || size < 1) return -1;
  const void* end = std::memchr(text, 0, static_cast<std::size_t>(size));
  return end ? static_cast<int>(static_cast<const char*>(end) - text) : -1;
}

// Appends text to target[len] within size; returns the new length.
int appendBounded(char* target, int len, int size, const char* text, int n) {
  if (n < 0) n = static_cast<int>(std::strlen(text));
  const int room = size - 1 - len;
  if (n > room) n = room;
  if (n > 0) std::memcpy(target + len, text, static_cast<std::size_t>(n));
  len += n > 0 ? n : 0;
  target[len] = 0;
  return len;
}

int fieldWidth(int width) { return width > 15 ? 15 : width; }

// Digits are collected lowest first. A width below 1 writes the number unpadded; otherwise exactly
// width characters are written, at most 15, and leading digits that do not fit are dropped: 12345
// in width 3 gives "345". The buffer must hold the field plus its terminator.
void formatField(unsigned long long magnitude, bool negative, char* buffer, int width, bool zeroFill) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (width < 1) {
    int k = 0;
    if (negative) buffer[k++] = '-';
    while (n) buffer[k++] = digits[--n];
    buffer[k] = 0;
    return;
  }
  width = fieldWidth(width);
  std::memset(buffer, zeroFill ? '0' : ' ', static_cast<std::size_t>(width));
  buffer[width] = 0;
  const int placed = n < width ? n : width;
  for (int i = 0; i < placed; ++i) buffer[width - 1 - i] = digits[i];
  if (negative) {
    // Zero fill keeps the sign in front; blanks keep it next to the digits,
    // and where the digits fill the field it takes the first position.
    const int at = zeroFill ? 0 : width - placed - 1;
    buffer[at >= 0 ? at : 0] = '-';
  }
}

// strchr also finds the terminator of its search string, so a zero c has to be excluded
// separately.
bool isIntegerConversion(char c) { return std::strchr("dDiIuU", c) != nullptr && c; }

// Parses an optional '0', then digits (capped at 12); returns the position
// after them.
const char* parseWidth(const char* q, bool* zero, int* width) {
  *zero = *q == '0';
  if (*zero) ++q;
  *width = 0;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    *width = *width * 10 + (*q - '0');
    // Capping after each digit keeps long digit runs from overflowing the int, while the loop
    // still consumes them: "100" goes 1, 10, 100 and ends as 12.
    if (*width > 12) *width = 12;
    ++q;
  }
  return q;
}

}  // namespace

int useSlashes(char* path) {
  int changed = 0;
  if (path)
    for (char* p = path; *p; ++p)
      if (*p == '\\') {
        *p = pathSeparator;
        ++changed;
      }
  return changed;
}

// A null or empty path counts as relative. A colon in second place marks a drive, so "C:x" counts
// as absolute too.
bool isRelativePath(const char* path) {
  if (!path || !path[0]) return true;
  if (isPathSeparator(path[0])) return false;
  return path[1] != ':';
}

bool isAbsolutePath(const char* path) { return !isRelativePath(path); }

void removeDoubleSlashes(char* path) {
  if (!path) return;
  char* out = path;
  for (const char* p = path; *p; ++p) {
    // Skips each separator that another one follows, so the last of a run survives, also at the
    // start of the path. The output never gets ahead of the input, which makes working in place
    // possible.
    if (isPathSeparator(p[0]) && isPathSeparator(p[1])) continue;
    *out++ = *p == '\\' ? pathSeparator : *p;
  }
  *out = 0;
}

// Returns the new length, or -1 with the path untouched when no terminator lies within size. A
// path of a single separator is kept, as stripping it would turn the root into an empty path.
int stripTrailingSlashes(char* path, int size) {
  int len = boundedLength(path, size);
  if (len < 0) return -1;
  while (len > 1 && isPathSeparator(path[len - 1])) path[--len] = 0;
  useSlashes(path);
  return len;
}

void addTrailingSlash(char* path, int size) {
  const int len = boundedLength(path, size);
  if (len < 0) return;
  useSlashes(path);
  // An empty path stays empty; a separator added to it would name the root.
  if (len < 1 || isPathSeparator(path[len - 1])) return;
  const char sep[2] = {pathSeparator, 0};
  appendBounded(path, len, size, sep, 1);
}

void appendPath(char* path, const char* component, int size) {
  int len = boundedLength(path, size);
  if (len < 0 || !component) return;
  useSlashes(path);
  if (len > 0 && !isPathSeparator(path[len - 1]) && component[0]) {
    const char sep[2] = {pathSeparator, 0};
    len = appendBounded(path, len, size, sep, 1);
  }
  // One leading separator of the component is dropped, so "a" with "/b" and "a/" with "/b" both
  // give "a/b". An empty path with "/b" gives "b".
  if (isPathSeparator(component[0])) ++component;
  const int from = len;
  appendBounded(path, len, size, component, -1);
  useSlashes(path + from);
}

// Inserts text before the last extension and keeps that extension: "img.tif" with "0007" and
// addDot gives "img.0007.tif". Without an extension the text goes to the end, and no dot is added.
void changeFileExtension(const char* path, const char* text, char* target, int size, bool addDot) {
  if (!target || size < 1) return;
  target[0] = 0;
  if (!path) path = "";
  if (!text) text = "";
  const int n = static_cast<int>(std::strlen(path));
  int p = -1;
  // The search stops at the first separator from the right, so a dot in a folder name is not taken
  // for an extension. Index 0 is left out, so ".tif" counts as a name without one.
  for (int i = n - 1; i >= 1; --i) {
    if (path[i] == '.' || isPathSeparator(path[i])) {
      if (path[i] == '.') p = i;
      break;
    }
  }
  int len = 0;
  if (p < 1) {
    len = appendBounded(target, len, size, path, n);
    appendBounded(target, len, size, text, -1);
    useSlashes(target);
    return;
  }
  len = appendBounded(target, len, size, path, p);
  if (addDot && path[p - 1] != '.') len = appendBounded(target, len, size, ".", 1);
  len = appendBounded(target, len, size, text, -1);
  appendBounded(target, len, size, path + p, -1);
  useSlashes(target);
}

// Replaces each '#' by the whole zero-padded number: "a.#.tif" with width 4 and number 7 gives
// "a.0007.tif", and "##" would repeat the number. A width below 1 removes the marks instead.
// Without a mark the number goes before the extension.
void insertFrameNumber(const char* pattern, int width, int number, char* target, int size, bool addDot) {
  if (!target || size < 1) return;
  target[0] = 0;
  if (!pattern) return;
  int len = 0;
  if (width < 1) {
    for (const char* p = pattern; *p; ++p)
      if (*p != '#') len = appendBounded(target, len, size, p, 1);
    useSlashes(target);
    return;
  }
  char format[16], digits[64];
  // The first snprintf builds the format for the second, "%04i" for width 4. The limit of 40 keeps
  // the number within digits[64].
  std::snprintf(format, sizeof(format), "%%0%ii", width > 40 ? 40 : width);
  std::snprintf(digits, sizeof(digits), format, number);
  if (!std::strchr(pattern, '#')) {
    changeFileExtension(pattern, digits, target, size, addDot);
    return;
  }
  const int digitCount = static_cast<int>(std::strlen(digits));
  for (const char* p = pattern; *p; ++p) {
    const int piece = *p == '#' ? digitCount : 1;
    if (len + piece > size - 1) {
      appendBounded(target, len, size, *p == '#' ? digits : p, piece);
      break;
    }
    len = appendBounded(target, len, size, *p == '#' ? digits : p, piece);
  }
  useSlashes(target);
}

CharString& expandFramePattern(CharString& result, const char* pattern, int number) {
  result = CharString();
  if (!pattern) return result;
  const char* pending = pattern;
  const char* p = pattern;
  char field[24];
  while (*p) {
    // Both percent signs are stepped over and stay in the result, because pending does not move;
    // the second one cannot start a field.
    if (p[0] == '%' && p[1] == '%') {
      p += 2;
      continue;
    }
    if (p[0] == '%') {
      bool zero;
      int width;
      const char* q = parseWidth(p + 1, &zero, &width);
      if (*q && isIntegerConversion(*q)) {
        // Text from pending up to p has not been copied yet. It is flushed before each field, and
        // pending then restarts behind the field.
        result.append(pending, static_cast<int>(p - pending));
        if (*q == 'u' || *q == 'U')
          formatUnsignedField(static_cast<unsigned>(number), field, width, zero);
        else
          formatSignedField(number, field, width, zero);
        result.append(field);
        p = pending = q + 1;
        continue;
      }
      ++p;
      continue;
    }
    if (p[0] == '<' && std::strncmp(p, "<frame", 6) == 0) {
      bool zero;
      int width;
      const char* q = parseWidth(p + 6, &zero, &width);
      // Without the closing '>' the tag is not a field and stays as ordinary text.
      if (*q == '>') {
        result.append(pending, static_cast<int>(p - pending));
        formatSignedField(number, field, width, zero);
        result.append(field);
        p = pending = q + 1;
        continue;
      }
    }
    ++p;
  }
  if (p > pending) result.append(pending, static_cast<int>(p - pending));
  useSlashes(result.writablePtr());
  return result;
}

// Turns integer fields into frame tags and carries the width digits over unchanged: "a.%04d.tif"
// becomes "a.<frame04>.tif".
CharString& framePatternToTags(CharString& result, const char* pattern) {
  result = CharString();
  if (!pattern) return result;
  const char* pending = pattern;
  const char* p = pattern;
  while (*p) {
    if (*p == '%') {
      const char* q = p + 1;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      if (*q && isIntegerConversion(*q)) {
        result.append(pending, static_cast<int>(p - pending));
        result.append("<frame");
        result.append(p + 1, static_cast<int>(q - p - 1));
        result.append(">");
        p = pending = q + 1;
        continue;
      }
    }
    ++p;
  }
  if (p > pending) result.append(pending, static_cast<int>(p - pending));
  useSlashes(result.writablePtr());
  return result;
}

void formatSignedField(int value, char* buffer, int width, bool zeroFill) {
  if (!buffer) return;
  const bool negative = value < 0;
  // Widening before the negation matters for INT_MIN, whose magnitude does not fit in an int.
  const unsigned long long magnitude = negative ? static_cast<unsigned long long>(-static_cast<long long>(value))
                                                : static_cast<unsigned long long>(value);
  formatField(magnitude, negative, buffer, width, zeroFill);
}

void formatUnsignedField(unsigned value, char* buffer, int width, bool zeroFill) {
  if (!buffer) return;
  formatField(value, false, buffer, width, zeroFill);
}

}  // namespace KUtils

/*
 * Replaces text inside a fixed buffer, while copying into one, or in a CharString that is built
 * anew. All three go from left to right and carry on behind the inserted replacement, so a
 * replacement that contains the pattern is not replaced again. On top of this, expandEnvironment()
 * finds a ${name} reference, looks the name up in the environment and replaces it, round after
 * round, so that values may hold references themselves, until none is found or a bound stops it.
 */
#include "kutils/replace.h"

#include <cstdlib>
#include <cstring>

namespace KUtils {

// size counts the whole buffer, terminator included. What does not fit is cut: with size 8,
// "abcabc" and "abc" to "wxyz" give "wxyzabc" after the first hit and "wxyzwxy" after the second.
void replaceInPlace(char* text, int size, const char* pattern, const char* replacement) {
  if (!text || size < 1 || !*text || !pattern || !*pattern) return;
  if (!replacement) replacement = "";
  const int patLen = static_cast<int>(std::strlen(pattern));
  const int repLen = static_cast<int>(std::strlen(replacement));
  char* const limit = text + size;  // one past the last byte of the buffer
  char* pos = std::strstr(text, pattern);
  while (pos) {
    if (repLen == patLen) {
      const long room = limit - pos;
      std::memcpy(pos, replacement, repLen < room ? repLen : room);
      pos += repLen;
    } else {
      char* tail = pos + patLen;
      // The terminator counts as part of the tail, so moving the tail also ends the text at its
      // new length.
      const long tailBytes = static_cast<long>(std::strlen(tail)) + 1;
      char* dest = pos + repLen;
      if (dest >= limit - 1) {
        // Not even the replacement fits: it is cut at the last byte.
        std::memcpy(pos, replacement, limit - 1 - pos);
        limit[-1] = '\0';
        return;
      }
      const long room = limit - dest;
      std::memmove(dest, tail, tailBytes < room ? tailBytes : room);
      if (tailBytes > room) limit[-1] = '\0';
      // Written after the tail has moved; a longer replacement would otherwise overwrite the start
      // of the tail.
      std::memcpy(pos, replacement, repLen);
      pos = dest;
    }
    if (pos >= limit - 1) return;
    pos = std::strstr(pos, pattern);
  }
}

// True means replaced or cut, so a cut copy without a hit returns true as well. addDot looks at
// the source, not at the output: "XX.X" with "X" to "1" becomes "1.1.1", one dot added and one
// kept.
bool replaceAllCopy(char* target, int size, const char* source, const char* pattern, const char* replacement,
                    bool addDot) {
  if (size < 1) return false;
  if (!source) source = "";
  if (!pattern || !*pattern) {
    copyStringBounded(target, source, size);
    return false;
  }
  if (!replacement) replacement = "";
  const std::size_t srcLen = std::strlen(source);
  const std::size_t patLen = std::strlen(pattern);
  int out = 0;
  bool replaced = false;
  auto put = [&](char c) {
    if (out >= size - 1) return false;
    target[out++] = c;
    return true;
  };
  auto cut = [&]() {
    target[size - 1] = '\0';
    return true;
  };
  for (std::size_t i = 0; i < srcLen;) {
    if (i + patLen <= srcLen && std::memcmp(source + i, pattern, patLen) == 0) {
      if (addDot && i > 0 && source[i - 1] != '.' && !put('.')) return cut();
      for (const char* r = replacement; *r; r++)
        if (!put(*r)) return cut();
      i += patLen;
      replaced = true;
    } else {
      if (!put(source[i])) return cut();
      i++;
    }
  }
  target[out] = '\0';
  return replaced;
}

namespace {

// The length the text would have with every occurrence of the pattern
// replaced (counted in 64 bits, so it cannot overflow); 0 hits leave it as
// it is.
long long replacedLength(const char* text, int textLength, const char* pattern, int patternLength,
                         int replacementLength, int* hits) {
  *hits = 0;
  for (const char* hit = std::strstr(text, pattern); hit; hit = std::strstr(hit + patternLength, pattern)) ++*hits;
  return textLength + static_cast<long long>(*hits) * (replacementLength - patternLength);
}

}  // namespace

// The result is built apart and assigned last, because cursor and hit point into text until then.
void replaceAll(CharString& text, const CharString& pattern, const CharString& replacement) {
  if (pattern.empty() || text.empty()) return;
  const char* pat = pattern.ptr();
  const int patLen = pattern.length();
  const char* cursor = text.ptr();
  const char* hit = std::strstr(cursor, pat);
  if (!hit) return;
  const char* rep = replacement.ptr() ? replacement.ptr() : "";
  const int repLen = replacement.length();
  CharString result("");
  for (; hit; hit = std::strstr(cursor, pat)) {
    result.append(cursor, static_cast<int>(hit - cursor));
    if (repLen > 0) result.append(rep, repLen);
    cursor = hit + patLen;
  }
  result.append(cursor);
  text = result;
}

// Going back from the first '}' finds the innermost reference: in "${A${B}}" it is "${B}", so a
// name can be put together from another variable. start is left at the '$' and end at the '}'.
bool findVariableReference(const char* text, const char** start, const char** end) {
  if (!text) return false;
  const char* close = std::strchr(text, '}');
  if (!close) return false;
  for (const char* p = close - 1; p > text; p--) {
    if (p[-1] == '$' && p[0] == '{') {
      *start = p - 1;
      *end = close;
      return true;
    }
  }
  return false;
}

bool findVariableReference(char* text, char** start, char** end) {
  const char* s = nullptr;
  const char* e = nullptr;
  if (!findVariableReference(static_cast<const char*>(text), &s, &e)) return false;
  *start = text + (s - text);
  *end = text + (e - text);
  return true;
}

namespace {
// Self-referring variables would expand without end.
constexpr int kMaxExpansionRounds = 256;
constexpr int kMaxExpandedLength = 65536;
}  // namespace

// False means that a bound was hit; text then keeps what the rounds so far made of it. An unset
// variable expands to nothing.
bool expandEnvironment(CharString& text) {
  for (int round = 0; round < kMaxExpansionRounds; round++) {
    const char* start = nullptr;
    const char* end = nullptr;
    if (!findVariableReference(text.ptr(), &start, &end)) return true;
    const CharString reference(start, static_cast<int>(end - start + 1));
    // For "${HOME}" end - start is 6: the reference has 7 characters and the name 4.
    const CharString name(start + 2, static_cast<int>(end - start - 2));
    const char* found = std::getenv(name.ptr() ? name.ptr() : "");
    const CharString value(found ? found : "");
    // A round that would grow the text past the bound is not made, so the
    // bound also holds for one round with many references to a long value.
    int hits = 0;
    const int current = text.length();
    const long long after =
        replacedLength(text.ptr(), current, reference.ptr(), reference.length(), value.length(), &hits);
    // A round that does not lengthen the text may run even above the bound.
    if (after > kMaxExpandedLength && after > current) return false;
    replaceAll(text, reference, value);
  }
  const char* start = nullptr;
  const char* end = nullptr;
  // A variable X that holds "${X}" never changes the length, so the round limit ends it and the
  // answer is false.
  return !findVariableReference(text.ptr(), &start, &end);
}

}  // namespace KUtils

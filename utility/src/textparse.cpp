/*
 * Splits, searches, rewrites and converts zero-terminated text held in plain char pointers,
 * CharString results or caller-supplied tables. Splitting by one character goes through
 * forEachPiece, which hands each piece to a callback, while the functions that take a set of
 * characters turn it into a CharSet once and then test single bits. Functions that may lengthen
 * the text build a new CharString; those that only drop characters compact the caller's buffer in
 * place, the write position never overtaking the read position. The numeric parsers share one
 * pattern: clear errno, convert with the C library, then check errno, the end pointer and the
 * range. Apart from errno, nothing is kept between calls.
 */
#include "kutils/textparse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kutils/stringbuilder.h"

namespace KUtils {

namespace {

// The 0x80 bound keeps the bytes of multi-byte UTF-8 characters from counting as white space in a
// locale where isspace accepts them.
bool isWhite(unsigned char c) { return c < 0x80 && std::isspace(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// 256-bit membership table of a character set.
struct CharSet {
  // The upper three bits of a character pick the word and the lower five the bit: 'A' is 65, so it
  // sits in word 2, bit 1.
  std::uint32_t bits[8] = {};
  explicit CharSet(const char* set) {
    // A null set leaves the table empty. The loop stops at the terminator, so zero is never a
    // member when built from a string.
    if (set)
      for (const unsigned char* p = reinterpret_cast<const unsigned char*>(set); *p; p++) add(*p);
  }
  CharSet() = default;
  void add(unsigned char c) { bits[c >> 5] |= 1u << (c & 31); }
  bool has(unsigned char c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
};

CharString piece(const char* start, int length) { return length > 0 ? CharString(start, length) : CharString(""); }

// Caps the length at INT_MAX, because offsets and lengths here are ints.
int textLength(const char* text) {
  const size_t n = std::strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Calls add(start, length) for each piece of a non-empty text between
// separators, and once more with an empty piece when it ends in one.
template <class Add>
void forEachPiece(const char* text, char separator, Add add) {
  const int length = textLength(text);
  // For "a,,b," the loop passes on (0,1), (2,0) and (3,1) as offset and length and stops at p = 5;
  // the check after the loop adds the last empty piece.
  int p = 0;
  while (p < length) {
    const char* hit = static_cast<const char*>(std::memchr(text + p, separator, static_cast<size_t>(length - p)));
    const int end = hit ? static_cast<int>(hit - text) : length;
    add(text + p, end - p);
    p = end + 1;
  }
  // Reads the last character, so the text must not be empty; the callers return early in that
  // case.
  if (text[length - 1] == separator) add(text + length, 0);
}

// One hit of replaceAll: the offset in the source text and the index of the search/replacement
// pair that matched there.
struct Match {
  int position;
  int pair;
};

// Ascending by position: quicksort around the middle element, small
// partitions finished by selection sort.
void sortMatches(Match* m, int lo, int hi) {
  while (hi - lo + 1 >= 10) {
    // The pivot value is copied, since the swaps below may move the element it came from.
    const int pivot = m[lo + (hi - lo) / 2].position;
    int i = lo, j = hi;
    while (i <= j) {
      while (m[i].position < pivot) i++;
      while (m[j].position > pivot) j--;
      if (i <= j) {
        const Match t = m[i];
        m[i] = m[j];
        m[j] = t;
        i++;
        j--;
      }
    }
    // Recurse into the smaller side, loop on the larger one.
    if (j - lo < hi - i) {
      // Recursing only into the smaller side keeps the stack depth logarithmic even when the
      // partitions are lopsided.
      if (lo < j) sortMatches(m, lo, j);
      lo = i;
    } else {
      if (i < hi) sortMatches(m, i, hi);
      hi = j;
    }
  }
  for (int a = lo; a < hi; a++) {
    int best = a;
    for (int b = a + 1; b <= hi; b++)
      if (m[b].position < m[best].position) best = b;
    if (best != a) {
      const Match t = m[a];
      m[a] = m[best];
      m[best] = t;
    }
  }
}

// Shared first-character rule of the signed parsers.
bool signedStart(const char* text) {
  if (!text || !*text) return false;
  const unsigned char c = static_cast<unsigned char>(*text);
  return isDigit(c) || c == '-' || c == '+';
}

// A finite double that does not fit a float is an overflow as well.
bool narrowsToInfinity(double d, float f) { return std::isinf(f) && !std::isinf(d); }

}  // namespace

void setLength(CharString& text, int n, char fill) {
  if (n < 1) {
    text.freeMem();
    return;
  }
  const int old = text.length();
  if (n == old && text.ptr()) return;
  // The write at index n below needs room for n + 1 bytes from this call.
  CharStringBuf* buffer = text.reserve(n, true);
  if (!buffer || !buffer->data) throw std::bad_alloc();
  // With a fill of 0 the added bytes are not initialised here; the caller is expected to write
  // them, as extractBetween does.
  if (n > old && fill) std::memset(buffer->data + old, fill, static_cast<size_t>(n - old));
  buffer->data[n] = 0;
}

CharString blankString(int n) {
  CharString s;
  if (n < 1) return s;
  setLength(s, n, ' ');
  return s;
}

int splitString(const char* text, char separator, Table<CharString>& pieces) {
  // Null or empty text returns before the table is cleared, so pieces keeps its earlier contents
  // although the result is 0. The other two split functions do the same.
  if (!text || !*text) return 0;
  pieces.setCount(0);
  forEachPiece(text, separator, [&](const char* start, int length) { pieces.append(piece(start, length)); });
  return pieces.count();
}

int splitSized(const char* text, char separator, Table<SizedString>& pieces) {
  if (!text || !*text) return 0;
  pieces.setCount(0);
  forEachPiece(text, separator, [&](const char* start, int length) {
    SizedString& s = pieces.newElement();
    s.text = piece(start, length);
    s.length = length;
  });
  return pieces.count();
}

int splitAny(const char* text, const char* delimiters, Table<CharString>& pieces) {
  if (!text || !*text || !delimiters || !*delimiters) return 0;
  pieces.setCount(0);
  const CharSet set(delimiters);
  const char* start = text;
  for (const char* p = text;; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The terminator is handled like a delimiter so that the last piece is stored too. Empty
    // pieces are dropped: " a  b " split at spaces gives just "a" and "b".
    if (c == 0 || set.has(c)) {
      if (p > start) pieces.newElement() = CharString(start, static_cast<int>(p - start));
      if (c == 0) break;
      start = p + 1;
    }
  }
  return pieces.count();
}

StringPair splitAtFirst(const char* text, char c) {
  StringPair result;
  // A zero separator must be turned away: strchr would find the terminator, and hit + 1 would then
  // point past the text.
  if (!text || !*text || !c) return result;
  const char* hit = std::strchr(text, c);
  if (!hit) {
    result.first = CharString(text);
    return result;
  }
  // Only the first hit divides the text: "key=a=b" at '=' gives "key" and "a=b".
  result.first = CharString(text, static_cast<int>(hit - text));
  result.second = CharString(hit + 1);
  return result;
}

int extractBetween(const char* text, char start, char end, char* buffer, int size) {
  if (!text || !buffer || size == 0) return 0;
  if (size < 0) return 0;
  int s = -1, e = -1, i = 0;
  for (; text[i]; i++) {
    // The first start character and the last end character count, so nested pairs stay whole:
    // "f(a(b)c)" gives s = 2, e = 7 and the result "a(b)c".
    if (s < 0 && text[i] == start) s = i + 1;
    if (text[i] == end) e = i;
  }
  // A missing start character means from the beginning, a missing end character means up to the
  // terminator.
  if (s < 0) s = 0;
  if (e < 0) e = i;
  // The last end character lies before the first start character, as in "b)a("; the buffer is left
  // untouched.
  if (s > e) return 0;
  // Longer results are cut to fit and still return 1: five characters with size 4 leave three and
  // the terminator.
  const int n = e - s < size - 1 ? e - s : size - 1;
  std::strncpy(buffer, text + s, static_cast<size_t>(n));
  buffer[n] = 0;
  return 1;
}

CharString extractBetween(const char* text, char start, char end) {
  if (!text) return CharString();
  const int length = textLength(text);
  if (length == 0) return CharString();
  CharString result;
  // The result can't be longer than the whole text, so a buffer of that length never cuts it.
  setLength(result, length, 0);
  if (!extractBetween(text, start, end, result.writablePtr(), length + 1)) return CharString();
  return result;
}

CharString textBetween(const char* text, const char* startPattern, const char* endPattern) {
  if (!text) return CharString();
  const char* from = text;
  if (startPattern) {
    const char* hit = std::strstr(text, startPattern);
    if (!hit) return CharString();
    // The end pattern is looked for only behind the start pattern, so both may be the same: "%a%"
    // with "%" twice gives "a".
    from = hit + std::strlen(startPattern);
  }
  if (!endPattern) return CharString(from);
  const char* to = std::strstr(from, endPattern);
  if (!to) return CharString();
  return CharString(from, static_cast<int>(to - from));
}

CharString replaceAll(const char* text, const Table<StringPair>& pairs) {
  if (!text) return CharString();
  Table<Match, 100> matches;
  Table<int, 100> searchLengths, replacementLengths;
  for (int i = 0; i < pairs.count(); i++) {
    const char* search = pairs[i].first.ptr();
    // Lengths are stored for skipped pairs as well, because both tables are indexed by pair
    // number.
    searchLengths.append(search ? textLength(search) : 0);
    replacementLengths.append(pairs[i].second.length());
    // An empty search string would match everywhere with n = 0, and the loop below would never
    // advance.
    if (!search || !*search) continue;
    const int n = searchLengths[i];
    // Searching the source text means replacements are never searched again; stepping by n keeps
    // hits of one pair from overlapping.
    for (const char* hit = std::strstr(text, search); hit; hit = std::strstr(hit + n, search))
      matches.append(Match{static_cast<int>(hit - text), i});
  }
  if (matches.count() == 0) return CharString(text);
  // Hits were collected pair by pair. For "x=1" with "1" to "one" and "x" to "y", positions 2, 0
  // become 0, 2, and the output is built as "y", "=", "one".
  sortMatches(matches.data(), 0, matches.count() - 1);

  std::int64_t estimate = textLength(text);
  for (const Match& m : matches) estimate += replacementLengths[m.pair] - searchLengths[m.pair];
  StringBuilder out(estimate + 1, 0.0f);

  out.append(text, matches[0].position);
  int cursor = 0;
  for (int k = 0; k < matches.count(); k++) {
    const Match& m = matches[k];
    out.append(pairs[m.pair].second);
    cursor = m.position + searchLengths[m.pair];
    if (k + 1 < matches.count()) {
      const int next = matches[k + 1].position;
      // A match that overlaps the previous one starts before cursor; the test keeps a negative
      // length from reaching append.
      if (next > cursor) out.append(text + cursor, next - cursor);
      cursor = next;
    }
  }
  out.append(text + cursor);
  return out.toCharString();
}

CharString escapeChar(const char* text, char c, char escape) {
  if (!text) return CharString();
  if (!c) return CharString(text);
  int count = 0;
  for (const char* p = text; *p; p++)
    if (*p == c) count++;
  if (count == 0) return CharString(text);
  // One extra byte per hit makes the size exact, and blankString has already set the terminator,
  // so the copy loop writes none.
  CharString result = blankString(textLength(text) + count);
  char* out = result.writablePtr();
  for (const char* p = text; *p; p++) {
    if (*p == c) *out++ = escape;
    *out++ = *p;
  }
  return result;
}

int unescapeChars(char* buffer, char escape, const char* set) {
  if (!buffer || !set) return -1;
  const CharSet members(set);
  int count = 0;
  char* w = buffer;
  const char* r = buffer;
  while (*r) {
    // An escape at the end of the text or before a character outside the set stays as it is. With
    // '^' and the set "^,", "a^^b^,c" becomes "a^b,c" and the result is 2.
    if (*r == escape && r[1] && members.has(static_cast<unsigned char>(r[1]))) {
      count++;
      if (r[1] == escape) {
        *w++ = escape;
        r += 2;
      } else {
        // Only the escape is skipped; the next pass copies the character after it, which can't be
        // an escape itself.
        r++;
      }
      continue;
    }
    *w++ = *r++;
  }
  *w = 0;
  return count;
}

int removeChar(char* buffer, char c, int maximum) {
  if (!buffer) return -1;
  int removed = 0;
  char* w = buffer;
  for (const char* r = buffer; *r; r++) {
    // A negative maximum removes every occurrence, otherwise the leftmost ones go first and 0
    // removes none.
    if (*r == c && (maximum < 0 || removed < maximum)) {
      removed++;
      continue;
    }
    *w++ = *r;
  }
  *w = 0;
  return removed;
}

int trimWhitespace(char* buffer) {
  if (!buffer) return 0;
  const int length = textLength(buffer);
  int start = 0;
  while (start < length && isWhite(static_cast<unsigned char>(buffer[start]))) start++;
  // Stopping at start makes text of nothing but white space end up empty, with its full length
  // returned.
  int end = length;
  while (end > start && isWhite(static_cast<unsigned char>(buffer[end - 1]))) end--;
  if (start > 0) std::memmove(buffer, buffer + start, static_cast<size_t>(end - start));
  buffer[end - start] = 0;
  return length - (end - start);
}

int collapseRepeats(char* buffer, char c, const char* set, int direction) {
  if (!buffer || !*buffer) return -1;
  CharSet members;
  if (set)
    members = CharSet(set);
  else if (c)
    members.add(static_cast<unsigned char>(c));
  const int length = textLength(buffer);
  // Whether next is dropped after keeping ch (the form with a character).
  auto skips = [&](char ch, char next) {
    // After c is kept, following members of the set are dropped. A given set replaces c, so it
    // must contain c to collapse repeats of c itself: ',' with the set " " turns "a,  b" into
    // "a,b".
    if (c) return ch == c && members.has(static_cast<unsigned char>(next));
    return false;
  };
  // Forward, the first character of a run survives. Without c, a run begins with two equal
  // neighbours and then also swallows members of the set.
  if (direction == 0) {
    int w = 0, i = 0;
    while (i < length) {
      const char ch = buffer[i++];
      buffer[w++] = ch;
      if (c) {
        while (i < length && skips(ch, buffer[i])) i++;
      } else if (i < length && buffer[i] == ch) {
        while (i < length && (buffer[i] == ch || members.has(static_cast<unsigned char>(buffer[i])))) i++;
      }
    }
    buffer[w] = 0;
    return length - w;
  }
  if (direction != 1) return 0;
  // Backward, the last character of a run survives. Kept characters gather at the end of the
  // buffer, where w stays above i and so overwrites nothing unread, and are then moved to the
  // front.
  int w = length, i = length - 1;
  while (i >= 0) {
    const char ch = buffer[i--];
    buffer[--w] = ch;
    if (c) {
      while (i >= 0 && skips(ch, buffer[i])) i--;
    } else if (i >= 0 && buffer[i] == ch) {
      while (i >= 0 && (buffer[i] == ch || members.has(static_cast<unsigned char>(buffer[i])))) i--;
    }
  }
  const int kept = length - w;
  std::memmove(buffer, buffer + w, static_cast<size_t>(kept));
  buffer[kept] = 0;
  return length - kept;
}

bool isOneOf(char c, const char* set, int n) {
  // A zero character counts as a member, even of a null set.
  if (!c) return true;
  if (!set) return false;
  for (int i = 0; i < n && set[i]; i++)
    if (set[i] == c) return true;
  return false;
}

bool compareCharSets(const char* a, const char* b, int mode) {
  // An empty or null side shares nothing, so only mode 2 holds; mode 1 is false even when b is the
  // empty one.
  if (!a || !*a || !b || !*b) return mode == 2;
  const CharSet sa(a), sb(b);
  bool share = false, bInA = true;
  for (int w = 0; w < 8; w++) {
    if (sa.bits[w] & sb.bits[w]) share = true;
    // A bit in b that a lacks means b is not contained in a.
    if (sb.bits[w] & ~sa.bits[w]) bInA = false;
  }
  switch (mode) {
    case 0: return share;
    case 1: return bInA;
    case 2: return !share;
    default: return false;
  }
}

int utf8CharLength(const char* text) {
  if (!text || !*text) return 0;
  const unsigned char lead = static_cast<unsigned char>(*text);
  if (lead < 0x80) return 1;
  int n = 0;
  while (n < 8 && (lead & (0x80u >> n))) n++;
  // The count of leading one bits is the sequence length: 0xE2 is 11100010, so 3. A count of 1 is
  // a continuation byte and can't start a character.
  if (n == 1 || n > 4) return 0;
  // A terminator fails this test too, so a truncated sequence ends the check without reading past
  // the text.
  for (int i = 1; i < n; i++)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return n;
}

bool parseUInt(std::uint32_t* out, const char* text, int base) {
  if (!text || !*text || base < 0 || base > 36) return false;
  // Up to base 10, including 0, this rules out leading white space and signs; higher bases leave
  // both to strtoull.
  if (base <= 10 && !isDigit(static_cast<unsigned char>(*text))) return false;
  // The value is read as a 32-bit unsigned number: a larger magnitude is out
  // of range, and a minus sign negates it modulo 2^32.
  const char* p = text;
  while (isWhite(static_cast<unsigned char>(*p))) p++;
  const bool negative = *p == '-';
  // The C library sets errno on failure but does not clear it on success, so an old value would
  // look like an error.
  errno = 0;
  char* end = nullptr;
  const unsigned long long raw = std::strtoull(text, &end, base);
  if (errno != 0 || end == text || *end != 0) return false;
  // strtoull has already negated the value, so it is turned back for the range check: "-1" in base
  // 16 gives magnitude 1 and stores 0xFFFFFFFF.
  const unsigned long long magnitude = negative ? 0ull - raw : raw;
  if (magnitude > 0xFFFFFFFFull) return false;
  const std::uint32_t value = static_cast<std::uint32_t>(magnitude);
  if (out) *out = negative ? 0u - value : value;
  return true;
}

bool parseInt(std::int32_t* out, const char* text) {
  if (!signedStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0) return false;
  // Checked in 64 bits before narrowing; out is written only on success.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  if (out) *out = static_cast<std::int32_t>(value);
  return true;
}

bool parseFloat(float* out, const char* text) {
  if (!signedStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  const float f = static_cast<float>(d);
  // Unlike in parseInt, the value is stored before the checks: "1.5x" stores 1.5 and returns
  // false.
  if (out) *out = f;
  return errno == 0 && end != text && *end == 0 && !narrowsToInfinity(d, f);
}

bool parseFloatN(float* out, const char* text, int n) {
  if (!signedStart(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  const float f = static_cast<float>(d);
  if (out) *out = f;
  if (errno != 0 || narrowsToInfinity(d, f)) return false;
  const long long consumed = end - text;
  if (consumed == 0) return false;
  // The conversion is not limited to n characters; its length is compared afterwards. "1.5,2"
  // passes with n = 3 and fails with n = 4, where the number must be followed by the terminator,
  // while "12.5" with n = 2 fails for being longer.
  if (consumed == n) return true;
  return consumed < n && text[consumed] == 0;
}

}  // namespace KUtils

/*
 * Turns numbers into text and back, and rewrites short texts, in buffers the caller supplies.
 * Number output takes the magnitude as unsigned, produces digits from the lowest up and then
 * reverses them. Only safeSnprintf(), intToString() and int64ToString() take a buffer size; for
 * the others the caller must provide enough room.
 */
#include "kutils/format.h"

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace KUtils {

int safeSnprintf(char* buffer, int size, const char* format, ...) {
  if (size < 1) return 0;
  buffer[size - 1] = '\0';
  va_list args;
  va_start(args, format);
  const int len = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  buffer[size - 1] = '\0';
  // The C99 formatter reports the length the whole text needs: anything that
  // does not leave room for the terminator was cut.
  if (len < 0 || len >= size) return -1;
  return len;
}

namespace {

const char kDigits[] = "0123456789ABCDEF";

char* toStringBounded(bool negative, std::uint64_t magnitude, char* buffer, int base, int size) {
  if (size < 1) return buffer;
  if (base < 2 || base > 16) {
    buffer[0] = '\0';
    return buffer;
  }
  if (magnitude == 0) {
    if (size >= 2) {
      buffer[0] = '0';
      buffer[1] = '\0';
    } else {
      buffer[0] = '\0';
    }
    return buffer;
  }
  int n = 0;
  // Digits come lowest first: 26 in base 16 stores 'A', then '1', and the swap below gives "1A".
  // If space runs out, the high digits are the ones lost.
  while (magnitude != 0 && n < size - 1) {
    buffer[n++] = kDigits[magnitude % base];
    magnitude /= base;
  }
  // The sign appears in base 10 alone, and only if a place is left.
  if (negative && base == 10 && n < size - 1) buffer[n++] = '-';
  for (int i = 0, j = n - 1; i < j; i++, j--) {
    const char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
  buffer[n] = '\0';
  return buffer;
}

std::uint64_t magnitudeOf(std::int64_t value) {
  // Negating as unsigned also covers the smallest value, whose magnitude does not fit
  // std::int64_t.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Writes the digits of value in reverse order, returns their count.
int reversedDecimal(std::uint64_t value, char* out) {
  int n = 0;
  // Testing at the end gives zero its one digit. A 64-bit value needs at most 20, within the
  // callers' 24.
  do {
    out[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return n;
}

template <class T>
T parseSigned(const char* text) {
  using U = std::make_unsigned_t<T>;
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    text++;
  }
  if (*text == '+') {
    negative = false;
    text++;
  }
  U value = 0;
  for (; *text; text++) {
    // One foreign character, even a trailing space, makes the whole result 0, so "12 " reads the
    // same as "0".
    if (*text < '0' || *text > '9') return 0;
    // Unsigned arithmetic wraps on overflow, where signed would be undefined.
    value = static_cast<U>(value * 10u + static_cast<U>(*text - '0'));
  }
  if (negative) value = static_cast<U>(0u - value);
  return static_cast<T>(value);
}

}  // namespace

char* intToString(int value, char* buffer, int base, int size) {
  return toStringBounded(value < 0, magnitudeOf(value), buffer, base, size);
}

char* int64ToString(std::int64_t value, char* buffer, int base, int size) {
  return toStringBounded(value < 0, magnitudeOf(value), buffer, base, size);
}

// Needs up to 21 characters: sign, 19 digits and terminator.
char* int64ToDecimal(std::int64_t value, char* buffer) {
  char digits[24];
  int n = reversedDecimal(magnitudeOf(value), digits);
  char* out = buffer;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return buffer;
}

char* uint64ToDecimal(std::uint64_t value, char* buffer) {
  char digits[24];
  int n = reversedDecimal(value, digits);
  char* out = buffer;
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return buffer;
}

// Needs up to 27 characters: sign, 19 digits, 6 commas and terminator.
char* int64ToGroupedDecimal(std::int64_t value, char* buffer) {
  char digits[24];
  int n = reversedDecimal(magnitudeOf(value), digits);
  char* out = buffer;
  if (value < 0) *out++ = '-';
  while (n > 0) {
    *out++ = digits[--n];
    // n counts the digits still to come: 1234567 gets commas at n = 6 and n = 3, giving
    // "1,234,567".
    if (n > 0 && n % 3 == 0) *out++ = ',';
  }
  *out = '\0';
  return buffer;
}

int parseInt(const char* text) { return parseSigned<int>(text); }

std::int64_t parseInt64(const char* text) { return parseSigned<std::int64_t>(text); }

// Replaces the first '.' or ',' and copies the rest unchanged. The target may need more room than
// the source, as a locale's decimal point can be longer than one byte.
int localizeDecimalPoint(const char* source, char* target) {
  int n = 0;
  const char* s = source;
  for (; *s && *s != '.' && *s != ','; s++) target[n++] = *s;
  if (*s) {
    const std::lconv* conv = std::localeconv();
    const char* point = conv && conv->decimal_point ? conv->decimal_point : ".";
    for (const char* p = point; *p; p++) target[n++] = *p;
    for (s++; *s; s++) target[n++] = *s;
  }
  target[n] = '\0';
  return n;
}

// Works byte by byte, so the length stays the same and a multibyte character becomes several '_':
// "a-b 1" gives "a_b_1".
int makeIdentifier(const char* source, char* target) {
  int n = 0;
  for (; source[n]; n++) {
    const char c = source[n];
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    target[n] = keep ? c : '_';
  }
  target[n] = '\0';
  return n;
}

}  // namespace KUtils

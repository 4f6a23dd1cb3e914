#pragma once
// Bounded formatting and integer text conversions on plain character
// buffers. Bounded operations take the buffer size in bytes, write at most
// size - 1 characters and always terminate; the unbounded ones need a buffer
// that holds the whole result.
#include <cstdint>

namespace KUtils {

// Formats into buffer. Returns the full length, or -1 when the text was cut
// to size - 1 characters (or the formatter failed); 0 and nothing written
// when size < 1.
int safeSnprintf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Bases 2 to 16 with digits "0123456789ABCDEF", at most size - 1 of them
// (a number that does not fit keeps its lowest digits). Only base 10 shows a
// sign; other bases write the absolute value. Empty text for a bad base.
char* intToString(int value, char* buffer, int base, int size);
char* int64ToString(std::int64_t value, char* buffer, int base, int size);

// Unbounded decimal texts (at most 21 and 27 bytes with the terminator).
char* int64ToDecimal(std::int64_t value, char* buffer);
char* uint64ToDecimal(std::uint64_t value, char* buffer);
// Digits grouped by three with ',' from the right: 1234567 -> "1,234,567".
char* int64ToGroupedDecimal(std::int64_t value, char* buffer);

// Leading white space, an optional '-', an optional '+' (which cancels the
// '-'), then digits only; anything else gives 0. Wraps around on overflow.
int parseInt(const char* text);
std::int64_t parseInt64(const char* text);

// Copies source, writing the locale's decimal point in place of its first
// '.' or ','. Unbounded; returns the length written.
int localizeDecimalPoint(const char* source, char* target);
// Copies source with every character other than 0-9, A-Z, a-z replaced by
// '_'. Unbounded; returns the length written.
int makeIdentifier(const char* source, char* target);

}  // namespace KUtils

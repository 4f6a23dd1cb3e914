/*
 * Reads tokens, numbers, fields and lines from a text in memory, moving `pos` forward and counting
 * newlines in `line` as blanks and line ends are skipped. The number readers build on readToken or
 * skip. A failed read does not put `pos` back, so a caller that wants to try another form has to
 * save it.
 */
#include "controls/textscanner.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool isDelimiter(char c, const char* delimiters) {
  return delimiters && c != 0 && std::strchr(delimiters, c) != nullptr;
}

// Numbers in parameter files are written with a decimal point whatever
// locale the host process runs in.
locale_t cLocale() {
  // Made on the first call and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

void TextScanner::skipBlanks() { skip(nullptr); }

void TextScanner::skip(const char* delimiters) {
  while (pos < text.length()) {
    const char c = at(pos);
    if (!iStringIsBlank(c) && !isDelimiter(c, delimiters)) break;
    if (c == '\n') line++;
    pos++;
  }
}

bool TextScanner::readToken(iString& out, const char* delimiters) {
  if (pos >= text.length()) return false;
  out = "";
  skip(delimiters);
  const int start = pos;
  while (pos < text.length() && !iStringIsBlank(at(pos)) && !isDelimiter(at(pos), delimiters)) pos++;
  out = text.substr(start, pos - start);
  return !out.isEmpty();
}

bool TextScanner::readInt(int& value) {
  value = 0;
  skip("=,");
  bool negative = false;
  // A minus counts only directly before a digit; otherwise the read fails with `pos` still on it.
  if (pos < text.length() && at(pos) == '-' && pos + 1 < text.length() && at(pos + 1) >= '0' && at(pos + 1) <= '9') {
    negative = true;
    pos++;
  }
  if (pos >= text.length() || at(pos) < '0' || at(pos) > '9') return false;
  long long v = 0;
  while (pos < text.length() && at(pos) >= '0' && at(pos) <= '9') {
    // Stops adding once v is past the int range, so a long number cannot overflow: 99999999999
    // stays at 9999999999, the remaining digits are skipped, and the result becomes INT_MAX.
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (at(pos) - '0');
    pos++;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = static_cast<int>(v);
  return true;
}

bool TextScanner::readFloat(float& value) {
  iString token;
  if (!readToken(token)) return false;
  const char* s = token.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = strtof_l(s, &end, cLocale());
  // Only a token without any leading number fails; 1.5abc gives 1.5 and is used up whole.
  if (end == s) return false;
  value = v;
  return true;
}

bool TextScanner::readHex(unsigned int& value) {
  iString token;
  if (!readToken(token)) return false;
  const char* s = token.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 16);
  if (end == s) return false;
  value = static_cast<unsigned int>(v);
  return true;
}

bool TextScanner::expectChar(char c) {
  if (pos >= text.length()) return false;
  skipBlanks();
  if (pos >= text.length()) return false;
  // The character is used up even if it is not the expected one.
  return at(pos++) == c;
}

bool TextScanner::readVector(float& x, float& y, float& z, char separator) {
  if (!readFloat(x)) return false;
  // readFloat takes everything up to the next blank, so a blank has to stand before the separator,
  // as in 1 , 2 , 3.
  if (separator && !expectChar(separator)) return false;
  if (!readFloat(y)) return false;
  if (separator && !expectChar(separator)) return false;
  return readFloat(z);
}

bool TextScanner::readLine(iString& out) {
  if (pos >= text.length()) return false;
  out = "";
  const int start = pos;
  while (pos < text.length() && at(pos) != '\n' && at(pos) != '\r') pos++;
  out = text.substr(start, pos - start);
  if (pos < text.length()) {
    if (at(pos) == '\n') line++;
    pos++;
  }
  // Takes the second half of a CR LF pair and also any empty lines that follow.
  while (pos < text.length() && (at(pos) == '\n' || at(pos) == '\r')) {
    if (at(pos) == '\n') line++;
    pos++;
  }
  return !out.isEmpty();
}

bool TextScanner::readField(iString& out) {
  if (pos >= text.length()) return false;
  out = "";
  skipBlanks();
  const int start = pos;
  while (pos < text.length() && at(pos) != ',') pos++;
  out = text.substr(start, pos - start);
  // The comma is used up too, so after an empty field, which returns false, the next call goes on
  // behind it.
  if (pos < text.length()) pos++;
  // Cut trailing blanks; unlike trimRight this may empty the field.
  int n = out.length();
  while (n > 0 && iStringIsBlank(out.c_str()[n - 1])) n--;
  out.truncate(n);
  return !out.isEmpty();
}

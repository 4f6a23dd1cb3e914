/*
 * Splits cube LUT text, from a file or from memory, into classified lines. Each call of next()
 * reads on to a line that matters and returns its kind; the value functions then parse that line,
 * so they must be called before the following next(). They read numbers in the current numeric
 * locale.
 */
#include "kutils/cubelines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace KUtils {

namespace {

// Tests for a prefix, ignoring the case of ASCII letters in the line; word itself must be lower
// case.
bool keyword(const char* line, const char* word) {
  for (std::size_t i = 0; word[i]; i++) {
    const char c = line[i];
    if (!c) return false;
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower != word[i]) return false;
  }
  return true;
}

// The text after the keyword of `length` characters and its separator, or
// the empty end of the line when it is shorter.
const char* after(const char* line, std::size_t length) {
  const std::size_t n = std::strlen(line);
  // For "LUT_3D_SIZE 33" and length 11 this yields "33".
  return n > length ? line + length + 1 : line + n;
}

}  // namespace

bool CubeLines::read() {
  if (file) return std::fgets(piece, pieceSize, file) != nullptr;
  if (pos >= size) return false;
  int n = 0;
  // Follows fgets: the newline is kept, and a line too long for the buffer arrives in several
  // pieces.
  while (n < pieceSize - 1 && pos < size) {
    const char c = text[pos++];
    piece[n++] = c;
    if (c == '\n') break;
  }
  piece[n] = 0;
  return true;
}

CubeLines::Kind CubeLines::next() {
  while (read()) {
    valueText = "";
    const char first = piece[0];
    if (first == '#' || first == '\n' || first == '\r' || first == 0) continue;
    if (keyword(piece, "title")) continue;
    if (keyword(piece, "lut_3d_size")) {
      valueText = after(piece, 11);
      return Size3D;
    }
    if (keyword(piece, "lut_1d_size")) {
      valueText = after(piece, 11);
      return Size1D;
    }
    if (keyword(piece, "domain_min")) {
      valueText = after(piece, 10);
      return DomainMin;
    }
    if (keyword(piece, "domain_max")) {
      valueText = after(piece, 10);
      return DomainMax;
    }
    // Whatever matched no keyword counts as data, without a look at its contents.
    return Data;
  }
  return End;
}

long CubeLines::sizeValue() const {
  errno = 0;
  const long v = std::strtol(valueText, nullptr, 10);
  // An unrepresentable number becomes -1; text without a number gives 0.
  return errno == ERANGE ? -1 : v;
}

float CubeLines::domainValue() const { return std::strtof(valueText, nullptr); }

// Missing values stay 0: "0.5 0.25" gives 0.5, 0.25 and 0.
void CubeLines::dataValues(float out[3]) const {
  out[0] = std::strtof(piece, nullptr), out[1] = 0.0f, out[2] = 0.0f;
  const char* s1 = std::strchr(piece, ' ');
  if (!s1) return;
  out[1] = std::strtof(s1 + 1, nullptr);
  const char* s2 = std::strchr(s1 + 1, ' ');
  if (s2) out[2] = std::strtof(s2 + 1, nullptr);
}

}  // namespace KUtils

#pragma once
// Reads values out of a whole text file held in an iString (parameter and
// preset texts), counting line feeds as it goes. Every read first skips
// blanks (iStringIsBlank); a failed read answers false with `pos` where it
// stopped.
#include "controls/istring.h"

class TextScanner {
 public:
  TextScanner() = default;
  explicit TextScanner(const iString& t) : text(t) {}

  // Skips blanks and the delimiter bytes (null or empty: blanks only).
  void skip(const char* delimiters = nullptr);
  bool readToken(iString& out, const char* delimiters = nullptr);
  // Decimal, after blanks, '=' and ','; an optional '-' right before the
  // digits. Values beyond the int range are held at its ends.
  bool readInt(int& value);
  // A token read as one float (C locale, whatever the process's locale).
  bool readFloat(float& value);
  // A token read as one hexadecimal unsigned value.
  bool readHex(unsigned int& value);
  bool expectChar(char c);
  // Three floats; with a separator (0: none) expected after the first and
  // the second. Tokens end only at blanks, so a separator stands apart.
  bool readVector(float& x, float& y, float& z, char separator);
  bool readLine(iString& out);
  // Up to the next ',' (consumed) or the end, inner blanks kept, trailing
  // blanks cut.
  bool readField(iString& out);

  bool atEnd() const { return pos >= text.length(); }

  iString text;
  int line = 0;
  int pos = 0;

 private:
  char at(int i) const { return text.c_str()[i]; }
  void skipBlanks();
};

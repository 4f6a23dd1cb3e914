#pragma once
// The lines of a .cube lookup-table file as every reader of the suite cuts
// and classifies them; what a size, a domain or a data line then means (the
// bounds, a second size line, a missing table) is each reader's own.
//
// Input is read in pieces of at most 511 characters up to and including a
// line feed, as fgets hands them over (a longer line goes on as a line of
// its own), from a C stream or from bytes in memory cut the same way. A
// piece starting with '#', a line feed, a carriage return or nothing is
// skipped, and so is a TITLE line; keywords are matched at the line start
// in any case; a keyword's value is the text after the keyword and one
// separator; a data line holds up to three numbers separated by single
// spaces (missing ones are 0). Numbers are read with '.' whatever the
// locale: callers hold a KUtils::NumericLocaleGuard while they read.
#include <cstddef>
#include <cstdio>

namespace KUtils {

class CubeLines {
 public:
  enum Kind { End, Size3D, Size1D, DomainMin, DomainMax, Data };
  static constexpr int pieceSize = 512;  // 511 characters and the terminator

  explicit CubeLines(std::FILE* f) : file(f) {}
  CubeLines(const char* text, std::size_t size) : text(text), size(text ? size : 0) {}

  // The next line that is not skipped; End when the input ends.
  Kind next();
  // The current line's keyword value (size and domain lines).
  const char* value() const { return valueText; }
  // A size line's integer: -1 when out of the range of a long, 0 for no
  // number.
  long sizeValue() const;
  // A domain line's first number.
  float domainValue() const;
  // A data line's three numbers.
  void dataValues(float out[3]) const;
  const char* line() const { return piece; }

 private:
  bool read();

  std::FILE* file = nullptr;
  const char* text = nullptr;
  std::size_t size = 0, pos = 0;
  char piece[pieceSize] = {};
  const char* valueText = "";
};

}  // namespace KUtils

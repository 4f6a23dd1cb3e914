// How .cube files are cut into lines and the lines classified: one table
// over text in memory, and the same text through a C stream.
#include "kutils/cubelines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kutils/charstring.h"

namespace {

using KUtils::CubeLines;

// Drains the reader to its end and writes one token per line, each with a trailing space, so a
// single string comparison checks kinds, values and order together.
std::string kinds(CubeLines& lines) {
  // The %g below prints the decimal separator of LC_NUMERIC, while the expected strings use a
  // point.
  KUtils::NumericLocaleGuard numbers;
  std::string out;
  for (;;) {
    const CubeLines::Kind k = lines.next();
    // End has to leave the loop here, as the default case below takes whatever is not a keyword
    // for a data triple.
    if (k == CubeLines::End) break;
    char t[96];
    switch (k) {
      case CubeLines::Size3D: std::snprintf(t, sizeof t, "3D(%ld) ", lines.sizeValue()); break;
      case CubeLines::Size1D: std::snprintf(t, sizeof t, "1D(%ld) ", lines.sizeValue()); break;
      case CubeLines::DomainMin: std::snprintf(t, sizeof t, "min(%g) ", double(lines.domainValue())); break;
      case CubeLines::DomainMax: std::snprintf(t, sizeof t, "max(%g) ", double(lines.domainValue())); break;
      default: {
        float v[3];
        lines.dataValues(v);
        std::snprintf(t, sizeof t, "(%g,%g,%g) ", double(v[0]), double(v[1]), double(v[2]));
      }
    }
    out += t;
  }
  return out;
}

TEST(CubeLines, CutsAndClassifiesLikeEveryReaderExpects) {
  // Each space starts the next number: in " LUT_3D_SIZE 2" the empty start and the word both give
  // 0, then comes 2.
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"keywords in any case", "lut_3D_size 2\nDomain_Min 0.5 9 9\nDOMAIN_MAX 2\n", "3D(2) min(0.5) max(2) "},
      {"comments, blank, title", "# x\n\nTITLE \"a b\"\n\r\nLUT_1D_SIZE 4\n", "1D(4) "},
      {"CR-only lines are one line", "LUT_3D_SIZE 2\r0 0 0\r1 1 1\r", "3D(2) "},
      {"single spaces between numbers, missing ones 0 (two spaces: the next number twice)", "1 2 3\n0.5\n4  5\n",
       "(1,2,3) (0.5,0,0) (4,5,5) "},
      {"a keyword alone at the end", "LUT_3D_SIZE", "3D(0) "},
      {"a size beyond a long", "LUT_1D_SIZE 99999999999999999999999\n", "1D(-1) "},
      {"a keyword not at the start is data", " LUT_3D_SIZE 2\n", "(0,0,2) "},
      {"decimal point whatever the locale", "0.25 0.5 0.75\n", "(0.25,0.5,0.75) "},
  };
  for (const Case& c : cases) {
    CubeLines mem(c.text.data(), c.text.size());
    EXPECT_EQ(kinds(mem), c.expected) << c.what;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    // Writing left the position at the end, and C requires a reposition between writing and
    // reading one stream.
    std::rewind(f);
    CubeLines stream(f);
    EXPECT_EQ(kinds(stream), c.expected) << c.what << " (stream)";
    std::fclose(f);
  }
  // A line longer than 511 characters goes on as a line of its own.
  std::string longLine(600, '7');
  // 603 characters: the first piece takes "1 " and 509 sevens, the second the other 91.
  longLine = "1 " + longLine + "\n";
  CubeLines mem(longLine.data(), longLine.size());
  EXPECT_EQ(mem.next(), CubeLines::Data);
  EXPECT_EQ(std::string(mem.line()).size(), 511u);
  EXPECT_EQ(mem.next(), CubeLines::Data);
  EXPECT_EQ(mem.next(), CubeLines::End);
  // A null buffer counts as empty even with a length of 10.
  CubeLines none(nullptr, 10);
  EXPECT_EQ(none.next(), CubeLines::End);
}

}  // namespace

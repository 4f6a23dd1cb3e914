/*
 * Pins down how TextScanner's readers move through a string: what each returns, what it leaves in
 * the output, and where the scanner stops. Each test loads text through scannerOf and calls
 * readers in sequence on one scanner, so a check depends on the position and line count left by
 * the calls before it.
 */
#include "controls/textscanner.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TextScanner scannerOf(const std::string& bytes) {
  TextScanner s;
  for (char c : bytes) s.text += c;
  return s;
}

TEST(TextScannerInt, Cases) {
  struct Case {
    const char* text;
    bool ok;
    int value;
    // For " = -12," the blanks and '=' are passed over, -12 is read, and the scanner rests on the
    // comma at index 6.
    int posAfter;
  } cases[] = {
      {" = -12,", true, -12, 6},
      {"42", true, 42, 2},
      {"abc", false, 0, 0},
      {",,=7x", true, 7, 4},
      {"- 5", false, 0, 0},
      {"", false, 0, 0},
      {"   ", false, 0, 3},
      {"99999999999", true, 2147483647, 11},
      {"-99999999999", true, -2147483647 - 1, 12},
  };
  for (const Case& c : cases) {
    TextScanner s = scannerOf(c.text);
    // Starts at a value no case expects, so the failing cases prove that readInt writes 0 rather
    // than leaving v alone.
    int v = 123;
    EXPECT_EQ(s.readInt(v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(s.pos, c.posAfter) << c.text;
  }
}

TEST(TextScannerLine, CrLfCountsLines) {
  TextScanner s = scannerOf("a\r\n\r\nb");
  iString line;
  ASSERT_TRUE(s.readLine(line));
  EXPECT_TRUE(line == "a");
  // Both line ends after "a" are consumed at once, so the empty line between is never returned but
  // still counts.
  EXPECT_EQ(s.line, 2);
  ASSERT_TRUE(s.readLine(line));
  EXPECT_TRUE(line == "b");
  EXPECT_FALSE(s.readLine(line));
  // An empty line between two others.
  TextScanner e = scannerOf("\nx");
  // False here means an empty line, not the end of the text: the next call returns "x".
  EXPECT_FALSE(e.readLine(line));
  EXPECT_EQ(e.line, 1);
  EXPECT_TRUE(e.readLine(line));
  EXPECT_TRUE(line == "x");
}

TEST(TextScannerField, InnerBlanksKept) {
  TextScanner s = scannerOf("  x y  ,z");
  iString f;
  ASSERT_TRUE(s.readField(f));
  EXPECT_TRUE(f == "x y");
  ASSERT_TRUE(s.readField(f));
  EXPECT_TRUE(f == "z");
  EXPECT_FALSE(s.readField(f));
  TextScanner blank = scannerOf("   ,q");
  EXPECT_FALSE(blank.readField(f));
  EXPECT_TRUE(f.isEmpty());
  EXPECT_TRUE(blank.readField(f));
  EXPECT_TRUE(f == "q");
}

TEST(TextScannerToken, DelimitersAndLines) {
  TextScanner s = scannerOf("\n name:value \n\n  last");
  iString t;
  ASSERT_TRUE(s.readToken(t, ":"));
  EXPECT_TRUE(t == "name");
  EXPECT_EQ(s.line, 1);
  ASSERT_TRUE(s.readToken(t, ":"));
  EXPECT_TRUE(t == "value");
  ASSERT_TRUE(s.readToken(t));
  EXPECT_TRUE(t == "last");
  EXPECT_EQ(s.line, 3);
  EXPECT_FALSE(s.readToken(t));
  TextScanner tail = scannerOf("a   ");
  ASSERT_TRUE(tail.readToken(t));
  EXPECT_FALSE(tail.readToken(t));
  EXPECT_TRUE(t.isEmpty());
  TextScanner sk = scannerOf(" ;; ;x");
  sk.skip(";");
  // Blanks are skipped along with the given delimiter, which leaves the scanner on 'x' at index 5.
  EXPECT_EQ(sk.pos, 5);
}

TEST(TextScannerValues, FloatsHexVectorsAndChars) {
  TextScanner s = scannerOf("1.5 -2e3 0x1F ff zz 1 , 2 , 3 4 5 6 1,2,3 q | w");
  float f = 0;
  unsigned h = 0;
  ASSERT_TRUE(s.readFloat(f));
  EXPECT_EQ(f, 1.5f);
  ASSERT_TRUE(s.readFloat(f));
  EXPECT_EQ(f, -2000.0f);
  ASSERT_TRUE(s.readHex(h));
  EXPECT_EQ(h, 0x1Fu);
  ASSERT_TRUE(s.readHex(h));
  EXPECT_EQ(h, 0xFFu);
  // The failed token is still consumed, or the vector read below would start at "zz" instead of 1.
  EXPECT_FALSE(s.readFloat(f));  // "zz"
  float x = 0, y = 0, z = 0;
  ASSERT_TRUE(s.readVector(x, y, z, ','));
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
  // With separator 0 the three numbers follow one another with only blanks between.
  ASSERT_TRUE(s.readVector(x, y, z, 0));
  EXPECT_EQ(z, 6.0f);
  // The separator must stand apart from the numbers: "1,2,3" is one token,
  // and the byte looked at for the separator ('q') is consumed.
  EXPECT_FALSE(s.readVector(x, y, z, ','));
  EXPECT_TRUE(s.expectChar('|'));
  EXPECT_FALSE(s.expectChar('x'));  // 'w' is consumed
  EXPECT_FALSE(s.expectChar('w'));
  TextScanner blanks = scannerOf("   ");
  // Leading blanks are skipped before the comparison, so a blank can't be matched.
  EXPECT_FALSE(blanks.expectChar(' '));
}

TEST(TextScannerValues, FloatsIgnoreTheProcessLocale) {
  // Copied into a string because later setlocale calls may overwrite the returned buffer.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  TextScanner s = scannerOf("2.25");
  float f = 0;
  const bool ok = s.readFloat(f);
  // Restored before the checks so that later tests run under the old locale whatever the result.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_TRUE(ok);
  EXPECT_EQ(f, 2.25f);
}

}  // namespace

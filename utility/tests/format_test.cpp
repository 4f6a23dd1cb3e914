/*
 * Checks the number and text formatting helpers, which write into buffers supplied by the caller.
 * Where a function takes a size, the buffer is first filled with '#' and the byte just past that
 * size must survive. The other functions take no size, so the caller must provide enough room. The
 * decimal point test switches the locale of the whole process and sets it back to "C" when it is
 * done.
 */
#include "kutils/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// One call with "%s": the buffer size passed, the text, the expected return value and the expected
// buffer content.
struct SnprintfCase {
  int size;
  const char* text;
  int result;
  const char* written;
};

// At most size - 1 characters, always terminated; -1 reports a cut.
TEST(SafeSnprintf, BoundedAndTerminated) {
  const SnprintfCase cases[] = {
      {5, "abcd", 4, "abcd"}, {5, "abcde", -1, "abcd"}, {5, "abcdefgh", -1, "abcd"},
      {1, "abc", -1, ""},     {1, "", 0, ""},           {2, "a", 1, "a"},
  };
  for (const SnprintfCase& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(KUtils::safeSnprintf(buf, c.size, "%s", c.text), c.result) << c.text << " size " << c.size;
    EXPECT_STREQ(buf, c.written);
    EXPECT_EQ(buf[c.size], '#') << "wrote past size " << c.size;
  }
  char buf[4] = "xyz";
  // Size 0 returns 0, not -1, and leaves the buffer alone, terminator included.
  EXPECT_EQ(KUtils::safeSnprintf(buf, 0, "%s", "abc"), 0);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(KUtils::safeSnprintf(buf, 4, "%d", 42), 2);
  EXPECT_STREQ(buf, "42");
}

struct IntCase {
  int value;
  int base;
  int size;
  const char* text;
};

// Digits are kept from the low end when space is short: 123456 in 4 bytes gives "456". The sign
// goes first, so -255 needs 5 bytes to keep it. Base 16 shows the magnitude without a sign, and a
// base outside 2 to 16 gives an empty string.
TEST(IntToString, BasesSignsAndBounds) {
  const IntCase cases[] = {
      {255, 16, 8, "FF"},
      {-255, 16, 8, "FF"},
      {-255, 10, 8, "-255"},
      {123456, 10, 4, "456"},
      {0, 10, 2, "0"},
      {0, 10, 1, ""},
      {5, 1, 8, ""},
      {5, 17, 8, ""},
      {5, 2, 8, "101"},
      {-255, 10, 4, "255"},
      {-255, 10, 5, "-255"},
      {INT32_MIN, 10, 16, "-2147483648"},
      {INT32_MIN, 16, 16, "80000000"},
  };
  for (const IntCase& c : cases) {
    char buf[24];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_STREQ(KUtils::intToString(c.value, buf, c.base, c.size), c.text)
        << c.value << " base " << c.base << " size " << c.size;
    EXPECT_EQ(buf[c.size], '#');
  }
  char buf[2] = {'#', '#'};
  KUtils::intToString(5, buf, 10, 0);
  EXPECT_EQ(buf[0], '#');
  char wide[32];
  EXPECT_STREQ(KUtils::int64ToString(INT64_MIN, wide, 10, 32), "-9223372036854775808");
  EXPECT_STREQ(KUtils::int64ToString(0x123456789AB, wide, 16, 32), "123456789AB");
}

TEST(DecimalTexts, PlainAndGrouped) {
  // The longest grouped text has 26 characters: a sign, 19 digits and 6 commas.
  char buf[32];
  EXPECT_STREQ(KUtils::int64ToDecimal(-42, buf), "-42");
  EXPECT_STREQ(KUtils::int64ToDecimal(INT64_MIN, buf), "-9223372036854775808");
  EXPECT_STREQ(KUtils::uint64ToDecimal(UINT64_MAX, buf), "18446744073709551615");
  const std::pair<std::int64_t, const char*> grouped[] = {
      {0, "0"},          {999, "999"},   {1000, "1,000"},       {1234567, "1,234,567"},
      {-1234, "-1,234"}, {-123, "-123"}, {-123456, "-123,456"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : grouped) EXPECT_STREQ(KUtils::int64ToGroupedDecimal(value, buf), text) << value;
}

// Any character after the digits, even a space, makes the result 0, so 0 can also mean refused
// text. A '+' may follow '-', but not the other way round. 4294967297 is 2^32 + 1 and wraps to 1.
TEST(ParseInt, StrictDigitsWithSigns) {
  const std::pair<const char*, int> cases[] = {
      {"  -42", -42}, {"-+5", 5}, {"+-5", 0}, {"12a", 0}, {"12 ", 0},        {"", 0},
      {"-", 0},       {"\t7", 7}, {"+9", 9},  {"3.5", 0}, {"4294967297", 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(KUtils::parseInt(text), value) << '"' << text << '"';
  EXPECT_EQ(KUtils::parseInt(nullptr), 0);
  EXPECT_EQ(KUtils::parseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(KUtils::parseInt64(" 123456789012"), 123456789012LL);
}

TEST(TextOps, MakeIdentifier) {
  char buf[32];
  // Characters are replaced one for one, so the length stays 9.
  EXPECT_EQ(KUtils::makeIdentifier("a-b c.9Z_", buf), 9);
  EXPECT_STREQ(buf, "a_b_c_9Z_");
}

TEST(TextOps, LocalizeDecimalPoint) {
  char buf[32];
  std::setlocale(LC_NUMERIC, "C");
  // Only the first separator is changed; the second comma stays.
  EXPECT_EQ(KUtils::localizeDecimalPoint("3,5,1", buf), 5);
  EXPECT_STREQ(buf, "3.5,1");
  EXPECT_EQ(KUtils::localizeDecimalPoint("12", buf), 2);
  EXPECT_STREQ(buf, "12");
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "tools/install-deps generates de_DE.UTF-8";
  EXPECT_EQ(KUtils::localizeDecimalPoint("3.5", buf), 3);
  EXPECT_STREQ(buf, "3,5");
  EXPECT_EQ(KUtils::localizeDecimalPoint("1,5", buf), 3);
  EXPECT_STREQ(buf, "1,5");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace

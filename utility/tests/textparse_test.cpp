/*
 * Covers helpers that split, search, replace, edit and parse C strings, mostly by tables of inputs
 * and expected results. The helpers return new strings, fill a caller's table or buffer, or edit
 * the text in place and report a count. Two distinctions run through the tests: a null string is
 * not the same as an empty one, and a failed call may or may not leave its output untouched. The
 * small functions str, items and pairsOf turn library types into comparable values and build input
 * tables.
 */
#include "kutils/textparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using KUtils::CharString;
using KUtils::StringPair;
using KUtils::Table;

// Null is given its own text so that comparisons can tell a string without a buffer from an empty
// one.
std::string str(const CharString& s) { return s.ptr() ? s.ptr() : "<null>"; }

std::vector<std::string> items(const Table<CharString>& t) {
  std::vector<std::string> v;
  for (const CharString& s : t) v.push_back(str(s));
  return v;
}

TEST(TextParse, SetLengthAndBlankString) {
  CharString s("abc");
  // Longer lengths are filled with the given character and shorter ones cut the text. Length 0
  // gives up the buffer, so the result is null and not "".
  KUtils::setLength(s, 5, '*');
  EXPECT_EQ(str(s), "abc**");
  KUtils::setLength(s, 2, 0);
  EXPECT_EQ(str(s), "ab");
  KUtils::setLength(s, 0, 'x');
  EXPECT_EQ(s.ptr(), nullptr);
  // A shared buffer is not changed for the other holder.
  CharString a("xyz");
  CharString b(a);
  KUtils::setLength(b, 4, '!');
  EXPECT_EQ(str(a), "xyz");
  EXPECT_EQ(str(b), "xyz!");

  EXPECT_EQ(str(KUtils::blankString(3)), "   ");
  EXPECT_EQ(KUtils::blankString(0).ptr(), nullptr);
}

TEST(TextParse, Splitting) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a,b,", ',', {"a", "b", ""}}, {",a", ',', {"", "a"}}, {"a,,b", ',', {"a", "", "b"}},
      {"abc", ',', {"abc"}},         {",", ',', {"", ""}},
  };
  for (const Case& c : cases) {
    Table<CharString> t;
    // Empty pieces are kept, so n separators give n + 1 pieces: the two commas of "a,b," give "a",
    // "b" and "".
    EXPECT_EQ(KUtils::splitString(c.text, c.separator, t), static_cast<int>(c.pieces.size())) << c.text;
    EXPECT_EQ(items(t), c.pieces) << c.text;
    // Empty pieces hold a buffer.
    for (const CharString& s : t) EXPECT_NE(s.ptr(), nullptr);

    Table<KUtils::SizedString> sized;
    ASSERT_EQ(KUtils::splitSized(c.text, c.separator, sized), static_cast<int>(c.pieces.size()));
    for (int i = 0; i < sized.count(); i++) {
      EXPECT_EQ(str(sized[i].text), c.pieces[i]);
      EXPECT_EQ(sized[i].length, static_cast<int>(c.pieces[i].size()));
    }
  }
  Table<CharString> kept;
  kept.append(CharString("keep"));
  // Null or empty text returns 0 before the table is emptied, so the old entries survive. Callers
  // must go by the return value and not by the table's count.
  EXPECT_EQ(KUtils::splitString("", ',', kept), 0);
  EXPECT_EQ(KUtils::splitString(nullptr, ',', kept), 0);
  EXPECT_EQ(items(kept), std::vector<std::string>{"keep"});
  // A reused table is emptied first.
  EXPECT_EQ(KUtils::splitString("x", ',', kept), 1);
  EXPECT_EQ(items(kept), std::vector<std::string>{"x"});

  Table<CharString> any;
  // Unlike splitString, runs of separators and separators at the ends produce no empty pieces.
  // Seven characters here give just "a" and "b".
  EXPECT_EQ(KUtils::splitAny(",,a;;b,", ",;", any), 2);
  EXPECT_EQ(items(any), (std::vector<std::string>{"a", "b"}));
  // Without separators nothing is split, not even into one piece, and the table keeps its
  // contents.
  EXPECT_EQ(KUtils::splitAny("a", "", any), 0);
  EXPECT_EQ(items(any), (std::vector<std::string>{"a", "b"}));

  struct PairCase {
    const char* text;
    const char* first;
    const char* second;
  };
  // The two sides differ when empty. Nothing before the separator gives a null first part, while
  // nothing after it gives an empty second part. A null second part therefore means that there was
  // no separator.
  const PairCase pairs[] = {{"key=value", "key", "value"},
                            {"=value", "<null>", "value"},
                            {"key", "key", "<null>"},
                            {"key=", "key", ""},
                            {"", "<null>", "<null>"}};
  for (const PairCase& p : pairs) {
    const StringPair r = KUtils::splitAtFirst(p.text, '=');
    EXPECT_EQ(str(r.first), p.first) << p.text;
    EXPECT_EQ(str(r.second), p.second) << p.text;
  }
}

TEST(TextParse, BetweenDelimiters) {
  char buffer[8] = "-------";
  EXPECT_EQ(KUtils::extractBetween("f(x)", '(', ')', buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "x");
  // Text without either delimiter counts as a whole and is copied as it is.
  EXPECT_EQ(KUtils::extractBetween("abc", '(', ')', buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "abc");
  std::strcpy(buffer, "same");
  // Both delimiters occur, but the last end lies before the first start, so the call fails and
  // leaves the buffer alone.
  EXPECT_EQ(KUtils::extractBetween("a)b(c", '(', ')', buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "same");
  // A size of 4 leaves room for three characters and the terminator. The cut still counts as
  // success.
  EXPECT_EQ(KUtils::extractBetween("(abcdefghij)", '(', ')', buffer, 4), 1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(KUtils::extractBetween("x", '(', ')', buffer, 0), 0);
  // The outer pair counts: first start, last end.
  EXPECT_EQ(str(KUtils::extractBetween("g(f(x))", '(', ')')), "f(x)");
  EXPECT_EQ(str(KUtils::extractBetween("abc", '(', ')')), "abc");
  EXPECT_TRUE(KUtils::extractBetween("a)b(c", '(', ')').empty());

  EXPECT_EQ(str(KUtils::textBetween("[x]y[/x]", "[x]", "[/x]")), "y");
  // A null marker stands for the start or the end of the text.
  EXPECT_EQ(str(KUtils::textBetween("[x]y[/x]", "[x]", nullptr)), "y[/x]");
  EXPECT_EQ(str(KUtils::textBetween("[x]y[/x]", nullptr, "[/x]")), "[x]y");
  // A marker that is given but not found yields null, and so does an empty stretch between two
  // found markers. The result alone does not tell the two apart.
  EXPECT_EQ(KUtils::textBetween("[x]y", "[z]", nullptr).ptr(), nullptr);
  EXPECT_EQ(KUtils::textBetween("[x]y", "[x]", "[/x]").ptr(), nullptr);
  EXPECT_EQ(KUtils::textBetween("[x][/x]", "[x]", "[/x]").ptr(), nullptr);
  EXPECT_EQ(KUtils::textBetween(nullptr, "[x]", nullptr).ptr(), nullptr);
}

Table<StringPair> pairsOf(std::initializer_list<std::pair<const char*, const char*>> list) {
  Table<StringPair> t;
  // The strings become CharString copies, so the returned table does not depend on the list that
  // was passed in.
  for (const auto& p : list) t.append(StringPair(CharString(p.first), CharString(p.second)));
  return t;
}

TEST(TextParse, ReplaceAllInOnePass) {
  struct Case {
    const char* text;
    Table<StringPair> pairs;
    const char* expected;
  };
  const Case cases[] = {
      {"abcd", pairsOf({{"abc", "X"}, {"bcd", "Y"}}), "XY"},  // overlapping matches of two pairs
      {"aaaa", pairsOf({{"aa", "b"}}), "bb"},                 // one pair's matches never overlap
      {"aaa", pairsOf({{"aa", "b"}}), "ba"},
      {"hello", pairsOf({{"xyz", "!"}}), "hello"},
      {"a-b-c", pairsOf({{"-", "--"}, {"b", ""}}), "a----c"},
      {"path/${A}/${B}", pairsOf({{"${B}", "second"}, {"${A}", "first"}}), "path/first/second"},
      {"abcde", pairsOf({{"abcde", "X"}, {"bc", "Y"}}), "XYde"},  // a match inside a longer one
      {"xyz", pairsOf({{"", "never"}, {"y", "Y"}}), "xYz"},       // empty search texts are skipped
      {"", pairsOf({{"a", "b"}}), ""},
  };
  // Matches are found in the original text, not in replaced output, so the dashes put in for "-"
  // are not replaced again. In "abcde" the long match at 0 writes X and the match at 1 writes Y.
  // Copying then resumes at 3, where the last match ends, so "de" appears although the long match
  // covered it.
  for (const Case& c : cases) EXPECT_EQ(str(KUtils::replaceAll(c.text, c.pairs)), c.expected) << c.text;
  EXPECT_EQ(KUtils::replaceAll(nullptr, pairsOf({{"a", "b"}})).ptr(), nullptr);

  // Many matches, so that the sort has partitions to split.
  std::string text, expected;
  // The loop yields 67 "ab", 67 "cd" and 66 "e", so 134 matches. The pairs are listed in the
  // opposite order to the text, which shows that position and not pair order decides the output.
  for (int i = 0; i < 200; i++) {
    text += (i % 3 == 0) ? "ab" : (i % 3 == 1) ? "cd" : "e";
    expected += (i % 3 == 0) ? "1" : (i % 3 == 1) ? "22" : "e";
  }
  EXPECT_EQ(str(KUtils::replaceAll(text.c_str(), pairsOf({{"cd", "22"}, {"ab", "1"}}))), expected);
}

TEST(TextParse, EscapingAndInPlaceEdits) {
  EXPECT_EQ(str(KUtils::escapeChar("a\"b", '"', '\\')), "a\\\"b");
  EXPECT_EQ(str(KUtils::escapeChar("ab", '"', '\\')), "ab");
  // Character 0 stands for nothing to escape, so the text is returned unchanged.
  EXPECT_EQ(str(KUtils::escapeChar("a\"b", 0, '\\')), "a\"b");
  EXPECT_TRUE(KUtils::escapeChar(nullptr, '"', '\\').empty());

  struct InPlace {
    const char* before;
    int (*edit)(char*);
    const char* after;
    // The number of characters removed, or -1 where the call refuses its input.
    int result;
  };
  const InPlace cases[] = {
      {"a\\\"b\\\\c", [](char* s) { return KUtils::unescapeChars(s, '\\', "\"\\"); }, "a\"b\\c", 2},
      {"a\\\\b", [](char* s) { return KUtils::unescapeChars(s, '\\', "\""); }, "a\\\\b", 0},  // escape not in set
      {"end\\", [](char* s) { return KUtils::unescapeChars(s, '\\', "\\"); }, "end\\", 0},
      {"a-b-c-d", [](char* s) { return KUtils::removeChar(s, '-', 2); }, "abc-d", 2},
      {"a-b-c-d", [](char* s) { return KUtils::removeChar(s, '-', -1); }, "abcd", 3},
      {"a-b", [](char* s) { return KUtils::removeChar(s, '-', 0); }, "a-b", 0},
      {"  x\t", [](char* s) { return KUtils::trimWhitespace(s); }, "x", 3},
      {" \t\n", [](char* s) { return KUtils::trimWhitespace(s); }, "", 3},
      {"x\xA0", [](char* s) { return KUtils::trimWhitespace(s); }, "x\xA0", 0},  // high bytes are not white space
      {"aaabbb", [](char* s) { return KUtils::collapseRepeats(s, 0, nullptr, 0); }, "ab", 4},
      {"a\\\\\\\\b", [](char* s) { return KUtils::collapseRepeats(s, '\\', nullptr, 0); }, "a\\b", 3},
      {"a \t\\b \\", [](char* s) { return KUtils::collapseRepeats(s, '\\', " \t", 1); }, "a\\b\\", 3},
      {"a\\ \\b", [](char* s) { return KUtils::collapseRepeats(s, '\\', " ", 0); }, "a\\\\b", 1},
      {"xxyx", [](char* s) { return KUtils::collapseRepeats(s, 0, nullptr, 1); }, "xyx", 1},
      {"", [](char* s) { return KUtils::collapseRepeats(s, 0, nullptr, 0); }, "", -1},
  };
  for (const InPlace& c : cases) {
    char buffer[32];
    // The edits write into the text, and string literals must not be modified, so each case works
    // on a fresh copy.
    std::strcpy(buffer, c.before);
    EXPECT_EQ(c.edit(buffer), c.result) << c.before;
    EXPECT_STREQ(buffer, c.after) << c.before;
  }
  EXPECT_EQ(KUtils::unescapeChars(nullptr, '\\', "a"), -1);
  char b[] = "x";
  EXPECT_EQ(KUtils::unescapeChars(b, '\\', nullptr), -1);
  EXPECT_EQ(KUtils::removeChar(nullptr, 'a', 1), -1);
  // With null, trimWhitespace returns 0 and not -1, so the result does not tell null from text
  // without outer white space.
  EXPECT_EQ(KUtils::trimWhitespace(nullptr), 0);
  EXPECT_EQ(KUtils::collapseRepeats(nullptr, 'a', nullptr, 0), -1);
}

TEST(TextParse, CharacterTests) {
  // Mode 0 asks whether the sets share a character, mode 1 whether each character of the second is
  // in the first, and mode 2 whether they share none. The direction matters in mode 1: "b" is
  // missing from "ca", and the test still succeeds.
  EXPECT_TRUE(KUtils::compareCharSets("abc", "ca", 0));
  EXPECT_TRUE(KUtils::compareCharSets("abc", "ca", 1));
  EXPECT_FALSE(KUtils::compareCharSets("abc", "ca", 2));
  EXPECT_FALSE(KUtils::compareCharSets("abc", "cz", 1));
  EXPECT_TRUE(KUtils::compareCharSets("abc", "xyz", 2));
  EXPECT_FALSE(KUtils::compareCharSets("abc", "xyz", 0));
  // 0xFF is negative where char is signed, so a lookup by character value has to treat it as
  // unsigned.
  EXPECT_TRUE(KUtils::compareCharSets("\xFF", "\xFF", 0));
  for (int mode = 0; mode < 4; mode++) {
    // An empty or null set shares nothing with the other, so mode 2 alone holds.
    EXPECT_EQ(KUtils::compareCharSets("", "a", mode), mode == 2);
    EXPECT_EQ(KUtils::compareCharSets("a", nullptr, mode), mode == 2);
  }
  EXPECT_FALSE(KUtils::compareCharSets("a", "a", 3));

  EXPECT_TRUE(KUtils::isOneOf('b', "abc", 3));
  // The count limits the search to "ab", so the "c" behind it is not found.
  EXPECT_FALSE(KUtils::isOneOf('c', "abc", 2));
  // Character 0 is accepted even when the count lets no character be examined.
  EXPECT_TRUE(KUtils::isOneOf(0, "abc", 0));

  struct Utf8 {
    const char* bytes;
    int length;
  };
  const Utf8 seqs[] = {{"a", 1},    {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 3},         {"\xF0\x9F\x98\x80", 4}, {"\x80", 0},
                       {"\xC3", 0}, {"\xE2\x82", 0}, {"\xF8\x88\x80\x80\x80", 0}, {"\xC3\x41", 0},         {"", 0}};
  // The length is given only for a complete sequence. A continuation byte in front, a missing or
  // wrong continuation byte, and the five-byte form give 0, so a caller that advances by the
  // result must handle 0 or it will not move on.
  for (const Utf8& s : seqs) EXPECT_EQ(KUtils::utf8CharLength(s.bytes), s.length) << s.bytes;
  EXPECT_EQ(KUtils::utf8CharLength(nullptr), 0);
}

TEST(TextParse, StrictUnsignedParser) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0x1F", 0, true, 31},
      {"1F", 16, true, 31},
      {"1F", 10, false, 0},
      {"4294967295", 10, true, 0xFFFFFFFFu},
      {"4294967296", 10, false, 0},  // overflow
      {"99999999999999999999999", 10, false, 0},
      {"017", 0, true, 15},
      {"12 ", 10, false, 0},
      {" 12", 10, false, 0},
      {"", 10, false, 0},
      {"12", 37, false, 0},
      {"12", -1, false, 0},
      {"-1", 10, false, 0},
      {"-1", 16, true, 0xFFFFFFFFu},
      {"zz", 36, true, 35 * 36 + 35},
      {"0x", 16, false, 0},
  };
  for (const Case& c : cases) {
    // The marker 777 shows that a failed parse leaves the output as it was.
    std::uint32_t out = 777;
    // The whole text must be used up, so a space at either end fails. Base 0 reads the prefix:
    // "0x1F" is 31 and "017" is octal 15. In base 36 "zz" is 35 * 36 + 35 = 1295. A minus sign is
    // refused in base 10 but wraps around in base 16.
    EXPECT_EQ(KUtils::parseUInt(&out, c.text, c.base), c.ok) << c.text << " base " << c.base;
    EXPECT_EQ(out, c.ok ? c.value : 777u) << c.text;
  }
  EXPECT_FALSE(KUtils::parseUInt(nullptr, nullptr, 10));
}

TEST(TextParse, StrictSignedAndFloatParsers) {
  struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const IntCase ints[] = {{"-12", true, -12},
                          {"+7", true, 7},
                          {"12a", false, 0},
                          {" 12", false, 0},
                          {"", false, 0},
                          {"2147483647", true, 2147483647},
                          {"2147483648", false, 0},
                          {"-2147483648", true, INT32_MIN},
                          {"-2147483649", false, 0},
                          {"-", false, 0},
                          {"0x10", false, 0}};
  for (const IntCase& c : ints) {
    std::int32_t out = 777;
    // Both ends of the 32-bit range are accepted and the next value beyond each is refused. Digits
    // are decimal, so "0x10" stops at the x and fails.
    EXPECT_EQ(KUtils::parseInt(&out, c.text), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 777) << c.text;
  }

  float f = 0.0f;
  EXPECT_TRUE(KUtils::parseFloat(&f, "1.5"));
  EXPECT_EQ(f, 1.5f);
  f = 0.0f;
  // Unlike the integer parsers, a false result here does not mean the output is unchanged. Callers
  // that need the old value must keep a copy.
  EXPECT_FALSE(KUtils::parseFloat(&f, "1.5x"));
  EXPECT_EQ(f, 1.5f);  // written before the check
  EXPECT_FALSE(KUtils::parseFloat(&f, "1e999"));
  EXPECT_FALSE(KUtils::parseFloat(&f, "1e39"));  // fits a double, not a float
  // A number may not begin with the decimal point, though a minus sign is accepted further down.
  EXPECT_FALSE(KUtils::parseFloat(&f, ".5"));
  EXPECT_FALSE(KUtils::parseFloat(&f, ""));
  EXPECT_FALSE(KUtils::parseFloat(&f, " 1"));
  EXPECT_TRUE(KUtils::parseFloat(&f, "-2.5e-3"));
  EXPECT_EQ(f, static_cast<float>(-2.5e-3));

  EXPECT_TRUE(KUtils::parseFloatN(&f, "1.25", 4));
  EXPECT_EQ(f, 1.25f);
  // A limit past the end is allowed, because reading stops at the terminator.
  EXPECT_TRUE(KUtils::parseFloatN(&f, "1.25", 6));
  // The limit does not cut a longer number: "1.25" with a limit of 3 fails and is not read as 1.2.
  EXPECT_FALSE(KUtils::parseFloatN(&f, "1.25", 3));
  // The space lies inside the four characters, and all of them must belong to the number.
  EXPECT_FALSE(KUtils::parseFloatN(&f, "1.2 ", 4));
  EXPECT_FALSE(KUtils::parseFloatN(&f, "1e999", 5));
  EXPECT_FALSE(KUtils::parseFloatN(&f, "+", 1));
}

}  // namespace

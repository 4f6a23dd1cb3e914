/*
 * Pins down the exact text and return values of fixed-buffer replacement, CharString replacement,
 * the search for a ${...} reference and the expansion of environment variables. The buffer forms
 * take a size that counts the terminator, so the tests place marker bytes past that size to show
 * nothing is written there. Expansion works in rounds, with a limit on text length and one on the
 * number of rounds. Its tests set variables of the whole process, so a name left set stays visible
 * to later tests.
 */
#include "kutils/replace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using KUtils::CharString;

// Matches are taken from the left and do not overlap: "aaa" with "aa" to "b" gives "ba". An empty
// pattern matches nothing and the source is copied unchanged. With addDot, a dot goes before the
// replacement unless one is already there or the match starts the text, so "fileef" and "file.ef"
// both give "file.exr" while "ef" gives plain "exr".
TEST(ReplaceAllCopy, Cases) {
  struct Case {
    const char* source;
    const char* pattern;
    const char* replacement;
    bool addDot;
    const char* text;
    bool result;
  };
  const Case cases[] = {
      {"abcdef", "cd", "X", false, "abXef", true},      {"abcdef", "xyz", "X", false, "abcdef", false},
      {"file.ef", "ef", "exr", true, "file.exr", true}, {"fileef", "ef", "exr", true, "file.exr", true},
      {"ef", "ef", "exr", true, "exr", true},           {"ab", "abc", "X", false, "ab", false},
      {"abcd", "", "X", false, "abcd", false},          {"aaa", "aa", "b", false, "ba", true},
  };
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_EQ(KUtils::replaceAllCopy(buf, sizeof(buf), c.source, c.pattern, c.replacement, c.addDot), c.result)
        << c.source;
    EXPECT_STREQ(buf, c.text) << c.source;
  }
}

TEST(ReplaceAllCopy, CutResultIsReported) {
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  // True here means the text was cut, not that something was replaced: "zz" does not occur, but
  // size 6 holds only five characters and the terminator.
  EXPECT_TRUE(KUtils::replaceAllCopy(buf, 6, "abcdefgh", "zz", "y", false));
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(buf[6], '#');
  // The cut may fall inside a replacement: "abXXXXXXc" keeps its first five characters.
  EXPECT_TRUE(KUtils::replaceAllCopy(buf, 6, "ab-c", "-", "XXXXXX", false));
  EXPECT_STREQ(buf, "abXXX");
  // Five characters and the terminator fill size 6 exactly, so nothing is cut and, with no match
  // either, the result is false.
  EXPECT_FALSE(KUtils::replaceAllCopy(buf, 6, "abcde", "zz", "y", false));
  EXPECT_STREQ(buf, "abcde");
}

TEST(ReplaceInPlace, EveryOriginalOccurrenceOnce) {
  char buf[32] = "banana";
  // The pattern occurs in its own replacement, so inserted text must not be searched again or the
  // growth would not end. The three cases cover a replacement longer than, shorter than and as
  // long as the pattern.
  KUtils::replaceInPlace(buf, sizeof(buf), "a", "aa");
  EXPECT_STREQ(buf, "baanaanaa");
  char shrink[32] = "a--b--c";
  KUtils::replaceInPlace(shrink, sizeof(shrink), "--", "+");
  EXPECT_STREQ(shrink, "a+b+c");
  char same[32] = "x.y.z";
  KUtils::replaceInPlace(same, sizeof(same), ".", "/");
  EXPECT_STREQ(same, "x/y/z");
  char none[8] = "";
  KUtils::replaceInPlace(none, sizeof(none), "a", "b");
  EXPECT_STREQ(none, "");
}

TEST(ReplaceInPlace, GrowthIsCutAtTheBuffer) {
  char buf[10];
  std::memset(buf, '#', sizeof(buf));
  std::strcpy(buf, "aXbXc");
  // The full result "a123b123c" has nine characters; size 8 leaves room for seven. The array is
  // larger than the size passed, so buf[8] shows any write past it.
  KUtils::replaceInPlace(buf, 8, "X", "123");
  EXPECT_STREQ(buf, "a123b12");
  EXPECT_EQ(buf[8], '#');
  std::memset(buf, '#', sizeof(buf));
  std::strcpy(buf, "abX");
  KUtils::replaceInPlace(buf, 6, "X", "1234567");
  EXPECT_STREQ(buf, "ab123");
  EXPECT_EQ(buf[6], '#');
}

TEST(ReplaceAll, StringForm) {
  CharString s("one two one");
  KUtils::replaceAll(s, CharString("one"), CharString("three"));
  EXPECT_STREQ(s.ptr(), "three two three");
  // An empty pattern leaves the string as it is.
  KUtils::replaceAll(s, CharString(""), CharString("x"));
  EXPECT_STREQ(s.ptr(), "three two three");
  CharString overlap("aaaa");
  // Two separate pairs give "aa"; searching the result again would shrink it to "a".
  KUtils::replaceAll(overlap, CharString("aa"), CharString("a"));
  EXPECT_STREQ(overlap.ptr(), "aa");
  CharString gone("-x-");
  KUtils::replaceAll(gone, CharString("-"), CharString(""));
  EXPECT_STREQ(gone.ptr(), "x");
}

TEST(ReplaceAll, LongTextWithManyHits) {
  std::string text, expected;
  for (int i = 0; i < 100000; i++) {
    text += "a.";
    expected += "xyz.";
  }
  CharString s(text.c_str());
  KUtils::replaceAll(s, CharString("a"), CharString("xyz"));
  // Each two-character "a." becomes four characters, so 100000 of them make 400000.
  ASSERT_EQ(s.length(), 400000);
  EXPECT_EQ(std::string(s.ptr()), expected);
  KUtils::replaceAll(s, CharString("xyz."), CharString(""));
  EXPECT_STREQ(s.ptr(), "");
}

TEST(VariableReference, Innermost) {
  char text[] = "${A_${B}}";
  char* start = nullptr;
  char* end = nullptr;
  ASSERT_TRUE(KUtils::findVariableReference(text, &start, &end));
  // end points at the closing brace itself, not past it, hence end + 1 for the string's range.
  EXPECT_EQ(std::string(start, end + 1), "${B}");
  char early[] = "}${A}";
  // A closing brace ahead of the first "${" makes the search fail, although a whole reference
  // follows it.
  EXPECT_FALSE(KUtils::findVariableReference(early, &start, &end));
  char none[] = "$A{B}";
  EXPECT_FALSE(KUtils::findVariableReference(none, &start, &end));
}

TEST(ExpandEnvironment, ReplacesEveryReferenceInsideOut) {
  setenv("KALO_TEST_HOME", "/home/k", 1);
  CharString s("${KALO_TEST_HOME}/x/${KALO_TEST_HOME}");
  KUtils::expandEnvironment(s);
  // The double slash is right: one comes from the text, the other starts the value.
  EXPECT_STREQ(s.ptr(), "/home/k/x//home/k");

  setenv("KALO_TEST_A", "1", 1);
  setenv("KALO_TEST_B1", "found", 1);
  // The inner reference becomes "1" first, which completes the outer name KALO_TEST_B1.
  CharString nested("<${KALO_TEST_B${KALO_TEST_A}}>");
  KUtils::expandEnvironment(nested);
  EXPECT_STREQ(nested.ptr(), "<found>");
  unsetenv("KALO_TEST_B1");
  // The inner reference still expands; the name it builds is now unset and gives empty text.
  CharString unset("<${KALO_TEST_B${KALO_TEST_A}}>");
  KUtils::expandEnvironment(unset);
  EXPECT_STREQ(unset.ptr(), "<>");

  // A value that brings in a reference is expanded too.
  setenv("KALO_TEST_C", "${KALO_TEST_A}2", 1);
  CharString chained("${KALO_TEST_C}");
  EXPECT_TRUE(KUtils::expandEnvironment(chained)) << "an expansion that comes to an end";
  EXPECT_STREQ(chained.ptr(), "12");
}

TEST(ExpandEnvironment, SelfReferenceStops) {
  // The reference has 17 characters and its value holds two of them, so each round doubles the
  // text. Eleven doublings give 34816 characters and a twelfth would give 69632, past 65536. That
  // is why the length ends above half the bound.
  setenv("KALO_TEST_LOOP", "${KALO_TEST_LOOP}${KALO_TEST_LOOP}", 1);
  CharString s("${KALO_TEST_LOOP}");
  EXPECT_FALSE(KUtils::expandEnvironment(s)) << "a growing cycle is reported";
  EXPECT_LE(s.length(), 65536);
  EXPECT_GT(s.length(), 65536 / 2) << "expanded up to the bound";
  // A cycle that does not grow the text stops at the round limit.
  setenv("KALO_TEST_LOOP", "${KALO_TEST_LOOP}", 1);
  CharString same("a/${KALO_TEST_LOOP}/b");
  EXPECT_FALSE(KUtils::expandEnvironment(same));
  EXPECT_STREQ(same.ptr(), "a/${KALO_TEST_LOOP}/b");
  unsetenv("KALO_TEST_LOOP");
}

// One round with many references to a long value: the bound holds within
// the round, not only between rounds.
TEST(ExpandEnvironment, BoundHoldsWithinARound) {
  const std::string value(10000, 'v');
  setenv("KALO_BIG", value.c_str(), 1);
  std::string many;
  // Ten characters times 6553 is 65530, just under the bound before any expansion, while each
  // value has 10000 characters.
  for (int i = 0; i < 6553; i++) many += "${KALO_BG}";
  ASSERT_EQ(many.size(), 65530u);
  setenv("KALO_BG", value.c_str(), 1);
  CharString s(many.c_str());
  KUtils::expandEnvironment(s);
  EXPECT_LE(s.length(), 65536);
  EXPECT_EQ(std::string(s.ptr()), many) << "the round that would pass the bound is not made";

  // Within the bound the same references expand, each to its value.
  std::string six, sixExpanded;
  // Six pieces of 10002 characters make 60012, which fits.
  for (int i = 0; i < 6; i++) {
    six += "<${KALO_BG}>";
    sixExpanded += "<" + value + ">";
  }
  CharString fits(six.c_str());
  KUtils::expandEnvironment(fits);
  EXPECT_EQ(std::string(fits.ptr()), sixExpanded);

  // A text already past the bound still expands references that do not
  // make it longer.
  setenv("KALO_ONE", "1", 1);
  // The 11-character reference becomes one character, so the text shrinks although it stays over
  // the bound.
  const std::string longText = std::string(70000, 't') + "${KALO_ONE}";
  CharString past(longText.c_str());
  KUtils::expandEnvironment(past);
  EXPECT_EQ(std::string(past.ptr()), std::string(70000, 't') + "1");
  unsetenv("KALO_BIG");
  unsetenv("KALO_BG");
  unsetenv("KALO_ONE");
}

}  // namespace

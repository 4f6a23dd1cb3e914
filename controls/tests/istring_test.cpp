/*
 * Checks iString through small tables and short sequences of edits whose results were worked out
 * beforehand. A string is built from a literal, changed in place or cut into parts, then compared
 * as text, length or capacity. Null, empty, negative and out-of-range arguments get as much room
 * as ordinary use. The file tests share a fixture that gives each one a temporary file and removes
 * it afterwards.
 */
#include "controls/istring.h"
#include "kalotest/fifo.h"
#include "kalotest/tempfolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The expected sizes fit n + 1 + (n + 9) / 8, in integer division, for n characters: 7 gives 8 + 2
// = 10 and 100 gives 101 + 13 = 114. Null counts as length 0.
TEST(IStringCapacity, GrowthTable) {
  struct Case {
    const char* text;
    int capacity;
  } cases[] = {{"", 2}, {"1234567", 10}, {"1234567890", 13}, {nullptr, 2}};
  for (const Case& c : cases) EXPECT_EQ(iString(c.text).capacity(), c.capacity) << (c.text ? c.text : "null");
  EXPECT_EQ(iString().capacity(), 2);
  iString s("1234567");
  s = "1234567890";
  EXPECT_EQ(s.capacity(), 13);
  s = "12";  // blocks never shrink
  EXPECT_EQ(s.capacity(), 13);
  std::string hundred(100, 'x');
  EXPECT_EQ(iString(hundred.c_str()).capacity(), 114);
  iString t("123456789");  // capacity 12: 12 characters regrow, 11 fit
  EXPECT_EQ(t.capacity(), 12);
  t += "12";
  EXPECT_EQ(t.capacity(), 12);
  t += "3";
  EXPECT_EQ(t.capacity(), 12 + (12 + 17) / 8);
  EXPECT_TRUE(t == "123456789123");
  // Capacity 2 already holds one character and its terminator, so reserve(1) changes nothing,
  // while two characters need a larger block.
  iString r;
  r.reserve(1);
  EXPECT_EQ(r.capacity(), 2);
  r.reserve(2);
  EXPECT_EQ(r.capacity(), 4);
}

TEST(IStringCompare, EqualityAndNull) {
  EXPECT_TRUE(iString() == nullptr);
  EXPECT_FALSE(iString("a") == nullptr);
  EXPECT_TRUE(iString("abc") == "abc");
  EXPECT_FALSE(iString("abc") == "abcd");
  EXPECT_FALSE(iString("abcd") == "abc");
  EXPECT_TRUE(iString("abc") != iString("abd"));
  EXPECT_TRUE(iString("abc").startsWith(iString("ab")));
  EXPECT_FALSE(iString("ab").startsWith(iString("abc")));
  EXPECT_TRUE(iString("x").startsWith(iString()));
}

TEST(IStringParts, SubstrLeftRightMid) {
  // Arguments out of range are clamped. A negative start becomes 0 and does not count from the
  // end, so substr(-3, 2) is "ab"; a negative count gives an empty string.
  const iString s("abcd");
  struct Case {
    iString got;
    const char* want;
  } cases[] = {
      {s.right(10), "abcd"}, {s.substr(6, 2), ""},  {s.substr(-3, 2), "ab"}, {s.substr(1, 100), "bcd"},
      {s.substr(1, 0), ""},  {s.left(2), "ab"},     {s.right(1), "d"},       {s.mid(2), "cd"},
      {s.mid(9), ""},        {s.substr(2, -1), ""},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got == c.want) << c.got.c_str() << " vs " << c.want;
}

TEST(IStringFind, CharsAndPatterns) {
  const iString s("abcabc");
  EXPECT_EQ(s.find('c'), 2);
  EXPECT_EQ(s.find('c', 3), 5);
  EXPECT_EQ(s.find('z'), -1);
  EXPECT_EQ(s.find("bc"), 1);
  EXPECT_EQ(s.find("bc", 2), 4);
  EXPECT_EQ(s.find("abc", 4), -1);
  EXPECT_EQ(s.find("abcabcd"), -1);
  EXPECT_EQ(s.lastChar(), 'c');
  EXPECT_EQ(iString().lastChar(), 0);
}

TEST(IStringEdit, ReplaceTable) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    int count;
    const char* after;
  } cases[] = {
      {"aaaa", "aa", "b", 2, "bb"},    {"aba", "a", "xy", 2, "xybxy"}, {"abab", "ab", "cd", 2, "cdcd"},
      {"aaa", "aa", "x", 1, "xa"},     {"abc", "", "x", 0, "abc"},     {"abc", nullptr, "x", 0, "abc"},
      {"abc", "b", nullptr, 0, "abc"}, {"abc", "b", "", 1, "ac"},      {"abc", "z", "yy", 0, "abc"},
  };
  // Matches are taken from left to right without overlap, so "aaa" holds one "aa" and its last 'a'
  // stays. An empty replacement deletes the match, while a null one leaves the text alone and
  // counts 0.
  for (const Case& c : cases) {
    iString s(c.text);
    EXPECT_EQ(s.replace(c.pattern, c.replacement), c.count) << c.text;
    EXPECT_TRUE(s == c.after) << s.c_str();
    EXPECT_EQ(s.length(), static_cast<int>(std::string(c.after).size()));
  }
}

TEST(IStringEdit, TrimTable) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
  } cases[] = {
      {"   ", "", " "},        {"  ab  ", "ab  ", "  ab"}, {"x", "x", "x"}, {" ", "", " "}, {"a\xC3", "a\xC3", "a"},
      {"\xA9z", "z", "\xA9z"}, {"ab\t\n", "ab\t\n", "ab"}, {"", "", ""},
  };
  // trimRight keeps the first character even when it is blank, whereas trimLeft can empty the
  // string. Bytes such as 0xC3 and 0xA9 count as text, not as blanks.
  for (const Case& c : cases) {
    iString l(c.text), r(c.text);
    l.trimLeft();
    r.trimRight();
    EXPECT_TRUE(l == c.left) << "[" << c.text << "] -> [" << l.c_str() << "]";
    EXPECT_TRUE(r == c.right) << "[" << c.text << "] -> [" << r.c_str() << "]";
  }
}

TEST(IStringEdit, CaseLengthAndAppend) {
  iString s("Ab-Zz\xC3\x84");
  s.toUpper();
  EXPECT_TRUE(s == "AB-ZZ\xC3\x84");
  s.toLower();
  EXPECT_TRUE(s == "ab-zz\xC3\x84");
  s.truncate(3);
  EXPECT_TRUE(s == "ab-");
  s.truncate(10);
  EXPECT_EQ(s.length(), 3);
  s.truncate(-2);
  EXPECT_TRUE(s.isEmpty());
  s.removeLast();
  EXPECT_TRUE(s.isEmpty());
  s = "hello";
  s.setLength(2);
  EXPECT_TRUE(s == "he");
  EXPECT_EQ(s.length(), 2);
  // Unlike truncate, which empties the string for a negative argument, setLength leaves it
  // unchanged.
  s.setLength(-1);
  EXPECT_EQ(s.length(), 2);
  s += 'y';
  s += iString(" you");
  s += static_cast<const char*>(nullptr);
  EXPECT_TRUE(s == "hey you");
  EXPECT_TRUE(s + "!" == "hey you!");
  EXPECT_TRUE(iString("pre-", iString("fix")) == "pre-fix");
  s = s.c_str() + 4;  // assigning a part of its own text
  EXPECT_TRUE(s == "you");
  // The source is the string's own buffer, so its text must stay readable until the copy is done,
  // even if the block has to grow.
  s += s;
  EXPECT_TRUE(s == "youyou");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.isEmpty());
  const char* printed = s.printf("%d-%s", 42, "x");
  EXPECT_EQ(printed, s.c_str());
  EXPECT_TRUE(s == "42-x");
  EXPECT_EQ(s.length(), 4);
}

TEST(IStringWide, ConversionBothWays) {
  iString s(u"Gr\u00fc\u00dfe \U0001F600");
  // The literal is split because a hex escape takes in every hex digit that follows: the 'e' would
  // become part of \x9F.
  EXPECT_TRUE(s ==
              "Gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x98\x80");
  const char16_t* w = s.wide();
  EXPECT_EQ(std::u16string(w), u"Gr\u00fc\u00dfe \U0001F600");
  // U+1F600 takes two UTF-16 units, so the last unit is the low surrogate, 0xDE00.
  EXPECT_EQ(s.lastWideChar(), u"\U0001F600"[1]);
  EXPECT_EQ(iString().lastWideChar(), 0);
  // Stray bytes travel as two units each: the copy must hold them all.
  iString raw("\x80\x81\x82\x83");
  const std::u16string back(raw.wide());
  EXPECT_EQ(back.size(), 8u);
  iString again(back.c_str());
  EXPECT_TRUE(again == raw);
  iString n(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(n.isEmpty());
}

class IStringFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/istringXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp has created the file, which reserves the name. The descriptor is closed because the
    // tests open the file by its path.
    close(fd);
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }
  void writeBytes(const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string path;
};

TEST_F(IStringFile, WriteReadRoundTrip) {
  for (const char* t : {"", "a", "with \n and \0"}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    iString(t).write(f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    // A 4-byte length precedes the characters, so "a" makes a file of 5 bytes.
    EXPECT_EQ(std::ftell(f), 4 + static_cast<long>(std::string(t).size()));
    std::rewind(f);
    iString back("old");
    EXPECT_TRUE(back.read(f));
    std::fclose(f);
    EXPECT_TRUE(back == t);
  }
}

TEST_F(IStringFile, ReadRefusesLengthsTheFileDoesNotHold) {
  // The explicit sizes keep the NUL bytes in the strings. The first case announces 5 bytes, low
  // byte first, but only 3 follow.
  const std::string cases[] = {
      std::string("\x05\0\0\0abc", 7),     // longer than the data
      std::string("\xff\xff\xff\xff", 4),  // negative
      std::string("\x00\x00\x00\x7f"
                  "abc",
                  7),            // huge
      std::string("\x02\0", 2),  // cut inside the length
  };
  for (const std::string& bytes : cases) {
    writeBytes(bytes);
    FILE* f = std::fopen(path.c_str(), "rb");
    iString s("kept");
    EXPECT_FALSE(s.read(f));
    EXPECT_TRUE(s == "kept");
    std::fclose(f);
  }
}

TEST_F(IStringFile, LoadFile) {
  // The text has 21 characters, and the size of 22 takes in the literal's closing NUL too. A
  // loaded file may thus hold NULs, which is why the contents are compared by length.
  writeBytes(std::string("line one\nline two\0end", 22));
  iString s;
  ASSERT_TRUE(s.loadFile(path.c_str()));
  EXPECT_EQ(s.length(), 22);
  EXPECT_EQ(std::string(s.c_str(), 22), std::string("line one\nline two\0end", 22));
  // Refused, and at once: a FIFO nobody writes once held the caller for
  // ever.
  KaloTest::TempFolder dir("istring");
  KaloTest::Fifo fifo(dir.file("pipe.txt"));
  ASSERT_TRUE(fifo.ok());
  for (const std::string& p : {std::string("/nonexistent/file"), std::string("/dev/zero"), dir.path, fifo.path}) {
    EXPECT_FALSE(s.loadFile(p.c_str())) << p;
    EXPECT_EQ(std::string(s.c_str(), 22), std::string("line one\nline two\0end", 22)) << p;
  }
  EXPECT_FALSE(fifo.released());
  EXPECT_FALSE(s.loadFile(nullptr));
  // An empty file is a success and replaces the old text, unlike the refused paths above, which
  // leave it in place.
  writeBytes("");
  ASSERT_TRUE(s.loadFile(path.c_str()));
  EXPECT_TRUE(s.isEmpty());
}

}  // namespace

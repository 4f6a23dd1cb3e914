// UTF-8 <-> UTF-16 conversion with escaped invalid bytes.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalotest/tempfolder.h"
#include "kutils/textencoding.h"

using namespace KUtils;

namespace {

std::u16string toUtf16(const std::string& s) {
  // A null target makes the call a pure length query. The count leaves out the terminator, so the
  // second call gets n + 1 units and must return the same n.
  const int n = utf8ToUtf16(s.c_str(), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n) + 1, u'\0');
  EXPECT_EQ(utf8ToUtf16(s.c_str(), &out[0], n + 1), n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string toUtf8(const std::u16string& w) {
  const int n = utf16ToUtf8(w.c_str(), nullptr, 0);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  EXPECT_EQ(utf16ToUtf8(w.c_str(), &out[0], n + 1), n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string esc(std::initializer_list<unsigned> bytes) {
  std::u16string out;
  for (unsigned b : bytes) {
    // The pair encodes U+100000 plus the byte: 0xC3 becomes DBC0 DCC3, which is U+1000C3. Invalid
    // bytes stay recoverable this way.
    out += char16_t(0xDBC0);
    out += char16_t(0xDC00 + b);
  }
  return out;
}

}  // namespace

// Valid UTF-8 is escaped too when it encodes a code point of the escape range. U+100041 would
// otherwise look, on the way back, just like the escape of byte 0x41, and four bytes could not be
// restored. Encoded surrogates are let through as single units.
TEST(Utf8ToUtf16, DecodesAndEscapesAsSpecified) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"broken pair", "\xC3\x28", esc({0xC3}) + u"\x28"},
      {"overlong slash", "\xC0\xAF", esc({0xC0, 0xAF})},
      {"overlong three", "\xE0\x80\xAF", esc({0xE0, 0x80, 0xAF})},
      {"escape plane", "\xF4\x80\x81\x81", esc({0xF4, 0x80, 0x81, 0x81})},  // U+100041
      {"beyond unicode", "\xF4\x90\x80\x80", esc({0xF4, 0x90, 0x80, 0x80})},
      {"lone continuation",
       "a\x80"
       "b",
       u"a" + esc({0x80}) + u"b"},
      {"ff lead", "\xFF", esc({0xFF})},
      {"unfinished at end", "a\xE2\x82", u"a" + esc({0xE2, 0x82})},
      {"lone lead at end", "z\xC3", u"z" + esc({0xC3})},
      {"surrogate passes", "\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},
      {"largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf16(c.utf8), c.utf16) << c.name;
    // The way back must undo the escapes and rebuild even malformed input byte for byte.
    EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.name << ": back to the same bytes";
  }
}

TEST(Utf8ToUtf16, AnyByteStringRoundTripsExactly) {
  std::mt19937 rng(12345);
  // Zero is left out because it would end the C string early. Odd cases draw from 0x80 to 0xFF
  // alone, so they consist largely of malformed sequences; even cases mix in ASCII. The fixed seed
  // makes a failing case repeatable.
  std::uniform_int_distribution<int> len(0, 24), byte(1, 255), hi(0x80, 0xFF);
  for (int k = 0; k < 3000; ++k) {
    std::string s;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) s += static_cast<char>(k % 2 ? hi(rng) : byte(rng));
    ASSERT_EQ(toUtf8(toUtf16(s)), s) << "case " << k;
  }
}

TEST(Utf8ToUtf16, TargetBoundNeverSplitsAPair) {
  char16_t buf[8];
  // The bound counts the terminator, so four units hold three characters.
  EXPECT_EQ(utf8ToUtf16("abcd", buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // The letter, the pair and the terminator need four units. With three, the output stops before
  // the pair and does not leave half of it.
  EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80", buf, 3), 1) << "the pair does not fit in two units";
  EXPECT_EQ(std::u16string(buf), u"a");
  EXPECT_EQ(utf8ToUtf16("a\xFF", buf, 3), 1) << "an escape pair is not split either";
  EXPECT_EQ(utf8ToUtf16("abc", buf, 1), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(utf8ToUtf16(nullptr, buf, 8), 0);
  EXPECT_EQ(utf8ToUtf16("abc", nullptr, 0), 3);
}

TEST(Utf16ToUtf8, LoneSurrogatesAndBounds) {
  const std::u16string lone(1, char16_t(0xD800));
  EXPECT_EQ(toUtf8(lone), "\xED\xA0\x80");
  EXPECT_EQ(toUtf16(toUtf8(lone)), lone);
  // The low unit comes first so that the two do not form a pair. Each is encoded alone in three
  // bytes and must come back in the same order.
  const std::u16string lowFirst = {char16_t(0xDC00), char16_t(0xD800)};
  EXPECT_EQ(toUtf16(toUtf8(lowFirst)), lowFirst);
  char buf[8];
  EXPECT_EQ(utf16ToUtf8(u"\u00E9", buf, 2), 0) << "a character is never split";
  EXPECT_STREQ(buf, "");
  // The euro sign takes three bytes, so the full text needs 2 + 3 + 1 = 6; with five it is dropped
  // whole.
  EXPECT_EQ(utf16ToUtf8(u"ab\u20AC", buf, 5), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(utf16ToUtf8(u"ab\u20AC", buf, 6), 5);
}

TEST(FopenUtf8, OpensFilesWithUtf8Names) {
  KaloTest::TempFolder folder("kalo_enc");
  ASSERT_TRUE(folder.made());
  const std::string path = folder.file("r\xC3\xA9sum\xC3\xA9.txt");
  FILE* f = fopenUtf8(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  std::fclose(f);
  f = fopenUtf8(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The zeroed buffer ends the four bytes read, as fread adds no terminator.
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_STREQ(buf, "data");
  EXPECT_EQ(fopenUtf8(nullptr, "rb"), nullptr);
}

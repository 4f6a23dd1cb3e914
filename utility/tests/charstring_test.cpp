#include "kutils/charstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <clocale>
#include <cstring>
#include <string>

#include "kutils/exception.h"

namespace {

using KUtils::CharString;
using KUtils::CharStringBuf;

TEST(CharString, Construction) {
  CharString none;
  EXPECT_EQ(none.ptr(), nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.length(), 0);
  EXPECT_EQ(none.writablePtr(), nullptr);

  CharString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.getBuffer(), nullptr);

  CharString blank("");
  ASSERT_NE(blank.getBuffer(), nullptr);
  EXPECT_TRUE(blank.empty());
  EXPECT_EQ(blank.length(), 0);

  CharString cut("abcdef", 3);
  EXPECT_STREQ(cut.ptr(), "abc");
  CharString zero("abc", 0);
  EXPECT_EQ(zero.getBuffer(), nullptr);
  CharString longer("ab", 10);  // stops at the source's terminator
  EXPECT_STREQ(longer.ptr(), "ab");
}

TEST(CharString, CopiesShareOneBuffer) {
  CharString a("text");
  CharString b(a);
  EXPECT_EQ(a.getBuffer(), b.getBuffer());
  EXPECT_EQ(a.getBuffer()->refCount, 2);
  // Self-assignment and assignment between sharers change nothing.
  a = a;
  b = a;
  EXPECT_EQ(a.getBuffer()->refCount, 2);
  {
    CharString c;
    c = a;
    EXPECT_EQ(a.getBuffer()->refCount, 3);
  }
  EXPECT_EQ(a.getBuffer()->refCount, 2);
  b.freeMem();
  EXPECT_EQ(b.getBuffer(), nullptr);
  EXPECT_EQ(a.getBuffer()->refCount, 1);
  EXPECT_STREQ(a.ptr(), "text");
}

// Appending to a shared buffer gives the appender a copy of its own; the
// other holder keeps its text and its buffer.
TEST(CharString, AppendToSharedBufferCopiesOnWrite) {
  CharString a("base");
  CharString b(a);
  const KUtils::CharStringBuf* shared = a.getBuffer();
  b.append("xyz");
  EXPECT_STREQ(b.ptr(), "basexyz");
  EXPECT_STREQ(a.ptr(), "base");
  EXPECT_EQ(a.getBuffer(), shared);
  EXPECT_NE(b.getBuffer(), shared);
  EXPECT_EQ(a.getBuffer()->refCount, 1);
  EXPECT_EQ(b.getBuffer()->refCount, 1);
}

TEST(CharString, WritablePtrDetaches) {
  CharString a("abc");
  CharString b(a);
  char* w = b.writablePtr();
  ASSERT_NE(w, nullptr);
  w[0] = 'X';
  EXPECT_STREQ(a.ptr(), "abc");
  EXPECT_STREQ(b.ptr(), "Xbc");
  // An unshared buffer is written in place.
  EXPECT_EQ(b.writablePtr(), w);
}

TEST(CharString, AppendForms) {
  CharString s;
  s.append(static_cast<const char*>(nullptr));
  EXPECT_EQ(s.getBuffer(), nullptr);
  s.append("abc", 0);  // len 0 on an empty string leaves it without buffer
  EXPECT_EQ(s.getBuffer(), nullptr);
  s.append("abcdef", 2);
  EXPECT_STREQ(s.ptr(), "ab");
  s.append("cd", 100);  // only up to the source's terminator
  EXPECT_STREQ(s.ptr(), "abcd");
  s.append(CharString());
  s.append(CharString("ef"));
  EXPECT_STREQ(s.ptr(), "abcdef");
  EXPECT_EQ(s.length(), 6);
  CharString e;
  e.append("");
  ASSERT_NE(e.getBuffer(), nullptr);
  EXPECT_TRUE(e.empty());
}

// append (text, len) into a string that has room for it, shares its
// buffer, had its text written from outside, or is exactly full: each case
// gives what the measured copy gives.
TEST(CharString, BoundedAppendInEveryState) {
  struct Case {
    const char* text;
    int len;
    const char* appended;
  };
  const Case cases[] = {
      {"x", 1, "x"},
      {"xyz", 2, "xy"},
      {"ab", 9, "ab"},  // stops at the source's terminator
      {"ab", 0, ""},
      {"ab", -3, ""},
      {"", 5, ""},
      {"0123456789abcdefXYZ", 16, "0123456789abcdef"},
      {"0123456789abcdefXYZ", 17, "0123456789abcdefX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.len));
    const std::string want = std::string("base") + c.appended;

    CharString roomy("base");
    ASSERT_NE(roomy.reserve(40, true), nullptr);
    roomy.append("", 0);  // the length is known again
    roomy.append(c.text, c.len);
    EXPECT_STREQ(roomy.ptr(), want.c_str());
    EXPECT_EQ(roomy.length(), static_cast<int>(want.size()));

    CharString shared("base");
    shared.append("", 0);
    CharString other(shared);
    shared.append(c.text, c.len);
    EXPECT_STREQ(shared.ptr(), want.c_str());
    EXPECT_STREQ(other.ptr(), "base");
    if (want.size() > 4) {
      EXPECT_NE(shared.getBuffer(), other.getBuffer());
    }

    CharString written("base and more");
    written.append("", 0);
    written.writablePtr()[4] = '\0';
    written.append(c.text, c.len);
    EXPECT_STREQ(written.ptr(), want.c_str());
    EXPECT_EQ(written.length(), static_cast<int>(want.size()));

    // Filled to the last byte, then the case: it must grow, not overrun.
    CharString full("base");
    while (full.getBuffer()->capacity - 1 > full.length()) full.append("-", 1);
    const std::string filled = full.ptr();
    full.append(c.text, c.len);
    EXPECT_EQ(std::string(full.ptr()), filled + c.appended);
    EXPECT_EQ(full.length(), static_cast<int>(filled.size() + std::strlen(c.appended)));
    EXPECT_GT(full.getBuffer()->capacity, full.length());
  }
}

TEST(CharString, BoundedAppendOfOwnTextWithRoomAtHand) {
  CharString s("abcdef");
  ASSERT_NE(s.reserve(40, true), nullptr);
  s.append("", 0);
  s.append(s.ptr() + 4, 4);  // "ef" and its terminator: not the copy's own end
  EXPECT_STREQ(s.ptr(), "abcdefef");
  s.append(s.ptr(), 3);
  EXPECT_STREQ(s.ptr(), "abcdefefabc");
  EXPECT_EQ(s.length(), 11);
}

TEST(CharString, AppendOwnText) {
  CharString s("abc");
  s.append(s);
  EXPECT_STREQ(s.ptr(), "abcabc");
  s.append(s.ptr() + 4);
  EXPECT_STREQ(s.ptr(), "abcabcbc");
  // Growing by many steps keeps every character.
  CharString big;
  for (int i = 0; i < 1000; i++) big.append("0123456789", 10);
  EXPECT_EQ(big.length(), 10000);
  EXPECT_EQ(big.ptr()[9999], '9');
}

TEST(CharString, Set) {
  CharString s("hello world");
  CharString other(s);
  s.set("hi");
  EXPECT_STREQ(s.ptr(), "hi");
  EXPECT_STREQ(other.ptr(), "hello world");
  s.set(s.ptr());  // own text: nothing happens
  EXPECT_STREQ(s.ptr(), "hi");
  s.set("abcdef", 4);
  EXPECT_STREQ(s.ptr(), "abcd");
  s.set(s.ptr() + 1, 2);
  EXPECT_STREQ(s.ptr(), "bc");
  s.set("x", 0);
  EXPECT_EQ(s.getBuffer(), nullptr);
  s.set("y");
  s.set(nullptr);
  EXPECT_EQ(s.getBuffer(), nullptr);
}

TEST(CharString, ReserveKeepsOrDropsSharedText) {
  CharString a("abc");
  CharString b(a);
  b.reserve(10, true);
  EXPECT_STREQ(b.ptr(), "abc");
  EXPECT_NE(a.getBuffer(), b.getBuffer());
  CharString c(a);
  c.reserve(10, false);
  EXPECT_STREQ(c.ptr(), "");
  EXPECT_STREQ(a.ptr(), "abc");
}

TEST(CharString, ManyAppendsGrowTheStorageGeometrically) {
  // Each reallocation copies the text: appends stay linear only when the
  // storage grows by a factor, not by what each append brings.
  CharString s;
  int reallocations = 0, capacity = 0;
  std::string expected;
  for (int i = 0; i < 200000; i++) {
    const char c = static_cast<char>('a' + i % 26);
    s.append(&c, 1);
    expected += c;
    if (s.getBuffer()->capacity != capacity) {
      capacity = s.getBuffer()->capacity;
      ++reallocations;
    }
  }
  EXPECT_LE(reallocations, 40);
  EXPECT_EQ(s.length(), 200000);
  EXPECT_EQ(std::string(s.ptr()), expected);
}

// The string remembers its length; text written from outside must still
// count.
TEST(CharString, LengthFollowsWritesThroughWritablePtrAndReserve) {
  CharString s("hello world");
  char* w = s.writablePtr();
  w[5] = '\0';
  EXPECT_EQ(s.length(), 5);
  s.append("!");
  EXPECT_STREQ(s.ptr(), "hello!");
  EXPECT_EQ(s.length(), 6);
  w = s.writablePtr();
  EXPECT_EQ(s.length(), 6);
  w[2] = '\0';  // after a length was asked for
  s.append("p");
  EXPECT_STREQ(s.ptr(), "hep");

  CharString r("abc");
  CharStringBuf* b = r.reserve(20, true);
  ASSERT_NE(b, nullptr);
  std::strcpy(b->data, "a longer text");
  r.append("!");
  EXPECT_STREQ(r.ptr(), "a longer text!");
  EXPECT_EQ(r.length(), 14);

  // A smaller reserve cuts the text and keeps it terminated.
  CharString cut("abcdefgh");
  ASSERT_NE(cut.reserve(3, true), nullptr);
  EXPECT_EQ(cut.length(), 3);
  EXPECT_STREQ(cut.ptr(), "abc");
  cut.append("Z");
  EXPECT_STREQ(cut.ptr(), "abcZ");
}

TEST(CharString, AppendPastTheIntLimitIsRefused) {
  // Two holders of one text of more than INT_MAX / 2 characters: the
  // append's total passes INT_MAX.
  const int n = INT_MAX / 2 + 16;
  CharString a;
  CharStringBuf* b = a.reserve(n, false);
  ASSERT_NE(b, nullptr) << "no memory for the text";
  std::memset(b->data, 'q', static_cast<size_t>(n));
  b->data[n] = '\0';
  a.append("");  // measures the text once
  CharString shared(a);
  EXPECT_THROW(a.append(shared), KUtils::ExceptionMsg);
  EXPECT_EQ(a.length(), n);
  EXPECT_EQ(a.getBuffer(), shared.getBuffer()) << "nothing changed";
  EXPECT_THROW(a.append(a), KUtils::ExceptionMsg);
  EXPECT_EQ(a.length(), n);
  EXPECT_EQ(a.ptr()[n - 1], 'q');
  a.freeMem();
  shared.freeMem();
  CharString small("x");
  small.append("y");
  EXPECT_STREQ(small.ptr(), "xy");
}

TEST(BoundedStrings, CopyStringBounded) {
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(KUtils::copyStringBounded(buf, "abc", 0), 0);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(KUtils::copyStringBounded(buf, "abc", 1), 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '#');
  EXPECT_EQ(KUtils::copyStringBounded(buf, "abcdefghij", 5), 5);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(KUtils::copyStringBounded(buf, "ab", 8), 3);
  EXPECT_STREQ(buf, "ab");
}

TEST(BoundedStrings, StrLengthAndAppend) {
  EXPECT_EQ(KUtils::strLength("abcdef", 3), 3);
  EXPECT_EQ(KUtils::strLength("ab", 10), 2);

  char buf[6] = "abcd";
  EXPECT_EQ(KUtils::strAppend(buf, "xyz", 6), 2);  // one character fits
  EXPECT_STREQ(buf, "abcdx");
  EXPECT_EQ(KUtils::strAppend(buf, "q", 6), 1);  // full: only the terminator
  EXPECT_STREQ(buf, "abcdx");
  char noTerminator[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(KUtils::strAppend(noTerminator, "x", 4), 0);
  EXPECT_EQ(noTerminator[3], 'd');
}

TEST(NumericLocaleGuard, DotLocaleIsLeftAlone) {
  std::setlocale(LC_NUMERIC, "C");
  {
    KUtils::NumericLocaleGuard guard;
    EXPECT_FALSE(guard.changed());
    KUtils::NumericLocaleGuardString guard2;
    EXPECT_FALSE(guard2.changed());
  }
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(NumericLocaleGuard, CommaLocaleIsSwitchedAndRestored) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "tools/install-deps generates de_DE.UTF-8";
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", 2.5);
  ASSERT_STREQ(text, "2,5") << "the locale writes a decimal comma";
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  {
    KUtils::NumericLocaleGuard guard;
    EXPECT_TRUE(guard.changed());
    std::snprintf(text, sizeof(text), "%.1f", 2.5);
    EXPECT_STREQ(text, "2.5");
  }
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
  {
    KUtils::NumericLocaleGuardString guard;
    EXPECT_TRUE(guard.changed());
    std::snprintf(text, sizeof(text), "%.1f", 2.5);
    EXPECT_STREQ(text, "2.5");
  }
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace

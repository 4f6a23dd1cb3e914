/*
 * Pins down how a text builder sizes its buffer, appends and copies. Capacity includes the
 * terminating zero and grows either by whole blocks or by a factor, so many expectations follow
 * from length plus one, rounded up. Storage is created on the first append that adds something, or
 * by clear. The remaining tests cover sources that lie inside the builder's own buffer, settings
 * carried along by copies, and zero bytes within the text.
 */
#include "kutils/stringbuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using KUtils::StringBuilder;

TEST(StringBuilder, SettingsAreClamped) {
  StringBuilder small(4, 0.5f);
  EXPECT_EQ(small.getBlockSize(), 16);
  // A factor of 1 or less could not enlarge the buffer, so it becomes 0, which means growth by
  // blocks.
  EXPECT_EQ(small.getGrowthFactor(), 0.0f);
  StringBuilder huge(100, 5000.0f);
  EXPECT_EQ(huge.getBlockSize(), 100);
  EXPECT_EQ(huge.getGrowthFactor(), 1024.0f);
  // The setter returns the size in effect, so a caller can see that -3 was raised to 16.
  EXPECT_EQ(huge.setBlockSize(16), 16);
  EXPECT_EQ(huge.setBlockSize(-3), 16);
  huge.setGrowthFactor(1.0f);
  EXPECT_EQ(huge.getGrowthFactor(), 0.0f);
  huge.setGrowthFactor(1.5f);
  EXPECT_EQ(huge.getGrowthFactor(), 1.5f);
}

// Capacity after each of the first n one-character appends.
std::vector<long long> capacities(float factor, int n) {
  StringBuilder b(16, factor);
  std::vector<long long> seen;
  for (int i = 0; i < n; i++) {
    b.append('x');
    if (seen.empty() || seen.back() != b.getCapacity()) seen.push_back(b.getCapacity());
    EXPECT_EQ(b.getLength(), i + 1);
    // The terminator must be in place after each append, not just when the text is finished.
    EXPECT_EQ(b.getData()[i + 1], 0);
  }
  return seen;
}

TEST(StringBuilder, GrowthByBlocksAndByFactor) {
  // 64 characters need 65 bytes with the terminator, which is why a fifth block appears.
  EXPECT_EQ(capacities(0.0f, 64), (std::vector<long long>{16, 32, 48, 64, 80}));
  EXPECT_EQ(capacities(2.0f, 100), (std::vector<long long>{16, 32, 64, 128}));
  // A factor whose product is no multiple of the block rounds up to one.
  EXPECT_EQ(capacities(1.5f, 40), (std::vector<long long>{16, 32, 48}));

  // The step where growth happens: 15 characters fit 16 bytes, the 16th not.
  StringBuilder b(16, 0.0f);
  b.appendRepeated('a', 15);
  EXPECT_EQ(b.getCapacity(), 16);
  b.append('a');
  EXPECT_EQ(b.getCapacity(), 32);
  EXPECT_EQ(std::string(b.getData()), std::string(16, 'a'));
}

TEST(StringBuilder, AppendsOfNothingAllocateNothing) {
  StringBuilder b;
  b.append(static_cast<const char*>(nullptr));
  b.append("");
  b.append('\0');
  b.appendRepeated('x', 0);
  b.append("abc", 0);
  b.append(KUtils::CharString());
  b.append(StringBuilder());
  // Bases 1 and 17 are outside the supported range and add no text, not even a digit.
  b.appendInt(5, 1);
  b.appendInt64(5, 17);
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_EQ(b.getCapacity(), 0);
  EXPECT_EQ(b.getLength(), 0);
  EXPECT_FALSE(b.toCharString().ptr());
}

TEST(StringBuilder, AppendForms) {
  StringBuilder b;
  // The counts limit the source: "cdef" gives "cd", while "g" ends before its limit of 10. The
  // three dashes then run into the minus sign of -42, which makes four in the result.
  b.append("ab").append("cdef", 2).append("g", 10).append(KUtils::CharString("h")).append('i').appendRepeated('-', 3);
  b.appendInt(-42)
      .append(' ')
      .appendInt(255, 16)
      .append(' ')
      .appendInt64(-9000000000LL)
      .append(' ')
      .appendInt64(255, 2);
  EXPECT_STREQ(b.getData(), "abcdghi----42 FF -9000000000 11111111");
  // The at-most-n append makes room for n characters.
  StringBuilder c;
  c.append("xy", 40);
  // Room is reserved for the limit and not for the text: 40 + 1 bytes round up to 48, though just
  // two characters arrive.
  EXPECT_EQ(c.getLength(), 2);
  EXPECT_EQ(c.getCapacity(), 48);
  c.append(c);
  EXPECT_STREQ(c.getData(), "xyxy");
}

// Appending the builder's own text, also when the buffer must grow under it.
TEST(StringBuilder, OwnTextAppendsSurviveGrowth) {
  StringBuilder b(16, 0.0f);
  b.append("0123456789");
  ASSERT_EQ(b.getCapacity(), 16);
  // The text needs 21 bytes and the buffer has 16, so the storage moves while the source points
  // into it. The old characters must stay readable until they are copied.
  b.append(b.getData());
  EXPECT_STREQ(b.getData(), "01234567890123456789");
  b.append(b.getData() + 15, 3);
  EXPECT_STREQ(b.getData(), "01234567890123456789567");
  b += b.getData() + 20;
  EXPECT_STREQ(b.getData(), "01234567890123456789567567");
  // The length is 26 here, so doubling needs 53 bytes and outgrows the 32 available.
  b.append(b);
  EXPECT_STREQ(b.getData(), "0123456789012345678956756701234567890123456789567567");
  // Without growth the text stays where it is.
  StringBuilder roomy(256, 0.0f);
  roomy.append("abc");
  roomy.append(roomy.getData() + 1);
  EXPECT_STREQ(roomy.getData(), "abcbc");
}

TEST(StringBuilder, ResizeClearAndCopy) {
  StringBuilder b;
  b.append("abcdef");
  b.resize(3);
  EXPECT_STREQ(b.getData(), "abc");
  EXPECT_EQ(b.getCapacity(), 16);
  b.resize(100);
  // 100 characters and the terminator round up to seven blocks of 16.
  EXPECT_EQ(b.getCapacity(), 112);
  EXPECT_STREQ(b.getData(), "abc");
  b.resize(-1);
  EXPECT_STREQ(b.getData(), "abc");

  StringBuilder fresh;
  // Unlike an empty append, clear allocates, so the caller gets a writable buffer even from a
  // fresh builder.
  char* text = fresh.clear();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(fresh.getCapacity(), 16);

  StringBuilder forty(40, 0.0f);
  forty.append("text");
  EXPECT_EQ(forty.getCapacity(), 40);
  forty.setBlockSize(16);
  const StringBuilder copy(forty);
  // The copy starts from the source's capacity, not its length: 40 rounded up to the current block
  // of 16 gives 48.
  EXPECT_EQ(copy.getCapacity(), 48);
  EXPECT_STREQ(copy.getData(), "text");
  EXPECT_NE(copy.getData(), forty.getData());

  const StringBuilder emptySettings(64, 3.0f);
  StringBuilder assigned;
  assigned.append("old");
  // Assigning an empty builder drops the old text and storage and takes over both settings.
  assigned = emptySettings;
  EXPECT_EQ(assigned.getData(), nullptr);
  EXPECT_EQ(assigned.getBlockSize(), 64);
  EXPECT_EQ(assigned.getGrowthFactor(), 3.0f);
  assigned = assigned;
  EXPECT_EQ(assigned.getBlockSize(), 64);
}

TEST(StringBuilder, ZeroBytesTravelWithBuildersButEndCharStrings) {
  StringBuilder inner;
  inner.append("xyz");
  inner.getData()[0] = 0;
  StringBuilder b;
  b.append("ab").append(inner);
  EXPECT_EQ(b.getLength(), 5);
  // Six bytes are compared so that the terminator after the five characters is checked too.
  EXPECT_EQ(std::memcmp(b.getData(), "ab\0yz", 6), 0);
  EXPECT_STREQ(b.toCharString().ptr(), "ab");
  const StringBuilder copy(b);
  EXPECT_EQ(copy.getLength(), 5);
  EXPECT_EQ(std::memcmp(copy.getData(), "ab\0yz", 6), 0);
}

}  // namespace

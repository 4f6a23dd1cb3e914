/*
 * Runs one in-memory stream through writes, seeks, reads, reopening and string output, and
 * compares the bytes with a repeatable pattern. The stream takes data only once reset or open has
 * opened it. Reads and writes share one position, so a test seeks back before it reads what it
 * wrote. Sizes sit around 65536, where a second chunk begins.
 */
#include "controls/memstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The step of 7 is odd, so the values repeat only after 256 bytes and a shifted copy shows up. A
// seed of 99 starts at 99 instead of 0, which tells overwritten bytes from old ones.
std::vector<unsigned char> pattern(int n, int seed = 0) {
  std::vector<unsigned char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + seed) & 0xff);
  return v;
}

TEST(IUtilsMemStream, ChunkBoundary) {
  IUtilsMemStream s;
  ASSERT_EQ(s.reset(), 0);
  const auto data = pattern(65537);
  int written = 0;
  ASSERT_EQ(s.write(data.data(), 65536, written), 0);
  EXPECT_EQ(written, 65536);
  EXPECT_EQ(s.chunkCount(), 1);
  ASSERT_EQ(s.write(data.data() + 65536, 1, written), 0);
  EXPECT_EQ(s.chunkCount(), 2);
  EXPECT_EQ(s.chunk(1)->offset, 65536);
  // A chunk reports its full capacity: one byte is in use here, yet the size is 65536, while
  // getSize counts written bytes.
  EXPECT_EQ(s.chunk(1)->size, 65536);
  EXPECT_EQ(s.getSize(), 65537);
  // Reads across the border, from a position exactly on it and around it.
  for (int start : {0, 65535, 65536, 65500}) {
    ASSERT_EQ(s.seek(start), 0);
    std::vector<unsigned char> back(70000, 0xEE);
    int got = 0;
    ASSERT_EQ(s.read(back.data(), 70000, got), 0);
    EXPECT_EQ(got, 65537 - start);
    EXPECT_EQ(std::memcmp(back.data(), data.data() + start, static_cast<size_t>(got)), 0) << start;
    // The fill value must survive just past the data, which shows that a short read leaves the
    // rest of the buffer alone.
    EXPECT_EQ(back[static_cast<size_t>(got)], 0xEE);
    EXPECT_TRUE(s.eof());
  }
  // A write that starts on the border after a seek lands in the second chunk.
  ASSERT_EQ(s.seek(65536), 0);
  const unsigned char x = 0x5A;
  ASSERT_EQ(s.write(&x, 1, written), 0);
  ASSERT_EQ(s.seek(65535), 0);
  unsigned char two[2] = {};
  int got = 0;
  s.read(two, 2, got);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(two[0], data[65535]);
  EXPECT_EQ(two[1], 0x5A);
  EXPECT_EQ(s.getSize(), 65537);
}

TEST(IUtilsMemStream, ReadSeekAndOverwrite) {
  IUtilsMemStream s;
  int n = 0;
  char c = 0;
  EXPECT_EQ(s.write(&c, 1, n), -1);  // closed
  EXPECT_EQ(s.read(&c, 1, n), -1);
  EXPECT_EQ(s.close(), -1);
  ASSERT_EQ(s.open(), 0);
  const auto data = pattern(100);
  s.write(data.data(), 100, n);
  ASSERT_EQ(s.seek(0), 0);
  std::vector<unsigned char> back(1000);
  ASSERT_EQ(s.read(back.data(), 1000, n), 0);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(s.tell(), 100);
  EXPECT_EQ(s.seek(100), 0);
  EXPECT_EQ(s.seek(101), -1);
  EXPECT_EQ(s.seek(-1), -1);
  EXPECT_EQ(s.tell(), 100);
  ASSERT_EQ(s.seek(10), 0);
  const auto other = pattern(20, 99);
  s.write(other.data(), 20, n);
  EXPECT_EQ(s.getSize(), 100);
  EXPECT_EQ(s.seekRelative(71), -1);  // 30 + 71 passes the end
  // 30 + 70 is exactly the end, a valid position, so the next 20 bytes extend the stream from 100
  // to 120.
  ASSERT_EQ(s.seekRelative(70), 0);
  s.write(other.data(), 20, n);
  EXPECT_EQ(s.getSize(), 120);
  s.seek(0);
  EXPECT_EQ(s.seekToEnd(0), 0);
  EXPECT_EQ(s.tell(), 120);
  // open on an open stream keeps the data; reset drops it.
  EXPECT_EQ(s.open(), -1);
  EXPECT_EQ(s.getSize(), 120);
  EXPECT_EQ(s.reset(), 0);
  EXPECT_EQ(s.getSize(), 0);
  EXPECT_EQ(s.chunkCount(), 0);
  EXPECT_EQ(s.read(back.data(), 10, n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(s.tell(), -1);
}

TEST(IUtilsMemStream, WriteString) {
  IUtilsMemStream s;
  s.reset();
  EXPECT_EQ(s.writeString("hello"), 0);
  // Four bytes of length, low byte first, then five characters without a terminator.
  EXPECT_EQ(s.getSize(), 9);
  s.seek(0);
  unsigned char back[9];
  int n = 0;
  s.read(back, 9, n);
  const unsigned char want[9] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(std::memcmp(back, want, 9), 0);
  EXPECT_EQ(s.writeString(""), 0);
  // An empty string still writes its four-byte length: 9 + 4 = 13.
  EXPECT_EQ(s.getSize(), 13);
  // Starts nonzero so that the 0 checked below must have come from the call.
  int w = 7;
  EXPECT_EQ(s.writeShortString("ab", 2, w), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(s.getSize(), 13);
}

}  // namespace

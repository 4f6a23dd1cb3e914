/*
 * Tests the copying of elements between a ChunkedBuffer and flat arrays or streams. Chunks are
 * small, so that short runs already cross their borders. The helpers prefill the buffer with a
 * marker and supply counting sequences as input, so a test sees both what was moved and what was
 * left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "kimage/chunkedtransfer.h"
#include "kutils/memorystream.h"

using namespace KImage;
using KUtils::ChunkedBuffer;

namespace {

// 4-byte elements, 16 per chunk.
constexpr int kPerChunk = 16;

// The 0xEE fill makes an element that no transfer has touched read as 0xEEEEEEEE.
std::unique_ptr<ChunkedBuffer> makeBuffer(int n) {
  auto b = std::make_unique<ChunkedBuffer>(4, 64);
  b->reserve(n, 4, 64, 0);
  b->fill(0xEE);
  return b;
}

std::vector<std::int32_t> sequence(int n, int start) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), start);
  return v;
}

std::int32_t at(const ChunkedBuffer& b, int i) {
  std::int32_t v;
  std::memcpy(&v, b.element(i), 4);
  return v;
}

// A stream that moves everything asked but still answers with an error.
class GrumpyStream : public PMemStream {
 public:
  GrumpyStream() : PMemStream(1000) {}
  int read(void* data, int size, int& got) override {
    PMemStream::read(data, size, got);
    // Counts the reads, which shows into how many pieces a transfer was split.
    calls++;
    return 5;
  }
  int calls = 0;
};

void putInts(PStream& s, const std::vector<std::int32_t>& v) {
  int w = 0;
  s.write(v.data(), static_cast<int>(v.size() * 4), w);
  // Writing leaves the position behind the data, so without this a following read would find
  // nothing.
  s.seek(0);
}

}  // namespace

TEST(ChunkedTransfer, CopiesAcrossChunkBoundaries) {
  // 16, 17 and 40 elements: exactly one chunk, one element into the second, and two and a half
  // chunks.
  for (int n : {kPerChunk, kPerChunk + 1, 2 * kPerChunk + kPerChunk / 2}) {
    auto b = makeBuffer(n);
    ASSERT_EQ(b->getPerChunk(), kPerChunk);
    const auto in = sequence(n, 100);
    ASSERT_TRUE(copyIn(*b, in.data(), n));
    for (int i = 0; i < n; i++) ASSERT_EQ(at(*b, i), 100 + i) << n;
    std::vector<std::int32_t> out(static_cast<std::size_t>(n) + 1, -1);
    ASSERT_TRUE(copyOut(*b, out.data(), n));
    EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.end() - 1), in) << n;
    EXPECT_EQ(out.back(), -1) << n;  // nothing past the n elements
  }
  auto b = makeBuffer(4);
  std::vector<std::int32_t> big(1000);
  EXPECT_FALSE(copyIn(*b, big.data(), b->getCapacity() + 1));
  EXPECT_FALSE(copyOut(*b, big.data(), -1));
  EXPECT_FALSE(isEmpty(*b));
  ChunkedBuffer none(4, 64);
  EXPECT_TRUE(isEmpty(none));
}

TEST(ChunkedTransfer, StreamsFromTheMiddleOfAChunk) {
  auto b = makeBuffer(3 * kPerChunk);
  PMemStream s(50);
  putInts(s, sequence(30, 1));
  int moved = -1;
  // Elements 10 to 39 take 6 from the first chunk, 16 from the second and 8 from the third.
  // Elements 9 and 40 are the neighbours that must keep the marker.
  ASSERT_EQ(readFrom(*b, s, 10, 30, moved), 0);
  EXPECT_EQ(moved, 30);
  EXPECT_EQ(at(*b, 9), static_cast<std::int32_t>(0xEEEEEEEE));
  for (int i = 0; i < 30; i++) EXPECT_EQ(at(*b, 10 + i), 1 + i);
  EXPECT_EQ(at(*b, 40), static_cast<std::int32_t>(0xEEEEEEEE));

  PMemStream out(7);
  ASSERT_EQ(writeTo(*b, out, 10, 30, moved), 0);
  EXPECT_EQ(moved, 30);
  EXPECT_EQ(out.getSize(), 120);

  // A short stream: what came is counted, the status 0 does not stop it.
  PMemStream shortStream(50);
  putInts(shortStream, sequence(5, 9));
  ASSERT_EQ(readFrom(*b, shortStream, 0, 20, moved), 0);
  EXPECT_EQ(moved, 5);
  // An error with every byte moved goes on; one with bytes missing stops.
  GrumpyStream grumpy;
  putInts(grumpy, sequence(40, 0));
  // Elements 8 to 47 are 8 + 16 + 16, hence the 3 calls. Each call returns 5 with its bytes
  // complete, and the result is still 0.
  ASSERT_EQ(readFrom(*b, grumpy, 8, 40, moved), 0);
  EXPECT_EQ(moved, 40);
  EXPECT_EQ(grumpy.calls, 3);
  // The 40 integers are used up, so this read brings no bytes and the stream's own error 5 comes
  // through.
  EXPECT_EQ(readFrom(*b, grumpy, 0, 10, moved), 5);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(readFrom(*b, grumpy, 40, 100, moved), -1);  // past the capacity
}

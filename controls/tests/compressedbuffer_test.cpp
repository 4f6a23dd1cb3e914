/*
 * Checks that data packed by compressToArray comes back byte for byte from inflateBuffer. Each
 * case packs into an iArray and inflates from the array's data and count, where 1 means success
 * and 0 failure. The inputs run from nothing to 3 MiB, and further cases cover packing behind
 * existing elements, wrong sizes and altered bytes.
 */
#include "controls/compressedbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Values run from 0 to alphabet - 1, so 256 gives all byte values and 4 gives data that packs
// well. The fixed seed repeats the same bytes on each run; alphabet must not be 0, as it is the
// divisor.
std::vector<char> randomBytes(size_t n, unsigned seed, int alphabet) {
  std::mt19937 rng(seed);
  std::vector<char> v(n);
  for (char& c : v) c = static_cast<char>(rng() % static_cast<unsigned>(alphabet));
  return v;
}

TEST(CompressedBuffer, RoundTrips) {
  const std::vector<std::vector<char>> inputs = {
      {},
      {'x'},
      randomBytes(1000, 1, 256),
      randomBytes(3 << 20, 2, 256),  // incompressible: passes several 512 KiB blocks
      randomBytes(1 << 20, 3, 4),
      std::vector<char>(1 << 20, 0),
  };
  for (const auto& in : inputs) {
    iArray<char, int, 0> packed;
    ASSERT_TRUE(compressToArray(in.data(), static_cast<int>(in.size()), packed));
    ASSERT_GT(packed.count, 0);
    // The extra last byte is a guard that must still be 'q' after inflating, and it keeps the
    // buffer non-empty for the empty input.
    std::vector<char> out(in.size() + 1, 'q');
    EXPECT_EQ(inflateBuffer(packed.data, packed.count, out.data(), static_cast<int>(in.size())), 1) << in.size();
    if (!in.empty()) {
      EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size()), 0);
    }
    EXPECT_EQ(out[in.size()], 'q');
    if (!in.empty()) {
      // One byte short of room, and one byte short of stream.
      EXPECT_EQ(inflateBuffer(packed.data, packed.count, out.data(), static_cast<int>(in.size()) - 1), 0);
      EXPECT_EQ(inflateBuffer(packed.data, packed.count - 1, out.data(), static_cast<int>(in.size())), 0);
    }
  }
}

TEST(CompressedBuffer, AppendsAfterWhatTheArrayHolds) {
  iArray<char, int, 0> packed;
  for (int i = 0; i < 10; i++) packed.append(static_cast<char>('a' + i));
  const std::vector<char> zeros(1 << 20, 0);
  ASSERT_TRUE(compressToArray(zeros.data(), static_cast<int>(zeros.size()), packed));
  for (int i = 0; i < 10; i++) EXPECT_EQ(packed[i], 'a' + i);
  // Filled with 1 so that the zeros compared below can only come from inflating.
  std::vector<char> out(zeros.size(), 1);
  EXPECT_EQ(inflateBuffer(packed.data + 10, packed.count - 10, out.data(), static_cast<int>(out.size())), 1);
  EXPECT_EQ(out, zeros);
  // Compressing nothing still appends a valid, small stream.
  iArray<char, int, 0> empty;
  ASSERT_TRUE(compressToArray(nullptr, 0, empty));
  EXPECT_GT(empty.count, 0);
  EXPECT_LT(empty.count, 16);
  char none = 0;
  EXPECT_EQ(inflateBuffer(empty.data, empty.count, &none, 0), 1);
}

TEST(CompressedBuffer, DamagedStreams) {
  const auto in = randomBytes(5000, 4, 16);
  iArray<char, int, 0> packed;
  ASSERT_TRUE(compressToArray(in.data(), static_cast<int>(in.size()), packed));
  std::vector<char> out(in.size());
  iArray<char, int, 0> bad(packed);
  // XOR with 0x55 flips four bits, so the byte differs whatever it held.
  bad[packed.count / 2] = static_cast<char>(bad[packed.count / 2] ^ 0x55);
  EXPECT_EQ(inflateBuffer(bad.data, bad.count, out.data(), static_cast<int>(out.size())), 0);
  EXPECT_EQ(inflateBuffer("garbage!", 8, out.data(), static_cast<int>(out.size())), 0);
  EXPECT_EQ(inflateBuffer(packed.data, -1, out.data(), static_cast<int>(out.size())), 0);
  EXPECT_EQ(inflateBuffer(packed.data, packed.count, out.data(), -5), 0);
}

}  // namespace

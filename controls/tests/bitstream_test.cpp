#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "controls/bitstreamreader.h"
#include "kalotest/tempfolder.h"

namespace {

// The writer side of the bit stream, as a cache writer lays it out.
class BitWriter {
 public:
  void bits(std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() = static_cast<unsigned char>(bytes.back() | (1u << (used % 8)));
      used++;
    }
  }
  std::vector<unsigned char> bytes;
  long long used = 0;
};

struct Table {
  std::vector<std::int32_t> values, weights;
  int weightWidth = 8, valueWidth = 8;
  std::int32_t offset = 0;
};

void writeTreeHeader(BitWriter& w, const Table& t) {
  w.bits(0, 8);
  w.bits(t.values.size(), 32);
  w.bits(static_cast<std::uint32_t>(t.offset), 32);
  w.bits(static_cast<unsigned>(t.weightWidth), 6);
  w.bits(static_cast<unsigned>(t.valueWidth), 6);
  std::int32_t current = 0;
  for (size_t i = 0; i < t.values.size(); i++) {
    const bool change = t.weights[i] != current;
    w.bits(change ? 1 : 0, 1);
    if (change) w.bits(static_cast<std::uint32_t>(t.weights[i]), t.weightWidth);
    current = t.weights[i];
    w.bits(static_cast<std::uint32_t>(t.values[i]), t.valueWidth);
  }
}

// The codes of a table, from the tree the reader builds for it.
std::vector<BitStreamReader::Code> codesOf(const Table& t) {
  BitWriter header;
  writeTreeHeader(header, t);
  std::vector<BitStreamReader::Code> codes(t.values.size(), {0, -1});
  BitStreamReader r;
  r.codeTable = codes.data();
  EXPECT_TRUE(r.open(header.bytes.data(), header.bytes.size()));
  return codes;
}

// The bytes as a file in a folder of their own.
class TempFile {
 public:
  explicit TempFile(const std::vector<unsigned char>& bytes)
      : path(folder.write("stream.bin", std::string(bytes.begin(), bytes.end()))) {}

 private:
  KaloTest::TempFolder folder{"kalo_bitstream"};

 public:
  const std::string path;
};

// Decodes the stream from memory and from a file; both must agree.
std::vector<std::int32_t> decodeBoth(const std::vector<unsigned char>& bytes, int count, std::int32_t base,
                                     int* got = nullptr) {
  BitStreamReader mem;
  mem.open(bytes.data(), bytes.size());
  std::vector<std::int32_t> a(static_cast<size_t>(count), -777);
  const int na = DecodeAndExpand(mem, a.data(), count, base);
  TempFile tf(bytes);
  FILE* f = std::fopen(tf.path.c_str(), "rb");
  BitStreamReader file;
  file.open(f);
  std::vector<std::int32_t> b(static_cast<size_t>(count), -777);
  const int nb = DecodeAndExpand(file, b.data(), count, base);
  std::fclose(f);
  EXPECT_EQ(na, nb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(mem.width, file.width);
  EXPECT_EQ(mem.offset, file.offset);
  if (got) *got = na;
  a.resize(static_cast<size_t>(na));
  return a;
}

TEST(BitStreamReader, FixedWidthHeader) {
  BitWriter w;
  w.bits(5, 8);
  w.bits(100, 32);
  BitStreamReader r;
  ASSERT_TRUE(r.open(w.bytes.data(), w.bytes.size()));
  EXPECT_FALSE(r.isTreeMode());
  EXPECT_EQ(r.width, 5);
  EXPECT_EQ(r.offset, 100);
  // A width above 32 bits is refused.
  BitWriter wide;
  wide.bits(33, 8);
  wide.bits(0, 32);
  EXPECT_FALSE(r.open(wide.bytes.data(), wide.bytes.size()));
}

TEST(BitStreamReader, FixedWidthRoundTripWithRuns) {
  // Width 6, offset -4: raw 0..3 are runs of 4..1, raw 4.. are values 0...
  BitWriter w;
  w.bits(6, 8);
  w.bits(static_cast<std::uint32_t>(-4), 32);
  const std::vector<int> raw = {4 + 7, 4 + 0, 4 + 63 - 4, 4 - 3, 4 + 1};
  for (int v : raw) w.bits(static_cast<unsigned>(v), 6);
  const auto out = decodeBoth(w.bytes, 7, 1000);
  const std::vector<std::int32_t> want = {1007, 1000, 1059, 1059, 1059, 1059, 1001};
  EXPECT_EQ(out, want);
}

TEST(BitStreamReader, TreeOfWeightsOneOneTwo) {
  Table t{{10, 20, 30}, {1, 1, 2}};
  BitWriter w;
  writeTreeHeader(w, t);
  BitStreamReader r;
  ASSERT_TRUE(r.open(w.bytes.data(), w.bytes.size()));
  ASSERT_TRUE(r.isTreeMode());
  const BitStreamReader::Node* root = r.root();
  ASSERT_FALSE(root->isLeaf());
  EXPECT_EQ(root->number, 2);
  ASSERT_FALSE(root->child[0]->isLeaf());
  EXPECT_TRUE(root->child[0]->child[0]->isLeaf());
  EXPECT_EQ(root->child[0]->child[0]->number, 10);
  EXPECT_EQ(root->child[0]->child[1]->number, 20);
  ASSERT_TRUE(root->child[1]->isLeaf());
  EXPECT_EQ(root->child[1]->number, 30);
  // Codes: 0 0, 0 1 (first bit in bit 0), 1.
  const auto codes = codesOf(t);
  EXPECT_EQ(codes[0].word, 0u);
  EXPECT_EQ(codes[0].length, 2);
  EXPECT_EQ(codes[1].word, 2u);
  EXPECT_EQ(codes[1].length, 2);
  EXPECT_EQ(codes[2].word, 1u);
  EXPECT_EQ(codes[2].length, 1);
  // Symbols 30, 10, 20 by hand: bits 1, 00, 10.
  w.bits(1, 1);
  w.bits(0, 2);
  w.bits(2, 2);
  EXPECT_EQ(decodeBoth(w.bytes, 3, 0), (std::vector<std::int32_t>{30, 10, 20}));
}

// A split exactly between two positions goes after the symbol: weights 1,
// 2, 1 (half 2; 1 below, 1 above) put symbols 0 and 1 left.
TEST(BitStreamReader, ATieSplitsAfterTheSymbol) {
  Table t{{10, 20, 30}, {1, 2, 1}};
  const auto codes = codesOf(t);
  EXPECT_EQ(codes[0].length, 2);
  EXPECT_EQ(codes[1].length, 2);
  EXPECT_EQ(codes[2].length, 1);
  EXPECT_EQ(codes[2].word, 1u);
  // Below the root too: 4 | 1, 2, 1, whose tie puts 1, 2 left.
  Table deeper{{1, 2, 3, 4}, {4, 1, 2, 1}};
  const auto d = codesOf(deeper);
  EXPECT_EQ(d[0].length, 1);
  EXPECT_EQ(d[1].length, 3);
  EXPECT_EQ(d[2].length, 3);
  EXPECT_EQ(d[3].length, 2);
}

TEST(BitStreamReader, HeaderEdgeCases) {
  // One symbol: a root leaf, and decoding reads no bits.
  Table one{{42}, {3}};
  BitWriter w;
  writeTreeHeader(w, one);
  EXPECT_EQ(decodeBoth(w.bytes, 5, 1), (std::vector<std::int32_t>{43, 43, 43, 43, 43}));
  // A weight flag of 0 on the first symbol keeps weight 0; the second keeps
  // the previous weight when its flag is 0.
  Table zero{{1, 2, 3}, {0, 5, 5}};
  BitWriter z;
  writeTreeHeader(z, zero);
  BitStreamReader r;
  ASSERT_TRUE(r.open(z.bytes.data(), z.bytes.size()));
  EXPECT_EQ(r.symbolTable()[0].weight, 0);
  EXPECT_EQ(r.symbolTable()[1].weight, 5);
  EXPECT_EQ(r.symbolTable()[2].weight, 5);
  // Odd total on the first symbol: the root's split leaves one side empty,
  // so no tree is built and the root stays the blank leaf: every decode
  // reads no bits and gives 0 plus the offset.
  Table odd{{7, 8}, {5, 0}};
  odd.offset = 4;
  const auto codes = codesOf(odd);
  EXPECT_EQ(codes[0].length, -1);
  EXPECT_EQ(codes[1].length, -1);
  BitWriter ow;
  writeTreeHeader(ow, odd);
  BitStreamReader blank;
  ASSERT_TRUE(blank.open(ow.bytes.data(), ow.bytes.size()));
  ASSERT_NE(blank.root(), nullptr);
  EXPECT_TRUE(blank.root()->isLeaf());
  EXPECT_EQ(blank.root()->number, 0);
  ow.bits(0xFF, 8);  // bits a tree would have read
  EXPECT_EQ(decodeBoth(ow.bytes, 3, 0), (std::vector<std::int32_t>{4, 4, 4}));
  // The same below the root: a range whose split would leave one side empty
  // still gets two children, so every symbol has a code.
  Table inner{{1, 2, 3, 4}, {4, 3, 0, 0}};
  for (const auto& c : codesOf(inner)) EXPECT_GE(c.length, 1);
  // An empty table opens, but decodes nothing.
  Table none;
  BitWriter nw;
  writeTreeHeader(nw, none);
  int got = -1;
  decodeBoth(nw.bytes, 3, 0, &got);
  EXPECT_EQ(got, 0);
}

TEST(BitStreamReader, RandomTreeStreamsRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; round++) {
    Table t;
    t.offset = -3;
    t.weightWidth = 12;
    t.valueWidth = 10;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; i++) {
      t.values.push_back(static_cast<std::int32_t>(rng() % 1024));
      t.weights.push_back(rng() % 4 == 0 ? 0 : static_cast<std::int32_t>(rng() % 4000));
    }
    const auto codes = codesOf(t);
    BitWriter w;
    writeTreeHeader(w, t);
    std::vector<std::int32_t> want;
    std::int32_t last = 0;
    int emitted = 0;
    while (emitted < 500) {
      const int s = static_cast<int>(rng() % static_cast<unsigned>(n));
      ASSERT_GE(codes[static_cast<size_t>(s)].length, 0);
      const std::int32_t decoded = t.values[static_cast<size_t>(s)] + t.offset;
      if (decoded < 0 && (emitted == 0 || emitted - decoded > 500)) continue;
      w.bits(codes[static_cast<size_t>(s)].word, codes[static_cast<size_t>(s)].length);
      if (decoded >= 0) {
        last = 50 + decoded;
        want.push_back(last);
        emitted++;
      } else {
        for (int k = 0; k < -decoded; k++) want.push_back(last);
        emitted -= decoded;
      }
    }
    EXPECT_EQ(decodeBoth(w.bytes, 500, 50), want) << round;
  }
}

TEST(BitStreamReader, TruncatedStreamsStopWithAnError) {
  Table t{{10, 20, 30, 40}, {1, 2, 3, 4}};
  const auto codes = codesOf(t);
  BitWriter w;
  writeTreeHeader(w, t);
  const size_t headerBytes = w.bytes.size();
  for (int i = 0; i < 200; i++)
    w.bits(codes[static_cast<size_t>(i % 4)].word, codes[static_cast<size_t>(i % 4)].length);
  for (size_t cut = 0; cut < w.bytes.size(); cut += 3) {
    std::vector<unsigned char> part(w.bytes.begin(), w.bytes.begin() + static_cast<long>(cut));
    BitStreamReader r;
    const bool opened = r.open(part.data(), part.size());
    EXPECT_EQ(opened, cut >= headerBytes) << cut;
    int got = -1;
    decodeBoth(part, 200, 0, &got);
    EXPECT_LT(got, 200) << cut;
    if (opened) {
      std::vector<std::int32_t> out(200);
      DecodeAndExpand(r, out.data(), 200, 0);
      EXPECT_TRUE(r.failed());
    }
  }
  // A symbol count far beyond the stream: refused without a table that size.
  BitWriter big;
  big.bits(0, 8);
  big.bits(0x7fffffff, 32);
  big.bits(0, 32);
  big.bits(8, 6);
  big.bits(8, 6);
  big.bits(0xABCD, 16);
  BitStreamReader r;
  EXPECT_FALSE(r.open(big.bytes.data(), big.bytes.size()));
  EXPECT_TRUE(r.failed());
  // A run before any value, and a run past the end.
  BitWriter runs;
  runs.bits(4, 8);
  runs.bits(static_cast<std::uint32_t>(-8), 32);
  runs.bits(8 + 3, 4);
  runs.bits(8 - 5, 4);
  int got = -1;
  decodeBoth(runs.bytes, 4, 0, &got);
  EXPECT_EQ(got, 1);
  BitWriter first;
  first.bits(4, 8);
  first.bits(static_cast<std::uint32_t>(-8), 32);
  first.bits(8 - 1, 4);
  decodeBoth(first.bytes, 4, 0, &got);
  EXPECT_EQ(got, 0);
}

}  // namespace

// kalo-test: threads GridCodecThreads
// The channel codec: the block sizes and layouts the encoder picks, the
// decoder on hand-made blocks (the differencing passes, the offset rule, a
// run cut by the end), round trips over bits, passes and shapes, zone
// blocks with and without a pool, the bit planes of particle channels, and
// the damaged blocks every decoder refuses without writing.
#include "volumegrid/gridcodec.h"

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "controls/bitstreamreader.h"
#include "gridcache_testing.h"
#include "gtest/gtest.h"

namespace GridCodec {
namespace {

using GridCacheTest::Bits;
using GridCacheTest::Bytes;
using GridCacheTest::LogCapture;

// Checks which of three modes the encoder stores: 0 raw floats, 1 a single constant, 2 quantised
// levels. A constant block takes 2 bytes of magic, 1 of mode, 4 of count and 4 of value, hence 11.
// Raw starts at 20 bits, since 19 still gives mode 2.
TEST(GridCodec, BlockLayoutsTheEncoderPicks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<float> values;
    int bits;
    std::size_t size;  // 0: not checked
    int mode;
  } cases[] = {
      {"identical values", std::vector<float>(50, 2.5f), 8, 11, 1},
      {"one NaN", {1, 2, nan, 4}, 8, 11, 1},
      {"an infinity", {1, std::numeric_limits<float>::infinity()}, 8, 11, 1},
      {"20 bits", {1, 2, 3}, 20, 7 + 4 * 3, 0},
      {"32 bits", {1, 2, 3, 4, 5}, 32, 7 + 4 * 5, 0},
      {"19 bits", {1, 2, 3}, 19, 0, 2},
      {"a step", {0.0f, 0.5f, 1.0f}, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SGCompressor<1> codec;
    const int n = int(c.values.size());
    // The arguments after the values are the dimensions, the bits, the step and the number of
    // differencing passes. With 0 bits the step sets the level spacing, as in the last case.
    const std::size_t size = codec.compress(c.values.data(), &n, c.bits, 0.25f, 1);
    ASSERT_GT(size, 0u) << c.what;
    EXPECT_EQ(size, codec.output.size()) << c.what;
    if (c.size) {
      EXPECT_EQ(size, c.size) << c.what;
    }
    // The magic 0xFC01 is stored low byte first.
    EXPECT_EQ(codec.output[0], 0x01) << c.what;
    EXPECT_EQ(codec.output[1], 0xFC) << c.what;
    EXPECT_EQ(codec.output[2], c.mode) << c.what;
    std::vector<float> back(c.values.size(), -9.0f);
    ASSERT_EQ(codec.decompress(codec.output.data(), size, back.data(), back.size()), 1) << c.what;
    // One non-finite value turns the whole block into the constant 0, so its finite neighbours
    // come back as 0 too. Quantised blocks are lossy, which is why mode 2 is left out of the exact
    // comparison below.
    const bool finite = std::all_of(c.values.begin(), c.values.end(), [](float v) { return std::isfinite(v); });
    for (std::size_t i = 0; i < back.size(); i++) {
      if (!finite) {
        EXPECT_EQ(back[i], 0.0f) << c.what << " is stored as the constant 0";
      } else if (c.mode != 2) {
        EXPECT_EQ(back[i], c.values[i]) << c.what;
      }
    }
  }
}

// The bit stream's reader sees the layout the writer chose.
TEST(GridCodec, StreamLayoutByTokenCount) {
  const struct {
    const char* what;
    std::vector<std::int32_t> tokens;
    bool coded;
    int width;  // raw: W; coded: Ws
    int symbols;
  } cases[] = {
      {"80 equal tokens", std::vector<std::int32_t>(80, 5), true, 1, 1},
      {"79 equal tokens", std::vector<std::int32_t>(79, 5), false, 1, 1},
      {"tokens 0 and 1", {0, 1, 1, 0}, false, 2, 2},
      {"one token", {7}, false, 1, 1},
      {"a skewed spread",
       [] {
         std::vector<std::int32_t> t(3000, 0);
         // The index steps by 7, which shares no factor with 50, so 1 + i % 50 reaches each value
         // from 1 to 50. With the zeros that makes 51 symbols, which fit in 6 bits.
         for (int i = 0; i < 3000; i += 7) t[std::size_t(i)] = 1 + i % 50;
         return t;
       }(),
       true, 6, 51},
  };
  for (const auto& c : cases) {
    BitStreamWriter w;
    const unsigned n = w.encode(c.tokens.data(), int(c.tokens.size()));
    ASSERT_GT(n, 0u) << c.what;
    EXPECT_EQ(n % 4, 0u) << c.what << ": whole words";
    EXPECT_EQ(w.coded, c.coded) << c.what;
    // The reader learns the layout from the bytes alone. Its mode must agree with what the writer
    // reported before the tokens are compared.
    BitStreamReader r;
    ASSERT_TRUE(r.open(w.bytes.data(), w.bytes.size())) << c.what;
    EXPECT_EQ(r.isTreeMode(), c.coded) << c.what;
    if (c.coded)
      EXPECT_EQ(r.symbolCount(), c.symbols) << c.what;
    else
      EXPECT_EQ(r.width, c.width) << c.what;
    for (std::size_t i = 0; i < c.tokens.size(); i++) ASSERT_EQ(r.decodeSymbol(), c.tokens[i]) << c.what << " " << i;
    EXPECT_FALSE(r.failed()) << c.what;
  }
  BitStreamWriter eighty;
  const std::vector<std::int32_t> t(80, 5);
  eighty.encode(t.data(), 80);
  // Header (84 bits) and one entry (flag, 7-bit frequency, 1-bit symbol),
  // codes of 0 bits: three words.
  EXPECT_EQ(eighty.bytes.size(), 12u);
}

// Token sets whose Fano splits meet ties and deep trees decode as written.
TEST(GridCodec, CodedStreamsRoundTripOverFrequencyShapes) {
  std::mt19937 rng(11);
  // Each number is how often one symbol occurs. Equal counts produce ties when the table is split,
  // while the falling series from 89 to 1 and the pair 1000 and 1 give very uneven trees.
  const std::vector<std::vector<int>> shapes = {
      {3, 2, 2, 1}, {2, 2, 2},  {1, 1, 1, 1, 1, 1, 1, 1}, {89, 55, 34, 21, 13, 8, 5, 3, 2, 1, 1},
      {1000, 1},    {40, 40, 1}};
  for (const auto& shape : shapes)
    for (int scale : {1, 30, 200}) {
      // Symbols become -4, -1, 2, 5 and so on, so the table has to carry negative values and gaps.
      // The test does not ask which layout was chosen: a small set may be stored either way, as
      // long as it decodes.
      std::vector<std::int32_t> tokens;
      for (std::size_t s = 0; s < shape.size(); s++)
        for (int k = 0; k < shape[s] * scale; k++) tokens.push_back(std::int32_t(s) * 3 - 4);
      std::shuffle(tokens.begin(), tokens.end(), rng);
      BitStreamWriter w;
      ASSERT_GT(w.encode(tokens.data(), int(tokens.size())), 0u);
      BitStreamReader r;
      ASSERT_TRUE(r.open(w.bytes.data(), w.bytes.size()));
      for (std::size_t i = 0; i < tokens.size(); i++) ASSERT_EQ(r.decodeSymbol(), tokens[i]) << "shape " << i;
    }
}

// A run is stored as its value followed by minus the number of further repeats: six 7s become 7,
// -5. The limit of 4 counts the repeats after the first value, so five equal values are shortened
// and four stay as they are. Negative tokens are thus taken by repeats, and real levels have to be
// 0 or more.
TEST(GridCodec, RunLayer) {
  const struct {
    std::vector<std::int32_t> in, out;
  } cases[] = {
      {{7, 7, 7, 7, 7, 7, 3}, {7, -5, 3}},
      {{7, 7, 7, 7, 3}, {7, 7, 7, 7, 3}},
      {{7, 7, 7, 7, 7}, {7, -4}},
      {{1, 2, 2, 2, 2, 2, 2, 2, 2, 1}, {1, 2, -7, 1}},
      {{0}, {0}},
      {{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5}, {4, -9, 5, -4}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> v = c.in;
    // Source and destination are the same array, so the in-place use is covered too. The result is
    // the new length, and what lies behind it is cut off before comparing.
    const int n = compressRuns(v.data(), v.data(), int(v.size()), 4);
    v.resize(std::size_t(n));
    EXPECT_EQ(v, c.out);
  }
}

// A quantised block by hand: dims, scale, offset, base, passes, then a raw
// stream of the tokens in `width` bits.
std::vector<std::uint8_t> handBlock1(int n, float scale, float offset, std::int32_t base, int passes,
                                     const std::vector<std::int32_t>& tokens, int width, std::int32_t tokenOffset = 0) {
  // The raw stream opens with 8 bits of width and 32 bits of token offset, then holds each token
  // less that offset. The offset must not exceed the smallest token: with -5, the tokens 1 and -5
  // are stored as 6 and 0.
  Bits bits;
  bits.put(std::uint64_t(width), 8).put(std::uint32_t(tokenOffset), 32);
  for (std::int32_t t : tokens) bits.put(std::uint64_t(std::int64_t(t) - tokenOffset), width);
  Bytes b;
  b.u16(0xFC01).u8(2).i32(n).f32(scale).f32(offset).i32(base).u8(passes).raw(bits.done());
  return b.b;
}

// A level is the token plus the base, with differencing undone by running sums, and the value is
// level / scale + offset. In the first case the levels 5, 2, -1 sum to 5, 7, 6, and the offset 10
// gives 15, 17, 16. In the last one, 1 + 2 = 3 is written once and repeated five times.
TEST(GridCodec, HandMadeBlocksDecode) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> block;
    std::vector<float> expected;
  } cases[] = {
      // q = 5 7 6 differenced once: 5 2 -1, base -1.
      {"one pass", handBlock1(3, 1.0f, 10.0f, -1, 1, {6, 3, 0}, 3), {15, 17, 16}},
      // The second pass starts at index 2: a line of two keeps it.
      {"two passes on a line of two", handBlock1(2, 1.0f, 0.0f, 0, 2, {5, 2}, 3), {5, 7}},
      {"an offset of 1e-21 is 0", handBlock1(2, 4.0f, 1e-21f, 0, 0, {1, 3}, 2), {0.25f, 0.75f}},
      {"a negative offset stays", handBlock1(2, 4.0f, -1e-21f, 0, 0, {0, 4}, 3), {-1e-21f, 1.0f - 1e-21f}},
      {"a repeat", handBlock1(6, 1.0f, 0.0f, 2, 0, {1, -5}, 4, -5), {3, 3, 3, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    SGCompressor<1> codec;
    std::vector<float> out(c.expected.size(), -1.0f);
    ASSERT_EQ(codec.decompress(c.block.data(), c.block.size(), out.data(), out.size()), 1) << c.what;
    for (std::size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], c.expected[i]) << c.what << " " << i;
  }
}

TEST(GridCodec, ARunPastTheEndFillsWhatIsLeft) {
  LogCapture log;
  // The token -9 asks for nine repeats where only three values are left. The decoder clips the
  // run, logs it and still reports success, unlike the damaged blocks further down that return 0.
  const auto block = handBlock1(4, 1.0f, 0.0f, 0, 0, {2, -9}, 5, -9);
  SGCompressor<1> codec;
  std::vector<float> out(4, -1.0f);
  ASSERT_EQ(codec.decompress(block.data(), block.size(), out.data(), out.size()), 1);
  EXPECT_EQ(out, (std::vector<float>{2, 2, 2, 2}));
  EXPECT_TRUE(log.has("DecodeAndExpand - constant sequence longer than expected\n"));
}

// A smooth test surface: a wave between -1 and 1 plus a ramp of 0.01 per z slice, so neighbouring
// values differ little and differencing has something to gain.
float field(int x, int y, int z) { return std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)) + 0.01f * float(z); }

TEST(GridCodec, QuantisedErrorStaysWithinOneLevel) {
  struct Shape {
    int nx, ny, nz;
  };
  // The shapes include axes of length 1 and 2, where a differencing pass has few or no neighbours
  // to work with. Passes 2 and 3 must still be undone exactly as they were applied.
  for (const Shape s : {Shape{17, 9, 5}, Shape{1, 1, 40}, Shape{2, 2, 2}, Shape{33, 1, 1}})
    for (int bits : {1, 4, 8, 12, 16, 19, 0})
      for (int passes : {0, 1, 2, 3}) {
        std::vector<float> v(std::size_t(s.nx) * s.ny * s.nz);
        for (int z = 0; z < s.nz; z++)
          for (int y = 0; y < s.ny; y++)
            for (int x = 0; x < s.nx; x++) v[std::size_t(x + s.nx * (y + s.ny * z))] = field(x, y, z);
        SGCompressor<3> codec;
        const int dims[3] = {s.nx, s.ny, s.nz};
        const float step = 0.01f;
        ASSERT_GT(codec.compress(v.data(), dims, bits, step, passes), 0u);
        float scale = 0;
        // The scale follows 2 bytes of magic, 1 of mode and three 4-byte dimensions, at byte 15.
        // That is not a float boundary, so it is copied out instead of read through a pointer.
        std::memcpy(&scale, codec.output.data() + 3 + 12, 4);
        if (bits == 0) {
          EXPECT_EQ(scale, 1.0f / step);
        }
        // One element more than the decoder is told about: it must still hold 77 afterwards.
        std::vector<float> back(v.size() + 1, 77.0f);
        ASSERT_EQ(codec.decompress(codec.output.data(), codec.output.size(), back.data(), v.size()), 1);
        // One level is 1 / scale wide, so with 0 bits and a step of 0.01 the error may reach 0.01.
        // The factor 1.001 leaves room for float rounding.
        for (std::size_t i = 0; i < v.size(); i++)
          ASSERT_LE(std::fabs(back[i] - v[i]), 1.0f / scale * 1.001f)
              << s.nx << "x" << s.ny << "x" << s.nz << " bits " << bits << " passes " << passes << " at " << i;
        EXPECT_EQ(back[v.size()], 77.0f) << "nothing past the block's elements";
      }
}

TEST(GridCodec, SmoothGridsCompressBelowRawSize) {
  std::vector<float> v(32 * 32 * 32);
  for (int z = 0; z < 32; z++)
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) v[std::size_t(x + 32 * (y + 32 * z))] = field(x, y, z);
  SGCompressor<3> codec;
  const int dims[3] = {32, 32, 32};
  const std::size_t size = codec.compress(v.data(), dims, 12, 0, 1);
  // The limit is 32768 * 4 / 3 = 43690 bytes. Packing 12 bits per value without further coding
  // would take 49152, so the block has to gain from differencing and token coding as well.
  EXPECT_LT(size, v.size() * 4 / 3);
}

// A zone block of single blocks, each filling its range.
std::vector<std::uint8_t> zoneBlock(const std::vector<float>& v, int zones) {
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::int32_t> outs;
  const int n = int(v.size());
  for (int z = 0; z < zones; z++) {
    // Each zone ends where the next begins, so the division leaves neither gap nor overlap. For
    // 5000 values in 7 zones the first two are 0 to 714 and 714 to 1428, and the last ends at
    // 5000.
    const int a = n * z / zones, b = n * (z + 1) / zones;
    SGCompressor<1> c;
    const int count = b - a;
    // Every third zone is asked for 20 bits and so stored raw, the others get 10, and odd zones
    // are differenced once. One zone block can therefore mix modes.
    c.compress(v.data() + a, &count, z % 3 == 2 ? 20 : 10, 0, z % 2);
    blocks.push_back(c.output);
    outs.push_back(a);
  }
  Bytes out;
  // After the magic and the zone count come two tables of 32-bit entries, first where each zone's
  // values start in the destination, then where its data starts. Data offsets count from the end
  // of the tables, so the first is 0.
  out.u16(0xFC02).u16(zones);
  for (std::int32_t o : outs) out.i32(o);
  std::int32_t at = 0;
  for (const auto& b : blocks) {
    out.i32(at);
    at += std::int32_t(b.size());
  }
  for (const auto& b : blocks) out.raw(b);
  return out.b;
}

TEST(GridCodecThreads, ZoneBlocksDecodeAlikeWithAndWithoutAPool) {
  std::vector<float> v(5000);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = std::sin(float(i) * 0.01f) * 3.0f;
  for (int zones : {1, 2, 7, 40}) {
    const auto block = zoneBlock(v, zones);
    // The two buffers start from different fill values, so an element that neither decode wrote
    // would make them unequal instead of matching by chance.
    std::vector<float> alone(v.size(), -5.0f), pooled(v.size(), -6.0f);
    {
      SGCompressor<1> codec;
      ASSERT_EQ(codec.decompress(block.data(), block.size(), alone.data(), alone.size()), 1) << zones;
    }
    {
      GridCacheTest::ScopedPool pool;
      SGCompressor<1> codec;
      ASSERT_EQ(codec.decompress(block.data(), block.size(), pooled.data(), pooled.size()), 1) << zones;
      // The jobs persist: a second block of another zone count reuses them.
      std::vector<float> again(v.size(), -7.0f);
      ASSERT_EQ(codec.decompress(block.data(), block.size(), again.data(), again.size()), 1) << zones;
      EXPECT_EQ(again, pooled);
    }
    EXPECT_EQ(alone, pooled) << zones;
    // The values span -3 to 3 and 10 bits give about 1024 levels, so one level is at most about 6
    // / 1024. The raw zones are exact and pass the same bound.
    for (std::size_t i = 0; i < v.size(); i++) ASSERT_NEAR(alone[i], v[i], 6.0f / 1024 * 1.01f) << zones << " " << i;
  }
}

TEST(GridCodecThreads, CodecsOnManyThreadsAtOnce) {
  GridCacheTest::ScopedPool pool;
  std::vector<float> v(3000);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = float(i % 97) * 0.5f;
  const auto block = zoneBlock(v, 9);
  std::vector<std::thread> threads;
  // Each thread counts failures in its own slot, so no lock is needed, and the main thread reads
  // the slots only after joining. The input block is shared but only read, while the codec and the
  // output belong to one thread each.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      SGCompressor<1> codec;
      for (int k = 0; k < 20; k++) {
        std::vector<float> out(v.size());
        if (codec.decompress(block.data(), block.size(), out.data(), out.size()) != 1) wrong[std::size_t(t)]++;
        for (std::size_t i = 0; i < v.size(); i++)
          if (std::fabs(out[i] - v[i]) > 0.05f) wrong[std::size_t(t)]++;
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[std::size_t(t)], 0) << t;
}

TEST(GridCodec, DamagedBlocksAreRefusedWithoutAWrite) {
  std::vector<float> v(64);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = float(i * i % 13);
  SGCompressor<1> enc;
  const int n = 64;
  enc.compress(v.data(), &n, 8, 0, 1);
  const auto good = enc.output;
  auto zones = zoneBlock(v, 4);

  // Returns a copy of the zone block with one table entry replaced: table 0 holds the output
  // starts, table 1 the data offsets. The entry for zone 2 in table 1 lies at byte 4 + 4 * (1 * 4
  // + 2) = 28. The factor 4 before the zone is the zone count used just above and has to change
  // with it.
  auto withZoneOffset = [&](int zone, int table, std::int32_t value) {
    auto z = zones;
    std::memcpy(z.data() + 4 + 4 * (table * 4 + zone), &value, 4);
    return z;
  };
  Bits badTable;  // a coded table of 70 symbols for 4 values
  // The header of a coded stream takes 8 + 32 + 32 + 6 + 6 = 84 bits. The 3 and 7 are the widths
  // of the frequency and the symbol, matching the entries written in the loop.
  badTable.put(0, 8).put(70, 32).put(0, 32).put(3, 6).put(7, 6);
  for (int i = 0; i < 70; i++) badTable.put(1, 1).put(1, 3).put(std::uint64_t(i), 7);
  Bytes tooManySymbols;
  tooManySymbols.u16(0xFC01).u8(2).i32(4).f32(1).f32(0).i32(0).u8(0).raw(badTable.done());
  Bits wide;
  // The width byte says 40, while tokens are 32-bit integers.
  wide.put(40, 8).put(0, 32).put(0, 64);
  Bytes tooWide;
  tooWide.u16(0xFC01).u8(2).i32(2).f32(1).f32(0).i32(0).u8(0).raw(wide.done());

  // The untouched zones start at 0, 16, 32 and 48 with 16 values each. Moving zone 3 to 65 puts
  // its start outside the 64 values, moving it to 60 leaves the start inside but would end at 76,
  // and moving zone 1 to 0 lands on zone 0. Each of these has its own log text.
  const struct {
    const char* what;
    std::vector<std::uint8_t> block;
    std::size_t capacity;
    const char* logged;  // null: no line asked for
  } cases[] = {
      {"another magic", Bytes().u16(0xFC03).u8(0).i32(1).f32(1).b, 64, nullptr},
      {"another mode", Bytes().u16(0xFC01).u8(3).i32(1).f32(1).b, 64, nullptr},
      {"raw: more values than the destination", Bytes().u16(0xFC01).u8(0).i32(65).zeros(65 * 4).b, 64, "block of 65"},
      {"constant: more values than the destination", Bytes().u16(0xFC01).u8(1).i32(65).f32(1).b, 64, "block of 65"},
      {"quantised: more values than the destination", good, 63, "more values than"},
      {"raw: fewer bytes than values", Bytes().u16(0xFC01).u8(0).i32(4).zeros(15).b, 64, nullptr},
      {"negative count", Bytes().u16(0xFC01).u8(1).i32(-1).f32(1).b, 64, nullptr},
      {"a repeat first", handBlock1(4, 1, 0, 0, 0, {-3, 1}, 4, -3), 64, "a repeat before any value"},
      {"more symbols than values", tooManySymbols.b, 64, "70 symbols"},
      {"a raw width past 32 bits", tooWide.b, 64, nullptr},
      {"a zone's data outside the block", withZoneOffset(2, 1, 100000), 64, "offset outside the block"},
      {"a negative zone data offset", withZoneOffset(1, 1, -4), 64, "offset outside the block"},
      {"a zone's output outside the destination", withZoneOffset(3, 0, 65), 64, "offset outside the block"},
      {"a zone past the destination's end", withZoneOffset(3, 0, 60), 64, "does not fit"},
      {"two zones on the same values", withZoneOffset(1, 0, 0), 64, "zones overlap"},
      {"a zone table past the block", Bytes().u16(0xFC02).u16(900).i32(0).b, 64, "zone table"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The buffer has 65 elements while the capacity passed is at most 64, so a write just past the
    // allowed end would show as well. A zone block must be checked as a whole before its first
    // zone is decoded, or the good zones would already have replaced the 42s.
    std::vector<float> out(65, 42.0f);
    SGCompressor<1> codec;
    EXPECT_EQ(codec.decompress(c.block.data(), c.block.size(), out.data(), c.capacity), 0) << c.what;
    for (float f : out) ASSERT_EQ(f, 42.0f) << c.what << ": nothing is written";
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.text();
    }
  }
}

// Every prefix of a good block, single or zoned, decodes to 0 or to the
// whole block; none reads past what it was given.
TEST(GridCodec, CutBlocksNeverReadPastTheirEnd) {
  std::vector<float> v(300);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = float(i % 17) + 0.25f * float(i % 5);
  SGCompressor<1> enc;
  const int n = 300;
  enc.compress(v.data(), &n, 10, 0, 2);
  // The three zones cover undifferenced levels, differenced levels and raw floats, so cuts fall in
  // each kind of data as well as in the tables.
  for (const auto& whole : {enc.output, zoneBlock(v, 3)})
    for (std::size_t cut = 0; cut < whole.size(); cut++) {
      // On the heap at its exact size, so a read past it is a sanitizer's.
      std::unique_ptr<std::uint8_t[]> part(new std::uint8_t[cut ? cut : 1]);
      std::memcpy(part.get(), whole.data(), cut);
      std::vector<float> out(v.size());
      SGCompressor<1> codec;
      const int r = codec.decompress(part.get(), cut, out.data(), out.size());
      // A cut inside the final word's padding still holds every token.
      if (r) {
        EXPECT_GE(cut, whole.size() - 4) << cut;
      }
    }
}

TEST(GridCodec, CompressWithoutATableFails) {
  // Levels a step of 1e-9 apart over a range of 1000 need a 2^40 table.
  const float v[4] = {0.0f, 1000.0f, 3.0f, 7.0f};
  SGCompressor<1> codec;
  const int n = 4;
  EXPECT_EQ(codec.compress(v, &n, 0, 1e-9f, 0), 0u);
  // A failed compress must leave no partial block behind in output.
  EXPECT_TRUE(codec.output.empty());
  BitStreamWriter w;
  // Both values fit in 32 bits but their distance, 4000000000, is beyond a signed 32-bit integer.
  // The writer has to notice this and return 0.
  const std::int32_t wide[2] = {-2000000000, 2000000000};
  EXPECT_EQ(w.encode(wide, 2), 0u);
}

TEST(GridCodec, BitPlanesRoundTripPerChannelShape) {
  std::mt19937 rng(5);
  // The counts 31, 32 and 33 lie around the edge of a 32-bit word. With 33 elements a plane takes
  // 2 words, so three components need 2 * 3 * 32 = 192.
  for (int components : {1, 2, 3})
    for (std::size_t n : {std::size_t(1), std::size_t(31), std::size_t(32), std::size_t(33), std::size_t(1000)}) {
      std::vector<std::uint32_t> v(n * std::size_t(components));
      for (auto& x : v) x = rng();
      const auto planes = transposeBitPlanes(v.data(), n, components);
      EXPECT_EQ(planes.size(), (n + 31) / 32 * std::size_t(components) * 32);
      // Bit k of component j of element i is bit i mod 32 of word p W + i / 32.
      const std::size_t W = (n + 31) / 32, i = n - 1;
      const int j = components - 1, k = 7;
      EXPECT_EQ((planes[std::size_t(32 * j + k) * W + i / 32] >> (i % 32)) & 1u,
                (v[i * std::size_t(components) + std::size_t(j)] >> k) & 1u);
      for (bool pooled : {false, true}) {
        // The pool is declared before the job and so destroyed after it, in both rounds of the
        // loop. The null pointer leaves the first round without a pool.
        std::unique_ptr<GridCacheTest::ScopedPool> pool(pooled ? new GridCacheTest::ScopedPool : nullptr);
        std::vector<std::uint32_t> back(v.size(), 0);
        PRTIN job;
        EXPECT_STREQ(job.getName(), "MT PRTIN");
        ASSERT_TRUE(job.expand(planes.data(), planes.size(), back.data(), n, components));
        EXPECT_EQ(back, v) << components << " " << n << " pooled " << pooled;
      }
    }
}

TEST(GridCodec, BitPlanesRefuseNoComponentsAndShortPlanes) {
  LogCapture log;
  // 64 words are enough for 10 elements of one component, so the first call can fail only on its
  // component count of 0. For 65 elements 3 * 32 = 96 words are needed, and the refusal has to
  // come before a write, as out holds 40.
  std::vector<std::uint32_t> planes(64, 0), out(40, 9);
  PRTIN a;
  EXPECT_FALSE(a.expand(planes.data(), planes.size(), out.data(), 10, 0));
  EXPECT_TRUE(log.has("without components"));
  PRTIN b;
  EXPECT_FALSE(b.expand(planes.data(), planes.size(), out.data(), 65, 1)) << "65 elements need 3 words a plane";
  for (std::uint32_t x : out) EXPECT_EQ(x, 9u);
}

}  // namespace
}  // namespace GridCodec

namespace GridCodec {
namespace {

TEST(GridCodec, SingleBlocksDecodeFromAFile) {
  KaloTest::TempFolder dir("codecfile");
  std::vector<float> v(3000);
  for (std::size_t i = 0; i < v.size(); i++) v[i] = std::sin(float(i) * 0.01f) * 40.0f;
  SGCompressor<1> enc;
  const int n = int(v.size());
  ASSERT_GT(enc.compress(v.data(), &n, 12, 0, 1), 0u);
  const std::vector<std::uint8_t> block = enc.output;
  // A word before the block and one after it: the read starts at the
  // file's position and stops at the block's end.
  const std::string path = dir.file("block.bin");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("head", 1, 4, f);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fwrite("tail", 1, 4, f);
    std::fclose(f);
  }
  std::vector<float> memory(v.size()), fromFile(v.size(), -1.0f);
  SGCompressor<1> dec;
  // Quantising loses precision, so the file decode is compared with the decode from memory and not
  // with the source values.
  ASSERT_EQ(dec.decompress(block.data(), block.size(), memory.data(), memory.size()), 1);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 4, SEEK_SET);
  EXPECT_EQ(dec.decompress(f, block.size(), fromFile.data(), fromFile.size()), 1);
  EXPECT_EQ(fromFile, memory);
  char tail[4];
  // Reading the tail directly after the decode shows that the file position was left at the first
  // byte behind the block.
  EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
  EXPECT_EQ(std::string(tail, 4), "tail");
  // A size past the end, a destination too small, a zone block: refused.
  LogCapture log;
  std::fseek(f, 4, SEEK_SET);
  // Only the 4 tail bytes follow the block, so a size 5 larger reaches one byte past the file's
  // end. The position is set back before each attempt because a call may have moved it.
  EXPECT_EQ(dec.decompress(f, block.size() + 5, fromFile.data(), fromFile.size()), 0);
  EXPECT_TRUE(log.has("past the end of its file"));
  std::fseek(f, 4, SEEK_SET);
  EXPECT_EQ(dec.decompress(f, block.size(), fromFile.data(), fromFile.size() - 1), 0);
  std::fclose(f);
  Bytes zones;
  // The magic alone decides here: the remaining 30 bytes are zeros and do not form a usable zone
  // block.
  zones.u16(kZoneBlock).zeros(30);
  const std::string zonePath = dir.file("zones.bin");
  {
    std::FILE* z = std::fopen(zonePath.c_str(), "wb");
    std::fwrite(zones.b.data(), 1, zones.size(), z);
    std::fclose(z);
  }
  std::FILE* z = std::fopen(zonePath.c_str(), "rb");
  EXPECT_EQ(dec.decompress(z, zones.size(), fromFile.data(), fromFile.size()), 0);
  EXPECT_TRUE(log.has("zone blocks are decoded from memory only"));
  std::fclose(z);
  // Not a regular file: no size to trust.
  std::FILE* dev = std::fopen("/dev/zero", "rb");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dec.decompress(dev, 64, fromFile.data(), fromFile.size()), 0);
  std::fclose(dev);
  // The cast selects the FILE overload, since a bare nullptr would fit the byte pointer overload
  // equally well and not compile. A null file returns 0 like the other refusals.
  EXPECT_EQ(dec.decompress(static_cast<std::FILE*>(nullptr), 64, fromFile.data(), fromFile.size()), 0);
}

}  // namespace
}  // namespace GridCodec

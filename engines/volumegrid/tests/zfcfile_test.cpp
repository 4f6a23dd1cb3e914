// kalo-test: threads ZfcFileThreads
// .zfc frames: a frame written and read back whole, a loaded frame saved
// again, files of older writers (no trailer, version 3, particle records
// 7 and 13) made by a small writer here, header-only reads, every prefix
// and damaged size of a file refused without a crash, and the frame's
// channels decoded on demand from what the file held.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "controls/compressedbuffer.h"
#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "volumegrid/framedata.h"
#include "volumegrid/gridcodec.h"

namespace TorvinFrame {
namespace {

using GridCacheTest::Bytes;
using GridCacheTest::LogCapture;

// Takes the file's bytes unparsed, so a test can compare, patch or search them. A file that can't
// be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Replaces the file if it is there, which lets the loops below reuse one path. The stream is a
// temporary, closed at the end of the statement, so the bytes are out before the next import opens
// the file.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Gives each channel a range of its own, so a mixed-up channel shows in the values: channel 2 runs
// from 20 to 23. For c = 2, i = 123, 123 % 7 is 4, so the value is 20 + 2 = 22.
float cellValue(int c, int i) { return float(c) * 10.0f + float(i % 7) * 0.5f; }

// A compressed grid block of channel c over n cells.
void appendBlock(std::vector<std::int32_t>& grid, int c, const int res[3], int bits) {
  // The caller's res must be the frame's own, since a block whose cell count differs from the
  // grid's isn't decoded. Only the words are appended here; the bit in channelMask stays the
  // caller's job.
  const int n = res[0] * res[1] * res[2];
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) v[std::size_t(i)] = cellValue(c, i);
  GridCodec::SGCompressor<3> codec;
  const std::size_t bytes = codec.compress(v.data(), res, bits, 0, 1);
  // Rounds up to whole 32-bit words, as the grid data is an array of them: 13 bytes take (13 + 3)
  // / 4 = 4 words.
  const std::size_t words = (bytes + 3) / 4;
  const std::size_t at = grid.size();
  // Two words of head, the channel and the payload's length, come before the payload, and that
  // length leaves the head out. The resize fills with zeros, so the padding after the last byte is
  // the same on each run. The old size is kept as an index because resizing may move the array.
  grid.resize(at + 2 + words, 0);
  grid[at] = c;
  grid[at + 1] = std::int32_t(words);
  std::memcpy(grid.data() + at + 2, codec.output.data(), bytes);
}

// The group's count must be set before this call: allocChannel is given no size, and the copy
// below writes eight bytes for each id. Pass exactly count ids.
void setIds(PGroup& g, const std::vector<std::int64_t>& ids) {
  char* d = g.allocChannel(kPrtId);
  std::memcpy(d, ids.data(), ids.size() * 8);
}

// A frame with compressed grid channels 2 and 4..6, a decoded-only channel
// 1, two groups (one with compressed channels, one decoded only), IDs out
// of order, header values and text.
void richFrame(TorvinFrameData& f) {
  // 5 x 4 x 3 makes 60 cells, the number that the liquid channel below and the loops of
  // expectSameFrame count on. Change them together.
  f.res[0] = 5;
  f.res[1] = 4;
  f.res[2] = 3;
  for (int c : {2, 4, 5, 6}) appendBlock(f.compressedData, c, f.res, 20);
  // appendBlock leaves the mask alone, so the bits of channels 2, 4, 5 and 6 are set by hand: 0x04
  // | 0x70 = 0x74.
  f.channelMask = (1u << 2) | (0x7u << 4);
  std::vector<float> liquid(60);
  for (int i = 0; i < 60; i++) liquid[std::size_t(i)] = float(i) * 0.25f;
  // This channel has no compressed block, so the export has to take it from the decoded values.
  // ASSERT_TRUE returns without a value and so compiles only in a void function, which is why the
  // frame is filled through a reference.
  ASSERT_TRUE(f.storeChannel(1, liquid));
  f.gridTransform =
      KUtils::Transform(KUtils::Matrix(KUtils::Vector(2, 0, 0), KUtils::Vector(0, 3, 0), KUtils::Vector(0, 0, 4)),
                        KUtils::Vector(1, -2, 0.5f));
  // The header fields get values that differ from one another, so a field dropped or swapped on
  // the way through the file fails its own comparison. The fractions are exact in binary and can
  // be compared with EXPECT_EQ.
  f.frameNumber = 17;
  f.timeStep = 0.04f;
  f.auxValue = 0.25f;
  f.setFrameTime(17.5);
  f.setFrameTime2(18.25);
  f.setHeaderWord(0xA1B2C3D4u);
  for (int i = 0; i < 8; i++) f.headerTail()[i] = std::uint8_t(i + 1);
  f.headerBlock[100] = 0x5A;
  f.extraTransforms[0] = KUtils::Transform(KUtils::Matrix::identity(), KUtils::Vector(9, 9, 9));
  f.textRecord = "simulated by a test";
  f.particleBox = KUtils::Box(KUtils::Vector(0, 0, 0), KUtils::Vector(4, 3, 2));
  // The groups are sized once, before references to them are taken; another resize could move them
  // and leave a and b dangling.
  f.groups.resize(2);
  PGroup& a = f.groups[0];
  // The link back to the frame is how a group gets at the grid, which the second group needs for
  // its velocity. The frame must therefore stay where it is while its groups are in use.
  a.owner = &f;
  a.name = "liquid";
  a.count = 3;
  a.type = 7;
  for (int i = 0; i < 8; i++) a.groupValue[i] = std::uint8_t(0xF0 + i);
  // Three particles as x, y, z one after another, nine floats in all; the count set above has to
  // agree.
  const float pos[9] = {0.5f, 0.5f, 0.5f, 1, 2, 1, 3.5f, 2.5f, 1.5f};
  std::memcpy(a.allocChannel(kPrtPosition), pos, sizeof pos);
  // Channel 2 held compressed only, by the codec.
  const float sizes[3] = {0.1f, 0.2f, 0.3f};
  GridCodec::SGCompressor<1> coder;
  const int three = 3;
  coder.compress(sizes, &three, 20, 0, 0);
  // Method 2 is the codec over interleaved values. The decoded side stays empty, so the export has
  // only the compressed bytes to write.
  a.channels[kPrtSize].method = 2;
  a.channels[kPrtSize].compressed.assign(coder.output.begin(), coder.output.end());
  // Sorted, the ids are 10, 30, 40, found at places 1, 2 and 0. The round trip expects just that
  // order index.
  setIds(a, {40, 10, 30});
  PGroup& b = f.groups[1];
  b.owner = &f;
  b.name = "foam";
  b.count = 2;
  // No velocity channel is allocated for this type: it is read from grid channels 4 to 6 at each
  // particle's position.
  b.type = kGridVelocityGroup;
  const float pos2[6] = {1, 1, 1, 2, 2, 1};
  std::memcpy(b.allocChannel(kPrtPosition), pos2, sizeof pos2);
  const float age[2] = {0.5f, 1.5f};
  std::memcpy(b.allocChannel(kPrtAge), age, sizeof age);
}

// Compares two frames made from richFrame. The parameters aren't const because asking for a
// channel decodes it and keeps the result, so afterwards both frames hold decoded data as well. A
// failed ASSERT leaves this helper only, and the calling test goes on.
void expectSameFrame(TorvinFrameData& a, TorvinFrameData& b, const char* what) {
  SCOPED_TRACE(what);
  for (int k = 0; k < 3; k++) EXPECT_EQ(a.res[k], b.res[k]);
  // 48 bytes are twelve floats, the 3 x 3 matrix and the offset, compared bit for bit.
  EXPECT_EQ(std::memcmp(&a.gridTransform, &b.gridTransform, 48), 0);
  EXPECT_EQ(a.frameNumber, b.frameNumber);
  EXPECT_EQ(a.timeStep, b.timeStep);
  EXPECT_EQ(a.auxValue, b.auxValue);
  EXPECT_EQ(a.frameTime(), b.frameTime());
  EXPECT_EQ(a.frameTime2(), b.frameTime2());
  EXPECT_EQ(a.headerWord(), b.headerWord());
  EXPECT_EQ(std::memcmp(a.headerBlock, b.headerBlock, 392), 0);
  EXPECT_EQ(std::memcmp(a.extraTransforms, b.extraTransforms, sizeof a.extraTransforms), 0);
  EXPECT_EQ(a.textRecord, b.textRecord);
  EXPECT_EQ(a.particleBox.pmax.y, b.particleBox.pmax.y);
  // Channel 3 is in neither frame's blocks; it is derived as the speed from 4, 5 and 6. Channel 1
  // began as decoded values only, so it checks that the export compressed it.
  for (int c : {1, 2, 4, 5, 6, 3}) {
    const float* x = a.getChannel(c);
    const float* y = b.getChannel(c);
    ASSERT_TRUE(x && y) << c;
    // Equality is exact, so a save that decoded a block and compressed it again with any loss
    // would fail here.
    for (int i = 0; i < 60; i++) ASSERT_EQ(x[i], y[i]) << c << " " << i;
  }
  ASSERT_EQ(a.groups.size(), b.groups.size());
  for (std::size_t g = 0; g < a.groups.size(); g++) {
    PGroup& p = a.groups[g];
    PGroup& q = b.groups[g];
    EXPECT_EQ(p.name, q.name);
    EXPECT_EQ(p.count, q.count);
    EXPECT_EQ(p.type, q.type);
    EXPECT_EQ(std::memcmp(p.groupValue, q.groupValue, 8), 0);
    // Runs over the channels a group lacks too, and ignores the results: with nothing to decode
    // both sides stay empty and compare equal. A channel present on one side only fails, since the
    // comparison takes in the size.
    for (int k = 0; k < kChannelCount; k++) {
      p.DecompressChannel(k, false);
      q.DecompressChannel(k, false);
      EXPECT_EQ(p.channels[k].decoded, q.channels[k].decoded) << p.name << " channel " << k;
    }
  }
}

TEST(ZfcFile, AFrameRoundTripsAndALoadedFrameSavesAgain) {
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  richFrame(out);
  const std::string first = dir.file("sub/dir/frame_0017.zfc");
  ASSERT_EQ(out.ExportZfc(first.c_str(), out.channelMask), 0) << "the missing folders are made";
  TorvinFrameData in;
  ASSERT_EQ(in.ImportZfc(first.c_str(), true, false, true), 0);
  EXPECT_EQ(in.channelMask, out.channelMask);
  // The grid blocks arrive still compressed and are decoded when getChannel first asks, while the
  // particle channels are decoded during the import.
  EXPECT_TRUE(in.compressedData.size() > 4);
  // Position 0 was stored, so the chunk mask has bit 0; velocity for the
  // grid-velocity group comes from bits 4..6 of the mask.
  EXPECT_EQ(in.groups[0].storedMask & 0x405u, 0x405u);
  EXPECT_TRUE(in.groups[0].channels[kPrtSize].compressed.empty()) << "released once decoded";
  // The order index lists storage places by rising id: 10 is at place 1, 30 at 2 and 40 at 0.
  EXPECT_EQ(in.groups[0].order, (std::vector<int>{1, 2, 0})) << "IDs out of order are indexed";
  // The result is the place in storage, not the rank in the order index; an id that isn't there
  // gives -1.
  EXPECT_EQ(in.groups[0].findById(30), 2);
  EXPECT_EQ(in.groups[0].findById(11), -1);
  expectSameFrame(out, in, "written and read");

  // Saved again with its particle channels held only decoded.
  const std::string second = dir.file("again.zfc");
  // This export takes the other path for particle channels: the first import released their
  // compressed bytes, so they have to be packed anew from the decoded ones.
  ASSERT_EQ(in.ExportZfc(second.c_str(), in.channelMask), 0);
  TorvinFrameData again;
  ASSERT_EQ(again.ImportZfc(second.c_str(), true, false, true), 0);
  expectSameFrame(in, again, "a loaded frame saved again");
}

TEST(ZfcFile, SaveFrameNamesTheFileAndLoadFrameFileFindsIt) {
  KaloTest::TempFolder dir("zfc");
  LogCapture log;
  TorvinFrameData out;
  richFrame(out);
  const std::string pattern = dir.file("cache_<frame04>.zfc");
  // The name is filled from the frame's own frameNumber, 17, padded to four digits.
  ASSERT_EQ(out.saveFrame(pattern.c_str(), out.channelMask), 0);
  EXPECT_TRUE(log.has("save frame 17\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("cache_0017.zfc")));
  TorvinFrameData in;
  // A frame that isn't on disk gives 3, and the same object can load another frame straight
  // afterwards.
  EXPECT_EQ(in.loadFrameFile(18, pattern.c_str(), "", true, true, false), 3);
  ASSERT_EQ(in.loadFrameFile(17, pattern.c_str(), "", true, true, false), 0);
  EXPECT_EQ(in.sourcePath, dir.file("cache_0017.zfc"));
  EXPECT_EQ(in.frameNumber, 17);
  // "7" is not 0007 by name, only by the "#" form once nothing else matched.
  std::filesystem::rename(dir.file("cache_0017.zfc"), dir.file("cache_17.zfc"));
  ASSERT_EQ(in.loadFrameFile(17, pattern.c_str(), "", true, true, false), 0);
  EXPECT_EQ(in.sourcePath, dir.file("cache_17.zfc"));
}

TEST(ZfcFile, AFrameWithoutGroupsHasNoGroupChunk) {
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData f;
  f.res[0] = f.res[1] = f.res[2] = 2;
  appendBlock(f.compressedData, 2, f.res, 12);
  const std::string path = dir.file("a.zfc");
  // 4 is the mask with bit 2 alone, for the one block appended.
  ASSERT_EQ(f.ExportZfc(path.c_str(), 4), 0);
  const auto bytes = readFile(path);
  // Looks for the chunk's id at each byte offset, not only at multiples of four, because names and
  // compressed data of odd length can push a chunk off word alignment.
  const std::uint32_t id1002 = 1002;
  bool found = false;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i++) found = found || std::memcmp(&bytes[i], &id1002, 4) == 0;
  EXPECT_FALSE(found);
  // The file's last eight bytes are the tag that tells the reader a trailer is there. Without it
  // the file is read as a plain run of records.
  EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "ZEFA2TRX");
  TorvinFrameData in;
  ASSERT_EQ(in.ImportZfc(path.c_str(), true, false, true), 0);
  EXPECT_TRUE(in.groups.empty());
  ASSERT_NE(in.getChannel(2), nullptr);
}

TEST(ZfcFile, EveryGroupCountWithoutChannelsReadsBack) {
  // Groups without channels are the smallest entries of the group chunk
  // (24 bytes with an empty name): a reader that bounds the count by a
  // larger entry refuses a file of enough of them.
  KaloTest::TempFolder dir("zfc");
  // The 24 bytes are the name's length (4), type (4), count (4), group value (8) and channel count
  // (4). 200 unnamed groups take 4800 bytes, so a reader that assumed even 28 bytes for each would
  // ask for 5600.
  for (int count : {1, 7, 13, 200}) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (named ? " named" : " unnamed"));
      TorvinFrameData out;
      out.res[0] = out.res[1] = out.res[2] = 2;
      appendBlock(out.compressedData, 2, out.res, 12);
      out.groups.resize(std::size_t(count));
      for (int i = 0; i < count; i++) {
        PGroup& g = out.groups[std::size_t(i)];
        g.owner = &out;
        if (named) g.name = "g" + std::to_string(i);
        g.type = std::uint32_t(i % 3);
        // The first byte of the value carries the group's index, which stays below 200 and fits.
        // With the type it shows that entries come back in order and none is read from its
        // neighbour's bytes.
        g.groupValue[0] = std::uint8_t(i);
      }
      const std::string path = dir.file("groups.zfc");
      ASSERT_EQ(out.ExportZfc(path.c_str(), 4), 0);
      TorvinFrameData in;
      ASSERT_EQ(in.ImportZfc(path.c_str(), true, false, true), 0);
      ASSERT_EQ(in.groups.size(), std::size_t(count));
      for (int i = 0; i < count; i++) {
        const PGroup& g = in.groups[std::size_t(i)];
        EXPECT_EQ(g.name, out.groups[std::size_t(i)].name);
        EXPECT_EQ(g.type, std::uint32_t(i % 3));
        EXPECT_EQ(g.count, 0);
        EXPECT_EQ(g.groupValue[0], std::uint8_t(i));
        EXPECT_EQ(g.storedMask, 0u);
      }
      ASSERT_NE(in.getChannel(2), nullptr);
    }
  }
}

TEST(ZfcFile, TheGridWordsHeldAreSavedAsTheyAre) {
  // Nothing is held only decoded: the words go out unchanged, a tail that
  // makes no complete block included.
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  out.res[0] = out.res[1] = out.res[2] = 2;
  appendBlock(out.compressedData, 2, out.res, 12);
  // A lone 7 would be a block's channel with no length after it. The block walk can't use it, yet
  // the export must not trim it.
  out.compressedData.push_back(7);
  const std::string path = dir.file("words.zfc");
  ASSERT_EQ(out.ExportZfc(path.c_str(), 4), 0);
  TorvinFrameData in;
  ASSERT_EQ(in.ImportZfc(path.c_str(), true, false, true), 0);
  EXPECT_EQ(in.compressedData, out.compressedData);
}

TEST(ZfcFile, AHeaderOnlyReadAndItsPlaceholderIsNeverSaved) {
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  richFrame(out);
  const std::string path = dir.file("h.zfc");
  ASSERT_EQ(out.ExportZfc(path.c_str(), out.channelMask), 0);
  // The bytes are kept for the last check, as the refused export below is aimed at the very file
  // the header came from.
  const auto before = readFile(path);
  TorvinFrameData h;
  ASSERT_EQ(h.ImportZfc(path.c_str(), true, true, true), 0);
  // One word stands in for the grid data, so a count of 1 here doesn't mean there is a block to
  // decode.
  EXPECT_EQ(h.compressedCount(), 1);
  // Bit 0x04 is set on a frame of which only the header was read.
  EXPECT_TRUE(h.flags & 0x04);
  ASSERT_EQ(h.groups.size(), 2u);
  EXPECT_EQ(h.groups[1].name, "foam");
  EXPECT_EQ(h.groups[1].count, 2);
  EXPECT_EQ(h.groups[1].type, kGridVelocityGroup);
  EXPECT_TRUE(h.groups[1].storedMask & 0x2u) << "velocity from the grid's bits 4..6";
  EXPECT_TRUE(h.groups[0].storedMask & 1u);
  for (int k = 0; k < kChannelCount; k++) EXPECT_TRUE(h.groups[0].channels[k].decoded.empty());
  // The mask may name the channel, but there is no block behind it, so callers have to expect null
  // from such a frame.
  EXPECT_EQ(h.getChannel(2), nullptr);
  LogCapture log;
  // The refusal has to come before the file is opened for writing, since opening it would already
  // cut it to nothing.
  EXPECT_EQ(h.ExportZfc(path.c_str(), h.channelMask), 10);
  EXPECT_TRUE(log.has("header-only"));
  EXPECT_EQ(readFile(path), before) << "the file on disk is kept";
}

// Small writers of the older layouts.
struct OldFile {
  // The file's bytes so far. Tests append further records to it directly, and each must write the
  // closing zero word itself.
  Bytes b;
  OldFile() { b.text("ZEFA"); }
  // Writes record 3: the three sizes, the number of words, then the words. That number counts the
  // blocks' heads too, as they are part of the words.
  OldFile& grid(int nx, int ny, int nz, const std::vector<std::int32_t>& words) {
    b.u32(3).i32(nx).i32(ny).i32(nz).i32(std::int32_t(words.size()));
    for (std::int32_t w : words) b.i32(w);
    return *this;
  }
};

// A whole block, head included, that decodes to n cells of value v. Its payload is 2 + 1 + 4 + 4 +
// 1 = 12 bytes, exactly three words, so no padding is needed. Its size doesn't grow with n, which
// the tests on particle counts make use of.
std::vector<std::int32_t> constantBlock(int channel, int n, float v) {
  Bytes blk;
  blk.u16(0xFC01).u8(1).i32(n).f32(v).zeros(1);  // 12 bytes: three words
  std::vector<std::int32_t> w(2 + 3);
  w[0] = channel;
  w[1] = 3;
  std::memcpy(w.data() + 2, blk.b.data(), 12);
  return w;
}

TEST(ZfcFile, OlderWritersFilesRead) {
  KaloTest::TempFolder dir("zfc");
  // Trailer-less: records only, particles in record 7 (raw) with IDs.
  OldFile plain;
  // 2 x 2 x 1 cells match the block's count of 4. Record 4 on the next line carries the frame
  // number, and record 8 the time.
  plain.grid(2, 2, 1, constantBlock(2, 4, 0.75f));
  plain.b.u32(4).i32(12).u32(8).f32(3.5f);
  // The third particle lies at x = 200000, far outside the others, to be left out of the bounding
  // box.
  std::vector<float> pos = {0, 0, 0, 1, 1, 0, 200000, 0, 0};
  plain.b.u32(7).i32(9);
  for (float p : pos) plain.b.f32(p);
  plain.b.i32(1).str("old").i32(3);
  // An old group has 32 channel slots, each an offset into the block of floats before it, with -1
  // for a channel it lacks. Only slot 0, the position, is given here.
  for (int k = 0; k < 32; k++) plain.b.i32(k == 0 ? 0 : -1);
  GridCacheTest::Bits ids;  // raw stream of low and high words of deltas 5, 2, -1
  ids.put(32, 8).put(0, 32);
  // Each delta goes out as two 32-bit halves, low first. The type is signed 64-bit so that -1
  // fills both halves with ones. Running sums of 5, 2 and -1 give the ids 5, 7 and 6.
  for (std::int64_t d : {5, 2, -1}) ids.put(std::uint32_t(d), 32).put(std::uint32_t(std::uint64_t(d) >> 32), 32);
  const auto idBytes = ids.done();
  // Tagged sub-records follow the slots: 1 is the type, 2 the id stream with its size in bytes, 3
  // an eight-byte value. The two zeros on the next line end the group's sub-records and then the
  // file's records.
  plain.b.u32(1).u32(9).u32(2).u32(std::uint32_t(idBytes.size())).raw(idBytes).u32(3).u64(0x1122334455667788ull);
  plain.b.u32(0).u32(0);
  const std::string p1 = dir.file("plain.zfc");
  writeFile(p1, plain.b.b);
  {
    LogCapture log;
    TorvinFrameData f;
    ASSERT_EQ(f.ImportZfc(p1.c_str(), true, false, true), 0);
    EXPECT_EQ(f.frameNumber, 12);
    EXPECT_EQ(f.frameTime(), 3.5);
    ASSERT_NE(f.getChannel(2), nullptr);
    EXPECT_EQ(f.getChannel(2)[3], 0.75f);
    ASSERT_EQ(f.groups.size(), 1u);
    EXPECT_EQ(f.groups[0].type, 9u);
    float p[3];
    ASSERT_EQ(f.groups[0].getElement(1, kPrtPosition, p), 1);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(f.groups[0].idAt(0), 5);
    EXPECT_EQ(f.groups[0].idAt(1), 7);
    EXPECT_EQ(f.groups[0].idAt(2), 6);
    // The ids 5, 7, 6 aren't rising, so an index is built: 5 at place 0, 6 at place 2, 7 at place
    // 1.
    EXPECT_EQ(f.groups[0].order, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(f.groups[0].findById(7), 1);
    // The bounding pass keeps out the particle far away and counts it.
    EXPECT_EQ(f.particleBox.pmax.x, 1.0f);
    EXPECT_TRUE(log.has("bad particles found in group old, count:1"));
  }
  // Versions 3 and 2: 32-bit chunk sizes and data offset; below 3 the
  // loop stops after chunk 1000, so chunk 1001's text is not read.
  for (std::uint32_t version : {3u, 2u}) {
    OldFile v3;
    v3.grid(1, 1, 1, constantBlock(1, 1, 2.0f));
    v3.b.u32(0);
    // Taken right after the records' closing zero, where the chunks begin; the trailer carries it
    // so the reader can go straight there.
    const std::uint32_t dataOffset = std::uint32_t(v3.b.size());
    v3.b.u32(13);
    Bytes c1000;
    // A one-group summary: name, a count of 4, a stored mask with the position bit, and a box from
    // 0 to 1. The checks below find these values although no particle data follows.
    c1000.u32(1).str("g").u32(4).u32(1).u32(0).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1);
    v3.b.u32(1000).u32(std::uint32_t(c1000.size())).raw(c1000.b).u32(100000);
    // The size 8 covers the text's length word and its four characters.
    v3.b.u32(1001).u32(8).str("text");
    // The tail is the offset (4 bytes), the version (4) and the tag (8), so the offset sits 16
    // bytes before the end, which is where the negative one is patched in below.
    v3.b.u32(9999999).i32(std::int32_t(dataOffset)).u32(version).text("ZEFA2TRX");
    const std::string p3 = dir.file("v3.zfc");
    writeFile(p3, v3.b.b);
    TorvinFrameData f3;
    ASSERT_EQ(f3.ImportZfc(p3.c_str(), true, false, true), 0) << version;
    ASSERT_EQ(f3.groups.size(), 1u);
    EXPECT_EQ(f3.groups[0].count, 4);
    EXPECT_EQ(f3.groups[0].storedMask, 1u);
    EXPECT_EQ(f3.particleBox.pmax.z, 1.0f);
    EXPECT_EQ(f3.textRecord, version == 3 ? "text" : "") << version;
    EXPECT_EQ(f3.getChannel(1)[0], 2.0f);
    // An old trailer with a negative offset is no file of ours: 3.
    auto neg = v3.b.b;
    const std::int32_t minus = -5;
    std::memcpy(neg.data() + neg.size() - 16, &minus, 4);
    writeFile(p3, neg);
    // The result is 3, as for a path that is no usable file, and not the 4 given for damaged
    // content.
    EXPECT_EQ(f3.ImportZfc(p3.c_str(), true, false, true), 3);
  }
}

TEST(ZfcFile, AnOlderWritersEmptyGroupReads) {
  // Record 7 (raw) with a group of no particles whose position channel
  // points into the block.
  KaloTest::TempFolder dir("zfc");
  OldFile old;
  old.grid(2, 2, 1, constantBlock(2, 4, 0.75f));
  // The block holds one float, so offset 0 is valid in itself although the group has no particle
  // to read there. The reader must accept the slot and still give no element.
  old.b.u32(7).i32(1).f32(0);
  old.b.i32(1).str("none").i32(0);
  for (int k = 0; k < 32; k++) old.b.i32(k == 0 ? 0 : -1);
  old.b.u32(0).u32(0);
  const std::string path = dir.file("empty.zfc");
  writeFile(path, old.b.b);
  TorvinFrameData f;
  ASSERT_EQ(f.ImportZfc(path.c_str(), true, false, true), 0);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].count, 0);
  float p[3];
  EXPECT_EQ(f.groups[0].getElement(0, kPrtPosition, p), 0);
}

TEST(ZfcFile, HeaderRecordSizes) {
  KaloTest::TempFolder dir("zfc");
  // Sizes above, below, equal to and without the 392 bytes the frame keeps. With 500 the last 108
  // are left over; with 100 the rest of the block has to be zero.
  for (std::uint32_t S : {500u, 100u, 392u, 0u}) {
    OldFile f;
    f.grid(1, 1, 1, constantBlock(1, 1, 1.0f));
    f.b.u32(12).u32(S);
    // The bytes run from 1 to 251 and are never zero, so a byte that was read can't pass for one
    // that was cleared.
    for (std::uint32_t i = 0; i < S; i++) f.b.u8(int(i % 251) + 1);
    // Record 4 comes straight after the header bytes. If the reader left any of them unread, it
    // would take them for a record id and the frame number would not be 77.
    f.b.u32(4).i32(77).u32(0);
    const std::string path = dir.file("s.zfc");
    writeFile(path, f.b.b);
    TorvinFrameData in;
    ASSERT_EQ(in.ImportZfc(path.c_str(), true, false, true), 0) << S;
    EXPECT_EQ(in.frameNumber, 77) << S << ": the bytes past 392 are skipped";
    for (std::uint32_t i = 0; i < 392; i++)
      ASSERT_EQ(in.headerBlock[i], i < S ? std::uint8_t(i % 251 + 1) : 0) << S << " at " << i;
  }
}

TEST(ZfcFile, ShortAndOddFilesAreRefused) {
  KaloTest::TempFolder dir("zfc");
  const std::string seven = dir.file("seven.zfc");
  // Seven bytes are one short of the eight-byte tag, so even the seek to it fails.
  writeFile(seven, {'Z', 'E', 'F', 'A', 1, 0, 0});
  {
    LogCapture log;
    TorvinFrameData f;
    EXPECT_EQ(f.ImportZfc(seven.c_str(), true, false, true), 4);
    const std::string t = log.text();
    // Position 0 is demanded: the specific reason is logged first, and the general line that names
    // the file comes after it.
    EXPECT_EQ(t.find("Failed while seeking to zefa2 magic!\n"), 0u) << t;
    EXPECT_NE(t.find("broken or bad memory allocation. File is: " + seven), std::string::npos);
  }
  const std::string fifo = dir.file("fifo.zfc");
  // Opening a FIFO to read normally waits for a writer, and there is none. The loader has to find
  // out what kind of file it is without waiting, or this test hangs. Reading /dev/zero to its end
  // would never finish either.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each refusal says which file and why, for the render to tell its user.
  const struct {
    const char* what;
    std::string path;
    bool single;
    const char* reason;
  } cases[] = {
      {"no path", "", true, "no cache file name"}, {"a missing file", dir.file("none.zfc"), false, "No such file"},
      {"a FIFO", fifo, false, "a FIFO"},           {"a folder", dir.file(""), true, "a folder"},
      {"a device", "/dev/zero", true, "a device"},
  };
  for (const auto& c : cases) {
    TorvinFrameData f;
    EXPECT_EQ(f.ImportZfc(c.path.c_str(), c.single, false, true), 3) << c.what;
    EXPECT_NE(lastFrameLoadFailure().find(c.path + (c.path.empty() ? "" : ": ")), std::string::npos) << c.what;
    EXPECT_NE(lastFrameLoadFailure().find(c.reason), std::string::npos) << c.what << ": " << lastFrameLoadFailure();
  }
  {
    TorvinFrameData f;
    EXPECT_EQ(f.ImportZfc(seven.c_str(), true, false, true), 4);
    EXPECT_EQ(lastFrameLoadFailure(), seven + ": damaged: Failed while seeking to zefa2 magic!");
    // The pattern's #### stands for the frame number. When no name matches, the failure text gives
    // the frame, as there is no single file to blame.
    EXPECT_EQ(f.loadFrameFile(3, dir.file("none_####.zfc").c_str(), "", true, true, false), 3);
    EXPECT_NE(lastFrameLoadFailure().find("no cache file for frame 3"), std::string::npos) << lastFrameLoadFailure();
  }
  TorvinFrameData f;
  EXPECT_EQ(f.ImportZfc(nullptr, true, false, true), 3);
  EXPECT_EQ(f.loadFile(dir.file("x.txt").c_str(), "", 0, true, false, true), 3);
  // sourcePath names the file a frame was loaded from, so failed loads of a new frame leave it
  // empty.
  EXPECT_TRUE(f.sourcePath.empty());
}

// Every prefix of a good file and sizes set to the extremes: 3 or 4, never
// a crash, and an allocation never larger than the file.
TEST(ZfcFile, DamagedFilesAreRefusedWithoutACrash) {
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  richFrame(out);
  const std::string goodPath = dir.file("good.zfc");
  ASSERT_EQ(out.ExportZfc(goodPath.c_str(), out.channelMask), 0);
  const auto good = readFile(goodPath);
  const std::string path = dir.file("bad.zfc");
  // Steps of three bytes put the cuts at all four positions within a word (0, 3, 6, 9 and so on),
  // so fields are cut in the middle as well as between. The first cut leaves an empty file.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) {
    writeFile(path, std::vector<std::uint8_t>(good.begin(), good.begin() + long(cut)));
    TorvinFrameData f;
    const int r = f.ImportZfc(path.c_str(), true, false, true);
    // Without its trailer a file is a plain record stream, whole once the
    // records' end is in.
    EXPECT_TRUE(r == 4 || r == 0) << cut;
  }
  // Every 32-bit word of the file set to huge and negative sizes.
  for (std::size_t at = 0; at + 4 <= good.size(); at += 4)
    for (std::uint32_t v : {0x7fffffffu, 0xffffffffu, 0x80000000u}) {
      // Starts from the good bytes each time, so only one word is wrong and no earlier damage
      // hides a later field from the reader.
      auto bad = good;
      std::memcpy(bad.data() + at, &v, 4);
      writeFile(path, bad);
      TorvinFrameData f;
      const int r = f.ImportZfc(path.c_str(), true, false, true);
      // 0 is allowed because many words are plain values or compressed data, not sizes. 3 comes
      // from a trailer that no longer makes sense.
      EXPECT_TRUE(r == 0 || r == 3 || r == 4) << at;
      // Grid blocks are decoded only on request, so damage inside them is first met here. The
      // results don't matter, only that the calls return.
      for (int c = 0; c < kChannelCount; c++) f.getChannel(c);
    }
}

TEST(ZfcFile, AParticleChannelGivenTwiceInAGroupIsRefused) {
  // One group of three particles with only ids (written as one zlib
  // record), then the same record written twice with the group's channel
  // count and the chunk's size raised to match.
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  out.groups.resize(1);
  PGroup& g = out.groups[0];
  g.owner = &out;
  g.name = "g";
  g.count = 3;
  setIds(g, {30, 10, 20});
  const std::string path = dir.file("twice.zfc");
  ASSERT_EQ(out.ExportZfc(path.c_str(), 0), 0);
  const auto good = readFile(path);
  {
    TorvinFrameData in;
    ASSERT_EQ(in.ImportZfc(path.c_str(), true, false, true), 0);
    ASSERT_EQ(in.groups.size(), 1u);
    // The unchanged file has to load first; otherwise the refusal at the end would prove nothing
    // about the channel given twice.
    EXPECT_EQ(in.groups[0].findById(10), 1);
  }
  // The channel count (1), the id channel's index and zlib's method.
  const std::uint32_t pattern[3] = {1, std::uint32_t(kPrtId), 1};
  std::size_t at = 0;
  while (at + 12 <= good.size() && std::memcmp(&good[at], pattern, 12) != 0) at++;
  ASSERT_LT(at + 16, good.size());
  // The group's record before the count: G, the name, type, count, value.
  const std::size_t content = at - (4 + 4 + 1 + 4 + 4 + 8), header = content - 12;
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  std::memcpy(&id, &good[header], 4);
  std::memcpy(&size, &good[header + 4], 8);
  // Confirms that the bytes found do belong to the group chunk and weren't a chance match
  // elsewhere in the file.
  ASSERT_EQ(id, 1002u);
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, &good[at + 12], 4);
  // A channel's record is its index, method and byte size, 12 bytes, followed by the data.
  const std::size_t record = 12 + bytes;
  ASSERT_LE(at + 4 + record, good.size());
  std::vector<std::uint8_t> twice(good.begin(), good.begin() + long(at));
  const std::uint32_t two = 2;
  twice.insert(twice.end(), reinterpret_cast<const std::uint8_t*>(&two),
               reinterpret_cast<const std::uint8_t*>(&two) + 4);
  for (int k = 0; k < 2; k++)
    twice.insert(twice.end(), good.begin() + long(at + 4), good.begin() + long(at + 4 + record));
  twice.insert(twice.end(), good.begin() + long(at + 4 + record), good.end());
  // Just one record was added and the channel count kept its width, so the chunk grows by that
  // record alone. With the old size the file could be refused for its length and never reach the
  // repeated channel.
  size += record;
  std::memcpy(&twice[header + 4], &size, 8);
  writeFile(path, twice);
  TorvinFrameData in;
  EXPECT_NE(in.ImportZfc(path.c_str(), true, false, true), 0);
}

// Particle counts a file cannot carry: the frame is refused, naming the
// file, before the channel is allocated or the ids sorted (a 1 KB frame
// once took gigabytes and seconds and loaded). A count the bytes can carry
// still loads, however well it compresses.
TEST(ZfcFile, ParticleCountsBeyondTheFileAreRefusedBeforeAnyAllocation) {
  KaloTest::TempFolder dir("zfc");
  // 134,217,727 particles. Ids at eight bytes each would take about 1 GiB, while three times the
  // count, as constantPositions computes it, still fits an int.
  constexpr std::int32_t kHuge = 0x07ffffff;
  // Chunk 1002 as the writer makes it (three ids, zlib), its count raised.
  TorvinFrameData out;
  out.groups.resize(1);
  out.groups[0].owner = &out;
  out.groups[0].name = "g";
  out.groups[0].count = 3;
  setIds(out.groups[0], {30, 10, 20});
  const std::string written = dir.file("written.zfc");
  ASSERT_EQ(out.ExportZfc(written.c_str(), 0), 0);
  auto chunk = readFile(written);
  {
    // The 1002 group's count follows its name "g" and type 0.
    const std::uint8_t record[] = {1, 0, 0, 0, 'g', 0, 0, 0, 0, 3, 0, 0, 0};
    std::size_t last = 0;
    for (std::size_t at = 0; at + sizeof record <= chunk.size(); at++)
      if (std::memcmp(&chunk[at], record, sizeof record) == 0) last = at;
    // 0 stands for "not found", as the file doesn't begin with a group.
    ASSERT_GT(last, 0u);
    // The count lies 9 bytes into the pattern, after the name's length (4), the name (1) and the
    // type (4).
    std::memcpy(&chunk[last + 9], &kHuge, 4);
  }
  // Record 13 with one constant block of the positions: 15 bytes that
  // would decode to any count.
  auto constantPositions = [](std::int32_t count) {
    OldFile f;
    Bytes blk;
    // Three floats for each particle, all 0.5, still in a 12-byte block whatever the count. The
    // block and the group agree with each other, so only the file's size can give the count away.
    blk.u16(0xFC01).u8(1).i32(3 * count).f32(0.5f).zeros(1);
    f.b.u32(13).i32(3).raw(blk.b);
    f.b.i32(1).str("c").i32(count);
    for (int k = 0; k < 32; k++) f.b.i32(k == kPrtPosition ? 0 : -1);
    f.b.u32(0).u32(0);
    return f.b.b;
  };
  // Record 7 without channels and an id stream of a few bytes.
  auto idStream = [](std::int32_t count) {
    OldFile f;
    f.b.u32(7).i32(0).i32(1).str("i").i32(count);
    for (int k = 0; k < 32; k++) f.b.i32(-1);
    GridCacheTest::Bits ids;
    // Carries a single delta of 1, far too few bits for the count the group claims.
    ids.put(32, 8).put(0, 32).put(1, 32).put(0, 32);
    const auto bytes = ids.done();
    f.b.u32(2).u32(std::uint32_t(bytes.size())).raw(bytes).u32(0).u32(0);
    return f.b.b;
  };
  // The last case keeps the limit from being too strict: 40000 particles decode to 480,000 bytes
  // of positions from a file of under 200 bytes, and that has to load.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"a compressed channel's count", chunk, false},
      {"a constant block's count", constantPositions(kHuge), false},
      {"an id stream's count", idStream(kHuge), false},
      {"a constant block the floor carries", constantPositions(40000), true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("counts.zfc");
    writeFile(path, c.bytes);
    LogCapture log;
    TorvinFrameData f;
    // steady_clock isn't moved by changes to the system time, so the difference is real elapsed
    // time.
    const auto start = std::chrono::steady_clock::now();
    const int r = f.ImportZfc(path.c_str(), true, false, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.loads) {
      EXPECT_EQ(r, 0) << c.what << "\n" << log.text();
      ASSERT_EQ(f.groups.size(), 1u) << c.what;
      float p[3] = {};
      // Reads the last particle, to show that the whole channel was decoded and not only its
      // start.
      EXPECT_EQ(f.groups[0].getElement(39999, kPrtPosition, p), 1) << c.what;
      EXPECT_EQ(p[2], 0.5f) << c.what;
      continue;
    }
    EXPECT_EQ(r, 4) << c.what;
    EXPECT_TRUE(log.has("more than a file of " + std::to_string(c.bytes.size()) + " bytes holds")) << c.what << "\n"
                                                                                                   << log.text();
    EXPECT_TRUE(log.has("File is: " + path)) << c.what;
    EXPECT_NE(lastFrameLoadFailure().find(path + ": damaged: "), std::string::npos) << lastFrameLoadFailure();
    EXPECT_NE(lastFrameLoadFailure().find("bytes holds"), std::string::npos) << lastFrameLoadFailure();
    // A refused frame may still list groups that were read before the error; what matters is that
    // none of them holds decoded data or an order index.
    for (const PGroup& g : f.groups) {
      for (const PGroup::Channel& ch : g.channels) EXPECT_TRUE(ch.decoded.empty()) << c.what;
      EXPECT_TRUE(g.order.empty()) << c.what;
    }
    // Refused from the sizes alone: far below what allocating and sorting
    // 134 M ids takes.
    EXPECT_LT(seconds, 0.5) << c.what;
  }
}

TEST(ZfcFile, RecordSizeErrorsNameTheirRecord) {
  KaloTest::TempFolder dir("zfc");
  // Each body is sound up to the one bad field, so the logged text shows which check stopped it.
  // The grid of 0x40000000 words would be 4 GiB, which as a 32-bit byte count wraps to 0; the
  // check must not be made on such a number.
  const struct {
    const char* what;
    Bytes body;
    const char* logged;
  } cases[] = {
      {"no header word", Bytes().text("ZEFB").u32(0), "no hdr\n"},
      {"a negative grid size", Bytes().text("ZEFA").u32(3).i32(1).i32(1).i32(1).i32(-2), "bad comprDataSzInts!"},
      {"a grid larger than the file", Bytes().text("ZEFA").u32(3).i32(1).i32(1).i32(1).i32(0x40000000), "x41\n"},
      {"a group count larger than the file", Bytes().text("ZEFA").u32(13).i32(0).i32(0x10000000), "11\n"},
      {"a name longer than the file", Bytes().text("ZEFA").u32(7).i32(0).i32(1).i32(0x7ffffff0).zeros(140), "12\n"},
      {"an unknown sub-record",
       [] {
         Bytes b;
         b.text("ZEFA").u32(7).i32(0).i32(1).str("g").i32(0);
         for (int k = 0; k < 32; k++) b.i32(-1);
         return b.u32(5).u32(0);
       }(),
       "19\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const std::string path = dir.file("r.zfc");
    writeFile(path, c.body.b);
    TorvinFrameData f;
    EXPECT_EQ(f.ImportZfc(path.c_str(), true, false, true), 4) << c.what;
    EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.text();
    // No grid words may remain in the frame after a refusal.
    EXPECT_EQ(f.compressedCount(), 0) << c.what;
  }
}

TEST(FrameChannels, DerivedAndPackedChannels) {
  TorvinFrameData f;
  f.res[0] = 3;
  f.res[1] = 2;
  f.res[2] = 1;
  const int n = 6;
  // Velocity 4, 5, 6 as constants 3, 4, 0 (speed 5); packed colour with
  // bytes (b, g, r) = (0, 51, 255).
  for (auto [c, v] : {std::pair{4, 3.0f}, {5, 4.0f}, {6, 0.0f}}) {
    // Blocks are simply laid end to end, each with its own head. The speed of (3, 4, 0) is the
    // root of 9 + 16 + 0, so 5.
    auto w = constantBlock(c, n, v);
    f.compressedData.insert(f.compressedData.end(), w.begin(), w.end());
  }
  std::vector<std::uint8_t> packed;
  for (int i = 0; i < n; i++) packed.insert(packed.end(), {0, 51, 255, 0});
  iArray<char, int, 0> z(0, 4);
  ASSERT_TRUE(compressToArray(packed.data(), int(packed.size()), z));
  Bytes blk;
  // A packed colour block starts with the length of the zlib data in bytes, as eight bytes. The
  // block's own length counts whole words and can't tell data from the padding added below.
  blk.u64(std::uint64_t(z.count));
  for (int i = 0; i < z.count; i++) blk.u8(std::uint8_t(z.data[i]));
  while (blk.size() % 4) blk.u8(0);
  f.compressedData.push_back(18);
  f.compressedData.push_back(std::int32_t(blk.size() / 4));
  const std::size_t at = f.compressedData.size();
  f.compressedData.resize(at + blk.size() / 4);
  std::memcpy(f.compressedData.data() + at, blk.b.data(), blk.size());
  f.channelMask = (0x7u << 4) | (1u << 18);

  EXPECT_TRUE(f.hasChannel(3));
  EXPECT_TRUE(f.hasChannel(8));
  // Channel 18 is only a source for 7, 8 and 9: it isn't offered as a channel itself, though its
  // bit is in the mask.
  EXPECT_FALSE(f.hasChannel(18));
  EXPECT_FALSE(f.hasChannel(1));
  const float* speed = f.getChannel(3);
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed[5], 5.0f);
  const float* green = f.getChannel(8);
  ASSERT_NE(green, nullptr);
  EXPECT_EQ(green[0], 51.0f / 255.0f);
  // Asking for green alone unpacked the colour once and stored all three parts. 51 / 255 gives 0.2
  // for green.
  ASSERT_TRUE(f.isDecoded(7) && f.isDecoded(9));
  EXPECT_EQ(f.getChannel(7)[2], 1.0f) << "red is byte 2";
  EXPECT_EQ(f.getChannel(9)[2], 0.0f) << "blue is byte 0";
  EXPECT_EQ(f.getChannel(18), nullptr);
  EXPECT_EQ(f.getChannel(8), green) << "split once";
}

TEST(FrameChannels, TheBlockWalkStopsAtABadLength) {
  const struct {
    const char* what;
    std::vector<std::int32_t> words;
    bool found;
  } cases[] = {
      {"a block after a zero length",
       [] {
         std::vector<std::int32_t> w = {1, 0};
         auto b = constantBlock(2, 1, 1.0f);
         w.insert(w.end(), b.begin(), b.end());
         return w;
       }(),
       false},
      {"a block after a negative length",
       [] {
         std::vector<std::int32_t> w = {1, -3, 0, 0, 0};
         auto b = constantBlock(2, 1, 1.0f);
         w.insert(w.end(), b.begin(), b.end());
         return w;
       }(),
       false},
      {"a length past the data", {2, 50, 0, 0}, false},
      {"a block whose count is not the grid's", constantBlock(2, 2, 1.0f), false},
      {"a good block", constantBlock(2, 1, 1.0f), true},
  };
  // The grid is a single cell and the mask claims channel 2 in each case, so only the walk over
  // the blocks decides. The lengths 0 and -3 must end it, though a good block follows: stepping by
  // 2 - 3 would go backwards. A length of 50 with two words left must not be followed either.
  for (const auto& c : cases) {
    LogCapture log;
    TorvinFrameData f;
    f.res[0] = f.res[1] = f.res[2] = 1;
    f.compressedData = c.words;
    f.channelMask = 4;
    EXPECT_EQ(f.getChannel(2) != nullptr, c.found) << c.what;
  }
}

TEST(FrameChannels, ParticleGroupChannelMethods) {
  const float values[6] = {1, 2, 3, 4, 5, 6};
  // The same three pairs (1, 2), (3, 4), (5, 6) stored by component: all the first parts, then all
  // the second.
  const float planar[6] = {1, 3, 5, 2, 4, 6};  // channel 10: 2 components, 3 particles
  iArray<char, int, 0> z(0, 4);
  compressToArray(values, 24, z);
  const auto planes = GridCodec::transposeBitPlanes(reinterpret_cast<const std::uint32_t*>(values), 3, 2);
  iArray<char, int, 0> zp(0, 4);
  compressToArray(planes.data(), int(planes.size() * 4), zp);
  // Two codecs, because each keeps its result in its own output and both results are needed in the
  // table below.
  GridCodec::SGCompressor<1> inter, plan;
  const int six = 6;
  inter.compress(values, &six, 20, 0, 0);
  plan.compress(planar, &six, 20, 0, 0);
  auto bytes = [](const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    return std::vector<char>(c, c + n);
  };
  // The stored form by method number: 0 raw, 1 zlib, 2 codec interleaved, 3 codec planar, 4 bit
  // planes under zlib. Whichever is used, the decoded bytes must come out interleaved.
  const struct {
    const char* what;
    std::uint32_t method;
    std::vector<char> data;
    int ok;
  } cases[] = {
      {"raw", 0, bytes(values, 24), 1},
      {"raw of the wrong size", 0, bytes(values, 20), 0},
      {"zlib", 1, bytes(z.data, std::size_t(z.count)), 1},
      {"codec interleaved", 2, bytes(inter.output.data(), inter.output.size()), 1},
      {"codec planar", 3, bytes(plan.output.data(), plan.output.size()), 1},
      {"bit planes", 4, bytes(zp.data, std::size_t(zp.count)), 1},
      {"a cut zlib stream", 1, bytes(z.data, std::size_t(z.count) - 3), 0},
      {"another method", 5, bytes(values, 24), 0},
  };
  for (const auto& c : cases) {
    PGroup g;
    // The expected size comes from the count: three particles of eight bytes make 24, so 20 raw
    // bytes are refused.
    g.count = 3;
    g.channels[kPrtId].method = c.method;
    g.channels[kPrtId].compressed = c.data;
    EXPECT_EQ(g.DecompressChannel(kPrtId, true), c.ok) << c.what;
    // Either way the compressed bytes are dropped. After a failure the decoded side is empty as
    // well, so the channel can't be tried again and no half-decoded data is left for a reader to
    // use.
    if (c.ok) {
      ASSERT_EQ(g.channels[kPrtId].decoded.size(), 24u) << c.what;
      EXPECT_EQ(std::memcmp(g.channels[kPrtId].decoded.data(), values, 24), 0) << c.what;
      EXPECT_TRUE(g.channels[kPrtId].compressed.empty()) << c.what;
    } else {
      EXPECT_TRUE(g.channels[kPrtId].decoded.empty() && g.channels[kPrtId].compressed.empty()) << c.what;
    }
  }
  LogCapture log;
  PGroup empty;
  empty.count = 2;
  EXPECT_EQ(empty.DecompressChannel(1, true), 0);
  EXPECT_TRUE(log.has("PGroup::DecompressChannel failed: no compression data!"));
  // A channel without components has no bit planes.
  PGroup none;
  none.count = 2;
  none.channels[7].method = 4;
  none.channels[7].compressed = bytes(z.data, std::size_t(z.count));
  EXPECT_EQ(none.DecompressChannel(7, true), 0);
}

TEST(FrameChannels, GroupQueries) {
  TorvinFrameData f;
  f.res[0] = f.res[1] = f.res[2] = 2;
  for (int c : {4, 5, 6}) {
    std::vector<float> v(8);
    // i & 1 is the x index in a grid two cells wide, so each component rises by 1 from x = 0 to x
    // = 1 and is constant along y and z.
    for (int i = 0; i < 8; i++) v[std::size_t(i)] = float(c) + float(i & 1);  // grows along x
    ASSERT_TRUE(f.storeChannel(c, v));
  }
  f.groups.resize(1);
  PGroup& g = f.groups[0];
  g.owner = &f;
  g.count = 2;
  g.name = "water";
  // count says 2, but particles without positions aren't counted as usable.
  EXPECT_EQ(g.getCount(), 0) << "no positions";
  const float pos[6] = {0.25f, 0, 0, 5, 5, 5};
  std::memcpy(g.allocChannel(kPrtPosition), pos, 24);
  EXPECT_EQ(g.getCount(), 2);
  EXPECT_FALSE(g.hasChannel(kPrtVelocity));
  float v[3];
  EXPECT_EQ(g.getElement(0, kPrtVelocity, v), 0);
  // The type alone makes velocity available; nothing is stored in the group, and the values come
  // from the owner's channels 4 to 6.
  g.type = kGridVelocityGroup;
  ASSERT_TRUE(g.hasChannel(kPrtVelocity));
  ASSERT_EQ(g.getElement(0, kPrtVelocity, v), 1);
  // At x = 0.25 the value lies a quarter of the way between the cells: 4 + 0.25 = 4.25, and 6.25
  // for the third component. The second particle, at 5, is outside the grid and takes the cell at
  // x = 1, so 5 + 1 = 6.
  EXPECT_FLOAT_EQ(v[0], 4.25f);
  EXPECT_FLOAT_EQ(v[2], 6.25f);
  ASSERT_EQ(g.getElement(1, kPrtVelocity, v), 1);
  EXPECT_FLOAT_EQ(v[1], 6.0f) << "clamped to the last cell";
  EXPECT_EQ(g.getElement(2, kPrtPosition, v), 0) << "past the count";
  EXPECT_EQ(g.getElementSize(kPrtId), 8);
  EXPECT_EQ(g.getElementSize(6), 0);
  EXPECT_EQ(g.getElementSize(40), 4);
  EXPECT_EQ(f.findGroup("water"), &g);
  EXPECT_EQ(f.findGroup("Water"), nullptr);
  EXPECT_EQ(f.getGroup(1), nullptr);
  // IDs ascending: no order index, the search runs in storage order.
  setIds(g, {3, 9});
  // Success with an empty index means that storage order is already id order. Callers must not
  // take an empty index for a failure.
  ASSERT_TRUE(g.buildIdOrder());
  EXPECT_TRUE(g.order.empty());
  EXPECT_EQ(g.findById(9), 1);
  EXPECT_EQ(g.findById(3), 0);
  EXPECT_EQ(g.findById(4), -1);
}

TEST(ZfcFileThreads, ManyThreadsAskForChannelsOfOneLoadedFrame) {
  KaloTest::TempFolder dir("zfc");
  TorvinFrameData out;
  out.res[0] = 40;
  out.res[1] = 30;
  out.res[2] = 20;
  for (int c : {1, 2, 4, 5, 6}) appendBlock(out.compressedData, c, out.res, 12);
  out.channelMask = 0x76;
  const std::string path = dir.file("t.zfc");
  ASSERT_EQ(out.ExportZfc(path.c_str(), out.channelMask), 0);
  // A channel is decoded once in a frame's life, so each round loads a new frame to let the
  // threads race again.
  for (int round = 0; round < 5; round++) {
    TorvinFrameData f;
    ASSERT_EQ(f.ImportZfc(path.c_str(), true, false, true), 0);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread writes its own six slots, so
    // the vector needs no lock.
    std::vector<const float*> seen(32 * 6, nullptr);
    for (int t = 0; t < 32; t++)
      threads.emplace_back([&, t] {
        for (int k = 0; k < 6; k++) {
          // Thread t starts at channel t % 6 + 1, so all six are asked for at about the same time.
          // Channel 3 is derived from 4, 5 and 6, and its request can overlap the decoding of
          // those three.
          const int c = (k + t) % 6 + 1;
          seen[std::size_t(t * 6 + c - 1)] = f.getChannel(c);
        }
      });
    // The slots may be read only after every thread has been joined.
    for (auto& th : threads) th.join();
    for (int c = 1; c <= 6; c++) {
      const float* p = f.getChannel(c);
      ASSERT_NE(p, nullptr) << c;
      // The same pointer in all threads shows that no one decoded a second copy and that a buffer,
      // once handed out, isn't replaced.
      for (int t = 0; t < 32; t++) EXPECT_EQ(seen[std::size_t(t * 6 + c - 1)], p) << "decoded once: " << c;
    }
    // The codec rounds, so the value is compared within 0.01 of cellValue(2, 123) = 22, not
    // exactly.
    EXPECT_NEAR(f.getChannel(2)[123], cellValue(2, 123), 0.01f);
  }
}

}  // namespace
}  // namespace TorvinFrame

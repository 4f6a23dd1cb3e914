/*
 * Writes image files into temporary paths through RIFile and checks them from two sides: parse()
 * takes the raw bytes apart without the reader, and a Recorder logs what RIFile::Read hands to a
 * receiver. The writing order is Create, WriteHeader, the tag writers, then Close, which puts the
 * index at the end. Many reader tests start from a FullFile, patch its bytes by hand where they
 * need an odd file, and open it again. The offsets used throughout follow one layout: a 32-byte
 * file header, tags with a 40-byte header of type, size and eight 32-bit values, and 48-byte index
 * records.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <set>

#include "kimage/rawimagefiles.h"
#include "kimage/rifile.h"
#include "kimage/rifilemt.h"
#include "rawimage_support.h"

using namespace rawtest;

namespace {

// The region spans x 16 to 79 and y 8 to 71, so it lies inside the 96 by 80 image and touches no
// edge. Its offsets differ from each other and from zero, so swapped or dropped coordinates show
// up.
constexpr int kImageW = 96, kImageH = 80;
constexpr int kRegionX = 16, kRegionY = 8, kRegionW = 64, kRegionH = 64;
constexpr int kPreviewW = 8, kPreviewH = 5;

// Tests compare this struct as 104 raw bytes, so it starts from c{} and members not assigned below
// are zero instead of indeterminate. The matrix runs from -3.0 to 4.5 in steps of 0.5, values a
// float holds exactly.
RawCameraInfo testCamera() {
  RawCameraInfo c{};
  for (int i = 0; i < 16; i++) c.matrix[i] = 0.5f * i - 3.0f;
  c.projection = 2;
  c.aperture = 36.0f;
  c.fieldOfView = 0.75f;
  c.targetDistance = 120.5f;
  c.nearRange = 1.0f;
  c.farRange = 1000.0f;
  c.nearClip = 0.1f;
  c.farClip = 1e6f;
  c.focalLength = 50.0f;
  c.fNumber = 8.0f;
  return c;
}

Bytes previewPixels() {
  Bytes p(kPreviewW * kPreviewH * 3);
  // The cast wraps modulo 256: byte 36 is 255 and byte 37 is 6. Since 7 is odd, no value repeats
  // within the 120 bytes, so a shifted or reordered preview cannot compare equal.
  for (std::size_t i = 0; i < p.size(); i++) p[i] = static_cast<unsigned char>(i * 7 + 3);
  return p;
}

// Zero bytes inside the stamp, settings and corrections make sure these blocks travel by their
// length. A writer or reader that treated them as C strings would stop at the fourth byte of the
// stamp.
const Bytes kStamp = {1, 2, 3, 0, 5};
const Bytes kOverlay = {9, 8, 7};
const Bytes kSettings = {'s', 'e', 't', 0, 't', 'i', 'n', 'g', 's'};
const Bytes kCorrections = {0xCC, 0, 0xCC, 1};

// The whole test image: every kind of tag the writers produce, in the order
// the frame-buffer save uses, plus the information map.
struct FullFile {
  std::string path;
  // Kept after the file is written, because tests compare the decoded pixels with this source
  // region.
  RegionPtr region;
  InfoMap info;

  // Uses EXPECT and not ASSERT, since a fatal gtest assertion returns from the function and does
  // not compile in a constructor. A failed write is therefore reported but does not stop
  // construction. Passing withNote as false yields the same file without tag 269.
  explicit FullFile(const std::string& name, bool withNote = true) : path(tempPath(name)) {
    region = makeRegion(standardChannels(), kRegionX, kRegionY, kRegionW, kRegionH, 0);
    info.insert("renderTime", "12.5 s");
    info.insert("scene", "C:\\scenes\\test.max");
    // An empty value is stored as a lone zero byte, the case where a reader could lose its place
    // between names and values.
    info.insert("empty", "");
    RIFile f;
    EXPECT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    EXPECT_FALSE(f.WriteHeader(32).getHead());
    // 1.25 is exact in binary, so the tests can compare the aspect with plain equality.
    EXPECT_FALSE(f.WriteResolution(kImageW, kImageH, 1.25f).getHead());
    TagString scene(3, "scene text");
    EXPECT_FALSE(f.WTSceneInfo(&scene).getHead());
    const RawCameraInfo cam = testCamera();
    EXPECT_FALSE(f.WTCameraInfo(&cam).getHead());
    EXPECT_FALSE(f.WTRenderRegion(1, 2, 3, 40, 50).getHead());
    EXPECT_FALSE(f.WriteBucketInfo(64, 64, 0).getHead());
    EXPECT_FALSE(f.WTChannelInfo(region.get()).getHead());
    // The 7 is an arbitrary marker: it must come back as value[5] in the raw tag and as v6 in the
    // recorded region.
    EXPECT_FALSE(f.WTRegion(region.get(), 0, 7, 0).getHead());
    const Bytes preview = previewPixels();
    EXPECT_FALSE(f.WTPreview(preview.data(), kPreviewW, kPreviewH).getHead());
    if (withNote) {
      EXPECT_FALSE(f.WTNote("first note").getHead());
    }
    EXPECT_FALSE(f.WTStamp(kStamp.data(), static_cast<int>(kStamp.size())).getHead());
    EXPECT_FALSE(f.WTStampText("stamp text").getHead());
    EXPECT_FALSE(f.WTOverlayTexts(kOverlay.data(), static_cast<int>(kOverlay.size())).getHead());
    EXPECT_FALSE(f.WTKaloSettings(kSettings.data(), static_cast<int>(kSettings.size())).getHead());
    EXPECT_FALSE(f.WTColorCorrections(kCorrections.data(), static_cast<int>(kCorrections.size())).getHead());
    EXPECT_FALSE(f.WTKaloInfo(&info).getHead());
    // Close writes the index and puts the file under its final name, so it must succeed before a
    // test reads the path.
    EXPECT_FALSE(f.Close().getHead());
  }
  // Runs even when an ASSERT leaves the test early, so the file does not stay behind.
  ~FullFile() { unlink(path.c_str()); }
};

// Reads up to the first zero byte and takes no account of the payload's length, so use it only
// where a terminator follows the starting offset.
std::string payloadText(const ParsedTag& t, std::size_t from = 0) {
  return std::string(reinterpret_cast<const char*>(t.payload.data() + from));
}

}  // namespace

TEST(RawImageWriter, EmptyFileIsTheHeaderAndAnEmptyIndex) {
  const std::string path = tempPath("empty.klimg");
  RIFile f;
  ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
  ASSERT_FALSE(f.WriteHeader(16).getHead());
  ASSERT_FALSE(f.Close().getHead());
  // 72 bytes are the 32-byte header plus a 40-byte index tag without records. The rest stays zero,
  // so the 16 given to WriteHeader must leave no trace in the file.
  Bytes expected(72, 0);
  std::memcpy(expected.data(), "PMKL", 4);
  expected[4] = 1;
  expected[8] = 3;
  expected[12] = 32;    // the index right after the header
  expected[20] = 1;     // channel data compressed
  // Numbers are little-endian: 263 is 0x0107, stored as 07 01.
  expected[32] = 0x07;  // tag 263
  expected[33] = 0x01;
  expected[36] = 40;  // no records
  EXPECT_EQ(readFile(path), expected);
  // The second close has nothing left to close.
  char message[256];
  f.Close().getErrorString(message, sizeof(message));
  EXPECT_STREQ(message, "[RIFile::Close] No file stream.\n");
  unlink(path.c_str());
}

TEST(RawImageWriter, EveryTagParsedBackByTheFormatAlone) {
  FullFile file("full.klimg");
  const Bytes bytes = readFile(file.path);
  const ParsedFile p = parse(bytes);
  ASSERT_EQ(p.magic, "PMKL");
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.version2, 3u);
  EXPECT_EQ(p.flags, 1u);
  EXPECT_TRUE(p.complete);
  ASSERT_FALSE(p.tags.empty());
  // The index is the last tag and the header points at it.
  const ParsedTag& index = p.tags.back();
  EXPECT_EQ(index.type, 263u);
  EXPECT_EQ(index.offset, p.indexOffset);

  std::vector<std::uint32_t> types;
  std::set<int> channelsSeen;
  for (const ParsedTag& t : p.tags) {
    types.push_back(t.type);
    switch (t.type) {
      case 256: {
        EXPECT_EQ(t.value[0], static_cast<std::uint32_t>(kImageW));
        EXPECT_EQ(t.value[1], static_cast<std::uint32_t>(kImageH));
        // The tag values are kept as unsigned integers, so the float's bits are copied out;
        // converting the integer would give a different number.
        float a;
        std::memcpy(&a, &t.value[2], 4);
        EXPECT_EQ(a, 1.25f);
        EXPECT_TRUE(t.payload.empty());
        break;
      }
      case 257:
        EXPECT_EQ(t.value[0], 64u);
        EXPECT_EQ(t.value[1], 64u);
        break;
      case 258:
      case 259:
      case 260:
      case 261:
      case 270: {
        // value[7] names the channel. It selects the source buffer, and the set of indices seen
        // proves after the loop that no channel was left out.
        const int c = static_cast<int>(t.value[7]);
        channelsSeen.insert(c);
        const KUtils::KLRegionChannel* ch = file.region->getChannel(c);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(t.value[0], static_cast<std::uint32_t>(ch->type));
        EXPECT_EQ(t.value[1], static_cast<std::uint32_t>(kRegionX));
        EXPECT_EQ(t.value[2], static_cast<std::uint32_t>(kRegionY));
        EXPECT_EQ(t.value[3], static_cast<std::uint32_t>(kRegionW));
        EXPECT_EQ(t.value[4], static_cast<std::uint32_t>(kRegionH));
        EXPECT_EQ(t.value[5], 7u);
        EXPECT_EQ(t.value[6], 0u);
        // The inflated size follows from the tag type: 64 * 64 elements times the element size,
        // for example 16384 bytes for a 4-byte element.
        const std::size_t expected = static_cast<std::size_t>(kRegionW) * kRegionH * elementSizeOfTag(t.type);
        EXPECT_EQ(inflateAll(t.payload, expected), channelBytes(*file.region, c)) << "channel " << c;
        break;
      }
      case 262: {
        ASSERT_EQ(t.value[0], 4u);
        ASSERT_EQ(t.value[1], 80u);
        ASSERT_EQ(t.payload.size(), 4u * 80u);
        const auto specs = standardChannels();
        // Channel records are 80 bytes: index at 0, pixel type at 4, alias at 8 and the name from
        // 16 on. Byte 79 must be zero, which leaves room for at most 63 name characters.
        for (int i = 0; i < 4; i++) {
          EXPECT_EQ(le32(t.payload, i * 80), static_cast<std::uint32_t>(i));
          EXPECT_EQ(le32(t.payload, i * 80 + 4), static_cast<std::uint32_t>(specs[i].type));
          EXPECT_EQ(le32(t.payload, i * 80 + 8), static_cast<std::uint32_t>(specs[i].alias));
          EXPECT_EQ(payloadText(t, i * 80 + 16), specs[i].name);
          EXPECT_EQ(t.payload[i * 80 + 79], 0);
        }
        break;
      }
      case 263: {
        // One record per listed tag: its header and offset, as written.
        ASSERT_EQ(t.payload.size(), t.value[0] * 48u);
        for (std::uint32_t r = 0; r < t.value[0]; r++) {
          // An index record is a copy of the tag's 40-byte header followed by its 64-bit file
          // offset. The offset must hit the start of a parsed tag, and the copy must equal the
          // bytes found there.
          const std::uint64_t off = le64(t.payload, r * 48 + 40);
          const auto it =
              std::find_if(p.tags.begin(), p.tags.end(), [&](const ParsedTag& x) { return x.offset == off; });
          ASSERT_NE(it, p.tags.end());
          EXPECT_TRUE(std::equal(t.payload.begin() + r * 48, t.payload.begin() + r * 48 + 40, bytes.begin() + off));
          // These four types are present in the file but have no index record, so a lookup that
          // relies on the index does not find them.
          EXPECT_TRUE(it->type != 264 && it->type != 265 && it->type != 267 && it->type != 275) << it->type;
        }
        break;
      }
      case 264: {
        ASSERT_EQ(t.payload.size(), 104u);
        const RawCameraInfo c = testCamera();
        EXPECT_EQ(std::memcmp(t.payload.data(), &c, 104), 0);
        break;
      }
      case 265:
        ASSERT_EQ(t.payload.size(), 20u);
        EXPECT_EQ(le32(t.payload, 0), 1u);
        // The fifth of five 32-bit numbers; checking the first and the last pins down both ends of
        // the block.
        EXPECT_EQ(le32(t.payload, 16), 50u);
        break;
      case 266:
        EXPECT_EQ(t.value[0], static_cast<std::uint32_t>(kPreviewW));
        EXPECT_EQ(t.value[1], static_cast<std::uint32_t>(kPreviewH));
        EXPECT_EQ(t.payload, previewPixels());
        break;
      case 267:
        EXPECT_EQ(le32(t.payload, 0), 3u);
        EXPECT_EQ(payloadText(t, 4), "scene text");
        // 40 header bytes, 4 for the kind, 10 characters and the terminator make 55.
        EXPECT_EQ(t.size, 40u + 4u + 10u + 1u);
        break;
      case 268:
        EXPECT_EQ(t.payload, kStamp);
        EXPECT_EQ(t.value[0], kStamp.size());
        break;
      case 269:
        ASSERT_EQ(t.payload.size(), 1024u);
        EXPECT_EQ(payloadText(t), "first note");
        // The note is 10 characters long, and the remaining 1014 bytes must be zero. The fixed
        // 1024-byte payload is what lets a note be replaced in place later.
        EXPECT_TRUE(std::all_of(t.payload.begin() + 10, t.payload.end(), [](unsigned char c) { return c == 0; }));
        break;
      case 271:
        EXPECT_EQ(payloadText(t), "stamp text");
        EXPECT_EQ(t.payload.size(), 11u);
        break;
      case 272: EXPECT_EQ(t.payload, kOverlay); break;
      case 273: EXPECT_EQ(t.payload, kSettings); break;
      case 274: EXPECT_EQ(t.payload, kCorrections); break;
      case 275: {
        std::map<std::string, std::string> pairs;
        std::size_t i = 0;
        // Walks name, zero, value, zero. The empty value advances the position by one byte only,
        // and the walk must end exactly at the payload's end.
        while (i < t.payload.size()) {
          const std::string name = payloadText(t, i);
          i += name.size() + 1;
          const std::string value = payloadText(t, i);
          i += value.size() + 1;
          pairs[name] = value;
        }
        EXPECT_EQ(i, t.payload.size());
        EXPECT_EQ(pairs, (std::map<std::string, std::string>{
                             {"renderTime", "12.5 s"}, {"scene", "C:\\scenes\\test.max"}, {"empty", ""}}));
        break;
      }
      default: ADD_FAILURE() << "unexpected tag " << t.type;
    }
  }
  EXPECT_EQ(channelsSeen, (std::set<int>{0, 1, 2, 3}));
  // Channels go out last to first, right after the channel list.
  const std::vector<std::uint32_t> expectedTypes = {256, 267, 264, 265, 257, 262, 261, 260, 258, 258,
                                                    266, 269, 268, 271, 272, 273, 274, 275, 263};
  EXPECT_EQ(types, expectedTypes);
}

TEST(RawImageReader, RecordingReceiverGetsEveryTagInOrder) {
  FullFile file("read.klimg");
  RIFile f;
  ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
  Recorder r;
  ASSERT_EQ(f.Read(&r), 0);
  // The receiver is asked about a tag before its content arrives, so "tag 256" precedes "image".
  // Pixel data leave no line here and are collected in regions instead. Tags 257, 271 and 263 are
  // announced without a content event.
  const std::vector<std::string> expected = {"tag 256",
                                             "image 96 80 1.25",
                                             "tag 267",
                                             "scene",
                                             "tag 264",
                                             "camera",
                                             "tag 265",
                                             "region",
                                             "tag 257",
                                             "tag 262",
                                             "channels 4",
                                             "channel 0 2 126 RGB color",
                                             "channel 1 2 125 Alpha",
                                             "channel 2 1 117 Z-depth",
                                             "channel 3 4 6 Render ID",
                                             "tag 266",
                                             "preview 8 5",
                                             "tag 269",
                                             "note",
                                             "tag 268",
                                             "stamp",
                                             "tag 271",
                                             "tag 272",
                                             "overlay",
                                             "tag 273",
                                             "settings",
                                             "tag 274",
                                             "corrections",
                                             "tag 275",
                                             "info 3",
                                             "tag 263"};
  EXPECT_EQ(r.events, expected);
  ASSERT_EQ(r.regions.size(), 4u);
  for (int i = 0; i < 4; i++) {
    const RegionRecord& g = r.regions[i];
    // Regions arrive in file order, which is last channel first: entry 0 is channel 3 and entry 3
    // is channel 0.
    EXPECT_EQ(g.channel, 3 - i);
    EXPECT_EQ(g.x, kRegionX);
    EXPECT_EQ(g.y, kRegionY);
    EXPECT_EQ(g.w, kRegionW);
    EXPECT_EQ(g.h, kRegionH);
    EXPECT_EQ(g.v6, 7);
    EXPECT_EQ(g.count, kRegionW * kRegionH);
    EXPECT_EQ(g.bytes, channelBytes(*file.region, g.channel));
  }
  const RawCameraInfo cam = testCamera();
  EXPECT_EQ(std::memcmp(&r.camera, &cam, sizeof(cam)), 0);
  EXPECT_EQ(r.sceneKind, 3);
  EXPECT_EQ(r.sceneText, "scene text");
  EXPECT_EQ(r.note, "first note");
  EXPECT_EQ(r.preview, previewPixels());
  EXPECT_EQ(r.stamp, kStamp);
  EXPECT_EQ(r.overlay, kOverlay);
  EXPECT_EQ(r.settings, kSettings);
  EXPECT_EQ(r.corrections, kCorrections);
  EXPECT_EQ(r.infoPairs.at("scene"), "C:\\scenes\\test.max");
  EXPECT_EQ(r.infoPairs.at("empty"), "");
  const int expectedRegion[5] = {1, 2, 3, 40, 50};
  EXPECT_TRUE(std::equal(r.renderRegion, r.renderRegion + 5, expectedRegion));
  // A second read of the same open file starts over.
  Recorder again;
  EXPECT_EQ(f.Read(&again), 0);
  EXPECT_EQ(again.events, r.events);
  f.Close();
}

TEST(RawImageReader, SkippingEveryTagStillReadsTheFile) {
  FullFile file("skip.klimg");
  RIFile f;
  ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
  Recorder r;
  // Covers the whole range of known types, 256 to 275, so no content event may follow a tag event.
  for (std::uint32_t t = 256; t <= 275; t++) r.skipTypes[t] = 1;
  EXPECT_EQ(f.Read(&r), 0);
  EXPECT_TRUE(r.regions.empty());
  // The file has 19 tags; the four holding pixel data are not logged as tag events, which leaves
  // 15.
  EXPECT_EQ(r.events.size(), 19u - 4u);
  // A receiver that stops at a tag makes the read fail there.
  Recorder stop;
  // The refusal takes effect before the note is delivered, so the announcement of tag 269 is the
  // last event.
  stop.refuseType = 269;
  EXPECT_EQ(f.Read(&stop), kRawTagRefused);
  EXPECT_EQ(stop.events.back(), "tag 269");
}

TEST(RawImageReader, ReceiverRefusalsGiveTheirCodes) {
  FullFile file("refuse.klimg");
  struct Case {
    const char* what;
    int answer, regionAnswer, code;
  };
  // With answer 0 the first content offered is the image size, because tag 256 comes first, and
  // that decides the code. With regionAnswer 0 the earlier tags are accepted and the read fails at
  // the first pixel block.
  for (const Case& c : {Case{"all operations", 0, 1, kRawImageInfoRefused}, Case{"regions", 1, 0, kRawRegionRefused}}) {
    RIFile f;
    ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
    Recorder r;
    r.answer = c.answer;
    r.regionAnswer = c.regionAnswer;
    EXPECT_EQ(f.Read(&r), c.code) << c.what;
  }
}

TEST(RawImageReader, EveryPixelTypeRoundTrips) {
  const std::string path = tempPath("types.klimg");
  // Pixel types 1 to 6 map to tags 260, 258, 259, 261, 258 and 270. Types 2 and 5 share tag 258,
  // so the type number stored in value[0] is what tells them apart.
  std::vector<ChannelSpec> specs = {{1, 200, "f1"}, {2, 201, "c3"}, {3, 202, "f2"},
                                    {4, 203, "i1"}, {5, 204, "v3"}, {6, 205, "c4"}};
  RegionPtr region = makeRegion(specs, 3, 4, 5, 3, 11);
  for (bool compressed : {true, false}) {
    RIFile w;
    ASSERT_FALSE(w.Create(path.c_str(), nullptr).getHead());
    if (compressed) {
      ASSERT_FALSE(w.WriteHeader(32).getHead());
      ASSERT_FALSE(w.WTRegion(region.get(), 0, 1, 2).getHead());
    } else {
      // A header without the compression flag: the channel writers store
      // the elements as they are.
      RawImageHeader h{};
      std::memcpy(h.magic, "PMKL", 4);
      unsigned char bytes[32];
      // The header goes straight to the stream in place of WriteHeader, as headerFlags must stay
      // zero for this case.
      h.store(bytes);
      int n = 0;
      PFileStream* s = static_cast<PFileStream*>(w.getStream());
      ASSERT_EQ(s->write(bytes, 32, n), 0);
      for (int c = 0; c < 6; c++)
        ASSERT_FALSE(w.WTChan(region->getChannelBuffer(c), c, specs[c].type, 3, 4, 5, 3, 1, 2).getHead());
    }
    ASSERT_FALSE(w.Close().getHead());
    const ParsedFile p = parse(readFile(path));
    std::vector<std::uint32_t> tags;
    for (const ParsedTag& t : p.tags)
      if (t.type != 263) tags.push_back(t.type);
    // WTRegion writes the last channel first, while the loop above writes in ascending order.
    // Reversing brings both cases to the same expected list.
    if (compressed) std::reverse(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{260, 258, 259, 261, 258, 270}));
    if (!compressed) {
      // The region has 5 * 3 = 15 elements of 4 bytes, so uncompressed data take exactly 60 bytes.
      EXPECT_EQ(p.tags[0].payload.size(), 15u * 4u);
    }

    RIFile f;
    ASSERT_FALSE(f.Open(path.c_str(), nullptr).getHead());
    Recorder r;
    ASSERT_EQ(f.Read(&r), 0) << compressed;
    ASSERT_EQ(r.regions.size(), 6u);
    for (const RegionRecord& g : r.regions) {
      EXPECT_EQ(g.bytes, channelBytes(*region, g.channel)) << g.channel;
      EXPECT_EQ(g.v6, 1);
      EXPECT_EQ(g.v7, 2);
    }
  }
  unlink(path.c_str());
}

TEST(RawImageWriter, WriterInputChecks) {
  const std::string path = tempPath("checks.klimg");
  RIFile f;
  // Without a stream every writer says so; the extra attributes always succeed.
  char msg[256];
  f.WTNote("x").getErrorString(msg, sizeof(msg));
  EXPECT_STREQ(msg, "[RIFile::WTNote] No file stream");
  EXPECT_FALSE(f.WTExtraAttributes("a=1").getHead());
  ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
  ASSERT_FALSE(f.WriteHeader(32).getHead());
  // The position right after the header; refused writes below must leave the stream exactly here,
  // or the file would hold a fragment of a tag.
  const std::int64_t before = f.getStream()->tell();
  RegionPtr region = makeRegion({{1, 1, "a"}}, 0, 0, 2, 2, 0);
  // An unknown pixel type fails before anything is written or listed.
  EXPECT_EQ(f.WTChan(region->getChannelBuffer(0), 0, 7, 0, 0, 2, 2, 0, 0).getCode(), -1);
  EXPECT_EQ(f.getTagCount(), 0);
  // A region larger than the channel's storage is refused, not read past.
  EXPECT_TRUE(f.WTChan(region->getChannelBuffer(0), 0, 1, 0, 0, 100, 2, 0, 0).getHead());
  EXPECT_EQ(f.getStream()->tell(), before);
  // Channels without storage are passed over.
  RegionPtr bare(new KUtils::KLRegionData);
  bare->setChannelCount(2);
  EXPECT_FALSE(f.WTRegion(bare.get(), 0, 0, 0).getHead());
  EXPECT_EQ(f.getStream()->tell(), before);
  // A null pointer with a non-zero length is an error, not an empty stamp.
  EXPECT_EQ(f.WTStamp(nullptr, 3).getCode(), -1);
  // A long note keeps its first 1023 characters and a terminator.
  const std::string longNote(2000, 'n');
  ASSERT_FALSE(f.WTNote(longNote.c_str()).getHead());
  ASSERT_FALSE(f.Close().getHead());
  const ParsedFile p = parse(readFile(path));
  // Just the note and the index: none of the refused calls above left a tag behind.
  ASSERT_EQ(p.tags.size(), 2u);
  ASSERT_EQ(p.tags[0].payload.size(), 1024u);
  EXPECT_EQ(payloadText(p.tags[0]), std::string(1023, 'n'));
  unlink(path.c_str());
}

TEST(RawImageWriter, ReplacesAFileOnlyWhenClosedWhole) {
  const std::string path = tempPath("replace.klimg");
  writeFile(path, Bytes{'o', 'l', 'd'});
  {
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    ASSERT_FALSE(f.WriteHeader(32).getHead());
    ASSERT_FALSE(f.WTNote("unfinished").getHead());
    // The old content is still readable while the new file is being written, so the data go to
    // another name until Close succeeds.
    EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
  }  // abandoned: the old file stays, no temporary is left
  EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
  const std::string dir = path.substr(0, path.rfind('/'));
  {
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    ASSERT_FALSE(f.WriteHeader(32).getHead());
    ASSERT_FALSE(f.Close().getHead());
  }
  EXPECT_EQ(readFile(path).size(), 72u);
  struct stat st;
  // The temporary name is built from the target path, the process id and a counter; after Close
  // nothing may exist under it.
  EXPECT_NE(stat((path + ".tmp" + std::to_string(getpid()) + ".0").c_str(), &st), 0);
  // A folder that cannot take a file gives the system's code.
  RIFile bad;
  const KUtils::ErrorCode e = bad.Create("/nonexistent-folder/x.klimg", nullptr);
  // The failure surfaces in Create already, with errno's value as the code.
  EXPECT_EQ(e.getCode(), ENOENT);
  unlink(path.c_str());
}

TEST(RawImageReader, NoteReplacedInPlaceOrAppended) {
  {
    FullFile file("note1.klimg");
    const auto before = readFile(file.path).size();
    RawImageInfo info;
    ASSERT_TRUE(replaceRawImageNote(file.path.c_str(), "second note", &info));
    // The new text fits the fixed 1024-byte payload of the existing tag, so the file does not
    // grow.
    EXPECT_EQ(readFile(file.path).size(), before);
    EXPECT_EQ(info.width, kImageW);
    EXPECT_EQ(info.height, kImageH);
    EXPECT_STREQ(info.sceneInfo.getText(), "scene text");
    // The preset text shows whether the call wrote to the buffer. In the block below a file
    // without a note must succeed and give an empty string, not leave "untouched" in place.
    char note[64] = "untouched";
    ASSERT_TRUE(ReadRawImageNote(file.path.c_str(), note, sizeof(note)));
    EXPECT_STREQ(note, "second note");
    // The rest of the file is as it was.
    Recorder r;
    RIFile f;
    ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
    EXPECT_EQ(f.Read(&r), 0);
    EXPECT_EQ(r.regions.size(), 4u);
  }
  {
    FullFile file("note2.klimg", false);
    const auto before = readFile(file.path).size();
    char note[64] = "untouched";
    ASSERT_TRUE(ReadRawImageNote(file.path.c_str(), note, sizeof(note)));
    EXPECT_STREQ(note, "");
    ASSERT_TRUE(replaceRawImageNote(file.path.c_str(), "new note", nullptr));
    // The note tag, and its record in the index, which moves behind it.
    EXPECT_EQ(readFile(file.path).size(), before + 1064 + 48);
    ASSERT_TRUE(ReadRawImageNote(file.path.c_str(), note, sizeof(note)));
    EXPECT_STREQ(note, "new note");
    const ParsedFile p = parse(readFile(file.path));
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.tags.back().type, 263u);
    EXPECT_EQ(p.tags[p.tags.size() - 2].type, 269u);
    // The index has moved, so the header's offset must have been updated with it.
    EXPECT_EQ(p.indexOffset, p.tags.back().offset);
    RIFile f;
    ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
    ASSERT_EQ(f.loadTagList(), 0);
    EXPECT_GE(f.findTag(269, 0), 0);
  }
}

TEST(RawImageReader, NoteOfAnotherSizeIsNotOverwritten) {
  FullFile file("note3.klimg");
  Bytes bytes = readFile(file.path);
  ParsedFile p = parse(bytes);
  // Make the note tag shorter and put the bytes it gives up into a tag of
  // an unknown type, so the file still scans.
  const auto note = std::find_if(p.tags.begin(), p.tags.end(), [](const ParsedTag& t) { return t.type == 269; });
  ASSERT_NE(note, p.tags.end());
  // The note had 1064 bytes. It now claims 140, and the 924 bytes behind it become a tag of type
  // 999, so 140 + 924 still leads to the next real tag.
  put32(bytes, note->offset + 4, 40 + 100);
  put32(bytes, note->offset + 140, 999);
  put32(bytes, note->offset + 144, 1064 - 140);
  writeFile(file.path, bytes);
  // 500 characters do not fit the 100-byte payload. The call must fail and leave every byte as it
  // was, since writing on would run over the following tag.
  EXPECT_FALSE(replaceRawImageNote(file.path.c_str(), std::string(500, 'x').c_str(), nullptr));
  EXPECT_EQ(readFile(file.path), bytes);
}

TEST(RawImageReader, TagListThroughTheIndexAndByScanning) {
  FullFile file("list.klimg");
  RIFile f;
  ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
  ASSERT_EQ(f.loadTagList(), 0);
  // The index lists what went through the tag-header routine only.
  EXPECT_EQ(f.findTag(264, 0), -1);
  EXPECT_EQ(f.findTag(275, 0), -1);
  // The search begins after the given position, so -1 includes the first tag. Type 261 is channel
  // 3, the first one written.
  const int first = f.findNextRegionTag(-1);
  ASSERT_GE(first, 0);
  EXPECT_EQ(f.getTagInfo(first)->header.type, 261u);
  EXPECT_EQ(f.findNextRegionTag(f.getTagCount() - 1), -1);
  // Positions outside the list give a null pointer or -1, so callers can probe without checking
  // the count first.
  EXPECT_EQ(f.getTagInfo(-1), nullptr);
  EXPECT_EQ(f.getTagDataSize(f.getTagCount()), -1);
  // Random access gives the payload as stored: the zlib stream.
  Bytes payload(static_cast<std::size_t>(f.getTagDataSize(first)));
  ASSERT_EQ(f.readTagData(first, payload.data()), 0);
  EXPECT_EQ(inflateAll(payload, kRegionW * kRegionH * 4u), channelBytes(*file.region, 3));
  f.Close();

  // Without an index the scan lists every tag and collects the channel types.
  Bytes bytes = readFile(file.path);
  const ParsedFile p = parse(bytes);
  // Cuts the file where the index began and clears the 8-byte index offset at byte 12. Both are
  // needed: an offset left in place would point past the end.
  bytes.resize(p.indexOffset);
  std::memset(bytes.data() + 12, 0, 8);
  writeFile(file.path, bytes);
  RIFile g;
  ASSERT_FALSE(g.Open(file.path.c_str(), nullptr).getHead());
  int types = -1;
  ASSERT_EQ(g.loadTagList(&types), 0);
  EXPECT_EQ(g.getTagCount(), static_cast<int>(p.tags.size()) - 1);
  // The channels have pixel types 2, 2, 1 and 4, which combine to 7. Starting from -1 shows that
  // the call really stored a result.
  EXPECT_EQ(types, 1 | 2 | 4);
  // The scan does find the tag that the index lacked above.
  EXPECT_GE(g.findTag(275, 0), 0);
}

TEST(RawImageReader, AppendedFileKeepsOldRecordsInItsNewIndex) {
  FullFile file("append.klimg");
  int oldCount;
  {
    RIFile f;
    ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
    ASSERT_EQ(f.loadTagList(), 0);
    oldCount = f.getTagCount();
  }
  RegionPtr more = makeRegion(standardChannels(), 0, 0, 4, 4, 5);
  {
    RIFile a;
    ASSERT_FALSE(a.Append(file.path.c_str(), nullptr).getHead());
    // Loading the list before writing brings the old records into memory, from where Close can
    // write them into the new index together with the four added ones.
    ASSERT_EQ(a.loadTagList(), 0);
    ASSERT_FALSE(a.WTRegion(more.get(), 0, 0, 0).getHead());
    ASSERT_FALSE(a.Close().getHead());
  }
  RIFile f;
  ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
  ASSERT_EQ(f.loadTagList(), 0);
  EXPECT_EQ(f.getTagCount(), oldCount + 4);
  Recorder r;
  ASSERT_EQ(f.Read(&r), 0);
  ASSERT_EQ(r.regions.size(), 8u);
  // Appended channel data follow the file's compression rule.
  EXPECT_EQ(r.regions[7].bytes, channelBytes(*more, 0));
  // The old index is gone: one index, at the end, named by the header.
  const ParsedFile parsed = parse(readFile(file.path));
  EXPECT_TRUE(parsed.complete);
  EXPECT_EQ(std::count_if(parsed.tags.begin(), parsed.tags.end(), [](const ParsedTag& t) { return t.type == 263; }), 1);
  EXPECT_EQ(parsed.tags.back().offset, parsed.indexOffset);

  // Appended and not closed again: the header still names the removed index.
  {
    RIFile a;
    ASSERT_FALSE(a.Append(file.path.c_str(), nullptr).getHead());
    ASSERT_EQ(a.loadTagList(), 0);
    ASSERT_FALSE(a.WTNote("late").getHead());
    // No Close: the stream goes with the object.
  }
  RIFile g;
  ASSERT_FALSE(g.Open(file.path.c_str(), nullptr).getHead());
  // loadTagList follows the header's offset and fails, while Read walks the tags one after another
  // and still reaches the appended note. That note comes after "first note", so it is the one the
  // Recorder ends up with.
  EXPECT_EQ(g.loadTagList(), kRawSeekFailed);
  Recorder all;
  EXPECT_EQ(g.Read(&all), 0);
  EXPECT_EQ(all.note, "late");
}

TEST(RawImageReader, CameraMatrixConversions) {
  const float t[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float m[16];
  cameraTransformToMatrix(m, t);
  // The input is four rows of three. Row 3 of the input becomes row 2 of the matrix, row 2 becomes
  // row 3 with its sign changed, and the fourth column is 0, 0, 0, 1. The way back must undo both
  // the swap and the sign.
  const float expected[16] = {1, 2, 3, 0, 7, 8, 9, 0, -4, -5, -6, 0, 10, 11, 12, 1};
  EXPECT_TRUE(std::equal(m, m + 16, expected));
  float back[12];
  matrixToCameraTransform(back, m);
  EXPECT_TRUE(std::equal(back, back + 12, t));
}

TEST(RawImageReader, MagicTestAndAspectDefault) {
  FullFile file("magic.klimg");
  EXPECT_TRUE(isRawImageFile(file.path.c_str()));
  // Can be opened and read without end but yields only zeros, so the magic does not match.
  EXPECT_FALSE(isRawImageFile("/dev/zero"));
  EXPECT_FALSE(isRawImageFile("/nonexistent.klimg"));
  Bytes bytes = readFile(file.path);
  // 32 bytes of file header, then 4 each for type, size, width and height, lead to the aspect. A
  // stored zero must be read as 1.
  put32(bytes, 32 + 16, 0);  // pixel aspect bits of the resolution tag
  writeFile(file.path, bytes);
  RIFile f;
  ASSERT_FALSE(f.Open(file.path.c_str(), nullptr).getHead());
  Recorder r;
  ASSERT_EQ(f.Read(&r), 0);
  EXPECT_EQ(r.events[1], "image 96 80 1");
  // The magic is still intact, but one byte of the 32-byte header is missing.
  bytes.resize(31);
  writeFile(file.path, bytes);
  EXPECT_FALSE(isRawImageFile(file.path.c_str()));
}

TEST(RawImageWriter, AFailedWriteLeavesTheOldFile) {
  const std::string path = tempPath("efbig.klimg");
  writeFile(path, Bytes{'o', 'l', 'd'});
  // Files may not grow past 64 KiB: writes fail with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Only the soft limit is lowered, because an unprivileged process could not raise the hard limit
  // again.
  small.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  RegionPtr big = makeRegion({{6, 1, "big"}}, 0, 0, 64, 64, 0);
  // Declared outside the block so that the checks run after the writer is destroyed and its
  // cleanup is done.
  KUtils::ErrorCode closeResult;
  {
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    // Uncompressed, so the region is larger than the limit.
    const std::uint32_t values[8] = {6, 0, 0, 64, 64, 0, 0, 0};
    KUtils::ChunkedBuffer* b = big->getChannelBuffer(0);
    EXPECT_TRUE(f.WT2Float(b, values).getHead());  // element size differs: refused
    // 200 * 200 * 3 = 120000 bytes of preview exceed the 65536-byte limit.
    EXPECT_TRUE(f.WTPreview(std::vector<unsigned char>(200 * 200 * 3).data(), 200, 200).getHead());
    closeResult = f.Close();
  }
  // The limit applies to the whole process, so it is lifted before anything else writes a file.
  setrlimit(RLIMIT_FSIZE, &old);
  // An earlier write error must make Close fail as well; otherwise an incomplete file would
  // replace the old one.
  EXPECT_TRUE(closeResult.getHead());
  EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
  unlink(path.c_str());
}

TEST(RawImageReader, OffsetsPastFourGigabytes) {
  // A sparse file whose last tag starts beyond 4 GB: two large tags of an
  // unknown type are stepped over, never read.
  const std::string path = tempPath("huge.klimg");
  PFileStream s;
  ASSERT_EQ(s.create(path.c_str(), 0), 0);
  RawImageHeader h{};
  std::memcpy(h.magic, "PMKL", 4);
  h.headerFlags = 1;
  unsigned char bytes[32];
  h.store(bytes);
  int n = 0;
  ASSERT_EQ(s.write(bytes, 32, n), 0);
  std::int64_t at = 32;
  // The second tag starts at 32 + 4294967280 = 4294967312, just past 4 GiB, and the note at
  // 4563402768. Kept in 32 bits, that last offset would shrink to 268435472, and the first size
  // read as signed would be -16.
  for (std::uint32_t size : {0xFFFFFFF0u, 0x10000000u}) {
    const TagHeader big{999, size, {}};
    ASSERT_EQ(s.seek(at), 0);
    // Only the 40 header bytes are written; seeking past the rest leaves a hole that takes no disk
    // space where the file system supports it.
    ASSERT_EQ(s.write(&big, 40, n), 0);
    at += size;
  }
  const TagHeader note{269, 40 + 1024, {}};
  ASSERT_EQ(s.seek(at), 0);
  ASSERT_EQ(s.write(&note, 40, n), 0);
  char text[1024] = "beyond four gigabytes";
  ASSERT_EQ(s.write(text, 1024, n), 0);
  s.close();

  RIFile f;
  ASSERT_FALSE(f.Open(path.c_str(), nullptr).getHead());
  // The header's index offset is zero, so the list comes from scanning the tags.
  ASSERT_EQ(f.loadTagList(), 0);
  ASSERT_EQ(f.getTagCount(), 3);
  EXPECT_EQ(f.getTagInfo(2)->offset, static_cast<std::uint64_t>(at));
  std::vector<char> payload(1024);
  ASSERT_EQ(f.readTagData(2, payload.data()), 0);
  EXPECT_STREQ(payload.data(), "beyond four gigabytes");
  Recorder r;
  EXPECT_EQ(f.Read(&r), 0);
  EXPECT_EQ(r.note, "beyond four gigabytes");
  f.Close();
  unlink(path.c_str());
}

TEST(RawImageReader, InformationMapStringsAreCutToWhatReadersStepOver) {
  const std::string path = tempPath("info.klimg");
  const std::string longName(300, 'n'), longValue(300, 'v');
  InfoMap info;
  info.insert(longName.c_str(), longValue.c_str());
  info.insert("after", "intact");
  {
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    ASSERT_FALSE(f.WTKaloInfo(&info).getHead());
    ASSERT_FALSE(f.Close().getHead());
  }
  const ParsedFile p = parse(readFile(path));
  ASSERT_EQ(p.tags[0].type, 275u);
  // Both long strings are cut to 256 characters plus a terminator, 514 bytes, and the short pair
  // adds 13, so the payload is 527 bytes. The pair after the cut strings shows that the reader
  // keeps its place.
  EXPECT_EQ(p.tags[0].payload.size(), (256u + 1 + 256 + 1) + (5 + 1 + 6 + 1));
  RIFile f;
  ASSERT_FALSE(f.Open(path.c_str(), nullptr).getHead());
  Recorder r;
  ASSERT_EQ(f.Read(&r), 0);
  EXPECT_EQ(r.infoPairs,
            (std::map<std::string, std::string>{{std::string(256, 'n'), std::string(256, 'v')}, {"after", "intact"}}));
  f.Close();

  // A last name without a value adds nothing, whether the name runs to the
  // end of the payload or its zero ends the payload.
  const Bytes original = readFile(path);
  for (const Bytes& tail : {Bytes{'l', 'o', 'n', 'e'}, Bytes{'l', 'o', 'n', 'e', 0}}) {
    SCOPED_TRACE(tail.size());
    Bytes bytes = original;
    // The tag header starts at 32 and its payload at 72, so the tail goes in at 72 + 527 = 599,
    // exactly where the index began.
    const std::size_t payloadStart = 32 + 40;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(payloadStart + p.tags[0].payload.size()), tail.begin(),
                 tail.end());
    // The insertion moves the index, so the tag's size and the header's index offset both grow by
    // the tail's length. The file is tiny, so patching the low 32 bits of the offset is enough. No
    // index record needs changing, since tag 275 is not listed.
    put32(bytes, 32 + 4, static_cast<std::uint32_t>(p.tags[0].size + tail.size()));
    put32(bytes, 12, static_cast<std::uint32_t>(p.indexOffset + tail.size()));
    writeFile(path, bytes);
    RIFile g;
    ASSERT_FALSE(g.Open(path.c_str(), nullptr).getHead());
    Recorder again;
    ASSERT_EQ(g.Read(&again), 0);
    EXPECT_EQ(again.infoPairs.size(), 2u);
    EXPECT_EQ(again.infoPairs.count("lone"), 0u);
    EXPECT_EQ(again.infoPairs["after"], "intact");
    g.Close();
  }
  unlink(path.c_str());
}

TEST(RawImageReader, AppendDropsTheOldIndexAndWhateverFollowsIt) {
  FullFile file("append_tail.klimg");
  Bytes bytes = readFile(file.path);
  // Bytes behind the index belong to no tag. If they survived the append, the tags would no longer
  // run without a gap up to the new index at the end.
  bytes.insert(bytes.end(), 5000, 0x5A);
  writeFile(file.path, bytes);
  RIFile a;
  ASSERT_FALSE(a.Append(file.path.c_str(), nullptr).getHead());
  ASSERT_EQ(a.loadTagList(), 0);
  ASSERT_FALSE(a.WTNote("appended").getHead());
  ASSERT_FALSE(a.Close().getHead());
  const ParsedFile p = parse(readFile(file.path));
  EXPECT_TRUE(p.complete);
  EXPECT_EQ(p.tags.back().type, 263u);
  EXPECT_EQ(p.tags.back().offset, p.indexOffset);
}

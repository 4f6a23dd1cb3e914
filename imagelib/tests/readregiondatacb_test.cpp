// kalo-test: threads
// The frame buffer's receiver of raw render images: a file with every tag,
// written by our writer, read back on eight worker threads into an image,
// and the receiver's answers at its edges.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "kimage/readregiondatacb.h"
#include "kimage/rifilemt.h"
#include "rawimage_support.h"

using namespace rawtest;

namespace {

constexpr int kBucket = 16, kBucketsX = 5, kBucketsY = 3;
constexpr int kWidth = kBucket * kBucketsX, kHeight = kBucket * kBucketsY;

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return b;
}

RawCameraInfo sampleCamera() {
  RawCameraInfo c;
  for (int i = 0; i < 16; i++) c.matrix[i] = 0.5f * static_cast<float>(i) - 3.25f;
  c.projection = 2;
  c.aperture = 36.0f;
  c.fieldOfView = 0.78539819f;
  c.targetDistance = 160.0f;
  c.nearRange = 1.5f;
  c.farRange = 1000.0f;
  c.nearClip = 0.125f;
  c.farClip = 5000.0f;
  c.focalLength = 43.456f;
  c.fNumber = 5.6f;
  return c;
}

// Four channels in buckets (several blocks per channel, so that blocks of
// one channel meet on the workers), and every other tag the writer makes.
// The stamp block is larger than one copy piece.
struct EveryTagFile {
  std::string path = tempPath("everytag.klimg");
  std::vector<RegionPtr> buckets;
  Bytes stamp = pattern(70001, 1), overlay = pattern(517, 2);
  RawCameraInfo camera = sampleCamera();
  int region[5] = {1, 8, 4, 40, 30};
  float aspect = 1.25f;

  EveryTagFile() {
    RIFile f;
    EXPECT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    f.WriteResolution(kWidth, kHeight, aspect);
    f.WTCameraInfo(&camera);
    f.WTRenderRegion(region[0], region[1], region[2], region[3], region[4]);
    TagString scene(734, "Scene: kitchen.max\ncamera01");
    f.WTSceneInfo(&scene);
    EXPECT_FALSE(f.WTStamp(stamp.data(), static_cast<int>(stamp.size())).getHead());
    EXPECT_FALSE(f.WTOverlayTexts(overlay.data(), static_cast<int>(overlay.size())).getHead());
    const char settings[] = "renderer settings";
    f.WTKaloSettings(settings, sizeof(settings));
    const unsigned char corrections[12] = {1, 2, 3};
    f.WTColorCorrections(corrections, sizeof(corrections));
    f.WTNote("a note");
    for (int by = 0; by < kBucketsY; by++) {
      for (int bx = 0; bx < kBucketsX; bx++) {
        buckets.push_back(
            makeRegion(standardChannels(), bx * kBucket, by * kBucket, kBucket, kBucket, by * kBucketsX + bx));
        // One channel table, as a render writes it: a table read replaces
        // the image's channels and what they held.
        if (buckets.size() == 1) f.WTChannelInfo(buckets.back().get());
        f.WTRegion(buckets.back().get(), 0, bx, by);
      }
    }
    EXPECT_FALSE(f.Close().getHead());
  }
  ~EveryTagFile() { unlink(path.c_str()); }
};

struct Loaded {
  RegionPtr image{new KUtils::KLRegionData};
  RawCameraInfo camera{};
  int region[5] = {};
  TagString text;
  float aspect = 0;
  int locks = 0;
  PBufStream stamp, overlay;
};

int readInto(RIFile& reader, const std::string& path, Loaded& out) {
  if (reader.Open(path.c_str(), nullptr).getHead()) return -1000;
  ReadRegionDataCb cb(out.image.get(), &out.camera, out.region, &out.text);
  const int code = reader.Read(&cb);
  reader.Close();
  out.aspect = cb.getPixelAspect();
  out.locks = cb.getLockCount();
  EXPECT_EQ(cb.copyStampBlock(&out.stamp), 1);
  EXPECT_EQ(cb.copyOverlayBlock(&out.overlay), 1);
  return code;
}

Bytes streamBytes(const PBufStream& s) { return Bytes(s.getBuffer(), s.getBuffer() + s.getBufferSize()); }

// The image's pixels of channel c inside the bucket's rectangle.
Bytes imageBytesOver(const KUtils::KLRegionData& image, const KUtils::KLRegionData& bucket, int c) {
  const KUtils::ChunkedBuffer* b = image.getChannelBuffer(c);
  Bytes out;
  if (!b) return out;
  for (int y = bucket.y0; y < bucket.y0 + bucket.height; y++)
    for (int x = bucket.x0; x < bucket.x0 + bucket.width; x++) {
      const unsigned char* p = b->element(x - image.x0 + (y - image.y0) * image.width);
      out.insert(out.end(), p, p + b->getElementSize());
    }
  return out;
}

}  // namespace

TEST(ReadRegionDataCb, EveryTagRoundTripsOnEightWorkers) {
  EveryTagFile file;
  RIFileMT reader(nullptr, 8);
  // Repeated reads through one reader give the workers many chances to meet
  // on one channel.
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    Loaded got;
    ASSERT_EQ(readInto(reader, file.path, got), 0);
    const KUtils::KLRegionData& image = *got.image;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    ASSERT_EQ(image.channelCount(), 4);
    EXPECT_EQ(got.locks, 4);
    const auto specs = standardChannels();
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(image.getChannel(c)->type, specs[c].type);
      EXPECT_EQ(image.getChannel(c)->alias, specs[c].alias);
      EXPECT_STREQ(image.getChannel(c)->name, specs[c].name);
      for (const RegionPtr& bucket : file.buckets)
        ASSERT_EQ(imageBytesOver(image, *bucket, c), channelBytes(*bucket, c)) << "channel " << c;
    }
    EXPECT_EQ(got.aspect, file.aspect);
    EXPECT_EQ(std::memcmp(&got.camera, &file.camera, sizeof(RawCameraInfo)), 0);
    EXPECT_EQ(std::memcmp(got.region, file.region, sizeof(file.region)), 0);
    EXPECT_EQ(got.text.kind, 734);
    EXPECT_STREQ(got.text.getText(), "Scene: kitchen.max\ncamera01");
    EXPECT_EQ(streamBytes(got.stamp), file.stamp);
    EXPECT_EQ(streamBytes(got.overlay), file.overlay);
  }
}

TEST(ReadRegionDataCb, MissingOutRecordsAndTagsAreNoError) {
  EveryTagFile file;
  RIFileMT reader(nullptr, 8);
  ASSERT_FALSE(reader.Open(file.path.c_str(), nullptr).getHead());
  RegionPtr image(new KUtils::KLRegionData);
  ReadRegionDataCb cb(image.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(reader.Read(&cb), 0);
  reader.Close();
  EXPECT_EQ(image->width, kWidth);

  // A file of channels alone: no image information, no blocks.
  const std::string bare = tempPath("bare.klimg");
  {
    RIFile f;
    ASSERT_FALSE(f.Create(bare.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    RegionPtr r = makeRegion(standardChannels(), 0, 0, 8, 4, 3);
    f.WTChannelInfo(r.get());
    f.WTRegion(r.get(), 0, 0, 0);
    ASSERT_FALSE(f.Close().getHead());
  }
  Loaded got;
  got.stamp.allocBuffer(9);
  EXPECT_EQ(readInto(reader, bare, got), 0);
  unlink(bare.c_str());
  EXPECT_EQ(got.aspect, 1.0f);
  // The caller's stream gets the empty block, not what it held.
  EXPECT_EQ(got.stamp.getBufferSize(), 0);
  EXPECT_EQ(got.overlay.getBufferSize(), 0);
  EXPECT_EQ(got.text.getText(), nullptr);
}

TEST(ReadRegionDataCb, ChannelLocksBlocksOutOfRangeAndNullStreams) {
  RegionPtr image(new KUtils::KLRegionData);
  // The receiver releases what the image held.
  RegionPtr old = makeRegion(standardChannels(), 0, 0, 4, 4, 1);
  ASSERT_NE(old->getChannelBuffer(0), nullptr);
  {
    ReadRegionDataCb cb(old.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(old->getChannelBuffer(0), nullptr);
  }

  ReadRegionDataCb cb(image.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(cb.getPixelAspect(), 1.0f);
  ASSERT_EQ(cb.setImageInfo(4, 2, 1.0f), 1);
  ASSERT_EQ(cb.setChannelCount(3), 1);
  EXPECT_EQ(cb.getLockCount(), 3);
  for (int c = 0; c < 3; c++) ASSERT_EQ(cb.addChannel(c, 1, 100 + c, "c"), 1);

  KUtils::ChunkedBuffer block(4, 1 << 20);
  block.reserve(8, 4, 1 << 20, 4);
  for (int i = 0; i < 8; i++) {
    const float v = static_cast<float>(i) + 0.5f;
    std::memcpy(block.element(i), &v, 4);
  }
  // Channel 5 is past the table: written under the common lock and dropped.
  EXPECT_EQ(cb.addRegionData(block, 8, 5, 0, 0, 4, 2, 0, 0), 1);
  EXPECT_EQ(cb.addRegionData(block, 8, -1, 0, 0, 4, 2, 0, 0), 1);
  EXPECT_EQ(image->channelCount(), 3);
  EXPECT_EQ(image->getChannelBuffer(0), nullptr);
  EXPECT_EQ(cb.addRegionData(block, 8, 2, 0, 0, 4, 2, 0, 0), 1);
  ASSERT_NE(image->getChannelBuffer(2), nullptr);
  EXPECT_EQ(chunkedBytes(*image->getChannelBuffer(2), 8), chunkedBytes(block, 8));

  // A text tag with no out record is freed (the sanitizer sees a leak).
  EXPECT_EQ(cb.setSceneInfo(new TagString(3, "dropped")), 1);

  EXPECT_EQ(cb.copyStampBlock(nullptr), 0);
  EXPECT_EQ(cb.copyOverlayBlock(nullptr), 0);
  PBufStream a, b;
  const Bytes stampIn = pattern(32768 * 2 + 1, 5), overlayIn = pattern(32768, 6);
  a.setBuffer(const_cast<unsigned char*>(stampIn.data()), static_cast<int>(stampIn.size()));
  b.setBuffer(const_cast<unsigned char*>(overlayIn.data()), static_cast<int>(overlayIn.size()));
  // The read position of the reader's stream does not matter: the whole
  // block is taken.
  a.seek(100);
  ASSERT_EQ(cb.setStamp(a), 1);
  ASSERT_EQ(cb.setOverlayTexts(b), 1);
  PBufStream s, o;
  ASSERT_EQ(cb.copyStampBlock(&s), 1);
  ASSERT_EQ(cb.copyOverlayBlock(&o), 1);
  EXPECT_EQ(streamBytes(s), stampIn);
  EXPECT_EQ(streamBytes(o), overlayIn);
  // The blocks are the receiver's own copies.
  EXPECT_NE(s.getBuffer(), stampIn.data());
  EXPECT_EQ(s.isOpen(), 0);
}

TEST(ReadRegionDataCb, DamagedFilesAreRefusedWhole) {
  EveryTagFile file;
  const Bytes whole = readFile(file.path);
  const ParsedFile parsed = parse(whole);
  ASSERT_TRUE(parsed.complete);
  const std::string damaged = tempPath("damaged.klimg");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const auto tagOf = [&](std::uint32_t type) {
    for (const ParsedTag& t : parsed.tags)
      if (t.type == type) return t;
    ADD_FAILURE() << "no tag " << type;
    return parsed.tags.front();
  };
  const Case cases[] = {
      {"stamp length past the file", [&](Bytes& b) { put32(b, tagOf(268).offset + 8, 0x7fffff00u); }},
      {"overlay length past its tag", [&](Bytes& b) { put32(b, tagOf(272).offset + 8, tagOf(272).size); }},
      {"cut inside the stamp block", [&](Bytes& b) { b.resize(tagOf(268).offset + 40 + 100); }},
      {"image side past the loaders' limit", [&](Bytes& b) { put32(b, tagOf(256).offset + 8, (1u << 20) + 1); }},
      {"image area past the loaders' limit",
       [&](Bytes& b) {
         put32(b, tagOf(256).offset + 8, 1u << 20);
         put32(b, tagOf(256).offset + 12, 1u << 12);
       }},
      {"channel count huge", [&](Bytes& b) { put32(b, tagOf(262).offset + 8, 0x10000000u); }},
      {"region far larger than its payload", [&](Bytes& b) { put32(b, tagOf(258).offset + 8 + 12, 0x40000u); }},
  };
  RIFileMT reader(nullptr, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = whole;
    c.damage(b);
    writeFile(damaged, b);
    Loaded got;
    EXPECT_NE(readInto(reader, damaged, got), 0);
  }
  unlink(damaged.c_str());
}

// The EXR writer read back through OpenEXR: parts, channel names, half
// samples, attributes, tiles and the automatic data window.
#include "kimage/exrfile.h"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfTiledInputFile.h>
#include <gtest/gtest.h>
#include <half.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "imagefile_support.h"
#include "pixelsource_support.h"
#include "rawimage_support.h"

using imagetest::TempFolder;
using rawtest::ChannelSpec;
using rawtest::makeRegion;
using rawtest::RegionPtr;

namespace {

// Cut into buckets of 8, this gives three columns and two rows, the lower row just two lines high.
constexpr int W = 24, H = 10;

// The tests address these by position: 0 colour, 1 alpha, 2 depth, 3 Light.Key, 4 Reflection, 5
// Coverage, 6 Render ID. Inserting an entry shifts every index used below.
std::vector<ChannelSpec> renderChannels() {
  return {{2, 126, "RGB color"},  {2, 125, "Alpha"},    {1, 117, "Z-depth"}, {2, 200, "Light.Key"},
          {2, 201, "Reflection"}, {1, 202, "Coverage"}, {4, 6, "Render ID"}};
}

// Returns a reference, so tests can plant a sample as well as read one. Coordinates are those of
// the image, less the region's origin.
float& value(KUtils::KLRegionData& r, int channel, int x, int y, int k) {
  return reinterpret_cast<float*>(r.getChannelBuffer(channel)->element((y - r.y0) * r.width + (x - r.x0)))[k];
}

// Writes a whole-image region with the calls the frame buffer makes.
KUtils::ErrorCode writeScanLine(const std::string& path, int type, KUtils::KLRegionData& region, int bits,
                                int compression, const RawCameraInfo* camera = nullptr) {
  ExrFile f(type);
  f.Create(path.c_str(), nullptr);
  f.WriteHeader(bits);
  f.WriteResolution(region.width, region.height, 1.0f);
  f.setCompression(compression);
  // Resolution and compression come before this call; camera, information, extra attributes and
  // stamp come after it and before the region. Errors are returned from the channel, region and
  // close calls, while the attributes are checked by reading the file back.
  KUtils::ErrorCode e = f.WTChannelInfo(&region);
  if (e.getHead()) return e;
  if (camera) f.WTCameraInfo(camera);
  InfoMap info;
  info.insert("renderTime", "3.25");
  f.WTKaloInfo(&info);
  f.WTExtraAttributes("owner=studio;take=4");
  f.WTStampText("frame 12");
  e = f.WTRegion(&region, 0, 0, 0);
  if (e.getHead()) return e;
  return f.Close();
}

struct PartInfo {
  std::string name;
  std::set<std::string> channels;
};

std::vector<PartInfo> parts(const std::string& path) {
  Imf::MultiPartInputFile file(path.c_str());
  std::vector<PartInfo> out;
  for (int p = 0; p < file.parts(); p++) {
    const Imf::Header& h = file.header(p);
    PartInfo info;
    // Tells a part without a name attribute from one whose name is empty, as the first part of a
    // multi-part file is.
    info.name = h.hasName() ? h.name() : "<none>";
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) info.channels.insert(it.name());
    out.push_back(info);
  }
  return out;
}

// The raw 16-bit samples (HALF) or 32-bit samples of one channel of a part.
template <class T>
std::vector<T> samples(const std::string& path, int part, const char* channel, Imf::PixelType type) {
  Imf::MultiPartInputFile file(path.c_str());
  Imf::InputPart in(file, part);
  const Imath::Box2i dw = in.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  std::vector<T> out(static_cast<std::size_t>(w) * h);
  Imf::FrameBuffer fb;
  // OpenEXR finds a pixel at base + x * xStride + y * yStride in file coordinates, so the base is
  // moved back until the window's first pixel falls on out[0]. For a window of the single pixel
  // (5, 7) that is 7 * 1 + 5 = 12 samples.
  char* base = reinterpret_cast<char*>(out.data()) - (static_cast<std::ptrdiff_t>(dw.min.y) * w + dw.min.x) * sizeof(T);
  // The strides come from T, so its size has to match the pixel type asked for: two bytes for
  // HALF, four for FLOAT and UINT.
  fb.insert(channel, Imf::Slice(type, base, sizeof(T), sizeof(T) * w));
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  return out;
}

TEST(ExrFile, SinglePartHoldsEveryChannelWithItsName) {
  TempFolder dir("exrsingle");
  RegionPtr r = makeRegion(renderChannels(), 0, 0, W, H, 1);
  value(*r, 0, 0, 0, 0) = 1.0f;
  // The largest finite half is 65504. 65520 lies halfway to the next step and rounds to infinity,
  // bits 0x7C00.
  value(*r, 0, 1, 0, 0) = 65520.0f;
  // Pixel (2, 0) gets alpha values of about 0.3, 0.6 and 0.9, so that storing their mean differs
  // from storing any one of them.
  for (int k = 0; k < 3; k++) value(*r, 1, 2, 0, k) = 0.3f * static_cast<float>(k + 1);
  RawCameraInfo camera{};
  camera.fieldOfView = 0.5f;
  camera.projection = 2;
  const std::string path = dir / "single.exr";
  KUtils::ErrorCode e = writeScanLine(path, ExrFile::kScanLine, *r, 16, 5, &camera);
  ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
  const std::vector<PartInfo> p = parts(path);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].channels,
            (std::set<std::string>{"R", "G", "B", "A", "Z", "Light.Key.R", "Light.Key.G", "Light.Key.B", "Reflection.R",
                                   "Reflection.G", "Reflection.B", "Coverage", "Render ID"}));
  Imf::MultiPartInputFile file(path.c_str());
  const Imf::Header& h = file.header(0);
  EXPECT_EQ(h.compression(), Imf::PIZ_COMPRESSION);
  EXPECT_EQ(h.channels().findChannel("R")->type, Imf::HALF);
  // Ids stay 32-bit integers even in a 16-bit file, since a half could not hold them exactly.
  EXPECT_EQ(h.channels().findChannel("Render ID")->type, Imf::UINT);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("cameraFov").value(), 0.5f);
  // The camera's f-number is zero here, and the attribute is written all the same.
  EXPECT_NE(h.findTypedAttribute<Imf::FloatAttribute>("cameraFNumber"), nullptr);
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("kaloInfo/renderTime").value(), "3.25");
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("owner").value(), "studio");
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("stampText").value(), "frame 12");

  const std::vector<std::uint16_t> red = samples<std::uint16_t>(path, 0, "R", Imf::HALF);
  EXPECT_EQ(red[0], 0x3C00);
  EXPECT_EQ(red[1], 0x7C00);  // 65520 is beyond the half range
  const std::vector<std::uint16_t> a = samples<std::uint16_t>(path, 0, "A", Imf::HALF);
  EXPECT_EQ(a[2], half((0.3f + 0.6f + 0.9f) * 0.33333334f).bits());
  const std::vector<std::uint32_t> ids = samples<std::uint32_t>(path, 0, "Render ID", Imf::UINT);
  // The id's bits lie in the region's buffer as they are, so they are copied out with memcpy and
  // compared as an unsigned number.
  std::int32_t id;
  std::memcpy(&id, r->getChannelBuffer(6)->element(W * 3 + 5), 4);
  EXPECT_EQ(ids[static_cast<std::size_t>(W) * 3 + 5], static_cast<std::uint32_t>(id));
  const std::vector<float> z = samples<float>(path, 0, "Z", Imf::FLOAT);
  // The file holds halves although floats are asked for, so the expected value has to pass through
  // half as well.
  EXPECT_EQ(z[7], static_cast<float>(half(value(*r, 2, 7, 0, 0))));
}

// Light.Key is split at its dot into part Light and channel Key. A colour without a dot gets a
// part under its own name with plain R, G, B; the main colour, alpha and depth share the first
// part, and the two remaining single channels go to "other".
TEST(ExrFile, MultiPartGroupsChannelsByTheirPrefix) {
  TempFolder dir("exrmulti");
  RegionPtr r = makeRegion(renderChannels(), 0, 0, W, H, 2);
  const std::string path = dir / "multi.exr";
  // Setting 0 leaves the choice to the writer, which takes ZIP, as checked below for the first
  // part.
  KUtils::ErrorCode e = writeScanLine(path, ExrFile::kMultiPart, *r, 32, 0);
  ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
  const std::vector<PartInfo> p = parts(path);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].name, "");
  EXPECT_EQ(p[0].channels, (std::set<std::string>{"R", "G", "B", "A", "Z"}));
  EXPECT_EQ(p[1].name, "Light");
  EXPECT_EQ(p[1].channels, (std::set<std::string>{"Key.R", "Key.G", "Key.B"}));
  EXPECT_EQ(p[2].name, "Reflection");
  EXPECT_EQ(p[2].channels, (std::set<std::string>{"R", "G", "B"}));
  EXPECT_EQ(p[3].name, "other");
  EXPECT_EQ(p[3].channels, (std::set<std::string>{"Coverage", "Render ID"}));
  Imf::MultiPartInputFile file(path.c_str());
  EXPECT_EQ(file.header(0).compression(), Imf::ZIP_COMPRESSION);
  EXPECT_EQ(file.header(1).channels().findChannel("Key.G")->type, Imf::FLOAT);
  // FLOAT keeps every bit.
  const std::vector<float> g = samples<float>(path, 1, "Key.G", Imf::FLOAT);
  EXPECT_EQ(g[static_cast<std::size_t>(W) * 4 + 9], value(*r, 3, 9, 4, 1));
  const std::vector<float> cov = samples<float>(path, 3, "Coverage", Imf::FLOAT);
  EXPECT_EQ(cov[static_cast<std::size_t>(W) * 9 + 23], value(*r, 5, 23, 9, 0));
}

// A single depth channel is stored as Z. With two of them neither can claim that name, so both
// keep their render names.
TEST(ExrFile, SeveralDepthChannelsKeepTheirNames) {
  TempFolder dir("exrz");
  RegionPtr r = makeRegion({{2, 126, "RGB color"}, {1, 117, "Z near"}, {1, 117, "Z far"}}, 0, 0, 8, 4, 3);
  const std::string path = dir / "z.exr";
  ASSERT_EQ(writeScanLine(path, ExrFile::kScanLine, *r, 32, 1).getCode(), 0);
  EXPECT_EQ(parts(path)[0].channels, (std::set<std::string>{"R", "G", "B", "Z near", "Z far"}));
  Imf::MultiPartInputFile file(path.c_str());
  EXPECT_EQ(file.header(0).compression(), Imf::NO_COMPRESSION);
}

TEST(ExrFile, AutomaticDataWindowFollowsTheVisibleAlpha) {
  TempFolder dir("exrwindow");
  struct Case {
    float value;
    int x, y;
    Imath::Box2i expect;
  } cases[] = {{0.5f, 5, 7, Imath::Box2i(Imath::V2i(5, 7), Imath::V2i(5, 7))},
               {1e-13f, 5, 7, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(W - 1, H - 1))},
               {0.0f, 0, 0, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(W - 1, H - 1))}};
  // One visible pixel shrinks the window to itself. An alpha of 1e-13 counts as invisible, and an
  // image with no visible alpha keeps the full window, because a data window cannot be empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RegionPtr r = makeRegion(renderChannels(), 0, 0, W, H, 4);
    r->getChannelBuffer(1)->fill(0);
    // Sets just the last of the three alpha floats, so a search that looked at the first alone
    // would miss the pixel.
    value(*r, 1, c.x, c.y, 2) = c.value;
    const std::string path = dir / "window.exr";
    ExrFile f(ExrFile::kScanLine);
    f.Create(path.c_str(), nullptr);
    f.WriteResolution(W, H, 1.0f);
    f.setAutoDataWindow(1);
    ASSERT_EQ(f.WTChannelInfo(r.get()).getCode(), 0);
    ASSERT_EQ(f.WTRegion(r.get(), 0, 0, 0).getCode(), 0);
    ASSERT_EQ(f.Close().getCode(), 0);
    Imf::MultiPartInputFile file(path.c_str());
    EXPECT_EQ(file.header(0).dataWindow(), c.expect);
    // Only the data window shrinks; the display window still covers the whole image.
    EXPECT_EQ(file.header(0).displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(W - 1, H - 1)));
    const std::vector<float> z = samples<float>(path, 0, "Z", Imf::FLOAT);
    // Sample 0 belongs to the window's corner, not to pixel (0, 0), so the source is read at
    // c.expect.min. WriteHeader was not called, and the value still comes back as a half, so 16
    // bits is the default.
    EXPECT_EQ(z[0], static_cast<float>(half(value(*r, 2, c.expect.min.x, c.expect.min.y, 0))));
  }
}

TEST(ExrFile, BatchesCoverTheImageWholeChunksAtATime) {
  ExrFileData d(false);
  d.setResolution(4000, 3000, 1.0f);
  RegionPtr r = makeRegion({{2, 126, "RGB color"}}, 0, 0, 1, 1, 0);
  d.setCompression(5);  // PIZ: 32 lines per chunk
  d.computeDataWindow(nullptr);
  EXPECT_EQ(d.linesPerChunk(), 1);  // no header yet
  // An empty channel table is accepted, and the batch size below can be worked out without a
  // single channel.
  KUtils::Table<KUtils::RegionChannelCallback*> none(100);
  ASSERT_EQ(d.setChannels(&none).getCode(), 0);
  // 33554432 / (12 * 4000) = 699, rounded up to a multiple of 32 once a
  // header says PIZ.
  EXPECT_EQ(d.linesPerBatch(), 699);
  ExrFile probe(ExrFile::kScanLine);
  EXPECT_EQ(ExrFileDataBase::compressionOf(0), Imf::ZIP_COMPRESSION);
  // Setting 10 is the last one mapped to a method of its own; 11 falls back to ZIP just as 0 does.
  EXPECT_EQ(ExrFileDataBase::compressionOf(11), Imf::ZIP_COMPRESSION);
  EXPECT_EQ(ExrFileDataBase::compressionOf(1), Imf::NO_COMPRESSION);
  EXPECT_EQ(ExrFileDataBase::compressionOf(10), Imf::DWAB_COMPRESSION);
}

// Once the header names its compression, a batch is a whole number of the
// compression's chunks: 33554432 / (12 x 2000) = 1398 lines, 1408 under ZIP
// (16 lines a chunk) and PIZ (32), 1536 under DWAB (256), capped at the
// data window's height.
TEST(ExrFile, BatchesAreRoundedUpToWholeChunksOfTheFilesCompression) {
  TempFolder dir("exrbatches");
  // The height is picked to show both rules: 1408 lines still fit below 1450, while the 1536 that
  // DWAB would round up to do not.
  const int w = 2000, h = 1450;
  RegionPtr r = makeRegion({{2, 126, "RGB color"}}, 0, 0, w, h, 2);
  const struct { int setting, chunk, batch; } cases[] = {{1, 1, 1398}, {4, 16, 1408}, {5, 32, 1408}, {10, 256, 1450}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string path = dir / ("batch" + std::to_string(c.setting) + ".exr");
    ExrFile f(ExrFile::kScanLine);
    f.Create(path.c_str(), nullptr);
    f.WriteHeader(16);
    f.WriteResolution(w, h, 1.0f);
    f.setCompression(c.setting);
    ASSERT_EQ(f.WTChannelInfo(r.get()).getHead(), nullptr);
    ASSERT_EQ(f.WTRegion(r.get(), 0, 0, 0).getHead(), nullptr);
    // Asked after the region is written and before Close, when the header names its compression.
    // Without a header linesPerChunk() answers 1, as the previous test shows, and nothing would be
    // rounded.
    auto* d = dynamic_cast<ExrFileData*>(f.getData());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->linesPerChunk(), c.chunk);
    EXPECT_EQ(d->linesPerBatch(), c.batch);
    ASSERT_EQ(f.Close().getHead(), nullptr);
  }
}

// Alpha is stored as the mean of its three floats, taken with the float
// nearest 1/3; a full-float file shows the product to the bit.
TEST(ExrFile, AlphaIsTheMeanOfItsThreeFloatsByTheFloatNearestAThird) {
  TempFolder dir("exralpha");
  RegionPtr r = makeRegion({{2, 126, "RGB color"}, {2, 125, "Alpha"}}, 0, 0, W, H, 3);
  // The three floats differ within each pixel and from pixel to pixel, which gives sums whose last
  // bits vary.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int k = 0; k < 3; k++) value(*r, 1, x, y, k) = 0.0137f * static_cast<float>(x * 7 + y * 3 + k * 5 + 1);
  // Counts the pixels where multiplying by the constant and dividing by 3 give different floats.
  // With none, the comparison below would pass for either formula.
  int differs = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const float s = value(*r, 1, x, y, 0) + value(*r, 1, x, y, 1) + value(*r, 1, x, y, 2);
      differs += s * 0.33333334f != s / 3.0f;
    }
  ASSERT_GT(differs, 0) << "the fixture must tell the constant from a division by 3";
  const std::string path = dir / "alpha.exr";
  ASSERT_EQ(writeScanLine(path, ExrFile::kScanLine, *r, 32, 1).getCode(), 0);
  const std::vector<float> a = samples<float>(path, 0, "A", Imf::FLOAT);
  int mismatches = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // Float addition depends on its order, so the sum is built from the first component to the
      // third. Another order could differ in the last bit and fail the exact comparison.
      const float s = value(*r, 1, x, y, 0) + value(*r, 1, x, y, 1) + value(*r, 1, x, y, 2);
      mismatches += a[static_cast<std::size_t>(y) * W + x] == s * 0.33333334f ? 0 : 1;
    }
  EXPECT_EQ(mismatches, 0);
}

TEST(ExrFile, HalfConversionTouchesOnlyHalfFiles) {
  ExrFileData d(false);
  float v[3] = {1.0f, 65520.0f, -0.0f};
  d.setBitsPerChannel(32);
  // In a 32-bit file the values stay as they are, so the same array can serve again for the 16-bit
  // call below.
  d.convertToHalf(v, 3);
  EXPECT_EQ(v[0], 1.0f);
  d.setBitsPerChannel(16);
  d.convertToHalf(v, 3);
  std::uint16_t bits[3];
  // The half lands in the first two bytes of each float's own four; the values are not packed
  // together. Each is therefore fetched from the start of its slot.
  for (int i = 0; i < 3; i++) std::memcpy(&bits[i], &v[i], 2);
  EXPECT_EQ(bits[0], 0x3C00);
  EXPECT_EQ(bits[1], 0x7C00);
  // Negative zero keeps its sign bit, which a comparison of the values as floats could not show.
  EXPECT_EQ(bits[2], 0x8000);
}

TEST(ExrFile, ScanLineRegionsOtherThanTheImageWriteNothing) {
  TempFolder dir("exrpartial");
  RegionPtr whole = makeRegion(renderChannels(), 0, 0, W, H, 1);
  RegionPtr part = makeRegion(renderChannels(), 0, 0, 8, 8, 1);
  const std::string path = dir / "x.exr";
  ExrFile f(ExrFile::kScanLine);
  f.Create(path.c_str(), nullptr);
  f.WriteResolution(W, H, 1.0f);
  ASSERT_EQ(f.WTChannelInfo(whole.get()).getCode(), 0);
  // An 8 x 8 region is not the 24 x 10 image. The call reports success without writing, and after
  // Close the folder is still empty, so the file itself was not created either.
  EXPECT_EQ(f.WTRegion(part.get(), 0, 0, 0).getCode(), 0);
  EXPECT_EQ(f.Close().getCode(), 0);
  EXPECT_TRUE(dir.list().empty());
  // Calls in the wrong order are refused, not crashed on.
  ExrFile g(ExrFile::kScanLine);
  g.Create(path.c_str(), nullptr);
  // No resolution has been set on this one, which gives -2. A null region gives -1, and the cast
  // below settles which overload that null is meant for.
  EXPECT_EQ(g.WTChannelInfo(whole.get()).getCode(), -2);
  EXPECT_EQ(g.WTChannelInfo(static_cast<KUtils::KLRegionData*>(nullptr)).getCode(), -1);
  EXPECT_EQ(g.Read(nullptr), -1);
}

KUtils::ErrorCode writeTiled(const std::string& path, int bucket, int bits, std::vector<RegionPtr>& tiles,
                             int variable = 0) {
  ExrFile f(ExrFile::kTiled);
  f.Create(path.c_str(), nullptr);
  f.WriteHeader(bits);
  f.WriteResolution(W, H, 1.0f);
  f.WTRenderRegion(-1, 0, 0, 0, 0);
  f.WriteBucketInfo(bucket, bucket, variable);
  // A region of one pixel stands in for the layout: the channels are declared before the first
  // tile is made.
  RegionPtr layout = makeRegion(renderChannels(), 0, 0, 1, 1, 0);
  KUtils::ErrorCode e = f.WTChannelInfo(layout.get());
  if (e.getHead()) return e;
  RawCameraInfo camera{};
  camera.focalLength = 35.0f;
  f.WTCameraInfo(&camera);
  // The text is refused for its tiles entry, but owner after it is still stored, as the caller
  // checks in the file. The code is therefore expected, not returned as a failure.
  e = f.WTExtraAttributes("tiles=(1,2);owner=me");
  EXPECT_EQ(e.getCode(), -5);  // the tile description is the writer's
  for (int ty = 0; ty * bucket < H; ty++)
    for (int tx = 0; tx * bucket < W; tx++) {
      const int x0 = tx * bucket, y0 = ty * bucket;
      // With buckets of 8 the lower tiles have min(8, 10 - 8) = 2 lines. The regions are handed to
      // the caller, which compares the file with them.
      tiles.push_back(makeRegion(renderChannels(), x0, y0, std::min(bucket, W - x0), std::min(bucket, H - y0), 5));
      e = f.WTRegion(tiles.back().get(), 0, 0, 0);
      if (e.getHead()) return e;
    }
  return f.Close();
}

TEST(ExrFile, TiledFilesHoldEveryTileEdgesIncluded) {
  TempFolder dir("exrtiled");
  std::vector<RegionPtr> tiles;
  const std::string path = dir / "tiled.exr";
  KUtils::ErrorCode e = writeTiled(path, 8, 16, tiles);
  ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
  Imf::TiledInputFile file(path.c_str());
  const Imf::Header& h = file.header();
  EXPECT_EQ(h.tileDescription().xSize, 8u);
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("cameraFocalLength").value(), 35.0f);
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("owner").value(), "me");
  std::set<std::string> names;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) names.insert(it.name());
  EXPECT_EQ(names, (std::set<std::string>{"R", "G", "B", "A", "Z", "Light.Key.R", "Light.Key.G", "Light.Key.B",
                                          "Reflection.R", "Reflection.G", "Reflection.B", "Coverage", "Render ID"}));
  std::vector<std::uint16_t> g(static_cast<std::size_t>(W) * H);
  std::vector<std::uint32_t> ids(static_cast<std::size_t>(W) * H);
  Imf::FrameBuffer fb;
  fb.insert("Reflection.G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(g.data()), 2, 2 * W));
  // Each slice has the type its channel has in the file, so halves and ids are compared bit by bit
  // without a conversion in between.
  fb.insert("Render ID", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(ids.data()), 4, 4 * W));
  file.setFrameBuffer(fb);
  // Both tile ranges include their last index, hence the -1.
  file.readTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  int mismatches = 0;
  for (const RegionPtr& t : tiles)
    for (int y = t->y0; y < t->y1; y++)
      for (int x = t->x0; x < t->x1; x++) {
        const std::size_t i = static_cast<std::size_t>(y) * W + x;
        mismatches += g[i] == half(value(*t, 4, x, y, 1)).bits() ? 0 : 1;
        std::uint32_t id;
        std::memcpy(&id, t->getChannelBuffer(6)->element((y - t->y0) * t->width + (x - t->x0)), 4);
        mismatches += ids[i] == id ? 0 : 1;
      }
  EXPECT_EQ(mismatches, 0);
}

TEST(ExrFile, TiledRegionsMustBeOneTile) {
  TempFolder dir("exrtilebad");
  ExrFile f(ExrFile::kTiled);
  const std::string path = dir / "bad.exr";
  f.Create(path.c_str(), nullptr);
  f.WriteResolution(W, H, 1.0f);
  f.WriteBucketInfo(8, 8, 0);
  // Starts at x = 4 and so lies across the first two tiles. The message shows the tile the region
  // begins in, and both rectangles are printed with the end coordinates excluded.
  RegionPtr wrong = makeRegion(renderChannels(), 4, 0, 8, 8, 0);
  ASSERT_EQ(f.WTChannelInfo(wrong.get()).getCode(), 0);
  KUtils::ErrorCode e = f.WTRegion(wrong.get(), 0, 0, 0);
  EXPECT_EQ(e.getCode(), -1);
  EXPECT_STREQ(e.getHead()->message, "Region data ((4, 0)-(12, 8)) and tile size ((0, 0)-(8, 8)) do not match");
  // Column 40 is beyond the image's width of 24, so there is no tile for this region.
  RegionPtr outside = makeRegion(renderChannels(), 40, 0, 8, 8, 0);
  EXPECT_EQ(f.WTRegion(outside.get(), 0, 0, 0).getCode(), -1);
  f.Close();

  std::vector<RegionPtr> tiles;
  e = writeTiled(dir / "variable.exr", 8, 16, tiles, 1);
  EXPECT_EQ(e.getCode(), -1);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_STREQ(e.getHead()->message, "Error creating OpenExr file");
  // The head of the error is the general message, and the cause hangs behind it in next.
  EXPECT_STREQ(e.getHead()->next->message, "Tiled OpenExr does not support variable bucket size");
}

// Writes past a small file-size limit fail the way a full disk does.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that the writer can handle.
    previous = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers the soft limit and leaves the hard one alone, because an ordinary process cannot
    // raise a hard limit again and the destructor could not restore it.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    // The limit goes back up before the signal handler returns, so no write in between can meet
    // the small limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  rlimit saved;
  void (*previous)(int);
};

TEST(ExrFile, AFailedWriteKeepsTheOldFileAndRemovesThePartialOne) {
  TempFolder dir("exrfull");
  const std::string path = dir / "old.exr";
  imagetest::writeFile(path, imagetest::Bytes{'o', 'l', 'd'});
  // Uncompressed, the thirteen EXR channels take 200 * 100 * 13 * 4 = 1,040,000 bytes, far beyond
  // the limit of 4096.
  RegionPtr r = makeRegion(renderChannels(), 0, 0, 200, 100, 7);
  KUtils::ErrorCode e;
  {
    // Lives in a block of its own so that the limit is lifted before the test reads files back or
    // prints a failure.
    FileSizeLimit limit(4096);
    e = writeScanLine(path, ExrFile::kScanLine, *r, 32, 1);
  }
  EXPECT_NE(e.getCode(), 0);
  EXPECT_EQ(imagetest::readFile(path), (imagetest::Bytes{'o', 'l', 'd'}));
  // The old file alone remains, so a partial or temporary file has been removed as well.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"old.exr"});
  // Without the limit the same write replaces the old file.
  ASSERT_EQ(writeScanLine(path, ExrFile::kScanLine, *r, 32, 1).getCode(), 0);
  EXPECT_EQ(parts(path).size(), 1u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"old.exr"});
}

// Records what a read delivers.
struct Receiver : RIFileCallback {
  int setImageInfo(int w, int h, float) override {
    width = w;
    height = h;
    return 1;
  }
  int setChannelCount(int n) override {
    count = n;
    return 1;
  }
  int addChannel(int, int type, int, const char* name) override {
    // The map joins channels of the same name, while order keeps each arrival. Comparing count
    // with the size of the map shows that every announced channel came under a name of its own.
    names[name ? name : ""] = type;
    // A name's place in this list is the channel index under which addRegionData stores its
    // pixels.
    order.push_back(name ? name : "");
    return 1;
  }
  int addRegionData(const KUtils::ChunkedBuffer& data, int, int index, int, int, int, int, int, int) override {
    std::vector<float> v(static_cast<std::size_t>(data.getCapacity()) * data.getElementSize() / 4);
    // Elements are fetched one at a time through element(), so this does not depend on the buffer
    // lying in one piece.
    for (int i = 0; i < data.getCapacity(); i++)
      std::memcpy(&v[static_cast<std::size_t>(i) * data.getElementSize() / 4], data.element(i),
                  static_cast<std::size_t>(data.getElementSize()));
    // Pixels are kept by channel index; a second delivery for the same index would replace the
    // first.
    pixels[index] = v;
    return 1;
  }
  int width = 0, height = 0, count = 0;
  std::map<std::string, int> names;
  std::vector<std::string> order;
  std::map<int, std::vector<float>> pixels;
};

TEST(ExrFile, ReadsAFileBackIntoAReceiver) {
  TempFolder dir("exrread");
  RegionPtr r = makeRegion(renderChannels(), 0, 0, W, H, 8);
  const std::string path = dir / "back.exr";
  ASSERT_EQ(writeScanLine(path, ExrFile::kScanLine, *r, 32, 3).getCode(), 0);
  ExrFile f(ExrFile::kScanLine);
  ASSERT_EQ(f.Open(path.c_str(), nullptr).getCode(), 0);
  Receiver rec;
  ASSERT_EQ(f.Read(&rec), 0);
  EXPECT_EQ(rec.width, W);
  EXPECT_EQ(rec.height, H);
  EXPECT_EQ(rec.count, static_cast<int>(rec.names.size()));
  ASSERT_GT(rec.names.count("Reflection"), 0u);
  // The file holds Reflection.R, .G and .B; the reader joins them into one channel of three
  // floats, which is looked up by its name.
  const int reflection =
      static_cast<int>(std::find(rec.order.begin(), rec.order.end(), "Reflection") - rec.order.begin());
  ASSERT_EQ(rec.pixels[reflection].size(), static_cast<std::size_t>(W) * H * 3);
  // Pixel (3, 2) is element 2 * 24 + 3 = 51 and its third float is number 3 * 51 + 2 = 155. The
  // file is 32-bit, so the value has to match exactly.
  EXPECT_EQ(rec.pixels[reflection][3 * (W * 2 + 3) + 2], value(*r, 4, 3, 2, 2));
  EXPECT_EQ(f.Open((dir / "missing.exr").c_str(), nullptr).getCode(), -1);
}

TEST(ExrFile, ReadingClipsADataWindowOutsideTheImage) {
  TempFolder dir("exrclip");
  const std::string path = dir / "offset.exr";
  // A file whose data window reaches past the display window on every side.
  {
    // The picture is 10 x 6 and the data 18 x 11, so three columns on the left, five on the right,
    // two lines above and three below have to be cut off.
    Imf::Header h(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(9, 5)),
                  Imath::Box2i(Imath::V2i(-3, -2), Imath::V2i(14, 8)));
    h.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    std::vector<float> v(18 * 11);
    for (std::size_t i = 0; i < v.size(); i++) v[i] = static_cast<float>(i);
    Imf::OutputFile out(path.c_str(), h);
    Imf::FrameBuffer fb;
    // File pixel (-3, -2) has to land on v[0], so the base points forward to where pixel (0, 0)
    // lies, 3 + 2 * 18 = 39 floats in.
    fb.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data() + 3 + 2 * 18), 4, 4 * 18));
    out.setFrameBuffer(fb);
    out.writePixels(11);
  }
  ExrFile f(ExrFile::kScanLine);
  ASSERT_EQ(f.Open(path.c_str(), nullptr).getCode(), 0);
  Receiver rec;
  ASSERT_EQ(f.Read(&rec), 0);
  EXPECT_EQ(rec.width, 10);
  EXPECT_EQ(rec.height, 6);
  ASSERT_EQ(rec.pixels[0].size(), 60u);
  // Pixel (x, y) of the image is element (x + 3) + (y + 2) * 18 of the file.
  EXPECT_EQ(rec.pixels[0][0], static_cast<float>(3 + 2 * 18));
  // The last pixel of the picture is (9, 5), which is value 12 + 7 * 18 = 138. Cutting off the
  // wrong side would still give 60 pixels, but not this one.
  EXPECT_EQ(rec.pixels[0][59], static_cast<float>(12 + 7 * 18));
}

// A data window inside the display window, on no edge of it: the picture
// is the file's lines where they are and black everywhere else, for a
// group of three components and one of one; and a window of more lines
// than the reader takes in one pass (16 MB of a line's width) comes through
// whole. The memory the pixels land in held other values just before.
TEST(ExrFile, ReadingFillsOnlyTheDataWindowAndClearsTheRest) {
  struct Case {
    const char* what;
    Imath::Box2i display, data;
  } cases[] = {
      {"inside", Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(9, 7)), Imath::Box2i(Imath::V2i(2, 3), Imath::V2i(6, 5))},
      {"offset display", Imath::Box2i(Imath::V2i(-4, 5), Imath::V2i(3, 12)),
       Imath::Box2i(Imath::V2i(-4, 7), Imath::V2i(0, 12))},
      {"no overlap", Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(5, 4)),
       Imath::Box2i(Imath::V2i(7, 1), Imath::V2i(9, 3))},
      {"many lines", Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(1400, 1100)),
       Imath::Box2i(Imath::V2i(1, 2), Imath::V2i(1399, 1099))},
  };
  // Component k of file pixel (x, y); exact in a float.
  const auto fileValue = [](int x, int y, int k) { return static_cast<float>(x * 3 + y * 4096 + k) + 0.5f; };
  // The position in this list is the component k that fileValue encodes, so Z is number 3.
  const char* names[] = {"R", "G", "B", "Z"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir("exrwindow");
    const std::string path = dir / "window.exr";
    const int dw = c.data.max.x - c.data.min.x + 1, dh = c.data.max.y - c.data.min.y + 1;
    {
      Imf::Header h(c.display, c.data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
      for (const char* n : names) h.channels().insert(n, Imf::Channel(Imf::FLOAT));
      std::vector<float> v(static_cast<std::size_t>(dw) * dh * 4);
      for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++)
          for (int k = 0; k < 4; k++)
            v[(static_cast<std::size_t>(y) * dw + x) * 4 + k] = fileValue(x + c.data.min.x, y + c.data.min.y, k);
      // The four channels are interleaved at 16 bytes a pixel. The base is shifted so that the
      // window's first pixel falls on v[0], and each channel then starts 4 * k bytes further on.
      char* base =
          reinterpret_cast<char*>(v.data()) - (static_cast<std::ptrdiff_t>(c.data.min.y) * dw + c.data.min.x) * 16;
      Imf::OutputFile out(path.c_str(), h);
      Imf::FrameBuffer fb;
      for (int k = 0; k < 4; k++)
        fb.insert(names[k], Imf::Slice(Imf::FLOAT, base + 4 * k, 16, 16 * static_cast<std::size_t>(dw)));
      out.setFrameBuffer(fb);
      out.writePixels(dh);
    }
    const int w = c.display.max.x - c.display.min.x + 1, hh = c.display.max.y - c.display.min.y + 1;
    ExrFile f(ExrFile::kScanLine);
    ASSERT_EQ(f.Open(path.c_str(), nullptr).getCode(), 0);
    {
      // Freed just before: the reader's buffers of these sizes come back
      // holding anything but zeros.
      for (int n : {1, 3}) {
        // The sizes are those of a full picture with one float and with three floats a pixel, the
        // two groups read below. Each block is freed at the end of its turn, before the read
        // begins.
        std::unique_ptr<unsigned char[]> junk(new unsigned char[static_cast<std::size_t>(w) * hh * n * 4]);
        std::memset(junk.get(), 0x5A, static_cast<std::size_t>(w) * hh * n * 4);
      }
    }
    Receiver rec;
    ASSERT_EQ(f.Read(&rec), 0);
    ASSERT_EQ(rec.width, w);
    ASSERT_EQ(rec.height, hh);
    // A missing name gives the list's size as its index, which the ASSERT_LT checks below turn
    // into a failure before it is used.
    const int rgb = static_cast<int>(std::find(rec.order.begin(), rec.order.end(), "RGB") - rec.order.begin());
    const int z = static_cast<int>(std::find(rec.order.begin(), rec.order.end(), "Z") - rec.order.begin());
    ASSERT_LT(rgb, rec.count);
    ASSERT_LT(z, rec.count);
    struct Group {
      // first is where the group's components begin in the file's numbering: 0 for RGB and 3 for
      // Z, so Z's single component is compared with k = 3.
      int index, n, first;
    } groups[] = {{rgb, 3, 0}, {z, 1, 3}};
    for (const Group& g : groups) {
      const std::vector<float>& px = rec.pixels[g.index];
      ASSERT_EQ(px.size(), static_cast<std::size_t>(w) * hh * g.n);
      long long wrong = 0;
      for (int y = 0; y < hh; y++)
        for (int x = 0; x < w; x++) {
          // Picture coordinates start at 0 while the file's start at the display window. In the
          // "offset display" case picture pixel (0, 0) is file pixel (-4, 5), which is outside the
          // data and has to be black.
          const int fx = x + c.display.min.x, fy = y + c.display.min.y;
          const bool in = fx >= c.data.min.x && fx <= c.data.max.x && fy >= c.data.min.y && fy <= c.data.max.y;
          for (int k = 0; k < g.n; k++) {
            const float want = in ? fileValue(fx, fy, g.first + k) : 0.0f;
            const float got = px[(static_cast<std::size_t>(y) * w + x) * g.n + k];
            // Compares bytes, so that -0.0 does not pass for a cleared 0.0. The counter rises for
            // each mismatch, but just the first three are printed.
            if (std::memcmp(&want, &got, sizeof got) != 0 && wrong++ < 3)
              ADD_FAILURE() << "group " << g.index << " pixel (" << x << ", " << y << ")[" << k << "] = " << got
                            << ", not " << want;
          }
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Files of many channel groups: every group comes back whole and in its
// own place when the groups are read together, for a data window far wider
// than the picture (each read decompresses whole lines) and for a picture
// whose groups do not all fit one pass.
TEST(ExrFile, EveryGroupOfAManyChannelFileComesBackInItsPlace) {
  struct Case {
    const char* what;
    Imath::Box2i display, data;
    Imf::Compression compression;
  } cases[] = {
      {"wide data window", Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(11, 6)),
       Imath::Box2i(Imath::V2i(-6000, -1), Imath::V2i(6000, 7)), Imf::ZIP_COMPRESSION},
      {"more than one pass", Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(2599, 1099)),
       Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(2599, 1099)), Imf::NO_COMPRESSION},
  };
  struct Group {
    const char* name;
    std::vector<const char*> channels;
  };
  // The order of groups and channels here numbers the channels from 0 to 12 for fileValue, both
  // when the file is written and when it is checked.
  const std::vector<Group> groups = {
      {"RGB", {"R", "G", "B"}},     {"Z", {"Z"}},          {"diffuse", {"diffuse.R", "diffuse.G", "diffuse.B"}},
      {"N", {"N.X", "N.Y", "N.Z"}}, {"v", {"v.X", "v.Y"}}, {"mask", {"mask"}}};
  // Channel c of file pixel (x, y); a whole number below 2048, exact in a half.
  const auto fileValue = [](int x, int y, int c) {
    // The 7000 and the 3 keep the sum positive down to x = -6000 and y = -1, since % would give
    // negative results there. Pixel (0, 0) of channel 0 is (21000 + 15) % 2000 = 1015, and each
    // further channel adds 11, so swapped channels show.
    return static_cast<float>(((x + 7000) * 3 + (y + 3) * 5 + c * 11) % 2000);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir("exrgroups");
    const std::string path = dir / "groups.exr";
    const int dw = c.data.max.x - c.data.min.x + 1, dh = c.data.max.y - c.data.min.y + 1;
    {
      Imf::Header h(c.display, c.data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, c.compression);
      std::vector<std::vector<half>> planes;
      Imf::FrameBuffer fb;
      int channel = 0;
      for (const Group& g : groups)
        for (const char* n : g.channels) {
          h.channels().insert(n, Imf::Channel(Imf::HALF));
          planes.emplace_back(static_cast<std::size_t>(dw) * dh);
          for (int y = 0; y < dh; y++)
            for (int x = 0; x < dw; x++)
              planes.back()[static_cast<std::size_t>(y) * dw + x] =
                  fileValue(x + c.data.min.x, y + c.data.min.y, channel);
          channel++;
        }
      // Starts again from the first plane. This loop has to visit the channels in the order of the
      // one above, because the counter alone links a name to its samples.
      channel = 0;
      for (const Group& g : groups)
        for (const char* n : g.channels) {
          // The shift is counted in samples and then doubled, as a half takes two bytes.
          char* base = reinterpret_cast<char*>(planes[channel++].data()) -
                       (static_cast<std::ptrdiff_t>(c.data.min.y) * dw + c.data.min.x) * 2;
          fb.insert(n, Imf::Slice(Imf::HALF, base, 2, 2 * static_cast<std::size_t>(dw)));
        }
      Imf::OutputFile out(path.c_str(), h);
      out.setFrameBuffer(fb);
      out.writePixels(dh);
    }
    const int w = c.display.max.x - c.display.min.x + 1, hh = c.display.max.y - c.display.min.y + 1;
    ExrFile f(ExrFile::kScanLine);
    ASSERT_EQ(f.Open(path.c_str(), nullptr).getCode(), 0);
    Receiver rec;
    ASSERT_EQ(f.Read(&rec), 0);
    ASSERT_EQ(rec.count, static_cast<int>(groups.size()));
    // Each announced channel has to receive pixels, not just a name.
    ASSERT_EQ(static_cast<int>(rec.pixels.size()), rec.count);
    int first = 0;
    for (const Group& g : groups) {
      SCOPED_TRACE(g.name);
      // Groups are looked up by name, so the reader is free to deliver them in an order other than
      // that of the list above.
      const int index = static_cast<int>(std::find(rec.order.begin(), rec.order.end(), g.name) - rec.order.begin());
      ASSERT_LT(index, rec.count);
      const int n = static_cast<int>(g.channels.size());
      const std::vector<float>& px = rec.pixels[index];
      ASSERT_EQ(px.size(), static_cast<std::size_t>(w) * hh * n);
      long long wrong = 0;
      for (int y = 0; y < hh; y++)
        for (int x = 0; x < w; x++)
          for (int k = 0; k < n; k++) {
            const float want = fileValue(x + c.display.min.x, y + c.display.min.y, first + k);
            const float got = px[(static_cast<std::size_t>(y) * w + x) * n + k];
            // Prints the first three mismatches of a group and counts the rest, which keeps a
            // total failure over 2.8 million pixels readable.
            if (want != got && wrong++ < 3)
              ADD_FAILURE() << "pixel (" << x << ", " << y << ")[" << k << "] = " << got << ", not " << want;
          }
      EXPECT_EQ(wrong, 0);
      // Moves on to the next group's first channel: RGB begins at 0, Z at 3, diffuse at 4, N at 7,
      // v at 10 and mask at 12.
      first += n;
    }
  }
}

}  // namespace

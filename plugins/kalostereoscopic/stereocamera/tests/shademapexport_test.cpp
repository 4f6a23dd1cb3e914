// The shade-map export: what a render leaves in the file, the EXR target and
// its temporary, the camera meta data, the fragments it skips and the
// trailer a region's tile travels in between render hosts.
// kalo-test: threads ShadeMapExportThreads
#include "stereocamera/shademapexport.h"
#include "stereocamera/regiontransport.h"
#include "stereocamera/shademapdepth.h"
#include "stereocamera/shademapreuse.h"

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineInputFile.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <malloc.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "blank_context.h"
#include "gtest/gtest.h"
#include "kalo/channels/datachannel.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kalo/ids.h"
#include "kalo/regionchannelcallback.h"
#include "kalotest/tempfolder.h"
#include "kutils/klregiondata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "shademap/shmapfile.h"

namespace KaloStereo {
namespace {

using namespace KUtils;

// Answers the exporter's questions from plain fields that a test sets before the frame begins. An
// empty path makes getShadeMapPath return false, so a test that wants a file has to set one.
struct Source : ShadeMapSource {
  std::string path;
  int deep = 0, floats = 0, compressed = 0, exr = 2;
  int getDeepOutput() override { return deep; }
  bool getShadeMapPath(int, std::string& out) override {
    out = path;
    return !path.empty();
  }
  int getFloatOutput() override { return floats; }
  int getKlstCompression() override { return compressed; }
  int getExrCompression() override { return exr; }
};

// Reads a file as raw bytes. One that cannot be opened gives an empty string, and two of those
// would compare equal, so the tests that compare whole maps also ask for a minimum size.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bare names of everything in the folder. Comparing the whole set shows a leftover temporary
// under any name, which a check for one expected file would not.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A map loaded whole, on grid slot 0.
struct Loaded {
  ShmapReader r;
  // Empty when the map loaded. Tests look at this first, because count and fragment index the
  // reader's grids without any check of their own.
  std::string error;
  explicit Loaded(const std::string& path) {
    ErrorCode e = r.open(path.c_str(), 0, nullptr, 0);
    if (!e.getHead() && r.state != 2) {
      r.setThreadSlots(1);
      r.allocateTileGrid(r.tilesAcross, r.tilesDown, false);
      const int rect[4] = {0, 0, r.tilesAcross, r.tilesDown};
      e = r.loadTiles(rect, 0, 0, 0, true);
    }
    if (e.getHead()) error = e.getHead()->message;
  }
  // Finds the first channel of that name. The pointer leads into the reader held here, so it may
  // not be used after this Loaded is gone. Of two channels with one name, the second cannot be
  // reached this way.
  const ShmapChannelInfo* channel(const char* name) const {
    for (const ShmapChannelInfo& c : r.channels)
      if (c.name == name) return &c;
    return nullptr;
  }
  int count(int x, int y) const { return r.countGrid[std::size_t(y * r.gridWidth + x)]; }
  // A pixel's fragments lie one after another, fragmentSize bytes apart, and a channel's value
  // sits at its offset within one. i has to be below count(x, y); a pixel with a count of 0 has no
  // fragment to ask for.
  const unsigned char* fragment(int x, int y, int i) const {
    return r.fragmentGrid[std::size_t(y * r.gridWidth + x)] + std::size_t(i) * std::size_t(r.fragmentSize);
  }
  const ShmapMetaInfo* meta(const char* key) const {
    for (const ShmapMetaInfo* m = r.nextMetaInfo(nullptr); m; m = r.nextMetaInfo(m))
      if (std::strcmp(m->key, key) == 0) return m;
    return nullptr;
  }
  // An absent entry, or one that is not four bytes long, reads as NaN. NaN equals nothing, so the
  // comparison in the test fails instead of passing on a default.
  float metaFloat(const char* key) const {
    const ShmapMetaInfo* m = meta(key);
    float v = std::nanf("");
    if (m && m->length == 4) std::memcpy(&v, m->value, 4);
    return v;
  }
};

// Two balls of render ids 5 and 9 before an empty background, rendered in
// 2 x 2 samples a pixel, with an extra colour channel and a real-colour
// channel that is never exported.
struct ExportScene {
  KUtils::testing::RenderSetup f{2};
  KUtils::testing::TestLambertMtl red, blue;
  KaloPointLight light;
  Source source;
  ShadeMapExport exporter;
  static constexpr int W = 24, H = 16;

  // The core, the sequence and the exporter are handed the addresses of this object's members, so
  // an ExportScene has to stay where it was built for as long as they are in use.
  explicit ExportScene(int threads, bool exporting = true) {
    red.color = KUtils::Color(0.8f, 0.1f, 0.1f);
    blue.color = KUtils::Color(0.1f, 0.2f, 0.9f);
    f.core.setNumThreads(threads);
    // Buckets of 8 cut the 24 x 16 picture into three by two tiles, the six regions that the tests
    // with two hosts count.
    f.core.bucketSize = 8;
    f.core.getSettings().giOn = 0;
    // Balls of radius 1 at x = -1.2 and x = 1.2 leave a gap of 0.4 between them. That is why a
    // test may demand that no pixel holds surfaces of both.
    for (const auto& [x, id, m] : {std::tuple{-1.2, 5, &red}, std::tuple{1.2, 9, &blue}}) {
      KaloObjectDesc d;
      d.shadeable = f.shadeable(m);
      d.renderId = id;
      const double c[3] = {x, 0.0, 0.0};
      f.scene.addSphere(c, 1.0, d);
    }
    light.position = Vector(0, -5, 5);
    light.intensity = 40.0f;
    f.scene.addLight(&light);
    // The camera stands 8 units from the balls' centres and looks along y, so the visible surfaces
    // start at a depth of about 7. The bounds of 6 and 8.5 used in the tests follow from this.
    f.scene.camera.setup(Vector(0, -8, 0), Vector(0, 1, 0), Vector(0, 0, 1), 40.0f * 3.14159265f / 180.0f, W, H);
    f.addChannel(200, kChannelTypeColor);
    f.addChannel(122, kChannelTypeColor);
    // Without exporting, the scene renders the same picture but its exporter is neither set up nor
    // in the chain. Reuse tests and the master of a distributed export use it this way.
    if (!exporting) return;
    exporter.setup(f.core.getSequenceData(), &source, -1);
    auto& chain = f.core.getSequenceData()->regionDone;
    chain.insert(chain.begin(), &exporter);
  }
};

// Renders the scene once with half colours and once with compressed float colours, reads each map
// back and compares it with the picture from the same render. The checks run from the channel
// list, through every fragment, to the files left in the folder.
TEST(ShadeMapExport, ARenderStoresEveryPixelsSurfacesAsTheyRendered) {
  KaloTest::TempFolder dir;
  for (const int floats : {0, 1}) {
    SCOPED_TRACE(floats ? "32-bit colours" : "16-bit colours");
    ExportScene s(4);
    s.source.path = dir.file(floats ? "float.klsm" : "half.klsm");
    s.source.floats = floats;
    s.source.compressed = floats;
    const std::vector<float> image = s.f.render(ExportScene::W, ExportScene::H);
    ASSERT_FALSE(image.empty());
    Loaded m(s.source.path);
    ASSERT_EQ(m.error, "");
    // The fixed channels, then the extra one; "Real color" is not exported.
    std::vector<std::tuple<std::string, int, int>> channels;
    for (const ShmapChannelInfo& c : m.r.channels) channels.emplace_back(c.name, c.alias, c.size);
    // Three components of four bytes each, or of two bytes each for halves. Depth and id keep four
    // bytes in both runs.
    const int C = floats ? 12 : 6;
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"COLOR", 1, C},  {"ALPHA", 2, C},    {"TRANSPARENCY", 3, C}, {"", 8, C},
        {"ZDepth", 5, 4}, {"RenderID", 6, 4}, {"channel", 200, C}};
    EXPECT_EQ(channels, expected);
    ASSERT_EQ(m.r.dataWindow[2], ExportScene::W);
    ASSERT_EQ(m.r.dataWindow[3], ExportScene::H);
    const ShmapChannelInfo* color = m.channel("COLOR");
    const ShmapChannelInfo* id = m.channel("RenderID");
    const ShmapChannelInfo* depth = m.channel("ZDepth");
    const ShmapChannelInfo* alpha = m.channel("ALPHA");
    ASSERT_TRUE(color && id && depth && alpha);
    int whole = 0, empty = 0, both = 0;
    for (int y = 0; y < ExportScene::H; y++)
      for (int x = 0; x < ExportScene::W; x++) {
        const int n = m.count(x, y);
        std::set<int> ids;
        for (int i = 0; i < n; i++) {
          const unsigned char* fr = m.fragment(x, y, i);
          ids.insert(id->getInt(fr + id->offset));
          // Each surface's values divided by its own weight: a whole
          // surface, opaque, in front of the camera near the balls.
          float a[3];
          alpha->getColor(fr + alpha->offset, a);
          EXPECT_NEAR(a[0], 1.0f, 2e-3f);
          const float z = depth->getScalar(fr + depth->offset);
          EXPECT_GT(z, 6.0f);
          EXPECT_LT(z, 8.5f);
        }
        // A set holds each id once, so equal sizes mean that samples of one ball were merged into
        // one fragment for the pixel. With 2 x 2 samples a pixel, unmerged ones could show the
        // same id up to four times.
        EXPECT_EQ(int(ids.size()), n) << "one fragment a surface";
        for (int v : ids) EXPECT_TRUE(v == 5 || v == 9) << v;
        if (n == 0) empty++;
        if (n == 2) both++;
        if (n == 1) {
          // A pixel all on one ball keeps the image's colour.
          const KUtils::Color px = KUtils::testing::pixelAt(image, ExportScene::W, x, y);
          // Full alpha means that no sample of the pixel fell on the background. Only there can
          // the picture's colour be compared with the fragment's, which was divided by its own
          // weight; at a rim the picture holds a share of the background too.
          if (image[std::size_t(y * ExportScene::W + x) * 4 + 3] >= 0.9999f) {
            float c[3];
            color->getColor(m.fragment(x, y, 0) + color->offset, c);
            // The tolerance grows with colours brighter than 1, since the step between
            // neighbouring half values grows with the value.
            EXPECT_NEAR(c[0], px.r, 2e-3f * std::max(1.0f, px.r));
            EXPECT_NEAR(c[2], px.b, 2e-3f * std::max(1.0f, px.b));
            whole++;
          }
        }
      }
    // Lower limits on what was looked at: if no pixel had qualified, the comparisons above would
    // have passed without testing anything.
    EXPECT_GT(whole, 20);
    EXPECT_GT(empty, 20);
    EXPECT_EQ(both, 0);
    // The map took its name; nothing else is left beside it.
    EXPECT_EQ(filesIn(dir.file("")).count(floats ? "float.klsm" : "half.klsm"), 1u);
    EXPECT_TRUE(s.f.log.contains("saved successfully"));
  }
  EXPECT_EQ(filesIn(dir.file("")), (std::set<std::string>{"float.klsm", "half.klsm"}));
}

TEST(ShadeMapExport, EveryBucketSizeStoresThePixelsOfEightPixelBuckets) {
  // The renderer makes buckets of at least four pixels: a smaller bucket
  // size must not make tiles that leave pixels out.
  KaloTest::TempFolder dir;
  // Renders the scene at one bucket size and returns the fragment count of every pixel. A map that
  // does not load gives -1 throughout, which no real count equals, so the comparison with the
  // reference fails too.
  const auto counts = [&](int bucket) {
    ExportScene s(3);
    s.f.core.bucketSize = bucket;
    s.source.path = dir.file("bucket" + std::to_string(bucket) + ".klsm");
    EXPECT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
    Loaded m(s.source.path);
    EXPECT_EQ(m.error, "") << bucket;
    std::vector<int> out;
    for (int y = 0; y < ExportScene::H; y++)
      for (int x = 0; x < ExportScene::W; x++) out.push_back(m.error.empty() ? m.count(x, y) : -1);
    return out;
  };
  const std::vector<int> reference = counts(8);
  // 1, 2 and 3 lie below the renderer's smallest bucket and 4 is that limit. 5 and 7 divide
  // neither 24 nor 16, so the tiles at the right and lower edges are cut short.
  for (int bucket : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(counts(bucket), reference) << "bucket size " << bucket;
}

TEST(ShadeMapExport, ReplacesAnOlderMapWholeAndKeepsItWhenTheFrameFails) {
  KaloTest::TempFolder dir;
  // Text that is no shade map stands in the place of an older one. If it is still there it is easy
  // to recognise, and it could not load as a map.
  const std::string path = dir.write("shot.klsm", "old bytes");
  {
    // No file opens in a folder that does not exist: the old map stays.
    ExportScene s(1);
    // The map's failure is only logged: the render still returns its picture, and the file of the
    // same name one folder up is not touched.
    s.source.path = dir.file("missing/shot.klsm");
    ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
    EXPECT_TRUE(s.f.log.contains("Could not save shademap"));
  }
  EXPECT_EQ(slurp(path), "old bytes");
  ExportScene s(2);
  s.source.path = path;
  ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
  Loaded m(path);
  EXPECT_EQ(m.error, "");
  // The new map took the old name and nothing stands next to it. Together with the load above,
  // this shows that the old bytes were replaced whole and not partly overwritten.
  EXPECT_EQ(filesIn(dir.file("")), (std::set<std::string>{"shot.klsm"}));
}

TEST(ShadeMapExport, AnExrTargetInAnyCaseBecomesADeepExrWithNoTemporaryLeft) {
  for (const char* name : {"shot.EXR", "shot.exr"}) {
    SCOPED_TRACE(name);
    // A new folder for each spelling, so that a file left by the first run cannot satisfy or upset
    // the check of the second.
    KaloTest::TempFolder dir;
    // Files of the names a temporary might take stay as they were.
    dir.write("shot.tmp", "keep tmp");
    dir.write("shot.klst", "keep klst");
    ExportScene s(4);
    s.source.path = dir.file(name);
    s.source.deep = 1;
    ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
    // The folder holds the target in the spelling that was asked for and the two files that were
    // there before. A temporary left behind, or one that took over either name, would show here or
    // in the two content checks below.
    EXPECT_EQ(filesIn(dir.file("")), (std::set<std::string>{name, "shot.tmp", "shot.klst"}));
    EXPECT_EQ(slurp(dir.file("shot.tmp")), "keep tmp");
    EXPECT_EQ(slurp(dir.file("shot.klst")), "keep klst");
    // OpenEXR throws when a file is not a deep scan line image, so a map merely renamed to .exr
    // would end the test here.
    Imf::DeepScanLineInputFile in(dir.file(name).c_str());
    const Imf::Header& h = in.header();
    const Imath::Box2i dw = h.dataWindow();
    // Both corners of an OpenEXR window belong to it: 24 columns run from 0 to 23, hence the added
    // 1.
    EXPECT_EQ(dw.max.x - dw.min.x + 1, ExportScene::W);
    EXPECT_EQ(dw.max.y - dw.min.y + 1, ExportScene::H);
    // Without a physical camera the lens is a 36 mm film, 40 mm lens at f/8.
    const auto* aperture = h.findTypedAttribute<Imf::FloatAttribute>("cameraAperture");
    const auto* focal = h.findTypedAttribute<Imf::FloatAttribute>("cameraFocalLength");
    const auto* fNumber = h.findTypedAttribute<Imf::FloatAttribute>("cameraFNumber");
    ASSERT_TRUE(aperture && focal && fNumber);
    EXPECT_EQ(aperture->value(), 36.0f);
    EXPECT_EQ(focal->value(), 40.0f);
    EXPECT_EQ(fNumber->value(), 8.0f);
    EXPECT_TRUE(s.f.log.contains("saved successfully"));
    EXPECT_FALSE(s.f.log.contains("EXR could be saved in deep mode only"));
  }
}

// Without deep output the depth of each surface is its range: the deep image
// holds the surfaces the map would, at their depths, and no temporary is
// left.
TEST(ShadeMapExport, AnExrTargetWithoutDeepOutputWarnsAndConvertsAnyway) {
  // The deep image is read back in OpenEXR's two steps: the sample counts first, then the samples
  // through one pointer per pixel, since the storage can only be laid out once the counts are
  // known.
  KaloTest::TempFolder dir;
  ExportScene s(1);
  s.source.path = dir.file("flat.exr");
  ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
  EXPECT_TRUE(s.f.log.contains("EXR could be saved in deep mode only"));
  EXPECT_FALSE(s.f.log.contains("zdepth"));
  EXPECT_TRUE(s.f.log.contains("saved successfully"));
  EXPECT_EQ(filesIn(dir.file("")), std::set<std::string>{"flat.exr"});
  Imf::DeepScanLineInputFile in(dir.file("flat.exr").c_str());
  const Imf::Header& h = in.header();
  ASSERT_NE(h.channels().findChannel("Z"), nullptr);
  ASSERT_NE(h.channels().findChannel("ZBack"), nullptr);
  const Imath::Box2i dw = h.dataWindow();
  const int W = dw.max.x - dw.min.x + 1, H = dw.max.y - dw.min.y + 1;
  ASSERT_EQ(W, ExportScene::W);
  ASSERT_EQ(H, ExportScene::H);
  std::vector<unsigned> counts(std::size_t(W) * std::size_t(H));
  Imf::DeepFrameBuffer fb;
  // OpenEXR adds x and y times the strides to the base, using the window's absolute coordinates.
  // The base is therefore moved back by the window's corner, so that the first pixel lands on
  // counts[0].
  fb.insertSampleCountSlice(
      Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()) - (dw.min.x + dw.min.y * W) * sizeof(unsigned),
                 sizeof(unsigned), sizeof(unsigned) * std::size_t(W)));
  std::vector<float*> z(counts.size()), zBack(counts.size());
  fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), sizeof(float*),
                                sizeof(float*) * std::size_t(W), sizeof(float)));
  fb.insert("ZBack", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(zBack.data()), sizeof(float*),
                                    sizeof(float*) * std::size_t(W), sizeof(float)));
  in.setFrameBuffer(fb);
  in.readPixelSampleCounts(dw.min.y, dw.max.y);
  std::size_t total = 0;
  for (unsigned c : counts) total += c;
  std::vector<float> zs(total), zbs(total);
  std::size_t at = 0;
  // All samples share one array, and each pixel points to where its own begin. Counts of 2, 0 and
  // 3 give starts of 0, 2 and 2; the pixel without samples shares a start, but nothing is read
  // through it.
  for (std::size_t i = 0; i < counts.size(); i++) {
    z[i] = zs.data() + at;
    zBack[i] = zbs.data() + at;
    at += counts[i];
  }
  in.readPixels(dw.min.y, dw.max.y);
  // Surfaces of the two balls, 8 units away less their radius or more.
  int surfaces = 0;
  for (std::size_t i = 0; i < total; i++) {
    // Samples without a positive depth are left out of the range checks and of the count, so the
    // minimum of surfaces below is met by real surfaces alone.
    if (!(zs[i] > 0.0f)) continue;
    surfaces++;
    EXPECT_GT(zs[i], 6.0f);
    EXPECT_LT(zs[i], 8.5f);
    // The back may not lie in front, and the range is practically closed: without deep output a
    // surface has just its one depth.
    EXPECT_GE(zbs[i], zs[i]);
    EXPECT_LT(zbs[i] - zs[i], 1e-3f);
  }
  EXPECT_GT(surfaces, 20);
}

// Drives the exporter through one frame with no renderer and no tiles. What is under test is the
// camera data, and a map without any pixels still has to close into a file that loads.
TEST(ShadeMapExport, CameraMetaDataOfADeepMap) {
  struct Case {
    const char* what;
    bool lens;
    int clip;
    // These are the values expected in the file. With no lens they are the film, focal length and
    // f-number defaults; with clipping off they are 0 and 1e30, although the camera below is given
    // clip distances of 2 and 500 in both cases.
    float aperture, focal, fNumber, nearClip, farClip;
  };
  const Case cases[] = {
      {"no physical camera, no clipping", false, 0, 36.0f, 40.0f, 8.0f, 0.0f, 1.0e30f},
      {"physical camera, clipping", true, 1, 24.5f, 85.0f, 1.4f, 2.0f, 500.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KaloTest::TempFolder dir;
    KaloSequenceData seq;
    Source source;
    source.path = dir.file("meta.klst");
    source.deep = 1;
    ShadeMapExport exporter;
    exporter.setup(&seq, &source, -1);
    ShadeMapCamera cam;
    cam.projection = 3;
    cam.fovRadians = 1.0f;
    cam.targetDistance = 12.5f;
    cam.nearRange = 1.5f;
    cam.farRange = 99.0f;
    cam.clipOn = c.clip;
    cam.nearClip = 2.0f;
    cam.farClip = 500.0f;
    exporter.setCamera(cam);
    KaloFrameData frame;
    frame.width = 8;
    frame.height = 4;
    // The camera at (1, 2, 3) looking along -z turned to world -y.
    frame.camToWorld.m = Matrix(Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0));
    frame.camToWorld.offs[0] = 1.0;
    frame.camToWorld.offs[1] = 2.0;
    frame.camToWorld.offs[2] = 3.0;
    // Moves the world by 10 along x. It shows in cameraTransform, where x is 1 + 10 = 11, while
    // the world-to-camera matrix checked last keeps its offset of -1.
    frame.sceneOffset[0] = 10.0;
    frame.worldToCam.m = Matrix(Vector(1, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0));
    frame.worldToCam.offs[0] = -1.0;
    frame.worldToCam.offs[1] = -3.0;
    // The three offsets are the camera position (1, 2, 3) turned into camera space and negated:
    // the turn gives (1, 3, -2), so the offset is (-1, -3, 2). The two matrices undo each other.
    frame.worldToCam.offs[2] = 2.0;
    ShadeMapLens lens{24.5f, 85.0f, 1.4f};
    // The frame is given the address of the lens, so the lens has to live until the frame has
    // ended. Without the item the exporter falls back on its defaults.
    if (c.lens) frame.setItem(ids::kPhysicalCameraInfo, &lens);
    exporter.beginFrame(frame);
    ASSERT_TRUE(exporter.isWriting());
    exporter.endFrame(frame);
    Loaded m(source.path);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.metaFloat("cameraAperture"), c.aperture);
    EXPECT_EQ(m.metaFloat("cameraFocalLength"), c.focal);
    EXPECT_EQ(m.metaFloat("cameraFNumber"), c.fNumber);
    EXPECT_EQ(m.metaFloat("cameraNearClip"), c.nearClip);
    EXPECT_EQ(m.metaFloat("cameraFarClip"), c.farClip);
    // One radian is about 57.2958 degrees: the camera is set in radians and the file holds
    // degrees.
    EXPECT_FLOAT_EQ(m.metaFloat("cameraFov"), 1.0f * 180.0f / 3.1415927f);
    EXPECT_EQ(m.metaFloat("cameraTargetDistance"), 12.5f);
    EXPECT_EQ(m.metaFloat("cameraNearRange"), 1.5f);
    EXPECT_EQ(m.metaFloat("cameraFarRange"), 99.0f);
    const ShmapMetaInfo* projection = m.meta("cameraProjection");
    ASSERT_TRUE(projection && projection->length == 4);
    std::int32_t p;
    std::memcpy(&p, projection->value, 4);
    EXPECT_EQ(p, 3);
    // Rows: the camera's x axis, its z axis, minus its y axis, then the
    // position with the world offset.
    const ShmapMetaInfo* tm = m.meta("cameraTransform");
    ASSERT_TRUE(tm && tm->length == 64);
    float v[16];
    std::memcpy(v, tm->value, 64);
    // Traced from the matrix above: the x axis (1, 0, 0), the z axis (0, -1, 0), the y axis (0, 0,
    // 1) negated, and the position (1, 2, 3) with 10 added to x. The fourth column is 0, 0, 0, 1.
    const float rows[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 11, 2, 3, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(v[i], rows[i]) << i;
    // The file's camera: world to camera, columns then offset.
    ASSERT_TRUE(m.r.cameraTMPresent);
    const double cols[12] = {1, 0, 0, 0, 0, -1, 0, 1, 0, -1, -3, 2};
    for (int i = 0; i < 12; i++) EXPECT_EQ(m.r.cameraTM[i], cols[i]) << i;
  }
}

// A fragment of the test's own: the built-in values by alias and one
// extra colour at index 2.
struct TestFragment : Fragment {
  float color[3] = {0, 0, 0}, alpha[3] = {1, 1, 1}, transparency[3] = {0, 0, 0}, fourth[3] = {0, 0, 0};
  float extra[3] = {0, 0, 0};
  float depth = 0, weight = 0;
  std::int32_t renderId = -1;
  int getID() const override { return id; }
  void setID(int i) override { id = i; }
  void accumulate(const Fragment&, const float*, int) override {}
  void scale(const float*, int) override {}
  void setColor(const float*) override {}
  // Any other index leaves the caller's buffer as it was. Index 2 is the place of the one exported
  // colour in the Channels list below, so the two must be kept in step.
  void getValueByIndex(int index, void* out) const override {
    if (index == 2) std::memcpy(out, extra, 12);
  }
  void setValueByIndex(int, const void*) override {}
  void* getValuePtrByIndex(int) override { return nullptr; }
  // The exporter reads the built-in values by alias. The colours are three floats, while depth,
  // weight and id take four bytes, and an alias not listed here leaves the buffer alone.
  void getValue(int alias, void* out) const override {
    switch (alias) {
      case kAliasColor: std::memcpy(out, color, 12); break;
      case kAliasAlpha: std::memcpy(out, alpha, 12); break;
      case kAliasTransparency: std::memcpy(out, transparency, 12); break;
      case kAliasAlphaTransparency: std::memcpy(out, fourth, 12); break;
      case kAliasDepth: std::memcpy(out, &depth, 4); break;
      case kAliasWeight: std::memcpy(out, &weight, 4); break;
      case kAliasRenderID: std::memcpy(out, &renderId, 4); break;
      default: break;
    }
  }
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override {}
  void applyColorMapping(ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }
};

// The region behind the export's: what reaches it.
struct Behind : OutputRegion {
  std::vector<std::pair<int, int>> pixels;
  std::vector<std::size_t> sizes;
  // The number of bytes this region claims for itself. A test sets it negative to play a region
  // that cannot be serialised.
  int bytesToGive = 40;
  Fragment* newFragment() override { return nullptr; }
  int deleteFragment(Fragment*) override { return 0; }
  void getRegion(RegionRect*) override {}
  void setRegion(const RegionRect*) override {}
  void storeFragments(int x, int y, FragmentList*) override { pixels.emplace_back(x, y); }
  void clearBuffers() override {}
  int resetPools() override { return 0; }
  // A null buffer asks for the size, as the exporter's own region does. Otherwise the bytes are
  // filled with 0xAB, which lets a test tell the region's own bytes from what the export puts
  // behind them.
  int getBuffer(void* out, int size) override {
    if (!out) return bytesToGive;
    std::memset(out, 0xAB, std::size_t(size));
    return size >= bytesToGive ? 1 : 0;
  }
  // Keeps just the size of each buffer handed on; from it the tests see how much of a message the
  // export took off the end.
  ErrorCode setBuffer(const void*, std::size_t size) override {
    sizes.push_back(size);
    return ErrorCode();
  }
};

// The render channels of the sequence: the image's colour and alpha, then
// one exported colour.
struct Channels : KaloRenderChannelRegistry {
  // The export tests need a channel's type, alias and name, so the callbacks that handle pixel
  // data do nothing.
  struct Channel : RegionChannelCallback {
    int alias;
    const char* name;
    Channel(int a, const char* n) : alias(a), name(n) {}
    void clear(void*, int) override {}
    void initData(void*, int) override {}
    void setValue(void*, const void*) override {}
    void accumulate(void*, const void*, const float*, int, int) override {}
    void scale(void*, const float*, int) override {}
    void setColor(void*, const float*) override {}
    void applyColorMapping(void*, Fragment*, ColorMapper*, int, double, void*) override {}
    void storePixel(int, int, void*, Fragment*, Fragment*, float, int) override {}
    int getType() const override { return kChannelTypeColor; }
    int getAlias() const override { return alias; }
    const char* getName() const override { return name; }
    int getFlags() const override { return 0; }
  };
  Channel image{126, "image"}, imageAlpha{125, "alpha"}, extra{300, "Extra"};
  int registerChannel(RegionChannelCallback*) override { return -1; }
  int getChannelCount() const override { return 3; }
  // The interface gives out a writable pointer from a const method, hence the cast. An index
  // outside the list gives null.
  RegionChannelCallback* getChannel(int i) const override {
    const RegionChannelCallback* all[] = {&image, &imageAlpha, &extra};
    return i >= 0 && i < 3 ? const_cast<RegionChannelCallback*>(all[i]) : nullptr;
  }
};

// An export of an 8 x 8 frame in one 8 x 8 tile, driven by hand.
struct HandExport {
  // Declared first and so destroyed last: the folder is still there while the exporter goes away.
  KaloTest::TempFolder dir;
  KaloSequenceData seq;
  Channels channels;
  Source source;
  ShadeMapExport exporter;
  Behind behind;
  KaloFrameData frame;
  OutputRegion* plug = nullptr;
  explicit HandExport(int server, const char* name = "hand.klsm") {
    seq.channels = &channels;
    source.path = dir.file(name);
    // Float colours, so that the values set by hand come back exactly and can be compared with
    // EXPECT_EQ.
    source.floats = 1;
    exporter.setup(&seq, &source, -1);
    exporter.setServer(server);
    frame.width = frame.height = 8;
  }
  // Plays the renderer's part in its order: the frame opens the map, then the export's region is
  // put in front of the one behind, then the tile starts. Fragments are stored only after all
  // three.
  void begin() {
    exporter.beginFrame(frame);
    plug = exporter.newOutputRegion(behind, 0);
    exporter.regionStart(RegionRect{0, 0, 8, 8, 8, 8}, 0);
  }
  // The reverse of begin: the region is given back before the frame ends and the map is closed.
  // The file can be read only after this.
  void end() {
    exporter.releaseOutputRegion(plug, 0);
    exporter.endFrame(frame);
  }
};

// One pixel gets five fragments, each of the first three with a different reason to be skipped.
// The other two have different weights, so that a division by the wrong weight would show.
TEST(ShadeMapExport, OnlySurfacesOfWeightAboveAMillionthAreWritten) {
  HandExport h(0);
  h.begin();
  // Sum, background, a surface of weight exactly 1e-6 and two of 0.25 and
  // 0.75: the first three are not written.
  TestFragment sum, background, tiny, quarter, rest;
  sum.id = kFragmentIDSum;
  sum.weight = 1.0f;
  background.id = -1;
  background.weight = 0.5f;
  tiny.id = 4;
  // Exactly at the limit, which is not enough: a surface has to weigh more than this to be
  // written.
  tiny.weight = 1e-6f;
  tiny.renderId = 4;
  quarter.id = 7;
  quarter.renderId = 7;
  quarter.weight = 0.25f;
  quarter.color[0] = 0.125f;
  quarter.depth = 2.5f;
  quarter.extra[1] = 0.5f;
  quarter.alpha[0] = quarter.alpha[1] = quarter.alpha[2] = 0.25f;
  rest.id = 8;
  rest.renderId = 8;
  rest.weight = 0.75f;
  rest.color[2] = 0.75f;
  rest.depth = 3.0f;
  rest.alpha[0] = rest.alpha[1] = rest.alpha[2] = 0.75f;
  // The list only links fragments that live on this function's stack; it owns none of them, so
  // they have to outlast the storeFragments call.
  FragmentList list;
  list.first = &sum;
  sum.next = &background;
  background.next = &tiny;
  tiny.next = &quarter;
  quarter.next = &rest;
  h.plug->storeFragments(3, 5, &list);
  h.end();
  // The region behind gets the pixel as well: the export reads the fragments on their way and does
  // not keep them from the image.
  EXPECT_EQ(h.behind.pixels, (std::vector<std::pair<int, int>>{{3, 5}}));
  Loaded m(h.source.path);
  ASSERT_EQ(m.error, "");
  ASSERT_EQ(m.count(3, 5), 2);
  const ShmapChannelInfo* id = m.channel("RenderID");
  const ShmapChannelInfo* color = m.channel("COLOR");
  const ShmapChannelInfo* depth = m.channel("ZDepth");
  const ShmapChannelInfo* alpha = m.channel("ALPHA");
  const ShmapChannelInfo* extra = m.channel("Extra");
  ASSERT_TRUE(id && color && depth && alpha && extra);
  // Six fixed channels and "Extra". The two image channels in the list would have made nine.
  EXPECT_EQ(m.r.channels.size(), 7u);  // the image's own channels are not stored
  float c[3], a[3], e[3];
  const unsigned char* first = m.fragment(3, 5, 0);
  EXPECT_EQ(id->getInt(first + id->offset), 7);
  color->getColor(first + color->offset, c);
  alpha->getColor(first + alpha->offset, a);
  extra->getColor(first + extra->offset, e);
  // Divided by the surface's weight.
  EXPECT_EQ(c[0], 0.5f);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(e[1], 2.0f);
  EXPECT_EQ(depth->getScalar(first + depth->offset), 10.0f);
  const unsigned char* second = m.fragment(3, 5, 1);
  EXPECT_EQ(id->getInt(second + id->offset), 8);
  color->getColor(second + color->offset, c);
  EXPECT_EQ(c[2], 1.0f);
  EXPECT_EQ(depth->getScalar(second + depth->offset), 4.0f);
  // Pixels that nobody stored must read as a count of 0, not as whatever the tile's memory held.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      if (x != 3 || y != 5) {
        EXPECT_EQ(m.count(x, y), 0);
      }
}

// What a server's region gives: 40 bytes of its own, then the tile of one
// surface at pixel (2, 1) and the trailer.
std::vector<unsigned char> serverBuffer() {
  // Called once by the test below, which then damages copies of the result. The server's folder
  // goes away on return, which does no harm because the bytes are all that is needed.
  HandExport server(1);
  server.begin();
  TestFragment sum, surface;
  sum.id = kFragmentIDSum;
  sum.weight = 1.0f;
  surface.id = surface.renderId = 3;
  surface.weight = 1.0f;
  surface.color[1] = 0.5f;
  surface.depth = 6.0f;
  FragmentList list;
  list.first = &sum;
  sum.next = &surface;
  server.plug->storeFragments(2, 1, &list);
  const int need = server.plug->getBuffer(nullptr, 0);
  // A refused size would be negative; it becomes an empty buffer here, which the caller notices by
  // its length.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(need, 0)));
  if (need > 0) server.plug->getBuffer(buffer.data(), need);
  server.end();
  return buffer;
}

// Overwrites one integer of the trailer, counted back from the end: 4 is the magic, 8 the block's
// size, 12 and 16 belong to the region's rectangle and 28 is the status. The buffer must be at
// least fromEnd bytes long.
void putI32(std::vector<unsigned char>& b, std::size_t fromEnd, std::int32_t v) {
  std::memcpy(b.data() + b.size() - fromEnd, &v, 4);
}

TEST(ShadeMapExport, ARegionsTileTravelsToTheClientBehindItsBytes) {
  // The server keeps its tile in memory and puts it behind the region's
  // own bytes.
  HandExport server(1);
  server.begin();
  TestFragment sum, surface;
  sum.id = kFragmentIDSum;
  sum.weight = 1.0f;
  surface.id = surface.renderId = 3;
  surface.weight = 1.0f;
  surface.color[1] = 0.5f;
  surface.depth = 6.0f;
  FragmentList list;
  list.first = &sum;
  sum.next = &surface;
  server.plug->storeFragments(2, 1, &list);
  // Asked with null first, as a sender does to find the buffer size: the region's 40 bytes, the
  // tile block and the trailer added together.
  const int need = server.plug->getBuffer(nullptr, 0);
  ASSERT_GT(need, 40 + kShadeMapTrailerBytes);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(need));
  EXPECT_EQ(server.plug->getBuffer(buffer.data(), need), 1);
  server.end();
  EXPECT_EQ(filesIn(server.dir.file("")), std::set<std::string>{}) << "a server writes no file";
  const unsigned char* end = buffer.data() + buffer.size();
  // The trailer is read from its end, because the start of the tile block can only be found
  // through the size stored there.
  std::uint32_t magic;
  std::int32_t S, R;
  std::memcpy(&magic, end - 4, 4);
  std::memcpy(&S, end - 8, 4);
  std::memcpy(&R, end - 28, 4);
  EXPECT_EQ(magic, kShadeMapTrailerMagic);
  // The block's size covers the tile alone, so it is the whole less the 40 bytes in front and the
  // trailer behind.
  EXPECT_EQ(S, need - 40 - kShadeMapTrailerBytes);
  EXPECT_EQ(R, 0);

  // The client writes the tile into its file and hands the rest on.
  HandExport client(0);
  client.begin();
  EXPECT_EQ(client.plug->setBuffer(buffer.data(), buffer.size()).getHead(), nullptr);
  client.end();
  // The region behind sees its own 40 bytes and nothing of the tile, so it can read them as though
  // no export took part.
  EXPECT_EQ(client.behind.sizes, std::vector<std::size_t>{40});
  Loaded m(client.source.path);
  ASSERT_EQ(m.error, "");
  ASSERT_EQ(m.count(2, 1), 1);
  const ShmapChannelInfo* color = m.channel("COLOR");
  float c[3];
  color->getColor(m.fragment(2, 1, 0) + color->offset, c);
  EXPECT_EQ(c[1], 0.5f);
}

// Each case sends one buffer to a new client and checks two things apart from each other: how many
// bytes went on to the region behind, and whether the tile reached the file. A block may be
// stripped and still not be written.
TEST(ShadeMapExport, AClientStripsTrailersAndWritesOnlyValidBlocksInsideTheImage) {
  const std::vector<unsigned char> good = serverBuffer();
  ASSERT_GT(good.size(), 40u + kShadeMapTrailerBytes);
  const std::size_t full = good.size();
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    // The whole length where no trailer is recognised, 40 where block and trailer come off, and 30
    // where just the short trailer does.
    std::size_t handedOn;
    bool written;
  };
  // The form sent when there is no tile: 30 bytes of the region, then -1 and the magic, 38 in all.
  std::vector<unsigned char> noBlock(30, 0xCD);
  for (const std::int32_t v : {std::int32_t(-1), std::int32_t(kShadeMapTrailerMagic)})
    for (int i = 0; i < 4; i++) noBlock.push_back(static_cast<unsigned char>(std::uint32_t(v) >> (8 * i)));
  // Starts from the good buffer each time, so a case differs from it in exactly one integer.
  auto changed = [&](std::size_t fromEnd, std::int32_t v) {
    std::vector<unsigned char> b = good;
    putI32(b, fromEnd, v);
    return b;
  };
  const Case cases[] = {
      {"a valid block", good, 40, true},
      {"S = -1: the last 8 bytes go", noBlock, 30, false},
      {"no magic: untouched", changed(4, 0x31BB31C6), full, false},
      {"a block larger than the buffer: untouched", changed(8, 0x7FFFFFF0), full, false},
      {"a failed block: stripped, not written", changed(28, -1), 40, false},
      {"a region outside the image: stripped, not written", changed(12, 64), 40, false},
      {"a negative region: stripped, not written", changed(16, -8), 40, false},
      {"too short for a trailer", std::vector<unsigned char>(7, 0), 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandExport client(0);
    client.begin();
    client.plug->setBuffer(c.bytes.data(), c.bytes.size());
    client.end();
    EXPECT_EQ(client.behind.sizes, std::vector<std::size_t>{c.handedOn});
    // Also after a refused block the map has to load, with the pixel simply empty.
    Loaded m(client.source.path);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.count(2, 1), c.written ? 1 : 0);
  }
}

// A client's region still marks the end of its buffer, so the receiving side can use the same
// parsing whether or not a tile follows.
TEST(ShadeMapExport, WithoutTheServerFlagTheBufferEndsInAnEmptyTrailer) {
  HandExport h(0);
  h.begin();
  // The region's 40 bytes, a size of -1 and the magic, at four bytes each.
  EXPECT_EQ(h.plug->getBuffer(nullptr, 0), 48);
  std::vector<unsigned char> buffer(48);
  EXPECT_EQ(h.plug->getBuffer(buffer.data(), 48), 1);
  std::uint32_t magic;
  std::int32_t S;
  std::memcpy(&magic, buffer.data() + 44, 4);
  std::memcpy(&S, buffer.data() + 40, 4);
  EXPECT_EQ(magic, kShadeMapTrailerMagic);
  EXPECT_EQ(S, -1);
  // The last byte of the region's own part: the trailer begins right behind it and overwrites none
  // of it.
  EXPECT_EQ(buffer[39], 0xAB);
  h.behind.bytesToGive = -3;
  // A negative answer from the region behind is passed on as it is. Adding 8 to it would turn -3
  // into a size of 5 that looks valid.
  EXPECT_EQ(h.plug->getBuffer(nullptr, 0), -3);
  h.end();
}

// The file itself, byte for byte, whether one thread or eight rendered it,
// whichever finished its tiles first, compressed or not.
TEST(ShadeMapExportThreads, EightThreadsGiveTheMapOfOne) {
  KaloTest::TempFolder dir;
  for (const int compressed : {0, 1}) {
    SCOPED_TRACE(compressed);
    std::vector<std::string> files;
    // One thread sets the reference. Eight threads run twice, because two runs with equal settings
    // can still finish their tiles in a different order, and 3 does not divide the six tiles' work
    // in the same way.
    for (const int threads : {1, 8, 8, 3}) {
      ExportScene s(threads);
      s.source.compressed = compressed;
      // The second compression setting uses the same four names again. That is fine because the
      // bytes of each file are already in memory by then.
      s.source.path = dir.file("bytes" + std::to_string(files.size()) + ".klsm");
      ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
      files.push_back(slurp(s.source.path));
      ASSERT_GT(files.back().size(), 1000u);
    }
    // The comparison sits inside EXPECT_TRUE, so a failure names the run and does not print two
    // binary files.
    for (std::size_t i = 1; i < files.size(); i++) EXPECT_TRUE(files[i] == files[0]) << "run " << i << " differs";
  }
  std::vector<std::string> bytes;
  for (const int threads : {1, 8}) {
    ExportScene s(threads);
    s.source.path = dir.file("t" + std::to_string(threads) + ".klsm");
    ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
    Loaded m(s.source.path);
    ASSERT_EQ(m.error, "");
    std::string all;
    for (int y = 0; y < ExportScene::H; y++)
      for (int x = 0; x < ExportScene::W; x++) {
        const int n = m.count(x, y);
        // The count goes in front of each pixel's fragments, so a fragment that moved to the
        // neighbouring pixel changes the string even if the fragment bytes in a row stay the same.
        all.append(reinterpret_cast<const char*>(&n), 4);
        if (n) all.append(reinterpret_cast<const char*>(m.fragment(x, y, 0)), std::size_t(n * m.r.fragmentSize));
      }
    bytes.push_back(all);
  }
  EXPECT_EQ(bytes[0], bytes[1]);
}

// What the heap held before does not reach the file: two renders, each
// with every new and freed heap block filled with its own byte (glibc's
// perturbation; a sanitizer's heap ignores it), write the same bytes, at
// half and float values, deep output and compression alike.
TEST(ShadeMapExportThreads, NoByteOfTheFileComesFromTheHeapsOldContents) {
  // The setting holds for the whole process, so the destructor puts it back for the tests that
  // follow.
  struct Perturb {
    explicit Perturb(int byte) { mallopt(M_PERTURB, byte); }
    ~Perturb() { mallopt(M_PERTURB, 0); }
  };
  struct Case {
    const char* what;
    int floats, deep, compressed;
  };
  const Case cases[] = {
      {"halves", 0, 0, 0},
      {"floats", 1, 0, 0},
      {"deep output", 0, 1, 0},
      {"compressed floats", 1, 0, 1},
  };
  KaloTest::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files;
    // The two bytes are each other's complement. glibc fills freed blocks with the byte and new
    // ones with its complement, so every bit of old heap content differs between the two runs.
    for (const int byte : {0x5A, 0xA5}) {
      // Declared before the scene, so it already applies to the scene's allocations and is lifted
      // only after the scene has been destroyed.
      Perturb fill(byte);
      ExportScene s(4);
      s.source.floats = c.floats;
      s.source.deep = c.deep;
      s.source.compressed = c.compressed;
      s.source.path = dir.file("heap" + std::to_string(byte) + ".klsm");
      ShadeMapDepth range;
      if (c.deep) {
        // The depth range registers a channel of its own, so the sequence needs its channel list
        // before registerIn. The index that comes out of this is then given to the exporter; the
        // order of these steps cannot change.
        s.f.core.getSequenceData()->channels = &s.f.core;
        s.f.core.getSequenceData()->numThreads = 4;
        range.registerIn(*s.f.core.getSequenceData(), -1);
        s.exporter.setDeepChannels(range.depthChannelIndex(), -1);
        range.setCamera(s.f.scene.camera.position, s.f.scene.camera.forward);
      }
      ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
      range.reset();
      files.push_back(slurp(s.source.path));
      ASSERT_GT(files.back().size(), 1000u);
    }
    EXPECT_TRUE(files[0] == files[1]) << "the bytes differ";
  }
}

// Every pixel's fragments of a map, in pixel order.
std::string mapFragments(const std::string& path) {
  // Puts each pixel's count and fragment bytes into one string. Unlike a comparison of files, this
  // does not depend on where the tiles lie in the file. A map that fails to load is reported by
  // the check on error.
  Loaded m(path);
  EXPECT_EQ(m.error, "");
  std::string all;
  for (int y = 0; y < ExportScene::H; y++)
    for (int x = 0; x < ExportScene::W; x++) {
      const int n = m.count(x, y);
      all.append(reinterpret_cast<const char*>(&n), 4);
      if (n) all.append(reinterpret_cast<const char*>(m.fragment(x, y, 0)), std::size_t(n * m.r.fragmentSize));
    }
  return all;
}

// The master of a distributed export: it renders nothing itself; its export
// begins and ends the frame the server renders and takes the regions the
// server sends through the layer. Its own output region checks what the
// export hands on: the region's serialised bytes alone.
struct Master : KaloRegionDoneCallback {
  struct Region : Behind {
    std::vector<RegionRect> rects;
    // Counts the buffers that do not begin with a serialised region's magic. A trailer or tile
    // passed on by mistake, or a message with the wrong content, ends up here.
    int foreign = 0;
    // The serialised region's header: its magic and rectangle.
    ErrorCode setBuffer(const void* in, std::size_t size) override {
      const auto* p = static_cast<const unsigned char*>(in);
      std::uint32_t magic = 0;
      // The magic is read only if a complete header has arrived, so the corner read further down
      // lies inside the buffer as well.
      if (size >= std::size_t(KLRegionData::kSerialHeaderBytes)) std::memcpy(&magic, p, 4);
      if (magic != KLRegionData::kSerialMagic) {
        foreign++;
        return ErrorCode("test", 1, "not a region");
      }
      RegionRect got{0, 0, 0, 0, 0, 0};
      // Only the corner is taken from the header, at bytes 36 and 40. It is enough to tell the
      // regions of one frame apart; the other fields of the rectangle stay 0.
      std::memcpy(&got.x0, p + 36, 4);
      std::memcpy(&got.y0, p + 40, 4);
      rects.push_back(got);
      return Behind::setBuffer(in, size);
    }
  };
  // One thread and no export of its own: this scene is never rendered and only lends its core, its
  // channels, its source and its log.
  ExportScene scene{1, false};
  ShadeMapExport exporter;
  Region region;
  RegionReceiver receiver;
  OutputRegion* plug = nullptr;
  // `extraAlias`: a render channel of the master's own (0: none).
  explicit Master(const std::string& path, int extraAlias = 0, int extraType = kChannelTypeColor) {
    // The master's own render set-up: its core, whose bucket size is the
    // map's tile size and whose render channels are the map's channels.
    if (extraAlias) scene.f.addChannel(extraAlias, extraType);
    // Filled in by hand because this core does not render. The exporter takes the tile size and
    // the channels from here, and they have to agree with the server's for the tiles to fit.
    scene.f.core.getSequenceData()->core = &scene.f.core;
    scene.f.core.getSequenceData()->channels = &scene.f.core;
    scene.source.path = path;
    exporter.setup(scene.f.core.getSequenceData(), &scene.source, -1);
  }
  void beginFrame(KaloFrameData& frame) override {
    // The map has to be open before its region exists, and the region has to exist before it can
    // be the receiver's target. imageBegin comes last, so no message can arrive ahead of the place
    // it goes to.
    exporter.beginFrame(frame);
    plug = exporter.newOutputRegion(region, 0);
    receiver.setTarget(plug);
    receiver.setChannels(&scene.f.core, &scene.f.log);
    receiver.imageBegin(frame.frameNumber);
  }
  void endFrame(KaloFrameData& frame) override {
    // Runs backwards through beginFrame: the receiver stops and loses its target before the region
    // is released, so a late message cannot reach a region that is gone.
    receiver.imageEnd();
    receiver.setTarget(nullptr);
    exporter.releaseOutputRegion(plug, 0);
    exporter.endFrame(frame);
  }
};

// Renders one frame twice, on a single host and split between a server and a master, and asks for
// the same file to the last byte. Afterwards it sends messages that the master has to refuse and
// checks that the map does not change.
TEST(ShadeMapExportThreads, TwoHostsExportTheMapOfOne) {
  KaloTest::TempFolder dir;
  ExportScene one(4);
  one.source.path = dir.file("one.klsm");
  ASSERT_FALSE(one.f.render(ExportScene::W, ExportScene::H).empty());

  // A server of four threads renders the frame; each finished region goes
  // to the master as bytes, its tile behind them.
  LocalDRLayer layer;
  const DRHostId serverHost{1, 0};
  layer.addHost(serverHost, "server");
  Master master(dir.file("two.klsm"));
  const int task = layer.registerTask(&master.receiver, &master.receiver);
  ExportScene server(4);
  server.source.path = dir.file("server.klsm");
  // Marks the exporter as a server's: it keeps its tiles in memory for the sender and writes no
  // file, although the source has a path.
  server.exporter.setServer(1);
  RegionSender sender(layer, serverHost, task, *server.f.core.getSequenceData());
  auto& chain = server.f.core.getSequenceData()->regionDone;
  // Both go to the front, so the chain ends up as sender, master, then the server's own exporter.
  // The server's render thereby begins and ends the master's frame too.
  chain.insert(chain.begin(), &master);
  chain.insert(chain.begin(), &sender);
  ASSERT_FALSE(server.f.render(ExportScene::W, ExportScene::H).empty());

  // 24 x 16 in buckets of 8: six regions, each handed on without its
  // trailer and written into the master's map.
  constexpr int kRegions = 6;
  EXPECT_EQ(sender.sent(), kRegions);
  EXPECT_EQ(sender.failed(), 0);
  EXPECT_EQ(master.receiver.received(), kRegions);
  EXPECT_EQ(master.receiver.refused(), 0) << master.receiver.lastError();
  EXPECT_EQ(master.region.foreign, 0);
  // A set of corners: a region that was sent twice would leave fewer than six entries, even though
  // the count of received messages was right.
  std::set<std::pair<int, int>> corners;
  for (const RegionRect& r : master.region.rects) corners.insert({r.x0, r.y0});
  EXPECT_EQ(corners.size(), std::size_t(kRegions));
  EXPECT_EQ(filesIn(dir.file("")), (std::set<std::string>{"one.klsm", "two.klsm"})) << "the server writes no file";
  const std::string single = mapFragments(one.source.path);
  EXPECT_EQ(mapFragments(dir.file("two.klsm")), single);
  // Byte for byte: the tiles that travelled hold nothing beyond their
  // fragments and lie in the order the master's own render gives them.
  EXPECT_TRUE(slurp(dir.file("two.klsm")) == slurp(one.source.path));

  // A region that arrives after its image ended, or for another image, is
  // refused and writes nothing.
  master.receiver.setTarget(&master.region);
  const std::vector<std::uint8_t> junk(64, 0);
  // The right layout in front of 64 zero bytes: the message passes the channel check, so what
  // refuses it is the image number, the kind of message or the region itself.
  const std::vector<std::uint8_t> late = regionMessage(channelLayout(&master.scene.f.core), junk.data(), junk.size());
  EXPECT_EQ(layer.sendRenderData(serverHost, task, kRegionMessage, 0, 0, late.data(), late.size()), kDRRefused);
  // Image 1 is now open, and the next message still carries image number 0.
  master.receiver.imageBegin(1);
  EXPECT_EQ(layer.sendRenderData(serverHost, task, kRegionMessage, 0, 0, late.data(), late.size()), kDRRefused);
  EXPECT_EQ(layer.sendRenderData(serverHost, task, kRegionMessage + 1, 0, 1, late.data(), late.size()), kDRRefused);
  // Bytes that are no region are refused by the region they reach.
  EXPECT_EQ(layer.sendRenderData(serverHost, task, kRegionMessage, 0, 1, late.data(), late.size()), kDRRefused);
  EXPECT_EQ(master.region.foreign, 1);
  EXPECT_EQ(master.receiver.received(), kRegions);
  EXPECT_EQ(mapFragments(dir.file("two.klsm")), single);
  // Without the layout in front (the bare region bytes, or a layout count
  // beyond the message) the region is refused before it is read.
  const std::size_t foreign = std::size_t(master.region.foreign);
  // Three broken beginnings: zeros where the layout should be, three bytes that cannot even hold
  // the count, and a count of 0x7fffffff entries in a message of six bytes. None may be read past
  // its end.
  for (std::vector<std::uint8_t> bad : {junk, std::vector<std::uint8_t>(late.begin(), late.begin() + 3),
                                        std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0x7f, 1, 2}}) {
    EXPECT_EQ(layer.sendRenderData(serverHost, task, kRegionMessage, 0, 1, bad.data(), bad.size()), kDRRefused);
    EXPECT_NE(master.receiver.lastError().find("refused"), std::string::npos);
  }
  // Unchanged, which proves that the three messages were turned away before the region saw them.
  EXPECT_EQ(std::size_t(master.region.foreign), foreign);
}

// The tile blocks of a map hold the fragments of the render channels in
// list order and nothing tells which: a server rendered with another
// channel set than the master's must not write into the master's map.
TEST(ShadeMapExportThreads, AServerOfAnotherChannelSetWritesNothingIntoTheMastersMap) {
  struct Case {
    const char* what;
    int serverAlias, serverType;  // a channel of the server's own (0: none)
    int masterAlias, masterType;  // of the master's
    bool written;
  } const cases[] = {
      {"the same set", 0, 0, 0, 0, true},
      {"the same set with one channel more on both", 201, kChannelTypeColor, 201, kChannelTypeColor, true},
      {"one channel more on the server", 201, kChannelTypeColor, 0, 0, false},
      {"one channel fewer on the server", 0, 0, 201, kChannelTypeColor, false},
      {"the same count, another alias", 201, kChannelTypeColor, 202, kChannelTypeColor, false},
      {"the same alias, another type", 201, kChannelTypeFloat, 201, kChannelTypeColor, false},
  };
  KaloTest::TempFolder dir;
  // The map of a single host without further channels. It is the reference for the first case
  // only, since an added channel makes every fragment larger.
  ExportScene one(2);
  one.source.path = dir.file("one.klsm");
  ASSERT_FALSE(one.f.render(ExportScene::W, ExportScene::H).empty());
  const std::string single = mapFragments(one.source.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalDRLayer layer;
    const DRHostId serverHost{3, 0};
    layer.addHost(serverHost, "server");
    const std::string path = dir.file(std::string(c.what) + ".klsm");
    // Each case has its own master and its own file, so the tiles of an accepted case cannot be
    // mistaken for those of a refused one.
    Master master(path, c.masterAlias, c.masterType);
    const int task = layer.registerTask(&master.receiver, &master.receiver);
    ExportScene server(2);
    if (c.serverAlias) server.f.addChannel(c.serverAlias, c.serverType);
    server.source.path = dir.file("server.klsm");
    server.exporter.setServer(1);
    RegionSender sender(layer, serverHost, task, *server.f.core.getSequenceData());
    auto& chain = server.f.core.getSequenceData()->regionDone;
    chain.insert(chain.begin(), &master);
    chain.insert(chain.begin(), &sender);
    ASSERT_FALSE(server.f.render(ExportScene::W, ExportScene::H).empty());
    constexpr int kRegions = 6;
    // Every region is counted exactly once, as sent or as failed, whichever way the case goes.
    EXPECT_EQ(sender.sent() + sender.failed(), kRegions);
    if (c.written) {
      EXPECT_EQ(master.receiver.received(), kRegions);
      EXPECT_EQ(master.receiver.refused(), 0) << master.receiver.lastError();
      EXPECT_EQ(master.region.rects.size(), std::size_t(kRegions));
      EXPECT_FALSE(master.scene.f.log.contains("refused"));
      // The extra channel is in the map too; without one, the map is the
      // single host's.
      if (!c.serverAlias) {
        EXPECT_EQ(mapFragments(path), single);
      }
      Loaded m(path);
      EXPECT_EQ(m.error, "");
      int fragments = 0;
      for (int y = 0; y < ExportScene::H; y++)
        for (int x = 0; x < ExportScene::W; x++) fragments += m.count(x, y);
      EXPECT_GT(fragments, 0);
    } else {
      EXPECT_EQ(master.receiver.received(), 0);
      EXPECT_EQ(master.receiver.refused(), kRegions);
      EXPECT_EQ(sender.failed(), kRegions) << "the server hears of each refusal";
      EXPECT_TRUE(master.region.rects.empty()) << "nothing reached the master's image";
      EXPECT_TRUE(master.scene.f.log.contains("render channels are not the")) << master.receiver.lastError();
      // The message names the sending host, so that a user with several servers can find the one
      // that differs. The host {3, 0} is printed with its second number first.
      EXPECT_NE(master.receiver.lastError().find("host 0:3"), std::string::npos) << master.receiver.lastError();
      Loaded m(path);
      int fragments = 0;
      // A file that does not load holds no fragments either, so the sum stays at 0 and the check
      // below covers both outcomes.
      if (m.error.empty()) {
        for (int y = 0; y < ExportScene::H; y++)
          for (int x = 0; x < ExportScene::W; x++) fragments += m.count(x, y);
      }
      EXPECT_EQ(fragments, 0) << "no tile of the server in the master's map";
    }
  }
}

// The layout tells the channels apart by alias, type, name and place.
TEST(ShadeMapExport, ChannelLayoutsDifferWithAnyChannelsAliasTypeNameOrPlace) {
  // Builds a render setup with the given channels and returns its layout. The setup ends with the
  // call; only the bytes are compared.
  auto layoutOf = [](std::initializer_list<std::tuple<const char*, int, int>> channels) {
    KUtils::testing::RenderSetup f;
    for (const auto& [name, alias, type] : channels) {
      f.channels.push_back(std::make_unique<DataChannelCallback>(name, alias, type));
      f.core.addRenderChannel(f.channels.back().get());
    }
    return channelLayout(&f.core);
  };
  const auto base = layoutOf({{"a", 200, kChannelTypeColor}, {"b", 201, kChannelTypeFloat}});
  // Two separate setups with equal channels give equal bytes, so the layout cannot contain
  // addresses or anything else that changes from one process to another. Each line after this
  // changes one thing: order, name, type, alias, count.
  EXPECT_EQ(layoutOf({{"a", 200, kChannelTypeColor}, {"b", 201, kChannelTypeFloat}}), base);
  EXPECT_NE(layoutOf({{"b", 201, kChannelTypeFloat}, {"a", 200, kChannelTypeColor}}), base);
  EXPECT_NE(layoutOf({{"a", 200, kChannelTypeColor}, {"c", 201, kChannelTypeFloat}}), base);
  EXPECT_NE(layoutOf({{"a", 200, kChannelTypeColor}, {"b", 201, kChannelTypeInt}}), base);
  EXPECT_NE(layoutOf({{"a", 200, kChannelTypeColor}, {"b", 203, kChannelTypeFloat}}), base);
  EXPECT_NE(layoutOf({{"a", 200, kChannelTypeColor}}), base);
  // A name that runs into the next entry is not the same as two names.
  EXPECT_NE(layoutOf({{"ab", 200, kChannelTypeColor}, {"", 201, kChannelTypeFloat}}),
            layoutOf({{"a", 200, kChannelTypeColor}, {"b", 201, kChannelTypeFloat}}));
  // No channel list gives a count of zero in four bytes, the same as an empty list would need, and
  // not an empty message.
  EXPECT_EQ(channelLayout(nullptr), std::vector<std::uint8_t>(4, 0));
}

struct ExcludeId : ShadeMapExclusion {
  // No test uses this as a render id, so by default nothing is kept out.
  int id = -100;
  int isExcluded(int r) override { return r == id; }
};

// The render a map was exported from, then renders of the same scene with
// the balls' materials changed, through the reuse of the map.
struct ReuseRenders {
  KaloTest::TempFolder dir;
  std::vector<float> exported, changed;
  // Uses dir in its initialiser and therefore has to be declared after it.
  std::string path = dir.file("reuse.klsm");
  ReuseRenders() {
    ExportScene s(4);
    s.source.path = path;
    exported = s.f.render(ExportScene::W, ExportScene::H);
    // The same scene in the new colours and without a map. It shows what the picture must be
    // wherever the map is not used.
    ExportScene c(4, false);
    recolour(c);
    changed = c.f.render(ExportScene::W, ExportScene::H);
  }
  static void recolour(ExportScene& s) {
    s.red.color = KUtils::Color(0.1f, 0.9f, 0.1f);
    s.blue.color = KUtils::Color(0.9f, 0.9f, 0.1f);
  }
  // Renders the recoloured scene with a map in place. Whatever still shows the old colours came
  // out of the map and the rest was shaded anew. A null file stands for the map exported in the
  // constructor.
  std::vector<float> reuse(float tolerance, int threads, ShadeMapExclusion* exclusion, const char* file = nullptr,
                           std::string* log = nullptr) {
    ExportScene r(threads, false);
    recolour(r);
    ShadeMapReuse reuse;
    reuse.setExclusion(exclusion);
    // Before load, which looks for the render channels through the sequence that is registered
    // here.
    reuse.registerIn(*r.f.core.getSequenceData());
    KaloFrameData frame;
    // The return value is left alone on purpose: a map that fails to load must give an ordinary
    // render, and the tests judge that by the picture.
    reuse.load(file ? file : path.c_str(), tolerance, r.f.scene.camera, frame, &r.f.log);
    std::vector<float> out = r.f.render(ExportScene::W, ExportScene::H);
    if (log)
      for (const auto& m : r.f.log.messages()) *log += m.text;
    reuse.reset();
    EXPECT_TRUE(r.f.core.getSequenceData()->intersectionShaders.shaders.empty());
    return out;
  }
  // The largest difference over the values that both pictures have. It ignores a difference in
  // length and gives 0 for an empty one, so the tests check the sizes separately. With onlyOpaque
  // set, a value counts if its pixel in a is fully covered: value 6 looks at the alpha in value 7.
  static double maxDifference(const std::vector<float>& a, const std::vector<float>& b, int onlyOpaque = 0) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++) {
      if (onlyOpaque && a[(i / 4) * 4 + 3] < 0.9999f) continue;
      m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
    }
    return m;
  }
};

TEST(ShadeMapReuse, CameraHitsAreShadedFromTheMapWhereObjectAndDepthMatch) {
  ReuseRenders r;
  ASSERT_FALSE(r.exported.empty());
  ASSERT_FALSE(r.changed.empty());
  // The two sets of materials have to differ clearly. Otherwise the small difference below would
  // prove nothing about the map.
  ASSERT_GT(ReuseRenders::maxDifference(r.exported, r.changed), 0.2);
  const std::vector<float> reused = r.reuse(2.0f, 4, nullptr);
  ASSERT_EQ(reused.size(), r.exported.size());
  // Every sample that hit a ball took that ball's colour in its pixel from
  // the map, the exported picture again (within the shading's variation
  // across one pixel).
  EXPECT_LT(ReuseRenders::maxDifference(reused, r.exported), 0.02);
  // A tolerance of nothing takes no fragment: the new materials render.
  const std::vector<float> none = r.reuse(0.0f, 4, nullptr);
  // Exactly zero: with no fragment taken, the reuse may not alter a single sample.
  EXPECT_EQ(ReuseRenders::maxDifference(none, r.changed), 0.0);
}

TEST(ShadeMapReuse, AnObjectTheListKeepsOutIsShadedAgain) {
  ReuseRenders r;
  ExcludeId red;
  // The left ball's id. The right ball, with id 9, stays available to the map, so one picture
  // shows both ways of shading.
  red.id = 5;
  const std::vector<float> reused = r.reuse(2.0f, 2, &red);
  ASSERT_EQ(reused.size(), r.exported.size());
  int redPixels = 0, bluePixels = 0;
  for (std::size_t i = 0; i + 3 < reused.size(); i += 4) {
    // Pixels at the rims mix a ball with the background and are left out.
    if (r.exported[i + 3] < 0.9999f) continue;
    // The red ball (left) shows the new green, the blue one its map.
    const bool left = (i / 4) % ExportScene::W < ExportScene::W / 2;
    if (left) {
      // Exact for the excluded ball, because it went through the same shading as in the changed
      // render. The other ball gets a tolerance, since one stored colour serves all samples of a
      // pixel.
      EXPECT_EQ(reused[i + 1], r.changed[i + 1]);
      redPixels++;
    } else {
      EXPECT_NEAR(reused[i + 2], r.exported[i + 2], 0.02);
      bluePixels++;
    }
  }
  EXPECT_GT(redPixels, 10);
  EXPECT_GT(bluePixels, 10);
}

TEST(ShadeMapReuse, AMapThatCannotBeUsedLeavesTheRenderAsItIs) {
  ReuseRenders r;
  // Four bytes and nothing more, so the header cannot be read.
  const std::string broken = r.dir.write("broken.klsm", "KLST");
  const std::string noDepth = r.dir.file("nodepth.klsm");
  {
    // A map without the depth channel.
    ShmapWriter w;
    const int window[4] = {0, 0, ExportScene::W, ExportScene::H};
    // A well-formed map that announces two channels and has colour and id but no depth. It opens
    // without an error and fails only at the check for required channels.
    ASSERT_EQ(w.open(noDepth.c_str(), window, window, 8, 8, 1.0f, 2, 0, 1, false), 0);
    w.addChannel("COLOR", 1, 2, 12);
    w.addChannel("RenderID", 6, 4, 4);
    ASSERT_EQ(w.close(), 0);
  }
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // An empty message is found in any log. For the damaged and the missing file, the test thus
  // relies on the unchanged picture and on the absence of the success message.
  const Case cases[] = {
      {"no file name", "", "Shademap file failed to load"},
      {"a damaged file", broken, ""},
      {"a missing file", r.dir.file("missing.klsm"), ""},
      {"no depth channel", noDepth, "does not contain the required channel data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    const std::vector<float> out = r.reuse(2.0f, 2, nullptr, c.file.c_str(), &log);
    EXPECT_EQ(ReuseRenders::maxDifference(out, r.changed), 0.0);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // The map without depth is the one case where the success message is expected: it is logged
    // before the channels are checked, and the failure follows it.
    EXPECT_EQ(log.find("loaded successfully") != std::string::npos, c.file == noDepth) << log;
  }
}

// All threads read the one map that was loaded into a single slot. preShade writes only to the
// context it is given and that context's fragment, so the number of threads may not change a
// value.
TEST(ShadeMapExportThreads, EightThreadsReuseAMapAsOneDoes) {
  ReuseRenders r;
  const std::vector<float> one = r.reuse(2.0f, 1, nullptr);
  const std::vector<float> eight = r.reuse(2.0f, 8, nullptr);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(ReuseRenders::maxDifference(one, eight), 0.0);
}

}  // namespace
}  // namespace KaloStereo

namespace KaloStereo {
namespace {

// A 3 x 3 map whose centre pixel holds surfaces of ids 7, 8 and 9, seen by
// a camera at the origin looking down -z, whose centre pixel's ray is the
// axis itself (depths then come out exact).
struct CentrePixelMap {
  KaloTest::TempFolder dir;
  std::string path = dir.file("centre.klsm");
  KUtils::KaloPinholeCamera camera;
  struct Surface {
    int id;
    float depth;
    float red;
  };
  CentrePixelMap() {
    // An odd size puts the view axis in the middle of pixel (1, 1). The depth of a hit at (0, 0,
    // -5) is then exactly 5.
    camera.setup(KUtils::Vector(0, 0, 0), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), 1.0f, 3, 3);
    // The depths are multiples of a quarter, which floats hold exactly, so differences such as 5.5
    // - 5.25 are exact too. The pair of id 7 tests which one is nearer, and the pair of id 9 lies
    // equally far on either side of 4.
    const Surface surfaces[] = {{7, 5.0f, 0.1f}, {7, 5.25f, 0.2f}, {8, 5.0f, 0.3f}, {9, 3.75f, 0.4f}, {9, 4.25f, 0.5f}};
    ShmapWriter w;
    const int window[4] = {0, 0, 3, 3};
    EXPECT_EQ(w.open(path.c_str(), window, window, 4, 4, 1.0f, 3, 0, 1, false), 0);
    ShmapOutChannel* color = w.addChannel("COLOR", 1, 2, 12);
    ShmapOutChannel* depth = w.addChannel("ZDepth", 5, 1, 4);
    ShmapOutChannel* id = w.addChannel("RenderID", 6, 4, 4);
    w.beginTile(0, 0, 0);
    const int n = int(std::size(surfaces));
    // The writer's order: a tile is begun, room is taken for the pixel's fragments, their values
    // are filled in through the channels, and setPixel then ties the count and the address to the
    // pixel. close completes the file.
    unsigned char* at = w.allocFragments(0, 1, 1, n);
    for (int i = 0; i < n; i++) {
      unsigned char* f = at + std::size_t(i) * std::size_t(w.fragmentSize);
      const float c[3] = {surfaces[i].red, 0.0f, 0.0f};
      color->setColor(f + color->offset, c);
      depth->setFloat(f + depth->offset, surfaces[i].depth);
      id->setInt(f + id->offset, surfaces[i].id);
    }
    w.setPixel(0, 1, 1, n, at);
    EXPECT_EQ(w.close(), 0);
  }
};

// Each case sends one hit through preShade. An accepted hit returns 0 with the red value that
// tells the surfaces apart, and a refused one returns 1 and leaves the result alone.
TEST(ShadeMapReuse, AHitTakesTheFirstSurfaceOfItsObjectStrictlyWithinTheTolerance) {
  CentrePixelMap map;
  struct Case {
    const char* what;
    double hitZ;  // the hit at (x, 0, -hitZ)
    double hitX;
    int id;
    float footprint;  // |dPdx|
    std::uint32_t flags;
    int depth;
    int excluded;
    float red;  // -1: not taken from the map
  };
  const std::uint32_t cam = KUtils::rayflags::kCamera;
  // At 5.1 the two errors are 0.1 and 0.15, and at 5.2 they are 0.2 and 0.05, which changes the
  // winner. At 5.5 the nearer error is exactly 0.25: a footprint of 0.25 refuses it, the next
  // slightly larger one takes it. At 4.0 both errors are 0.25 and the first stored wins.
  const Case cases[] = {
      {"on the first surface", 5.0, 0, 7, 0.5f, cam, 0, -100, 0.1f},
      {"nearer the first", 5.1, 0, 7, 0.5f, cam, 0, -100, 0.1f},
      {"nearer the second", 5.2, 0, 7, 0.5f, cam, 0, -100, 0.2f},
      {"another object at the same depth", 5.0, 0, 8, 0.5f, cam, 0, -100, 0.3f},
      {"an error of exactly the tolerance", 5.5, 0, 7, 0.25f, cam, 0, -100, -1.0f},
      {"just inside the tolerance", 5.5, 0, 7, 0.2500001f, cam, 0, -100, 0.2f},
      {"two equal errors: the first stored", 4.0, 0, 9, 0.5f, cam, 0, -100, 0.4f},
      {"an object the map does not hold", 5.0, 0, 3, 0.5f, cam, 0, -100, -1.0f},
      {"a reflection's hit", 5.0, 0, 7, 0.5f, cam, 1, -100, -1.0f},
      {"not a camera ray", 5.0, 0, 7, 0.5f, KUtils::rayflags::kCamera << 1, 0, -100, -1.0f},
      {"an object the list keeps out", 5.0, 0, 7, 0.5f, cam, 0, 7, -1.0f},
      {"outside the map", 5.0, 40.0, 7, 0.5f, cam, 0, -100, -1.0f},
      {"behind the camera", -5.0, 0, 7, 0.5f, cam, 0, -100, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadeMapReuse reuse;
    ExcludeId exclusion;
    exclusion.id = c.excluded;
    reuse.setExclusion(&exclusion);
    KUtils::KaloFrameData frame;
    // With a factor of 1, the length of the footprint is the tolerance itself.
    ASSERT_TRUE(reuse.load(map.path.c_str(), 1.0f, map.camera, frame, nullptr));
    KUtils::testing::BlankInterface ctx;
    ctx.rayFlags = c.flags;
    ctx.rayDepth = c.depth;
    ctx.hitPoint[0] = c.hitX;
    ctx.hitPoint[2] = -c.hitZ;
    ctx.renderId = c.id;
    ctx.dPdx = KUtils::Vector(c.footprint, 0, 0);
    // A value that no surface has. If it is still there after a refusal, preShade wrote nothing to
    // the colour.
    ctx.result.color = KUtils::Color(-7.0f);
    const int shade = reuse.preShade(ctx);
    if (c.red < 0.0f) {
      EXPECT_EQ(shade, 1);
      EXPECT_EQ(ctx.result.color.r, -7.0f);
    } else {
      EXPECT_EQ(shade, 0);
      EXPECT_EQ(ctx.result.color.r, c.red);
      // Channels the map lacks read as ones.
      EXPECT_EQ(ctx.result.alpha.g, 1.0f);
      EXPECT_EQ(ctx.result.transparency.b, 1.0f);
    }
  }
}

// A fragment that keeps whatever is written to it by channel index.
struct IndexedFragment : TestFragment {
  // An index that was never written has no entry, which lets a test tell "not written" from
  // "written as zero".
  std::map<int, std::array<unsigned char, 16>> byIndex;
  void setValueByIndex(int index, const void* value) override {
    // (Every channel written here holds at most a colour.)
    std::array<unsigned char, 16> v{};
    // Copies 12 bytes whatever the channel's type, so the caller's buffer must be at least that
    // long. preShade passes either its 16-byte value or a colour of three floats.
    std::memcpy(v.data(), value, 12);
    byIndex[index] = v;
  }
  // k picks the component of a colour. An index without an entry gives -1, which none of the test
  // values is.
  float floatAt(int index, int k = 0) const {
    auto it = byIndex.find(index);
    if (it == byIndex.end()) return -1.0f;
    float v = 0.0f;
    std::memcpy(&v, it->second.data() + 4 * k, 4);
    return v;
  }
  std::int32_t intAt(int index) const {
    auto it = byIndex.find(index);
    if (it == byIndex.end()) return -1;
    std::int32_t v = 0;
    std::memcpy(&v, it->second.data(), 4);
    return v;
  }
};

// A channel list that takes registrations.
struct ChannelList : KaloRenderChannelRegistry {
  struct Channel : Channels::Channel {
    int type;
    Channel(int a, const char* n, int t) : Channels::Channel(a, n), type(t) {}
    int getType() const override { return type; }
  };
  // own keeps the test's channels alive, and all gives the order of the list. A channel that
  // registers itself goes only into all, because it belongs to someone else and must outlive its
  // use here.
  std::vector<std::unique_ptr<Channel>> own;
  std::vector<RegionChannelCallback*> all;
  void add(int alias, const char* name, int type) {
    own.push_back(std::make_unique<Channel>(alias, name, type));
    all.push_back(own.back().get());
  }
  // The index is the place at the end of the list: with seven channels already there, the newcomer
  // gets 7.
  int registerChannel(RegionChannelCallback* cb) override {
    all.push_back(cb);
    return int(all.size()) - 1;
  }
  int getChannelCount() const override { return int(all.size()); }
  RegionChannelCallback* getChannel(int i) const override {
    return i >= 0 && i < int(all.size()) ? all[std::size_t(i)] : nullptr;
  }
};

// The centre pixel of a 3 x 3 map holds one surface (id 7 at depth 5) with
// these further channels.
struct ChannelsMap {
  KaloTest::TempFolder dir;
  std::string path = dir.file("channels.klsm");
  KUtils::KaloPinholeCamera camera;
  struct FileChannel {
    const char* name;
    int alias, type;
    float value;  // an integer channel stores int(value)
  };
  explicit ChannelsMap(const std::vector<FileChannel>& extra) {
    camera.setup(KUtils::Vector(0, 0, 0), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), 1.0f, 3, 3);
    ShmapWriter w;
    const int window[4] = {0, 0, 3, 3};
    EXPECT_EQ(w.open(path.c_str(), window, window, 4, 4, 1.0f, 3 + int(extra.size()), 0, 1, false), 0);
    ShmapOutChannel* color = w.addChannel("COLOR", 1, 2, 12);
    ShmapOutChannel* depth = w.addChannel("ZDepth", 5, 1, 4);
    ShmapOutChannel* id = w.addChannel("RenderID", 6, 4, 4);
    std::vector<ShmapOutChannel*> out;
    // Four bytes for types 1 and 4, which are written as one float or one integer below, eight for
    // type 3 and twelve for a colour.
    for (const FileChannel& c : extra)
      out.push_back(w.addChannel(c.name, c.alias, c.type, c.type == 4 || c.type == 1 ? 4 : c.type == 3 ? 8 : 12));
    w.beginTile(0, 0, 0);
    unsigned char* f = w.allocFragments(0, 1, 1, 1);
    const float c[3] = {0.25f, 0.5f, 0.75f};
    color->setColor(f + color->offset, c);
    depth->setFloat(f + depth->offset, 5.0f);
    id->setInt(f + id->offset, 7);
    for (std::size_t i = 0; i < extra.size(); i++) {
      if (extra[i].type == 4)
        out[i]->setInt(f + out[i]->offset, std::int32_t(extra[i].value));
      else if (extra[i].type == 1)
        out[i]->setFloat(f + out[i]->offset, extra[i].value);
      else {
        const float v[3] = {extra[i].value, extra[i].value, extra[i].value};
        out[i]->setColor(f + out[i]->offset, v);
      }
    }
    w.setPixel(0, 1, 1, 1, f);
    EXPECT_EQ(w.close(), 0);
  }
  // Shades the centre pixel's surface through a reuse registered with list.
  int shade(ChannelList& list, IndexedFragment& out, int& renderId, ShadeMapReuse& reuse) {
    KaloSequenceData seq;
    seq.channels = &list;
    reuse.registerIn(seq);
    KUtils::KaloFrameData frame;
    EXPECT_TRUE(reuse.load(path.c_str(), 1.0f, camera, frame, nullptr));
    KUtils::testing::BlankInterface ctx;
    ctx.rayFlags = KUtils::rayflags::kCamera;
    ctx.hitPoint[2] = -5.0;
    ctx.renderId = 7;
    ctx.dPdx = KUtils::Vector(0.5f, 0, 0);
    RenderChannelSink sink(&out);
    ctx.channels = &sink;
    const int r = reuse.preShade(ctx);
    renderId = ctx.renderId;
    // The sequence is a local of this function, so the reuse has to let go of it before the
    // return. reset leaves the shade map channel's index as it is, and the tests read it
    // afterwards.
    reuse.reset();
    return r;
  }
};

// The file has two channels that look the same, one without a name, and two that no render channel
// matches. The values all differ, so each index shows which file channel it received.
TEST(ShadeMapReuse, RenderChannelsTheMapAlsoHoldsTakeItsValues) {
  ChannelsMap map({{"Extra", 300, 2, 0.5f},
                   {"", 301, 1, 3.0f},
                   {"Other", 302, 2, 0.125f},
                   {"Typed", 303, 2, 0.75f},
                   {"Extra", 300, 2, 0.625f}});
  ChannelList list;
  list.add(126, "image", 2);    // 0
  list.add(302, "Another", 2);  // 1: another name
  list.add(303, "Typed", 1);    // 2: another type
  list.add(301, "Named", 1);    // 3: the file's unnamed channel takes it
  list.add(300, "Extra", 2);    // 4: the first "Extra"
  list.add(300, "Extra", 2);    // 5: the second
  list.add(301, "Second", 1);   // 6: the unnamed one is taken once
  IndexedFragment out;
  int id = 0;
  ShadeMapReuse reuse;
  ASSERT_EQ(map.shade(list, out, id, reuse), 0);
  // The two "Extra" channels are handed out in file order: 0.5 to index 4 and 0.625 to index 5.
  EXPECT_EQ(out.floatAt(4), 0.5f);
  EXPECT_EQ(out.floatAt(5), 0.625f);
  EXPECT_EQ(out.floatAt(3), 3.0f);
  // The file's one channel with alias 301 was already spent on index 3, so the second render
  // channel with that alias gets nothing.
  EXPECT_EQ(out.byIndex.count(6), 0u);
  EXPECT_EQ(out.byIndex.count(1), 0u);
  EXPECT_EQ(out.byIndex.count(2), 0u);
  EXPECT_EQ(out.byIndex.count(0), 0u);
  // The "Shade map" channel comes after the list's own and takes the
  // map's colour.
  ASSERT_EQ(reuse.shadeMapChannelIndex(), 7);
  EXPECT_EQ(list.getChannel(7)->getAlias(), 1000);
  EXPECT_STREQ(list.getChannel(7)->getName(), "Shade map");
  EXPECT_EQ(out.floatAt(7, 0), 0.25f);
  EXPECT_EQ(out.floatAt(7, 2), 0.75f);
  // The file has no object-id channel, so the hit keeps the id it came with.
  EXPECT_EQ(id, 7);
}

// With an empty list the shade map channel registers at index 0, which preShade does not write to.
// The hit itself is still shaded from the map.
TEST(ShadeMapReuse, TheShadeMapChannelFirstInTheListReceivesNothing) {
  ChannelsMap map({});
  ChannelList list;
  IndexedFragment out;
  int id = 0;
  ShadeMapReuse reuse;
  ASSERT_EQ(map.shade(list, out, id, reuse), 0);
  ASSERT_EQ(reuse.shadeMapChannelIndex(), 0);
  EXPECT_TRUE(out.byIndex.empty());
}

// The render id changes only if the file's channel of alias 115 is an integer and was paired with
// a render channel. In the third case "Count" is the only mapped channel; were its position taken
// for the id's, the hit would come out as 9 and not 7.
TEST(ShadeMapReuse, TheMapsObjectIdBecomesTheHitsIdOnlyWhereTheRenderHasItsChannel) {
  struct Case {
    const char* what;
    std::vector<ChannelsMap::FileChannel> file;
    std::vector<std::tuple<int, const char*, int>> render;
    int id;  // the hit's id after the shading
  };
  const Case cases[] = {
      {"mapped", {{"ID", 115, 4, 42.0f}}, {{126, "image", 2}, {115, "ID", 4}}, 42},
      {"after other channels",
       {{"Extra", 300, 2, 0.5f}, {"ID", 115, 4, 42.0f}},
       {{126, "image", 2}, {300, "Extra", 2}, {115, "ID", 4}},
       42},
      {"not a render channel",
       {{"ID", 115, 4, 42.0f}, {"Count", 310, 4, 9.0f}},
       {{126, "image", 2}, {310, "Count", 4}},
       7},
      {"of another type", {{"ID", 115, 2, 42.0f}}, {{126, "image", 2}, {115, "ID", 2}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The surface has id 7 in each of these maps, so 7 after the shading means that the id was
    // left alone.
    ChannelsMap map(c.file);
    ChannelList list;
    for (const auto& [alias, name, type] : c.render) list.add(alias, name, type);
    IndexedFragment out;
    int id = 0;
    ShadeMapReuse reuse;
    ASSERT_EQ(map.shade(list, out, id, reuse), 0);
    EXPECT_EQ(id, c.id);
  }
}

// With deep output each surface keeps the nearest and farthest of its
// samples' distances: its depth, the mean of them, lies between, and at the
// balls' rims, where the samples of a pixel lie apart, the range opens.
TEST(ShadeMapExportThreads, ADeepMapOfFourThreadsHoldsEachSurfacesDepthRange) {
  // ShadeMapDepth records the range while the scene renders, and the exporter puts it into the map
  // as DEEP_MIN and DEEP_MAX. Four threads take part, so the recording also has to keep the
  // threads' hits apart.
  KaloTest::TempFolder dir;
  ExportScene s(4);
  s.source.path = dir.file("deep.klst");
  s.source.deep = 1;
  ShadeMapDepth range;
  // Before registerIn, which adds a channel to this list. The index it was given goes to the
  // exporter, and the camera is set before the render because distances are measured from it.
  s.f.core.getSequenceData()->channels = &s.f.core;
  s.f.core.getSequenceData()->numThreads = 4;
  range.registerIn(*s.f.core.getSequenceData(), -1);
  ASSERT_GT(range.depthChannelIndex(), 0);
  s.exporter.setDeepChannels(range.depthChannelIndex(), -1);
  range.setCamera(s.f.scene.camera.position, s.f.scene.camera.forward);
  ASSERT_FALSE(s.f.render(ExportScene::W, ExportScene::H).empty());
  range.reset();
  // reset has to take out both hooks, the one before the shading and the one after it.
  EXPECT_TRUE(s.f.core.getSequenceData()->intersectionShaders.empty());
  Loaded m(s.source.path);
  ASSERT_EQ(m.error, "");
  const ShmapChannelInfo* depth = m.channel("ZDepth");
  const ShmapChannelInfo* lo = m.channel("DEEP_MIN");
  const ShmapChannelInfo* hi = m.channel("DEEP_MAX");
  ASSERT_TRUE(depth && lo && hi);
  int surfaces = 0, open = 0;
  for (int y = 0; y < ExportScene::H; y++)
    for (int x = 0; x < ExportScene::W; x++)
      for (int i = 0; i < m.count(x, y); i++) {
        const unsigned char* fr = m.fragment(x, y, i);
        const float z = depth->getScalar(fr + depth->offset);
        const float a = lo->getScalar(fr + lo->offset), b = hi->getScalar(fr + hi->offset);
        EXPECT_GT(a, 6.0f);
        EXPECT_LT(b, 8.5f);
        // The mean of several floats can miss the range by a rounding error, so a
        // hundred-thousandth of the depth is allowed on either side.
        EXPECT_LE(a, z * (1.0f + 1e-5f));
        EXPECT_GE(b, z * (1.0f - 1e-5f));
        surfaces++;
        // Counts the surfaces whose range is clearly open. If every range were closed, the checks
        // above would hold even though no nearest and farthest had been gathered.
        if (b - a > 0.05f) open++;
      }
  EXPECT_GT(surfaces, 20);
  EXPECT_GT(open, 0);
}

// The per-thread stack: a hit's after-shade takes the weight its own
// pre-shade saw, past records of deeper rays whose after-shade never came;
// records of hits a later pre-shade took over do not pile up.
TEST(ShadeMapDepthStack, EachHitWritesItsOwnDepthAndWeight) {
  KaloSequenceData seq;
  seq.numThreads = 2;
  ChannelList list;
  list.add(126, "image", 2);
  list.add(17394, "weight", 2);
  seq.channels = &list;
  ShadeMapDepth range;
  // The 1 is the place of the "weight" channel in the list, where each hit's weight is expected
  // further down.
  range.registerIn(seq, 1);
  ASSERT_EQ(range.depthChannelIndex(), 2);
  EXPECT_STREQ(list.getChannel(2)->getName(), "Shademap export");
  EXPECT_EQ(list.getChannel(2)->getAlias(), 138);
  ASSERT_EQ(seq.intersectionShaders.shaders.size(), 1u);
  ASSERT_EQ(seq.intersectionShaders.afterShade.size(), 1u);
  range.setCamera(Vector(0, 0, 0), Vector(0, 0, -1));
  // A hit straight ahead along the view axis, so that the distance along the ray is also the
  // depth. Only a ray of depth 0 carries the camera flag.
  auto hit = [&](KUtils::testing::BlankInterface& c, int rayDepth, float distance, float weight) {
    c.rayFlags = rayDepth == 0 ? KUtils::rayflags::kCamera : 0;
    c.rayDepth = rayDepth;
    c.rayDir = Vector(0, 0, -1);
    c.hitDist = distance;
    c.rayWeight = KUtils::Color(weight);
  };
  IndexedFragment out;
  RenderChannelSink sink(&out);
  KUtils::testing::BlankInterface camera, reflection, lost;
  hit(camera, 0, 5.0f, 1.0f);
  hit(reflection, 1, 9.0f, 0.5f);
  hit(lost, 2, 20.0f, 0.25f);
  camera.channels = reflection.channels = lost.channels = &sink;
  // A return of 1 lets the shading go on as usual; the call only records the hit.
  EXPECT_EQ(range.preShade(camera), 1);
  EXPECT_EQ(range.preShade(reflection), 1);
  // The reflection finishes first, as it does inside the shading of a camera hit. It has to take
  // its own weight of 0.5 from the top and leave the camera hit's record below it.
  range.afterShade(reflection);
  EXPECT_EQ(out.floatAt(2, 1), 9.0f);
  EXPECT_EQ(out.floatAt(1), 0.5f);
  // A deeper hit taken over before its after-shade: its record is passed.
  EXPECT_EQ(range.preShade(lost), 1);
  // The record of the lost hit, with weight 0.25, still lies on top. The camera hit must pass it
  // and find its own weight of 1.
  range.afterShade(camera);
  EXPECT_EQ(out.floatAt(2, 0), 5.0f);
  EXPECT_EQ(out.floatAt(2, 2), 5.0f);
  EXPECT_EQ(out.floatAt(1), 1.0f);
  // Many hits taken over at one depth, then one shaded: its own weight.
  for (int i = 0; i < 1000; i++) range.preShade(reflection);
  for (int i = 0; i < 1000; i++) range.preShade(camera);
  EXPECT_LE(range.pendingRecords(0), 2u);
  // Changes the camera hit's distance and weight, so that a record left over from the loop would
  // show up as 5 and 1.
  hit(camera, 0, 6.0f, 0.75f);
  range.preShade(camera);
  range.afterShade(camera);
  EXPECT_EQ(out.floatAt(2, 0), 6.0f);
  EXPECT_EQ(out.floatAt(1), 0.75f);
  // The after-shade removes its own record and everything above it, so nothing carries over to the
  // next camera ray.
  EXPECT_EQ(range.pendingRecords(0), 0u);
  range.reset();
  EXPECT_TRUE(seq.intersectionShaders.empty());
}

}  // namespace
}  // namespace KaloStereo

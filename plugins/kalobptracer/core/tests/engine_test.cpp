#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "render_helpers.h"

using namespace bpttest;

namespace {

struct Stats {
  double mean = 0;
  double minimum = 1e30;
  int count = 0;
  bool finite = true;
};

// Mean of the pixels whose camera ray hits the sphere of radius 1 at the
// origin (the centre disc of the furnace image, with a margin).
Stats sphereStats(const RenderResult& r, const Scene& s) {
  Stats st;
  double sum = 0;
  for (int y = 0; y < s.camera.height; ++y)
    for (int x = 0; x < s.camera.width; ++x) {
      Vec3 d = s.camera.direction(float(x) + 0.5f, float(y) + 0.5f);
      Vec3 oc = s.camera.position;
      float b = dot(oc, d), c = dot(oc, oc) - 0.92f * 0.92f;
      Vec3 v = r.at(x, y);
      for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(v[k])) st.finite = false;
        st.minimum = std::min(st.minimum, double(v[k]));
      }
      if (b * b - c <= 0) continue;
      sum += v.x;
      st.count++;
    }
  st.mean = sum / std::max(1, st.count);
  return st;
}

double imageMean(const RenderResult& r, const Scene& s, int channel = 0) {
  double sum = 0;
  for (int y = 0; y < s.camera.height; ++y)
    for (int x = 0; x < s.camera.width; ++x) sum += r.at(x, y)[channel];
  return sum / (s.camera.width * s.camera.height);
}

BPTSettings settingsFor(int algorithm, int mergeMode, int passes) {
  BPTSettings s;
  s.algorithm = algorithm;
  s.mergeMode = mergeMode;
  s.iterationCount = passes;
  s.maxPathVertices = 10;
  if (mergeMode) {
    s.automaticRadius = 0;
    s.radius = 0.05f;
  }
  return s;
}

}  // namespace

// A diffuse sphere in a uniform environment reflects albedo × the
// environment: every strategy together must give exactly that, with no
// negative or infinite pixel, in every mode and at the albedo's extremes.
TEST(BptFurnace, DiffuseSphereInAUniformEnvironment) {
  struct Case {
    int algorithm, merge;
    float albedo;
  } cases[] = {{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 4, 0.5f}, {2, 0, 0.5f}, {1, 0, 0.95f}, {1, 4, 0.0f}, {1, 1, 0.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " merge " << c.merge << " albedo " << c.albedo);
    Scene s = furnaceScene(c.albedo);
    auto r = render(s, settingsFor(c.algorithm, c.merge, c.algorithm == 2 ? 256 : 48));
    ASSERT_TRUE(r.ok);
    Stats st = sphereStats(r, s);
    EXPECT_TRUE(st.finite);
    EXPECT_GE(st.minimum, 0.0);
    ASSERT_GT(st.count, 50);
    EXPECT_NEAR(st.mean, c.albedo, 0.02 * std::max(0.5f, c.albedo));
    if (c.algorithm != 2) {
      EXPECT_NEAR(r.at(0, 0).x, 1.0f, 1e-4f);  // the environment seen directly
    }
  }
}

// One closed box: the eye-only, bidirectional and merging estimates agree
// in the mean (they differ only in noise).
TEST(BptBox, EveryAlgorithmAgreesInTheMean) {
  Scene s = boxScene(24, false);
  double uni = imageMean(render(s, settingsFor(0, 0, 64)), s);
  double bi = imageMean(render(s, settingsFor(1, 0, 64)), s);
  double vcm = imageMean(render(s, settingsFor(1, 4, 64)), s);
  ASSERT_GT(uni, 0.05);
  EXPECT_NEAR(bi / uni, 1.0, 0.02);
  EXPECT_NEAR(vcm / uni, 1.0, 0.02);
  // Light paths never see the light itself: compare the paths of three
  // vertices and more.
  BPTSettings eye = settingsFor(0, 0, 64), light = settingsFor(2, 0, 256);
  eye.minPathVertices = light.minPathVertices = 3;
  double uni3 = imageMean(render(s, eye), s);
  double lt = imageMean(render(s, light), s);
  EXPECT_NEAR(lt / uni3, 1.0, 0.03);
  EXPECT_LT(uni3, 0.95 * uni);
}

// Paths of exactly the longest length allowed, alone: the bidirectional
// strategies (connections of an eye and a light vertex among them) give
// what eye paths alone give.
TEST(BptBox, PathsOfExactlyTheLongestLengthAgreeAcrossAlgorithms) {
  Scene s = boxScene(16, false);
  for (int n : {4, 5}) {
    SCOPED_TRACE(n);
    BPTSettings eye = settingsFor(0, 0, 64), bi = settingsFor(1, 0, 64);
    eye.minPathVertices = eye.maxPathVertices = n;
    bi.minPathVertices = bi.maxPathVertices = n;
    const double uni = imageMean(render(s, eye), s);
    ASSERT_GT(uni, 0.005);
    EXPECT_NEAR(imageMean(render(s, bi), s) / uni, 1.0, 0.04);
  }
}

TEST(BptBox, SameImageOnOneAndSixteenThreadsAndOnTwoServers) {
  Scene s = boxScene(20, true);
  for (int merge : {0, 4}) {
    SCOPED_TRACE(merge);
    BPTSettings st = settingsFor(1, merge, 4);
    RenderOptions one;
    one.threads = 1;
    RenderOptions many;
    many.threads = 16;
    many.bucket = 3;
    RenderOptions dr;
    dr.threads = 2;
    dr.servers = 2;
    dr.bucket = 5;
    auto a = render(s, st, one), b = render(s, st, many), c = render(s, st, dr);
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(a.refused + b.refused + c.refused, 0);
    // To the bit: splats and merged light vertices arrive in any order,
    // but the sums they reach do not follow it.
    int differing = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        for (int k = 0; k < 3; ++k) {
          const float va = a.at(x, y)[k];
          differing += (b.at(x, y)[k] != va) + (c.at(x, y)[k] != va);
        }
    EXPECT_EQ(differing, 0);
  }
}

// A re-render gives the image it gave before, to the bit, however its
// workers are scheduled and however many there are: workers here are held
// back as regions reach them, by turns or by a number of their own, and
// each render is held to the one a single worker renders. With one region
// a pass and the first worker slow, another asks past the last region of
// the last pass while the first still holds it.
TEST(BptDeterminism, ARerenderIsTheSameImageWhateverTheSchedule) {
  struct Case {
    const char* what;
    int merge, threads, bucket;
    bool firstWorkerSlow;  // else every worker by a pseudo-random wait
  } cases[] = {
      {"merging, one region a pass, the first worker slow", 4, 2, 16, true},
      {"merging, many regions, two workers", 4, 2, 3, false},
      {"merging, many regions, four workers", 4, 4, 3, false},
      {"no merging, passes overlapping on four workers", 0, 4, 3, false},
  };
  Scene s = boxScene(16, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BPTSettings st = settingsFor(1, c.merge, 4);
    RenderOptions one;
    one.threads = 1;
    one.bucket = c.bucket;
    const RenderResult reference = render(s, st, one);
    ASSERT_TRUE(reference.ok);
    ASSERT_GT(imageMean(reference, s), 0.01);
    for (int run = 0; run < 6; ++run) {
      SCOPED_TRACE(run);
      std::atomic<unsigned> calls{0};
      RenderOptions o;
      o.threads = c.threads;
      o.bucket = c.bucket;
      o.regionReceived = [&](int thread) {
        const unsigned n = calls.fetch_add(1);
        int us = c.firstWorkerSlow ? (thread == 0 ? 20000 : 0) : int((n * 2654435761u + unsigned(run) * 97u) % 400u);
        if (us) std::this_thread::sleep_for(std::chrono::microseconds(us));
      };
      const RenderResult r = render(s, st, o);
      ASSERT_TRUE(r.ok);
      int differing = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          for (int k = 0; k < 3; ++k) differing += r.at(x, y)[k] != reference.at(x, y)[k];
      EXPECT_EQ(differing, 0);
    }
  }
}

// A master's task that hands a render server one region of one pass and
// the pass's light vertices in two replies, the first with a record that
// names no light of the scene between two that do.
struct StrayVertexMaster final : KUtils::DRTask {
  std::mutex lock;
  std::vector<BPTLightVertex> records;
  std::vector<int> starts;  // of every light-vertex request
  int regionRequests = 0;
  StrayVertexMaster() {
    for (int i = 0; i < 4; ++i) {
      BPTLightVertex v{};
      v.position[0] = float(i);
      v.throughput[0] = 1.0f;
      v.vertexCount = 2;
      v.lightIndex = i == 1 ? 7 : 0;
      records.push_back(v);
    }
  }
  void init() override {}
  void stop() override {}
  void imageBegin(int) override {}
  void imageEnd() override {}
  void hostFailed(KUtils::DRHostId) override {}
  int getRenderData(KUtils::DRHostId, std::uint32_t request, int start, int,
                    std::vector<std::uint8_t>& reply) override {
    std::lock_guard<std::mutex> g(lock);
    if ((request & kRequestKindMask) == kRequestRegion) {
      const int n = regionRequests++;
      if (n == 0)
        reply = encodeRegionReply(true, 0, Region{0, 0, 4, 4}, {1});
      else if (n == 1)
        reply = encodeWaitReply();
      return n < 2 ? KUtils::kDRData : KUtils::kDRFinished;
    }
    starts.push_back(start);
    const std::size_t from = std::size_t(std::clamp(start, 0, int(records.size())));
    const bool first = starts.size() == 1;
    const std::size_t to = first ? std::min<std::size_t>(3, records.size()) : records.size();
    reply = encodeLightVertexReply(first ? kReplyData : kReplyVerticesComplete, records.data() + from,
                                   to > from ? to - from : 0);
    return KUtils::kDRData;
  }
  int setRenderData(KUtils::DRHostId, std::uint32_t, int, int, const std::uint8_t*, std::size_t) override {
    return KUtils::kDRData;
  }
};

// A light vertex the render server turns away (it names a light the scene
// does not hold) is not asked for again, nor the ones after it kept twice:
// the next request starts after the last record received.
TEST(BptEngine, ALightVertexTurnedAwayIsNotFetchedAgain) {
  Scene s = boxScene(4, false);
  StrayVertexMaster master;
  KUtils::LocalDRLayer layer;
  const int id = layer.registerTask(&master, &master);
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  BPTFrameBuffer fb(4, 4);
  fb.addChannel(kChannelColor);
  BPTRenderer server;
  server.settings = settingsFor(1, 4, 1);
  server.frameBuffer = &fb;
  RenderSetup setup;
  setup.layer = &layer;
  setup.threadManager = tm;
  setup.threads = 1;
  setup.remoteMaster = true;
  setup.masterTaskId = id;
  setup.host = KUtils::DRHostId{1, 0};
  setup.retrySleepMs = 1;
  layer.addHost(setup.host, "server");
  server.renderBegin(setup);
  server.renderImage(s, Region{0, 0, 4, 4}, 1);
  server.renderEnd();
  KUtils::deleteThreadManager(tm);
  layer.unregisterTask(id);
  EXPECT_EQ(master.starts, (std::vector<int>{0, 3}));
  EXPECT_EQ(server.lastStoreCount(), 3);
}

TEST(BptEngine, HostFrameBufferMissingLightManagerOrColourChannelRenderNothing) {
  Scene s = furnaceScene(0.5f, 8);
  KUtils::LocalDRLayer layer;
  BPTRenderer e;
  e.settings = settingsFor(1, 0, 1);
  RenderSetup setup;
  setup.layer = &layer;
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  setup.threadManager = tm;
  e.renderBegin(setup);
  EXPECT_FALSE(e.renderImage(s, Region{0, 0, 8, 8}, 1));
  ASSERT_EQ(e.log().size(), 1u);
  EXPECT_EQ(e.log()[0].text, "KaloBPTracer does not support 3ds Max frame buffer. Please use Kalo frame buffer.");
  EXPECT_EQ(e.log()[0].level, 4);
  EXPECT_EQ(e.log()[0].code, 9999);
  BPTFrameBuffer fb(8, 8);
  int color = fb.addChannel(kChannelColor);
  e.frameBuffer = &fb;
  setup.photonLightManager = false;
  e.renderBegin(setup);
  EXPECT_FALSE(e.renderImage(s, Region{0, 0, 8, 8}, 1));
  EXPECT_EQ(e.log().back().text, "Cannot obtain a photon light manager, the rendering will fail!");
  for (int i = 0; i < 8 * 8 * 3; ++i) ASSERT_EQ(fb.pixels(color)[i], 0.0f);
  // A frame buffer without a colour channel: the engine says so and adds
  // none of its own.
  BPTFrameBuffer noColor(8, 8);
  const int real = noColor.addChannel(kChannelRealColor);
  e.frameBuffer = &noColor;
  setup.photonLightManager = true;
  e.renderBegin(setup);
  EXPECT_FALSE(e.renderImage(s, Region{0, 0, 8, 8}, 1));
  EXPECT_EQ(e.log().back().text, "KaloBPTracer: the frame buffer has no colour channel");
  EXPECT_EQ(e.log().back().level, 4);
  EXPECT_EQ(noColor.channelOfType(kChannelColor), -1);
  for (int i = 0; i < 8 * 8 * 3; ++i) ASSERT_EQ(noColor.pixels(real)[i], 0.0f);
  e.renderEnd();
  EXPECT_EQ(e.frameBuffer, nullptr);
  KUtils::deleteThreadManager(tm);
}

// The walks themselves: what they visit and how often.
TEST(BptWalks, NoLightsOnlyEyeStrategiesAndLightPathsOnlySplats) {
  // No lights: no light sub-path, and a black image.
  Scene dark = boxScene(8, false);
  dark.lights.clear();
  dark.quads.pop_back();  // the light's surface
  std::atomic<int> lightVertices{0};
  RenderOptions o;
  o.observer = [&](const BPTVertex& v) {
    if (v.onLightPath) lightVertices++;
  };
  auto r = render(dark, settingsFor(1, 4, 2), o);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(lightVertices.load(), 0);
  EXPECT_EQ(imageMean(r, dark), 0.0);
  // Light paths only: no eye vertex at all, yet light reaches the image.
  Scene box = boxScene(8, false);
  std::atomic<int> eyeVertices{0};
  o.observer = [&](const BPTVertex& v) {
    if (!v.onLightPath) eyeVertices++;
  };
  auto lt = render(box, settingsFor(2, 0, 4), o);
  EXPECT_EQ(eyeVertices.load(), 0);
  EXPECT_GT(imageMean(lt, box), 0.01);
}

TEST(BptWalks, OnePixelWideRegionTracesOneLightAndOneEyePathPerRow) {
  Scene s = boxScene(8, false);
  BPTSettings st = settingsFor(1, 0, 1);
  PathCore core(s, st, Region{0, 0, 8, 8}, -1);
  int lightOrigins = 0, eyeFirst = 0;
  core.observer = [&](const BPTVertex& v) {
    if (v.onLightPath && v.vertexCount == 1) lightOrigins++;
    if (!v.onLightPath && v.vertexCount == 2) eyeFirst++;
  };
  BPTBucketBuffer bucket;
  bucket.init(1, 8, {1});
  BPTSplatList splats;
  PassState ps;
  core.renderBucket(0, 0, 3, 4, 0, 8, ps, bucket, splats);
  EXPECT_EQ(lightOrigins, 8);
  EXPECT_EQ(eyeFirst, 8);  // the box is closed: every eye ray hits
}

// The walk's choices and Russian roulette draw the renderer sampler's
// numbers of their sub-path (the light's record over every sample of the
// image, the eye's over the passes of its pixel): each is stratified, so that a choice of share p
// falls to p of the samples within a few samples, where independent numbers
// would scatter by the binomial's spread (4 to 14 samples here).
TEST(BptWalks, TheWalksChoicesAreStratifiedOverTheirSamples) {
  // A transparent diffuse veil in front of a wall and a wall behind the
  // camera, three lights of one power: what the walks meet, pass by pass,
  // per pixel.
  Scene s;
  Material veil;
  veil.transparency = 0.3f;
  veil.color = Vec3(0.5f, 0.5f, 0.5f);
  Material wall;
  wall.color = Vec3(0.5f, 0.5f, 0.5f);
  int vm = s.addMaterial(veil), wm = s.addMaterial(wall);
  s.addQuad(Vec3(-50, -50, -1), Vec3(100, 0, 0), Vec3(0, 100, 0), vm);
  s.addQuad(Vec3(-50, -50, -2), Vec3(100, 0, 0), Vec3(0, 100, 0), wm);
  s.addQuad(Vec3(-50, -50, 1), Vec3(0, 100, 0), Vec3(100, 0, 0), wm);
  for (float x : {-0.2f, 0.0f, 0.2f}) s.addPointLight(Vec3(x, 0, -0.5f), Vec3(1, 1, 1));
  s.camera.width = s.camera.height = 4;
  s.prepare();
  BPTSettings st = settingsFor(1, 0, 1);
  st.maxPathVertices = 4;
  PathCore core(s, st, Region{0, 0, 4, 4}, -1);
  const int passes = 90;
  int lightOf[3] = {0, 0, 0};
  int eyeOnWall[16] = {}, eyeOnVeil[16] = {}, eyeGoesOn[16] = {}, lightScattered = 0, lightGoesOn = 0;
  int pixel = 0;
  core.observer = [&](const BPTVertex& v) {
    if (v.onLightPath) {
      if (v.vertexCount == 1) lightOf[int(std::lround(v.position.x / 0.2f)) + 1]++;
      if (v.vertexCount == 2) lightScattered++;
      if (v.vertexCount == 3) lightGoesOn++;
      return;
    }
    if (v.vertexCount == 2) (v.material == vm ? eyeOnVeil : eyeOnWall)[pixel]++;
    if (v.vertexCount == 3) eyeGoesOn[pixel]++;
  };
  BPTBucketBuffer bucket;
  bucket.init(1, 1, {1});
  BPTSplatList splats;
  PassState ps;
  for (int pass = 0; pass < passes; ++pass)
    for (pixel = 0; pixel < 16; ++pixel)
      core.renderBucket(0, pass, pixel % 4, pixel % 4 + 1, pixel / 4, pixel / 4 + 1, ps, bucket, splats);
  struct Share {
    const char* name;
    int count, of;
    double p;
  };
  std::vector<Share> shares;
  for (int i = 0; i < 3; ++i) shares.push_back({"light chosen", lightOf[i], passes * 16, 1.0 / 3.0});
  for (int i = 0; i < 16; ++i) {
    shares.push_back({"eye walk passing the veil", eyeOnWall[i], passes, 0.3});
    // The eye's Russian roulette at its first hit (albedo 0.5: every walk
    // that survives meets a further surface).
    shares.push_back({"eye walk surviving its first hit", eyeGoesOn[i], passes, 0.5});
  }
  for (const Share& c : shares) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(double(c.count), c.p * c.of, c.of > 100 ? 2.0 : 4.0) << c.count << " of " << c.of;
  }
  // The light's Russian roulette at its first hit (albedo 0.5 everywhere:
  // the walks that survive meet a further surface, the walls facing each
  // other across the lights).
  ASSERT_GT(lightScattered, 100);
  EXPECT_NEAR(double(lightGoesOn), 0.5 * lightScattered, 4.0) << lightGoesOn << " of " << lightScattered;
  // Passing walks keep their vertex count: every eye walk meets one of
  // the two at its second vertex.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(eyeOnVeil[i] + eyeOnWall[i], passes);
}

TEST(BptWalks, LimitsOfThePathLength) {
  Scene s = boxScene(8, false);
  BPTSettings st = settingsFor(1, 0, 1);
  st.maxPathVertices = 2;
  PathCore core(s, st, Region{0, 0, 8, 8}, -1);
  int longestEye = 0, longestLight = 0;
  core.observer = [&](const BPTVertex& v) {
    (v.onLightPath ? longestLight : longestEye) = std::max(v.onLightPath ? longestLight : longestEye, v.vertexCount);
  };
  BPTBucketBuffer bucket;
  bucket.init(8, 8, {1});
  BPTSplatList splats;
  PassState ps;
  core.renderBucket(0, 0, 0, 8, 0, 8, ps, bucket, splats);
  EXPECT_EQ(longestEye, 2);
  EXPECT_EQ(longestLight, 1);
  // The only splats are the light's own points joined to the camera (paths
  // of two vertices): where the light's rectangle lies in the image.
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  const Light& L = s.lights[0];
  for (const Vec3 c : {L.p, L.p + L.e1, L.p + L.e2, L.p + L.e1 + L.e2}) {
    float sx, sy;
    ASSERT_TRUE(s.camera.project(c, sx, sy));
    x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
  }
  for (const Splat& p : splats.splats) {
    EXPECT_GE(p.x, x0 - 1e-3f);
    EXPECT_LE(p.x, x1 + 1e-3f);
    EXPECT_GE(p.y, y0 - 1e-3f);
    EXPECT_LE(p.y, y1 + 1e-3f);
  }
}

// Merging alone (the path filter for merged paths of one light and one eye
// bounce): pass 0 gathers nothing, pass 1 counts its gathers twice.
TEST(BptMerging, PassZeroNeverMergesAndPassOneCountsTwice) {
  Scene s = boxScene(48, false);
  BPTSettings st = settingsFor(1, 4, 1);
  st.pathFilter = 2;
  st.lightPathVertices = 2;
  st.eyePathVertices = 2;
  st.includeWeight = 1;  // unweighted: the kernel's sum itself
  Region image{0, 0, 48, 48};
  PathCore core(s, st, image, -1);
  // The light vertices of one pass of light paths.
  LightVertexStore store;
  for (int pass = 0; pass < 4; ++pass) {
    BPTBucketBuffer b;
    b.init(48, 48, {1});
    BPTSplatList splats;
    PassState none;
    core.renderBucket(0, pass, 0, 48, 0, 48, none, b, splats);
    for (const BPTLightVertex& v : splats.vertices) {
      EXPECT_NE(v.vertexCount, 1);  // the light's own point is never stored
      store.append(v, 0);
    }
    for (float c : b.colors) ASSERT_EQ(c, 0.0f);  // nothing but merging passes the filter
  }
  store.build();
  ASSERT_GT(store.count(), 100);
  PassState ps;
  ps.searchable = &store;
  ps.mergeNormalisation = double(3.1415927f * 2304.0f);
  ps.radiusFactor = 1.0f;
  auto total = [&](int pass) {
    double sum = 0;
    BPTBucketBuffer b;
    b.init(48, 48, {1});
    BPTSplatList splats;
    core.renderBucket(0, pass, 0, 48, 0, 48, ps, b, splats);
    EXPECT_TRUE(splats.splats.empty());
    for (float c : b.colors) {
      EXPECT_GE(c, 0.0f);
      sum += c;
    }
    return sum;
  };
  EXPECT_EQ(total(0), 0.0);
  double one = total(1), later = total(2);
  ASSERT_GT(later, 0.0);
  EXPECT_NEAR(one / later, 2.0, 0.25);
}

// Every eye-side contribution reaches the real-colour channel as well;
// splats reach the colour channel and the lights' channels only. In a box
// lit by one light every contribution is that light's.
TEST(BptChannels, RealColourAndLightChannels) {
  Scene s = boxScene(12, false);
  RenderOptions o;
  o.realColor = true;
  o.lightChannelType = 200;
  for (int algorithm : {0, 1, 2}) {
    SCOPED_TRACE(algorithm);
    auto r = render(s, settingsFor(algorithm, algorithm == 1 ? 4 : 0, 3), o);
    ASSERT_TRUE(r.ok);
    int real = r.fb->channelOfType(kChannelRealColor), light = r.fb->channelOfType(200);
    double colour = 0, realSum = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        Vec3 c = r.at(x, y), l = r.at(x, y, light);
        // Merging adds its gathers one by one to the light's plane and
        // summed to the colour plane.
        EXPECT_NEAR(c.x, l.x, 1e-5f * c.x);
        EXPECT_NEAR(c.z, l.z, 1e-5f * c.z);
        colour += c.y;
        realSum += r.at(x, y, real).y;
      }
    ASSERT_GT(colour, 0.0);
    if (algorithm == 0) {
      EXPECT_NEAR(realSum, colour, 1e-6 * colour);
    } else if (algorithm == 1) {
      EXPECT_LT(realSum, colour);  // the splats are missing there
      EXPECT_GT(realSum, 0.3 * colour);
    } else {
      EXPECT_EQ(realSum, 0.0);
    }
  }
}

// The debug filters keep exactly one strategy of one length.
TEST(BptFilters, PathFilterAndCausticsAndEnvironment) {
  Scene box = boxScene(16, false);
  BPTSettings st = settingsFor(1, 0, 2);
  st.pathFilter = 1;
  // Emitter hits seen directly (by eye paths alone, where nothing shares
  // them): only the light's own pixels, at its radiance.
  st.lightPathVertices = 0;
  st.eyePathVertices = 2;
  BPTSettings eyeOnly = st;
  eyeOnly.algorithm = kEyePathsOnly;
  auto direct = render(box, eyeOnly);
  int lit = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      Vec3 c = direct.at(x, y);
      if (c.x > 0) {
        ++lit;
        EXPECT_NEAR(c.x, 12.0f, 12.0f * 0.5f);  // partly covered pixels are less
      }
    }
  EXPECT_GT(lit, 0);
  EXPECT_LT(lit, 16);
  // Bidirectionally the light's own points joined to the camera share
  // those pixels: weighted, the two give the light the eye paths give it,
  // and the joined points take most of it (the image's 256 light paths a
  // pass land on the light, its few pixels' eye rays seldom do).
  {
    // The light's sliver along the image's top edge: its eye rays' share
    // of a pixel is a binomial one, so the reference takes many passes.
    BPTSettings many = eyeOnly;
    many.maxPathVertices = 2;
    many.iterationCount = 4096;
    auto reference = render(box, many);
    many = st;
    many.maxPathVertices = 2;
    many.iterationCount = 256;
    auto hits = render(box, many);
    BPTSettings joinedOnly = many;
    joinedOnly.lightPathVertices = 1;
    joinedOnly.eyePathVertices = 1;
    auto joined = render(box, joinedOnly);
    double eyeSum = 0, hitSum = 0, joinedSum = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        eyeSum += reference.at(x, y).x;
        hitSum += hits.at(x, y).x;
        joinedSum += joined.at(x, y).x;
      }
    ASSERT_GT(eyeSum, 0.0);
    EXPECT_NEAR((hitSum + joinedSum) / eyeSum, 1.0, 0.1) << hitSum << " + " << joinedSum << " against " << eyeSum;
    EXPECT_GT(joinedSum, hitSum);
  }
  // Next-event estimation at the first hit: the walls, not the light.
  st.lightPathVertices = 1;
  auto nee = render(box, st);
  int walls = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (direct.at(x, y).x > 0) {
        EXPECT_EQ(nee.at(x, y).x, 0.0f);
      }
      walls += nee.at(x, y).x > 0;
    }
  EXPECT_GT(walls, 150);
  // Light vertices seen by the camera: weight only, between 0 and 1.
  st.lightPathVertices = 2;
  st.eyePathVertices = 1;
  st.includeWeight = 2;
  auto splatWeights = render(box, st);
  double most = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      Vec3 c = splatWeights.at(x, y);
      EXPECT_NEAR(c.y, 10 * c.x, 1e-3f + 1e-4f * c.y);
      most = std::max(most, double(c.x));
    }
  EXPECT_GT(most, 0.0);

  // Caustics off: the glass sphere's caustic paths are gone, darker.
  Scene glass = boxScene(16, true);
  BPTSettings on = settingsFor(1, 4, 16);
  BPTSettings off = on;
  off.reflectiveCaustics = off.refractiveCaustics = 0;
  double withCaustics = imageMean(render(glass, on), glass), without = imageMean(render(glass, off), glass);
  EXPECT_LT(without, 0.97 * withCaustics);

  // The environment seen directly only with its contribution on.
  Scene furnace = furnaceScene(0.5f, 8);
  BPTSettings env = settingsFor(0, 0, 1);
  env.environmentContribution = 0;
  EXPECT_EQ(render(furnace, env).at(0, 0).x, 0.0f);
}

namespace {

// Each wall of the box as two triangles in place of its quad: the same
// surfaces, so the same samples find the same hits.
TEST(BptScene, TrianglesRenderAsTheQuadsTheyTile) {
  Scene quads = boxScene(16, true);
  Scene tris = quads;
  tris.quads.clear();
  for (const Scene::Quad& q : quads.quads) {
    if (q.light >= 0) {
      tris.quads.push_back(q);  // the light's own surface
      continue;
    }
    tris.addTriangle(q.p, q.p + q.e1, q.p + q.e1 + q.e2, q.material);
    tris.addTriangle(q.p, q.p + q.e1 + q.e2, q.p + q.e2, q.material);
  }
  // Degenerate triangles are not kept.
  tris.addTriangle(Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2), 0);
  EXPECT_EQ(tris.triangles.size(), 2 * (quads.quads.size() - 1));
  tris.prepare();
  Hit hq, ht;
  // A ray into a corner of the floor, and one missing the walls' inside.
  ASSERT_TRUE(quads.intersect(Vec3(0, 0, 0), normalize(Vec3(0.9f, -1, 0.9f)), 1e30f, hq));
  ASSERT_TRUE(tris.intersect(Vec3(0, 0, 0), normalize(Vec3(0.9f, -1, 0.9f)), 1e30f, ht));
  EXPECT_NEAR(ht.t, hq.t, 1e-5f);
  EXPECT_NEAR(dot(ht.n, hq.n), 1.0f, 1e-6f);
  EXPECT_EQ(ht.material, hq.material);
  EXPECT_FALSE(tris.intersect(Vec3(0, 0, 0), Vec3(0, 0, 1), 0.5f, ht));  // the front wall lies 1 away
  for (int merge : {0, 4}) {
    SCOPED_TRACE(merge);
    BPTSettings st = settingsFor(1, merge, 4);
    double a = imageMean(render(quads, st), quads), b = imageMean(render(tris, st), tris);
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(b / a, 1.0, 1e-3);
  }
}

}  // namespace

namespace {

// Many small triangles in a cube, rays from inside and outside in every
// direction (some along the axes, whose inverse components are infinite):
// the tree finds the hit a test of every triangle finds.
TEST(BptScene, TheTriangleTreeFindsWhatEveryTriangleFinds) {
  std::uint64_t state = 12345;
  auto u = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return float(state >> 40) / float(1 << 24);
  };
  auto point = [&] { return Vec3(u() * 4 - 2, u() * 4 - 2, u() * 4 - 2); };
  for (int count : {1, 5, 2000}) {
    SCOPED_TRACE(count);
    Scene tree;
    for (int i = 0; i < count; ++i) {
      Vec3 a = point();
      tree.addTriangle(a, a + point() * 0.2f, a + point() * 0.2f, i);
    }
    Scene plain = tree;
    tree.prepare();
    ASSERT_EQ(tree.order.size(), tree.triangles.size());
    EXPECT_TRUE(plain.order.empty());  // not prepared: every triangle tested
    int hits = 0;
    for (int r = 0; r < 4000; ++r) {
      Vec3 o = point() * (r % 2 ? 2.0f : 0.5f);
      Vec3 d = r % 50 == 0 ? Vec3(0, 0, r % 100 == 0 ? 1.0f : -1.0f) : normalize(point());
      Hit a, b;
      bool ha = tree.intersect(o, d, 1e30f, a), hb = plain.intersect(o, d, 1e30f, b);
      ASSERT_EQ(ha, hb) << r;
      if (!ha) continue;
      ++hits;
      EXPECT_EQ(a.material, b.material) << r;
      EXPECT_FLOAT_EQ(a.t, b.t) << r;
    }
    if (count == 2000) {
      EXPECT_GT(hits, 1000);
    }
  }
}

}  // namespace

// A white floor (albedo 0.5) seen from above under each light the scene
// can hold, with a ball on it casting shadows and light back. The
// strategies weigh each other per light, so any density or weight that is
// wrong for one kind shows as disagreement between the eye-only and the
// bidirectional estimates; on the bare floor the distant light and the
// environment map have exact answers.
namespace {
Scene floorScene(const std::function<void(Scene&)>& light, bool ball) {
  Scene s;
  Material white;
  white.color = Vec3(0.5f, 0.5f, 0.5f);
  const int w = s.addMaterial(white);
  s.addQuad(Vec3(-3, -3, 0), Vec3(6, 0, 0), Vec3(0, 6, 0), w);  // facing +z
  if (ball) s.addSphere(Vec3(0.15f, 0.05f, 0.2f), 0.2f, w);
  light(s);
  s.camera.position = Vec3(0, 0, 1.2f);
  s.camera.forward = Vec3(0, 0, -1);
  s.camera.up = Vec3(0, 1, 0);
  s.camera.fovRadians = 0.9f;
  s.camera.width = s.camera.height = 16;
  s.prepare();
  return s;
}
}  // namespace

TEST(BptLights, EveryStrategyAgreesUnderEveryKindOfLight) {
  std::vector<Vec3> upper(8 * 4, Vec3(0, 0, 0));
  for (int i = 0; i < 16; ++i) upper[std::size_t(i)] = Vec3(2, 2, 2);  // z > 0 only
  struct Case {
    const char* what;
    std::function<void(Scene&)> light;
    double exact;  // on the bare floor, every pixel; 0: none known
  } cases[] = {
      {"distant light from straight above", [](Scene& s) { s.addDistantLight(Vec3(0, 0, 1), Vec3(2, 2, 2)); },
       0.5 * 2 / 3.14159265},
      {"distant light at a slant", [](Scene& s) { s.addDistantLight(normalize(Vec3(0.5f, 0.2f, 1)), Vec3(2, 2, 2)); },
       0.5 * 2 / 3.14159265 / std::sqrt(1.29)},
      {"spot light",
       [](Scene& s) { s.addSpotLight(Vec3(0.2f, 0, 1.5f), Vec3(-0.1f, 0, -1), Vec3(6, 6, 6), 0.3f, 0.9f); }, 0},
      {"disc light", [](Scene& s) { s.addDiscLight(Vec3(-0.3f, 0.2f, 0.8f), Vec3(0.2f, 0, -1), 0.25f, Vec3(4, 4, 4)); },
       0},
      {"environment map of the upper half", [&](Scene& s) { s.addEnvironment(Vec3(1, 1, 1), upper, 8, 4); }, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool ball : {false, true}) {
      SCOPED_TRACE(ball ? "with the ball" : "bare floor");
      Scene s = floorScene(c.light, ball);
      auto uni = render(s, settingsFor(0, 0, 48));
      auto bi = render(s, settingsFor(1, 0, 48));
      auto vcm = render(s, settingsFor(1, 4, 48));
      ASSERT_TRUE(uni.ok && bi.ok && vcm.ok);
      for (const RenderResult* r : {&uni, &bi, &vcm})
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 3; ++k) {
              ASSERT_TRUE(std::isfinite(r->at(x, y)[k]));
              ASSERT_GE(r->at(x, y)[k], 0.0f);
            }
      const double u = imageMean(uni, s), b = imageMean(bi, s), v = imageMean(vcm, s);
      ASSERT_GT(u, 0.01);
      EXPECT_NEAR(b / u, 1.0, 0.03);
      EXPECT_NEAR(v / u, 1.0, 0.03);
      if (c.exact > 0 && !ball) {
        EXPECT_NEAR(u, c.exact, 0.02 * c.exact);
        EXPECT_NEAR(b, c.exact, 0.02 * c.exact);
      }
    }
  }
}

// Media inside glass: what a walk keeps after running through one, on
// either side of the path. The glass has an index of 1, so only the medium
// changes the light.
namespace {
void addBox(Scene& s, Vec3 lo, Vec3 hi, int material) {
  const Vec3 d = hi - lo;
  const Vec3 x(d.x, 0, 0), y(0, d.y, 0), z(0, 0, d.z);
  // Every face looks out of the box.
  s.addQuad(lo, y, x, material);      // bottom (-z)
  s.addQuad(lo + z, x, y, material);  // top (+z)
  s.addQuad(lo, x, z, material);      // -y
  s.addQuad(lo + y, z, x, material);  // +y
  s.addQuad(lo, z, y, material);      // -x
  s.addQuad(lo + x, y, z, material);  // +x
}
}  // namespace

namespace {

// A unit sphere of glass of index 1 (nothing bends) with the given
// extinction before a uniform white environment, seen head-on through a
// narrow camera whose every ray crosses nearly the whole diameter.
Scene glassOfIndexOne(Vec3 extinction) {
  Scene s;
  Material glass;
  glass.kind = MaterialKind::kGlass;
  glass.color = Vec3(1, 1, 1);
  glass.ior = 1.0f;
  glass.extinction = extinction;
  s.addSphere(Vec3(0, 0, 0), 1.0f, s.addMaterial(glass));
  s.addEnvironment(Vec3(1, 1, 1));
  s.camera.position = Vec3(0, 0, 5);
  s.camera.fovRadians = 0.02f;
  s.camera.width = s.camera.height = 8;
  s.prepare();
  return s;
}

}  // namespace

TEST(BptMedia, EyeWalksThroughAnAbsorbingGlassKeepTheTransmittance) {
  struct Case {
    const char* what;
    int algorithm;
  } cases[] = {{"eye paths only", 0}, {"bidirectional", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scene s = glassOfIndexOne(Vec3(0.25f, 0.5f, 1.0f));
    auto r = render(s, settingsFor(c.algorithm, 0, 8));
    ASSERT_TRUE(r.ok);
    const double expected[3] = {std::exp(-0.5), std::exp(-1.0), std::exp(-2.0)};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(imageMean(r, s, k), expected[k], 0.01 * expected[k]) << k;
    }
  }
  // A clear glass of index 1 lets everything through.
  const Scene clear = glassOfIndexOne(Vec3(0, 0, 0));
  EXPECT_NEAR(imageMean(render(clear, settingsFor(0, 0, 4)), clear), 1.0, 1e-4);
}

// An oblique view of a glass of index 1.5 that swallows whatever enters it:
// what comes back is the uniform environment times the unpolarised Fresnel
// reflectance at the incidence angle (60 degrees: 0.0892; 45: 0.0502).
TEST(BptMedia, AGlassOfIndexOneAndAHalfReflectsWhatTheFresnelEquationsSay) {
  struct Case {
    double degrees, reflectance;
  } cases[] = {{60.0, 0.0891867}, {45.0, 0.0502399}};
  for (const Case& c : cases)
    for (int algorithm : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.degrees << " degrees, algorithm " << algorithm);
      Scene s;
      Material glass;
      glass.kind = MaterialKind::kGlass;
      glass.color = Vec3(1, 1, 1);
      glass.ior = 1.5f;
      glass.extinction = Vec3(1e4f, 1e4f, 1e4f);
      // The view axis meets the sphere where its normal is c.degrees off it.
      s.addSphere(Vec3(float(std::sin(c.degrees * 3.14159265358979 / 180.0)), 0, 0), 1.0f, s.addMaterial(glass));
      s.addEnvironment(Vec3(1, 1, 1));
      s.camera.position = Vec3(0, 0, 5);
      s.camera.fovRadians = 0.001f;
      s.camera.width = s.camera.height = 32;
      s.prepare();
      auto r = render(s, settingsFor(algorithm, 0, 16));
      ASSERT_TRUE(r.ok);
      EXPECT_NEAR(imageMean(r, s), c.reflectance, 0.06 * c.reflectance);
    }
}

TEST(BptMedia, LightWalksThroughAnAbsorbingSlabKeepTheTransmittance) {
  // A floor under a glass slab 0.2 thick, lit from straight above, seen
  // from between the two: only light sub-paths bring the light (direct
  // light is blocked by the glass, and eye walks never find the sun).
  auto scene = [](float sigma) {
    Scene s;
    Material white;
    white.color = Vec3(0.5f, 0.5f, 0.5f);
    Material glass;
    glass.kind = MaterialKind::kGlass;
    glass.ior = 1.0f;
    glass.color = Vec3(1, 1, 1);
    glass.extinction = Vec3(sigma, sigma, sigma);
    s.addQuad(Vec3(-0.35f, -0.35f, 0), Vec3(0.7f, 0, 0), Vec3(0, 0.7f, 0), s.addMaterial(white));
    addBox(s, Vec3(-0.35f, -0.35f, 0.5f), Vec3(0.35f, 0.35f, 0.7f), s.addMaterial(glass));
    s.addDistantLight(Vec3(0, 0, 1), Vec3(2, 2, 2));
    s.camera.position = Vec3(0, 0, 0.3f);
    s.camera.forward = Vec3(0, 0, -1);
    s.camera.up = Vec3(0, 1, 0);
    s.camera.fovRadians = 1.2f;
    s.camera.width = s.camera.height = 16;
    s.prepare();
    return s;
  };
  const double floor = 0.5 * 2 / 3.14159265;
  struct Case {
    const char* what;
    int merge;
  } cases[] = {{"bidirectional", 0}, {"with merging", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene clear = scene(0.0f), dark = scene(2.0f);
    const double a = imageMean(render(clear, settingsFor(1, c.merge, 96)), clear);
    const double b = imageMean(render(dark, settingsFor(1, c.merge, 96)), dark);
    EXPECT_NEAR(a, floor, 0.04 * floor);
    EXPECT_NEAR(b / a, std::exp(-0.4), 0.04 * std::exp(-0.4));
  }
  // The eye side alone sees none of it.
  Scene dark = scene(2.0f);
  EXPECT_EQ(imageMean(render(dark, settingsFor(0, 0, 4)), dark), 0.0);
}

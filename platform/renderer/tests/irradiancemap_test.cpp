// kalo-test: threads IrradianceMapThreads Prepass
// The core's irradiance maps: packed colours, the settings record, the
// build from many threads, lookups, map files (and damaged ones), and the
// prepass that fills the maps of registered owners before each image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/irradiancemap.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalotest/tempfolder.h"
#include "krender/krendermtl.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace KUtils {
using namespace testing;

namespace {

std::array<int, 4> packed(const Color& c) {
  unsigned char b[4];
  packRGBE(c, b);
  return {b[0], b[1], b[2], b[3]};
}

TEST(RGBE, PacksToTheFormatsBytes) {
  struct Case {
    Color c;
    std::array<int, 4> bytes;
  } cases[] = {
      {Color(1.0f, 0.5f, 0.0f), {64, 32, 0, 129}},
      {Color(0.0f, 0.0f, 0.0f), {0, 0, 0, 0}},
      {Color(1e-33f, -1e-33f, 0.0f), {0, 0, 0, 0}},
      // v = 0.75 = 0.75 * 2^0: scale 128, exponent byte -128 mod 256.
      {Color(0.75f, 0.0f, 0.375f), {96, 0, 48, 128}},
      // Negative values in two's complement: -1 with v = 1 is -64.
      {Color(-1.0f, 0.5f, 0.0f), {192, 32, 0, 129}},
      // v = 3 = 0.75 * 2^2; 1 * 128 / 4 = 32.
      {Color(3.0f, 1.0f, 0.0f), {96, 32, 0, 130}},
  };
  for (const Case& k : cases) EXPECT_EQ(packed(k.c), k.bytes) << k.c.r << " " << k.c.g << " " << k.c.b;
  unsigned char b[4];
  packRGBE(Color(NAN, 1.0f, 1.0f), b);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0) << "not-a-number packs as black";
}

TEST(RGBE, DecodesWithinTheFormatsPrecision) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> ex(-100, 100);
  for (int i = 0; i < 200000; i++) {
    const float scale = std::ldexp(1.0f, ex(rng));
    const Color c(mant(rng) * scale, mant(rng) * scale, mant(rng) * scale);
    unsigned char b[4];
    packRGBE(c, b);
    const Color d = unpackRGBE(b);
    const float v = std::fmax(std::fabs(c.r), std::fmax(std::fabs(c.g), std::fabs(c.b)));
    if (v < 1e-32f) continue;
    // One step of the mantissa is at most v / 64; truncation goes towards 0.
    const float step = v / 64.0f;
    const float in[3] = {c.r, c.g, c.b}, out[3] = {d.r, d.g, d.b};
    for (int a = 0; a < 3; a++) {
      ASSERT_LE(std::fabs(in[a] - out[a]), step) << i;
      ASSERT_LE(std::fabs(out[a]), std::fabs(in[a]) * (1.0f + 1e-6f)) << "truncation never grows a value";
      ASSERT_TRUE(in[a] == 0.0f || out[a] == 0.0f || (in[a] > 0) == (out[a] > 0));
    }
  }
  // The largest colours saturate rather than wrap to tiny ones.
  unsigned char b[4];
  packRGBE(Color(3e38f, 0.0f, 0.0f), b);
  EXPECT_GT(unpackRGBE(b).r, 1e38f);
}

TEST(IrradianceMapSettingsRecord, DefaultsAndUntouchedFields) {
  IrradianceMapSettings s;
  for (auto& f : s.fields) f.i = 0x5a5a5a5a;
  s.setDefaults();
  EXPECT_EQ(s.fields[0].f, 0.16f);
  EXPECT_EQ(s.fields[1].f, 0.5f);
  EXPECT_EQ(s.fields[2].f, 0.1f);
  EXPECT_EQ(s.fields[3].f, 0.8f);
  const int ints[] = {0, 20, 15, 1, 0, 3, 1, 0, 1, -3, 0, 0, 0};
  for (int i = 4; i <= 16; i++) EXPECT_EQ(s.fields[i].i, ints[i - 4]) << i;
  for (int i : {19, 20, 21, 25, 27, 28, 29, 31, 32, 33, 36, 37, 38, 39, 40, 41, 42, 43})
    EXPECT_EQ(s.fields[i].i, 0) << i;
  for (int i : {22, 23, 24, 26, 30, 34}) EXPECT_EQ(s.fields[i].f, 1.0f) << i;
  for (int i : {17, 18, 35}) EXPECT_EQ(s.fields[i].i, 0x5a5a5a5a) << "field " << i << " is not written";
}

IrradianceMapSample sampleAt(float x, float y, float z, const Color& c, std::uint64_t key, float footprint = 0.0f) {
  IrradianceMapSample s{};
  s.position[0] = x;
  s.position[1] = y;
  s.position[2] = z;
  s.normal[2] = 1.0f;
  s.footprint = footprint;
  packRGBE(c, s.color);
  s.key = key;
  return s;
}

std::vector<IrradianceMapSample> contents(IrradianceMap& map) {
  struct Collect : EnumIrradianceSamplesCallback {
    std::vector<IrradianceMapSample> all;
    int sample(const IrradianceMapSample& s) override {
      all.push_back(s);
      return 1;
    }
  } c;
  map.enumerateSamples(c);
  return c.all;
}

bool sameSamples(const std::vector<IrradianceMapSample>& a, const std::vector<IrradianceMapSample>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (std::memcmp(&a[i], &b[i], sizeof(IrradianceMapSample)) != 0) return false;
  return true;
}

struct MapPtr {
  IrradianceMap* m = newDefaultIrradianceMap();
  ~MapPtr() { deleteDefaultIrradianceMap(m); }
  IrradianceMap* operator->() { return m; }
  IrradianceMap& operator*() { return *m; }
};

IrradianceMapSettings settingsWith(int interpolation) {
  IrradianceMapSettings s;
  s.setDefaults();
  s.fields[5].i = interpolation;
  return s;
}

// A grid of samples on the plane z = 0, spacing 1, colour (x, y, 1).
void fillGrid(IrradianceMap& map, int n, float footprint, int threads, int declaredThreads = 0) {
  ASSERT_EQ(map.init(declaredThreads > 0 ? declaredThreads : threads, settingsWith(16), 1), 1);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++)
    ts.emplace_back([&, t] {
      for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
          if ((x + y * n) % threads == t)
            map.insert(sampleAt(float(x), float(y), 0.0f, Color(float(x), float(y), 1.0f), std::uint64_t(y * n + x),
                                footprint),
                       t);
    });
  for (auto& t : ts) t.join();
  map.finish(0x7fff);
}

TEST(IrradianceMapThreads, TheOrderOfTheSamplesDoesNotDependOnTheThreads) {
  MapPtr one, many;
  fillGrid(*one, 40, 1.0f, 1);
  fillGrid(*many, 40, 1.0f, 16);
  EXPECT_EQ(one->getSampleCount(), 1600);
  EXPECT_TRUE(sameSamples(contents(*one), contents(*many)));
  // Threads the map was not set up for (indices past its count) lose nothing.
  MapPtr stray;
  fillGrid(*stray, 40, 1.0f, 16, 2);
  EXPECT_TRUE(sameSamples(contents(*one), contents(*stray)));
  auto all = contents(*one);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

// A sampler standing in for a material's: a fixed radius and a value that
// counts its calls.
struct FixedSampler : IrradianceMapSampler {
  float radius = 1.0f;
  Color value{0.25f, 0.5f, 1.0f};
  std::atomic<int> calls{0};
  Color sample(KaloContext&, int, int, IrradianceMapSample* record) override {
    calls++;
    if (record) packRGBE(value, record->color);
    return value;
  }
  float getRadius() override { return radius; }
};

TEST(IrradianceMapLookup, BlendsTheSamplesAroundThePoint) {
  // Exactly on a sample with a radius below the spacing: that sample.
  // Between samples: a blend of the neighbours with the mean in the middle.
  // Far from every sample: the point's own light, from the sampler (the
  // only call a finished map makes). A footprint wider than the radius
  // widens the blend.
  MapPtr map;
  fillGrid(*map, 21, 0.0f, 4);
  MapPtr wide;
  fillGrid(*wide, 21, 3.0f, 4);
  MapPtr spaced;
  fillGrid(*spaced, 21, 0.6f, 4);
  FixedSampler s;
  TestLambertMtl mtl;
  RenderSetup f;
  f.addFloorView(&mtl, 4);
  struct Check {
    IrradianceMap* map;
    double x, y;
    float radius;
    Color got;
  };
  std::vector<Check> checks = {{map.m, 5.0, 7.0, 0.5f, {}},   {map.m, 5.5, 7.0, 1.0f, {}},
                               {map.m, 10.0, 10.0, 2.0f, {}}, {map.m, 100.0, 100.0, 1.0f, {}},
                               {wide.m, 5.0, 7.0, 0.5f, {}},  {map.m, 5.3, 7.0, 1.0f, {}},
                               {spaced.m, 5.3, 7.0, 0.1f, {}}};
  int rounds = 0;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    if (ctx.pixelX != 0 || ctx.pixelY != 0 || !(ctx.rayFlags & rayflags::kCamera)) return;
    rounds++;
    const double keep[3] = {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]};
    for (Check& c : checks) {
      ctx.hitPoint[0] = c.x;
      ctx.hitPoint[1] = c.y;
      ctx.hitPoint[2] = 0.0;
      s.radius = c.radius;
      c.got = c.map->lookup(ctx, s, 0.0f, nullptr, nullptr);
    }
    const Color black(0.0f);
    EXPECT_EQ(map->lookup(ctx, s, 0.0f, &black, nullptr), Color(0.0f)) << "a black layer needs no search";
    for (int i = 0; i < 3; i++) ctx.hitPoint[i] = keep[i];
  };
  ASSERT_FALSE(f.render(4, 4).empty());
  ASSERT_GT(rounds, 0);
  EXPECT_EQ(s.calls.load(), rounds) << "a finished map computes only the point it has nothing for";
  EXPECT_EQ(checks[0].got, Color(5.0f, 7.0f, 1.0f));
  EXPECT_NEAR(checks[1].got.r, 5.5f, 1e-3f) << "halfway between two samples: their mean";
  EXPECT_NEAR(checks[1].got.g, 7.0f, 2e-2f);
  EXPECT_NEAR(checks[2].got.r, 10.0f, 1e-3f) << "a symmetric neighbourhood keeps the centre";
  EXPECT_NEAR(checks[2].got.g, 10.0f, 1e-3f);
  EXPECT_EQ(checks[3].got, s.value) << "no sample near: the point's own light";
  EXPECT_GT(checks[4].got.r, 5.0f - 0.5f);
  EXPECT_NE(checks[4].got, Color(5.0f, 7.0f, 1.0f)) << "a footprint of 3 blends the neighbours in";
  EXPECT_GT(checks[5].got.r, 5.0f);
  EXPECT_LT(checks[5].got.r, 5.3f) << "weights fall with distance: the nearer sample dominates";
  // Samples 1 apart with a footprint of 0.6: at least twice that is blended,
  // so the sample 0.7 away counts even for a radius of 0.1 (within the
  // footprint alone only the nearest, 5, would).
  EXPECT_GT(checks[6].got.r, 5.15f);
  EXPECT_LT(checks[6].got.r, 5.45f);
}

TEST(IrradianceMapLookup, OutsideThePrepassABuildingMapKeepsNothing) {
  MapPtr map;
  ASSERT_EQ(map->init(2, settingsWith(8), 1), 1);
  FixedSampler s;
  TestLambertMtl mtl;
  RenderSetup f;
  f.addFloorView(&mtl, 2);
  Color got;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    if (ctx.rayFlags & rayflags::kCamera) got = map->lookup(ctx, s, 0.0f, nullptr, nullptr);
  };
  ASSERT_FALSE(f.render(2, 2).empty());
  EXPECT_EQ(got, s.value);
  EXPECT_EQ(s.calls.load(), 4);
  EXPECT_EQ(map->getSampleCount(), 0);
}

class MapFiles : public ::testing::Test {
 protected:
  KaloTest::TempFolder dir;
  std::string path(const char* name) { return dir.file(name); }
  static std::vector<unsigned char> bytesOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write(const std::string& p, const std::vector<unsigned char>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
};

TEST_F(MapFiles, SaveAndLoadRoundTripEverySample) {
  MapPtr map;
  fillGrid(*map, 30, 0.5f, 3);
  const std::string p = path("a.kirm");
  ASSERT_EQ(map->save(p.c_str()), 1) << map->lastError();
  MapPtr back;
  ASSERT_EQ(back->init(1, settingsWith(16), 1), 1);
  ASSERT_EQ(back->load(p.c_str(), 1, 0.0f), 1) << back->lastError();
  EXPECT_TRUE(back->isFinished());
  EXPECT_TRUE(sameSamples(contents(*map), contents(*back)));
  // And the file is the map's bytes: saved again, the same file.
  const std::string q = path("b.kirm");
  ASSERT_EQ(back->save(q.c_str()), 1);
  EXPECT_EQ(bytesOf(p), bytesOf(q));
  EXPECT_EQ(bytesOf(p).size(), irradiancemap::kHeaderBytes + 900 * irradiancemap::kRecordBytes);
  // No temporary is left beside it.
  int files = 0;
  for (const char* n : {"a.kirm", "b.kirm"}) files += ::access(path(n).c_str(), F_OK) == 0;
  EXPECT_EQ(files, 2);
}

TEST_F(MapFiles, DamagedOrCutFilesAreRefusedWithAMessage) {
  MapPtr map;
  fillGrid(*map, 4, 0.5f, 1);
  const std::string good = path("good.kirm");
  ASSERT_EQ(map->save(good.c_str()), 1);
  const std::vector<unsigned char> bytes = bytesOf(good);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  auto edited = [&](std::size_t at, unsigned char v) {
    auto b = bytes;
    b[at] = v;
    return b;
  };
  for (std::size_t n :
       {std::size_t(0), std::size_t(3), std::size_t(15), std::size_t(16), std::size_t(55), bytes.size() - 1})
    cases.push_back({"cut", std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)),
                     n < irradiancemap::kHeaderBytes ? "not an irradiance map" : "cut short"});
  cases.push_back({"magic", edited(0, 'X'), "not an irradiance map"});
  cases.push_back({"version", edited(4, 2), "version 2"});
  cases.push_back({"count", edited(15, 0x7f), "damaged"});
  auto longer = bytes;
  longer.push_back(0);
  cases.push_back({"trailing bytes", longer, "damaged"});
  auto nan = bytes;
  const float q = NAN;
  std::memcpy(&nan[irradiancemap::kHeaderBytes + irradiancemap::kRecordBytes + 4], &q, 4);
  cases.push_back({"not a number", nan, "damaged (sample 1)"});
  auto negative = bytes;
  const float m = -1.0f;
  std::memcpy(&negative[irradiancemap::kHeaderBytes + 24], &m, 4);
  cases.push_back({"negative footprint", negative, "damaged (sample 0)"});

  MapPtr target;
  fillGrid(*target, 3, 0.5f, 1);
  const auto before = contents(*target);
  for (const Case& c : cases) {
    const std::string p = path("bad.kirm");
    write(p, c.bytes);
    EXPECT_EQ(target->load(p.c_str(), 1, 0.0f), 0) << c.name;
    EXPECT_NE(std::string(target->lastError()).find(c.message), std::string::npos)
        << c.name << ": " << target->lastError();
    EXPECT_TRUE(sameSamples(before, contents(*target))) << c.name << ": a refused file changes nothing";
  }
  // What is not a regular file is not read.
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } special[] = {
      {fifo, "a FIFO, not a regular file"},
      {dir.dir("folder"), "a folder, not a file"},
      {"/dev/zero", "a device, not a regular file"},
      {path("missing.kirm"), "No such file or directory"},
  };
  for (const auto& c : special) {
    EXPECT_EQ(target->load(c.path.c_str(), 1, 0.0f), 0) << c.path;
    EXPECT_EQ(std::string(target->lastError()), "cannot open \"" + c.path + "\": " + c.reason);
  }
  // A save that cannot be written says so and leaves the old file.
  EXPECT_EQ(map->save(path("no/such/folder/x.kirm").c_str()), 0);
  EXPECT_NE(std::string(map->lastError()).find("cannot write"), std::string::npos);
}

// An owner that records what the core asks of it and keeps a copy of its
// map's samples when the map is finished.
struct RecordingOwner : IrradianceMapOwner {
  int threads = 1;
  int rate = -1;
  bool madeFinished = false;  // as a map loaded from a file
  std::vector<std::string> events;
  IrradianceMap* made = nullptr;
  std::vector<IrradianceMapSample> finishedSamples;
  IrradianceMap* createIrradianceMap(int frame) override {
    events.push_back("create " + std::to_string(frame));
    made = newDefaultIrradianceMap();
    IrradianceMapSettings s;
    s.setDefaults();
    s.fields[5].i = 4;
    s.fields[13].i = s.fields[14].i = rate;
    made->init(threads, s, 1);
    if (madeFinished) {
      made->insert(sampleAt(0.0f, 0.0f, 0.0f, Color(2.0f, 2.0f, 2.0f), 0, 100.0f), 0);
      made->finish(0x7fff);
    }
    return made;
  }
  void deleteIrradianceMap(IrradianceMap* m) override {
    events.push_back(m == made ? "delete" : "delete another");
    deleteDefaultIrradianceMap(m);
  }
  void irradianceMapFinished(IrradianceMap* m) override {
    events.push_back("finished");
    IrradianceMapOwner::irradianceMapFinished(m);
    finishedSamples = contents(*m);
  }
};

// The sampler of a test material: the hit's x coordinate as red.
struct PositionSampler : IrradianceMapSampler {
  Color sample(KaloContext& rc, int, int, IrradianceMapSample* record) override {
    const Color c(float(rc.hitPoint[0]) + 1.0f, 0.5f, 0.25f);
    if (record) packRGBE(c, record->color);
    return c;
  }
  float getRadius() override { return 0.001f; }
};

struct PrepassRun {
  int prepassHits = 0, imageHits = 0;
  std::vector<std::string> events;
  std::vector<IrradianceMapSample> samples;
  double worstImageError = 0.0;
  bool mapDuringImage = true;
  bool logged = false;
  Color lastImageValue{0.0f, 0.0f, 0.0f};
};

PrepassRun runPrepass(int threads, int rate, int width, bool madeFinished = false) {
  RenderSetup f;
  f.core.setNumThreads(threads);
  TestLambertMtl mtl;
  f.addFloorView(&mtl, width);
  f.core.getSettings().giOn = 1;
  f.core.getSettings().giRays = 1;
  RecordingOwner owner;
  owner.threads = threads;
  owner.rate = rate;
  owner.madeFinished = madeFinished;
  const int index = f.core.registerIrradianceMapOwner(&owner);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(f.core.registerIrradianceMapOwner(nullptr), -1);
  PositionSampler sampler;
  PrepassRun run;
  Color lastImage(0.0f);
  std::mutex lock;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    if (!(ctx.rayFlags & rayflags::kCamera)) return;
    IrradianceMap* map = ctx.getCore()->getIrradianceMap(index);
    std::lock_guard<std::mutex> g(lock);
    if (isPrepassContext(ctx)) {
      EXPECT_EQ(shouldDoDiffuse(ctx), 0) << "the prepass gathers no GI";
      run.prepassHits++;
      EXPECT_GT(prepassFootprint(ctx), 0.0f);
      if (map) map->lookup(ctx, sampler, 0.0f, nullptr, nullptr);
      return;
    }
    run.imageHits++;
    EXPECT_EQ(shouldDoDiffuse(ctx), 1);
    if (!map) {
      run.mapDuringImage = false;
      return;
    }
    const Color got = map->lookup(ctx, sampler, 0.0f, nullptr, nullptr);
    lastImage = got;
    run.worstImageError = std::max(run.worstImageError, std::fabs(double(got.r) - (ctx.hitPoint[0] + 1.0)));
  };
  EXPECT_FALSE(f.render(width, width).empty());
  run.events = owner.events;
  run.samples = owner.finishedSamples;
  run.logged = f.log.contains("Prepass 1 of 1");
  run.lastImageValue = lastImage;
  EXPECT_EQ(f.core.getIrradianceMapOwnerCount(), 0) << "owners belong to one render";
  EXPECT_EQ(f.core.getIrradianceMap(index), nullptr);
  return run;
}

TEST(Prepass, FillsTheOwnersMapsBeforeTheImageAtTheMapsRate) {
  struct Case {
    int rate, width, expectHits;
  } cases[] = {{-1, 16, 64}, {-2, 16, 16}, {0, 8, 64}, {1, 8, 256}, {-3, 10, 4}};
  for (const Case& c : cases) {
    const PrepassRun run = runPrepass(2, c.rate, c.width);
    EXPECT_EQ(run.prepassHits, c.expectHits) << "rate " << c.rate;
    EXPECT_EQ(int(run.samples.size()), c.expectHits) << "every prepass hit keeps its sample";
    EXPECT_EQ(run.events, (std::vector<std::string>{"create 0", "finished", "delete"})) << "rate " << c.rate;
    EXPECT_TRUE(run.mapDuringImage);
    EXPECT_TRUE(run.logged);
    EXPECT_EQ(run.imageHits, c.width * c.width) << "the image is the frame's own";
    // The floor is seen across about 3.5 mm: samples blend within it.
    EXPECT_LT(run.worstImageError, 0.01);
  }
}

TEST(Prepass, TheMapIsTheSameOnOneAndManyThreads) {
  const PrepassRun one = runPrepass(1, -1, 24), many = runPrepass(16, -1, 24);
  ASSERT_EQ(one.samples.size(), 144u);
  EXPECT_TRUE(sameSamples(one.samples, many.samples));
}

TEST(Prepass, AMapThatComesFinishedIsUsedAsItIs) {
  const PrepassRun run = runPrepass(2, -1, 8, true);
  EXPECT_EQ(run.prepassHits, 0);
  EXPECT_EQ(run.events, (std::vector<std::string>{"create 0", "delete"}));
  EXPECT_FALSE(run.logged);
  EXPECT_EQ(run.lastImageValue, Color(2.0f, 2.0f, 2.0f)) << "the image reads the map's own sample";
}

// The light of the point light on a white Lambert surface at the point,
// facing its own way: what a lighting map keeps.
struct DirectLightSampler : IrradianceMapSampler {
  float radius = 0.05f;
  Color sample(KaloContext& rc, int, int, IrradianceMapSample* record) override {
    Color c(0.0f);
    for (int i = 0; i < kl_NumLights(rc); i++) c += kl_evalLight(rc, i, rc.getFacingNormal());
    if (record) packRGBE(c, record->color);
    return c;
  }
  float getRadius() override { return radius; }
};

// A box under a point light, seen across a corner (three faces, their
// edges and the silhouette), its map built by the prepass at a coarse rate
// and read at every camera hit against the light computed at the hit
// itself: within 2 % over the faces and over the points near the edges
// (samples across an edge face another way and do not mix in), and no
// point the prepass missed black or far off (it is filled from the
// samples around it that face its way, or, with none within reach, given
// its own light). Blend radii and rates.
TEST(Prepass, AMapOfABoxMatchesTheLightAtEveryPointEdgesIncluded) {
  const struct {
    int rate;
    float radius, eye;  // the camera's height: the lower, the more the top is seen at grazing
  } cases[] = {{-1, 0.05f, 3.5f}, {-2, 0.15f, 3.5f}, {0, 0.02f, 3.5f}, {0, 0.02f, 1.25f},
               {-1, 0.03f, 1.4f}, {-2, 0.05f, 1.3f}, {-2, 0.2f, 1.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " radius " << c.radius << " eye " << c.eye);
    RenderSetup f;
    f.core.setNumThreads(4);
    TestLambertMtl mtl;
    f.addMesh(makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), false), &mtl);
    KaloPointLight light;
    light.position = Vector(3.0f, -4.0f, 5.0f);
    light.intensity = 30.0f;
    f.scene.addLight(&light);
    const int width = 48;
    f.scene.camera.setup(Vector(4.0f, -5.0f, c.eye), Vector(-4.0f, 5.0f, -c.eye), Vector(0, 0, 1),
                         34.0f * 3.14159265f / 180.0f, width, width);
    RecordingOwner owner;
    owner.threads = 4;
    owner.rate = c.rate;
    const int index = f.core.registerIrradianceMapOwner(&owner);
    DirectLightSampler sampler;
    sampler.radius = c.radius;
    std::mutex lock;
    double sum[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    int count[2] = {0, 0}, farOff = 0, black = 0, lit = 0;
    mtl.onGetBSDF = [&](KaloContext& ctx) {
      if (!(ctx.rayFlags & rayflags::kCamera)) return;
      IrradianceMap* map = ctx.getCore()->getIrradianceMap(index);
      if (!map) return;
      if (isPrepassContext(ctx)) {
        map->lookup(ctx, sampler, 0.0f, nullptr, nullptr);
        return;
      }
      const Color got = map->lookup(ctx, sampler, 0.0f, nullptr, nullptr);
      const Color want = sampler.sample(ctx, 0, 0, nullptr);
      int near = 0;
      for (int k = 0; k < 3; k++) near += std::fabs(ctx.hitPoint[k]) > 1.0 - 2.0 * c.radius ? 1 : 0;
      const int edge = near >= 2 ? 1 : 0;
      std::lock_guard<std::mutex> g(lock);
      sum[edge][0] += got.r;
      sum[edge][1] += want.r;
      count[edge]++;
      if (want.r > 0.05f) {
        lit++;
        if (got.r < 0.01f * want.r) black++;
        if (std::fabs(got.r - want.r) > 0.5f * want.r) farOff++;
      }
    };
    ASSERT_FALSE(f.render(width, width).empty());
    ASSERT_GT(count[0], 300);
    ASSERT_GT(count[1], 40);
    EXPECT_NEAR(sum[0][0] / sum[0][1], 1.0, 0.02) << count[0] << " points on the faces";
    EXPECT_NEAR(sum[1][0] / sum[1][1], 1.0, 0.02) << count[1] << " points near the edges";
    EXPECT_EQ(black, 0) << "of " << lit << " lit points";
    EXPECT_EQ(farOff, 0) << "of " << lit << " lit points";
  }
}

TEST(Prepass, NoOwnersNoPrepass) {
  RenderSetup f;
  TestLambertMtl mtl;
  f.addFloorView(&mtl, 4);
  int prepass = 0;
  mtl.onGetBSDF = [&](KaloContext& ctx) { prepass += isPrepassContext(ctx); };
  ASSERT_FALSE(f.render(4, 4).empty());
  EXPECT_EQ(prepass, 0);
  EXPECT_FALSE(f.log.contains("Prepass"));
  EXPECT_EQ(f.core.getPrepassSeconds(), 0.0);
}

}  // namespace
}  // namespace KUtils

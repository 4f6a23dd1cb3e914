// Blending two frames: the placement over both, frames that cannot be
// blended, the grid modes, particles by ID and by age, liquid rebuilt from
// its particles, the header values, and an output that keeps nothing of
// what it was before.
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "volumegrid/framedata.h"

namespace TorvinFrame {
namespace {

using KUtils::Vector;

void channel(TorvinFrameData& f, int c, const std::function<float(int, int, int)>& fn) {
  std::vector<float> v(std::size_t(f.cellCount()));
  for (int z = 0; z < f.res[2]; z++)
    for (int y = 0; y < f.res[1]; y++)
      for (int x = 0; x < f.res[0]; x++) v[std::size_t(x + f.res[0] * (y + f.res[1] * z))] = fn(x, y, z);
  ASSERT_TRUE(f.storeChannel(c, std::move(v)));
}

float at(TorvinFrameData& f, int c, int x, int y, int z) {
  return f.getChannel(c)[x + f.res[0] * (y + std::int64_t(f.res[1]) * z)];
}

// A: 4 x 3 x 2 at the identity; B the same size placed `shift` voxels
// further along x (its voxel = A's voxel + shift).
struct Frames {
  TorvinFrameData a, b, out;
  explicit Frames(float shift = 0) {
    a.setResolution(4, 3, 2);
    b.setResolution(4, 3, 2);
    b.gridTransform.offs = Vector(shift, 0, 0);
    channel(a, 2, [](int x, int y, int z) { return 1.0f + float(x + 10 * y + 100 * z); });
    channel(b, 2, [](int x, int y, int z) { return -1.0f - float(x + 10 * y + 100 * z); });
  }
};

struct Particle {
  float position[3];
  float age;
  std::int64_t id;
};

PGroup& group(TorvinFrameData& f, const char* name, const std::vector<Particle>& ps, bool ids = true,
              bool ages = true) {
  f.groups.emplace_back();
  PGroup& g = f.groups.back();
  g.name = name;
  g.owner = &f;
  g.count = int(ps.size());
  auto* pos = reinterpret_cast<float*>(g.allocChannel(kPrtPosition));
  auto* size = reinterpret_cast<float*>(g.allocChannel(kPrtSize));
  for (std::size_t i = 0; i < ps.size(); i++) {
    std::memcpy(pos + 3 * i, ps[i].position, 12);
    size[i] = ps[i].age * 10.0f;
  }
  if (ages) {
    auto* age = reinterpret_cast<float*>(g.allocChannel(kPrtAge));
    for (std::size_t i = 0; i < ps.size(); i++) age[i] = ps[i].age;
  }
  if (ids) {
    auto* id = reinterpret_cast<std::int64_t*>(g.allocChannel(kPrtId));
    for (std::size_t i = 0; i < ps.size(); i++) id[i] = ps[i].id;
    g.buildIdOrder();
  }
  return g;
}

TEST(FrameBlend, PlacementCoversBothFrames) {
  const struct {
    float shift;
    int offsetA, offsetB, width;
  } cases[] = {{3, -3, 0, 7},    {-2, 0, -2, 6},   {0, 0, 0, 4},     {9, -9, 0, 13},
               {2.5f, -3, 0, 7}, {2.4f, -2, 0, 6}, {-0.5f, 0, 0, 4}, {-0.6f, 0, -1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    Frames f(c.shift);
    LoadFrameResult r;
    ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.0f, 0, false, 0.0f), 5);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(f.out.res[0], c.width);
    EXPECT_EQ(f.out.res[1], 3);
    EXPECT_EQ(f.out.res[2], 2);
    EXPECT_EQ(f.out.gridTransform.offs, Vector(float(-c.offsetA), 0, 0));
    // At 0 the output is A where A covers it, 0 elsewhere; at 1 it is B.
    for (int x = 0; x < c.width; x++) {
      const int ax = x + c.offsetA;
      EXPECT_EQ(at(f.out, 2, x, 2, 1), ax >= 0 && ax < 4 ? 1.0f + float(ax + 120) : 0.0f) << x;
    }
    ASSERT_EQ(f.out.Blend(r, f.a, f.b, 1.0f, 0, false, 0.0f), 5);
    for (int x = 0; x < c.width; x++) {
      const int bx = x + c.offsetB;
      EXPECT_EQ(at(f.out, 2, x, 1, 0), bx >= 0 && bx < 4 ? -1.0f - float(bx + 10) : 0.0f) << x;
    }
    EXPECT_EQ(f.out.compressedCount(), 1) << "a one-word placeholder grid";
  }
}

TEST(FrameBlend, FramesThatCannotBeBlended) {
  GridCacheTest::LogCapture log;
  Frames scaled;
  scaled.b.gridTransform.m.f[0].x = 1.01f;
  LoadFrameResult r;
  EXPECT_EQ(scaled.out.Blend(r, scaled.a, scaled.b, 0.5f, 0, false, 0), 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(log.has("Blending frames with different scale!\n"));
  // A placement with no inverse or no numbers is no scale either.
  for (float bad : {0.0f, NAN, INFINITY}) {
    Frames odd;
    odd.a.gridTransform.m.f[1] = Vector(bad, bad, bad);
    EXPECT_EQ(odd.out.Blend(r, odd.a, odd.b, 0.5f, 0, false, 0), 0) << bad;
    Frames far;
    far.b.gridTransform.offs = Vector(bad == 0.0f ? 3e9f : bad, 0, 0);
    EXPECT_EQ(far.out.Blend(r, far.a, far.b, 0.5f, 0, false, 0), 0) << bad;
  }
  // Just inside the tolerance blends.
  Frames close;
  close.b.gridTransform.m.f[0].x = 1.0005f;
  EXPECT_EQ(close.out.Blend(r, close.a, close.b, 0.5f, 0, false, 0), 5);
  // Along the velocity needs A's velocity.
  Frames noVelocity;
  EXPECT_EQ(noVelocity.out.Blend(r, noVelocity.a, noVelocity.b, 0.5f, 1, false, 0), 0);
  EXPECT_TRUE(log.has("Blending frames could not expand the velocity channel!\n"));
  // Not into one of its own inputs.
  EXPECT_EQ(close.a.Blend(r, close.a, close.b, 0.5f, 0, false, 0), 0);
}

TEST(FrameBlend, ParticlesById) {
  Frames f(3);
  // "keep": ids 1, 2, 3 in A; 3, 1 and 9 in B. "noid": B lacks IDs.
  // "lost" has no namesake in B, "onlyB" none in A.
  group(f.a, "keep", {{{1, 1, 1}, 0, 1}, {{2, 2, 2}, 0, 2}, {{3, 3, 3}, 0, 3}}).type = 0x30000;
  group(f.b, "keep", {{{0, 5, 5}, 0, 3}, {{4, 1, 1}, 0, 1}, {{7, 7, 7}, 0, 9}});
  group(f.a, "noid", {{{1, 1, 1}, 0, 1}});
  group(f.b, "noid", {{{1, 1, 1}, 0, 1}}, false);
  group(f.a, "lost", {{{1, 1, 1}, 0, 1}});
  group(f.a, "noid2", {{{1, 1, 1}, 0, 1}}, false);
  group(f.b, "noid2", {{{1, 1, 1}, 0, 1}});
  group(f.b, "onlyB", {{{1, 1, 1}, 0, 1}});
  LoadFrameResult r;
  EXPECT_EQ(f.out.Blend(r, f.a, f.b, 0.25f, 0xFF, false, 0), 3);
  EXPECT_EQ(r.text, "noid, noid2");
  ASSERT_EQ(f.out.getGroupCount(), 3);
  EXPECT_EQ(f.out.groups[1].name, "noid");
  EXPECT_EQ(f.out.groups[1].count, 0);
  EXPECT_EQ(f.out.groups[2].name, "noid2");
  PGroup& g = f.out.groups[0];
  EXPECT_EQ(g.name, "keep");
  EXPECT_EQ(g.type, 0x30000u) << "A's group type";
  ASSERT_EQ(g.count, 2);
  EXPECT_EQ(g.owner, &f.out);
  // In A's order: id 1 (B's second), then id 3 (B's first). Positions:
  // A's less offset A (-3), B's less offset B (0).
  EXPECT_EQ(f.out.getParticleId(0, 0), 1);
  EXPECT_EQ(f.out.getParticleId(0, 1), 3);
  Vector p;
  f.out.getParticlePosition(0, 0, p, nullptr);
  EXPECT_EQ(p, Vector((1 + 3) * 0.75f + 4 * 0.25f, 1, 1));
  f.out.getParticlePosition(0, 1, p, nullptr);
  EXPECT_EQ(p, Vector((3 + 3) * 0.75f + 0 * 0.25f, 3 * 0.75f + 5 * 0.25f, 3 * 0.75f + 5 * 0.25f));
  EXPECT_EQ(g.findById(3), 1);
  EXPECT_EQ(g.findById(2), -1);
  // A group with no particles has nothing to match and is no error.
  Frames e;
  group(e.a, "empty", {}, false);
  group(e.b, "empty", {}, false);
  EXPECT_EQ(e.out.Blend(r, e.a, e.b, 0.5f, 0xFF, false, 0), 5);
  EXPECT_TRUE(r.text.empty());
}

TEST(FrameBlend, ParticlesByAge) {
  for (float window : {0.0f, 0.5f, 1.0f, 1.5f, 10.0f}) {
    SCOPED_TRACE(window);
    Frames f;
    group(f.a, "g", {{{1, 1, 1}, 0.0f, 1}, {{2, 2, 2}, 0.5f, 2}, {{3, 3, 3}, 1.0f, 3}});
    group(f.b, "g", {{{4, 4, 4}, 0.0f, 4}, {{5, 5, 5}, 0.5f, 5}, {{6, 6, 6}, 2.0f, 6}});
    LoadFrameResult r;
    // The window shrinks with the fraction: at 0 it is whole.
    ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.0f, 0x1FF, false, window), 5);
    PGroup& g = f.out.groups[0];
    std::vector<float> ages;
    for (int i = 0; i < g.count; i++) ages.push_back(f.out.getParticleAge(0, i));
    std::vector<float> expected;
    for (float age : {0.0f, 0.5f, 1.0f})
      if (age < window) expected.push_back(age);
    for (float age : {0.0f, 0.5f, 2.0f})
      if (age >= window) expected.push_back(age);
    EXPECT_EQ(ages, expected);
    // Every channel came along with its particle.
    for (int i = 0; i < g.count; i++) EXPECT_EQ(f.out.getParticleSize(0, i, 1.0f), ages[std::size_t(i)] * 10.0f);
  }
  // Window 0: none of A, all of B, positions unchanged in the same space.
  Frames f;
  group(f.a, "g", {{{1, 1, 1}, 0.0f, 1}});
  group(f.b, "g", {{{4, 4, 4}, 0.0f, 4}, {{5, 5, 5}, 0.5f, 5}});
  LoadFrameResult r;
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 0x1FF, false, 0.0f), 5);
  ASSERT_EQ(f.out.groups[0].count, 2);
  EXPECT_EQ(f.out.getParticleId(0, 0), 4);
  EXPECT_EQ(f.out.getParticleId(0, 1), 5);
  // Another space: positions go through object space into the output's.
  Frames moved(3);
  group(moved.a, "g", {{{1, 1, 1}, 0.0f, 1}});
  group(moved.b, "g", {{{4, 4, 4}, 2.0f, 4}});
  ASSERT_EQ(moved.out.Blend(r, moved.a, moved.b, 0.0f, 0x1FF, false, 1.0f), 5);
  Vector p;
  moved.out.getParticlePosition(0, 0, p, nullptr);
  EXPECT_EQ(p, Vector(4, 1, 1)) << "A's voxel 1 is the output's 4";
  moved.out.getParticlePosition(0, 1, p, nullptr);
  EXPECT_EQ(p, Vector(4, 4, 4)) << "B's voxels are the output's";
  // Missing ages: 4 and the names.
  Frames na;
  group(na.a, "x", {{{1, 1, 1}, 0.0f, 1}}, true, false);
  group(na.b, "x", {{{1, 1, 1}, 0.0f, 1}});
  group(na.a, "y", {{{1, 1, 1}, 0.0f, 1}});
  group(na.b, "y", {{{1, 1, 1}, 0.0f, 1}}, true, false);
  EXPECT_EQ(na.out.Blend(r, na.a, na.b, 0.5f, 0x1FF, false, 1.0f), 4);
  EXPECT_EQ(r.text, "x, y");
}

TEST(FrameBlend, ModesSelectGridsAndParticles) {
  auto make = [](Frames& f) {
    group(f.a, "g", {{{1, 1, 1}, 0.0f, 1}});
    group(f.b, "g", {{{1, 1, 1}, 2.0f, 1}});
  };
  // 256: grids linear, particles by age (window 1: A's young one and B's
  // old one).
  Frames lin(3);
  make(lin);
  LoadFrameResult r;
  ASSERT_EQ(lin.out.Blend(r, lin.a, lin.b, 0.5f, 256, false, 1.0f), 5);
  EXPECT_EQ(at(lin.out, 2, 3, 0, 0), 0.5f * 1.0f + 0.5f * -4.0f) << "A's voxel 0 and B's voxel 3";
  EXPECT_EQ(lin.out.groups[0].count, 2);
  // 0xFFFF: neither, but placed and the header interpolated.
  Frames none(3);
  make(none);
  none.a.frameNumber = 10;
  none.b.frameNumber = 11;
  none.a.setFrameTime(1.0);
  none.b.setFrameTime(2.0);
  ASSERT_EQ(none.out.Blend(r, none.a, none.b, 0.75f, 0xFFFF, false, 1.0f), 5);
  EXPECT_EQ(none.out.res[0], 7);
  EXPECT_EQ(none.out.getChannel(2), nullptr);
  EXPECT_TRUE(none.out.hasChannel(2)) << "both frames carry it";
  EXPECT_EQ(none.out.getGroupCount(), 0);
  EXPECT_EQ(none.out.frameNumber, 10);
  EXPECT_EQ(none.out.frameTime(), 1.75);
  // An output that held a larger grid keeps none of its arrays.
  lin.a.frameNumber = 10;
  lin.b.frameNumber = 12;
  Frames small;
  ASSERT_EQ(lin.out.Blend(r, small.a, small.b, 0.5f, 0xFFFF, false, 0.0f), 5);
  EXPECT_EQ(lin.out.res[0], 4);
  EXPECT_EQ(lin.out.getChannel(2), nullptr);
}

TEST(FrameBlend, HeaderValues) {
  Frames f;
  f.a.frameNumber = 10;
  f.b.frameNumber = 13;
  f.a.timeStep = 0.04f;
  f.b.timeStep = 0.04f;
  f.a.setFrameTime(10.0);
  f.b.setFrameTime(20.0);
  f.a.setFrameTime2(-1.0);
  f.b.setFrameTime2(1.0);
  f.a.setHeaderWord(77);
  f.b.setHeaderWord(88);
  f.a.particleBox = KUtils::Box(Vector(0, 0, 0), Vector(4, 4, 4));
  f.b.particleBox = KUtils::Box(Vector(2, 2, 2), Vector(8, 8, 8));
  LoadFrameResult r;
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 0, false, 0), 5);
  EXPECT_EQ(f.out.frameNumber, 11) << "truncated 11.5";
  EXPECT_EQ(f.out.frameTime(), 15.0);
  EXPECT_EQ(f.out.frameTime2(), 0.0);
  EXPECT_EQ(f.out.headerWord(), 77u);
  EXPECT_EQ(f.out.timeStep, 0.04f) << "a frame's length does not depend on the fraction";
  EXPECT_EQ(f.out.particleBox.pmin, Vector(1, 1, 1));
  EXPECT_EQ(f.out.particleBox.pmax, Vector(6, 6, 6));
  // One frame without particles: no box.
  f.b.particleBox = KUtils::Box::empty();
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 0, false, 0), 5);
  EXPECT_TRUE(f.out.particleBox.isEmpty());
}

TEST(FrameBlend, LiquidComesFromItsParticles) {
  TorvinFrameData a, b, out;
  for (TorvinFrameData* f : {&a, &b}) {
    f->setResolution(10, 10, 10);
    channel(*f, 1, [](int, int, int) { return 0.25f; });
    channel(*f, 2, [f, &a](int x, int, int) { return f == &a ? float(x) : -float(x); });
  }
  // One particle on voxel (4, 4, 4) in both frames, matched by ID.
  group(a, "Liquid", {{{4, 4, 4}, 0, 7}});
  group(b, "Liquid", {{{4, 4, 4}, 0, 7}});
  LoadFrameResult r;
  ASSERT_EQ(out.Blend(r, a, b, 0.5f, 0, false, 0), 5);
  EXPECT_EQ(at(out, 1, 4, 4, 4), 1.0f) << "the particle's own voxel";
  EXPECT_EQ(at(out, 1, 6, 4, 4), 0.0f) << "two voxels away";
  EXPECT_EQ(at(out, 1, 9, 9, 9), 0.0f) << "not the blended 0.25";
  EXPECT_EQ(at(out, 2, 3, 1, 1), 0.0f) << "the other channels blend";
  // Without the group the liquid blends like the rest.
  Frames plain;
  channel(plain.a, 1, [](int, int, int) { return 0.25f; });
  channel(plain.b, 1, [](int, int, int) { return 0.75f; });
  ASSERT_EQ(plain.out.Blend(r, plain.a, plain.b, 0.5f, 0, false, 0), 5);
  EXPECT_EQ(at(plain.out, 1, 3, 1, 1), 0.5f);
}

TEST(FrameBlend, AlongTheVelocity) {
  Frames f;
  for (int c : {4, 5, 6}) channel(f.a, c, [=](int, int, int) { return c == 4 ? -30.0f : 0.0f; });
  LoadFrameResult r;
  // At 0 A is sampled at each voxel's own place.
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.0f, 1, true, 0), 5);
  for (int x = 0; x < 4; x++) EXPECT_EQ(at(f.out, 2, x, 2, 1), 1.0f + float(x + 120)) << x;
  ASSERT_NE(f.out.blendSources[2], nullptr);
  // The sources stay for the next fraction of the same frames: changing B
  // without saying so changes nothing, saying so searches again.
  const std::vector<float> kept(f.out.blendSources[2].get(), f.out.blendSources[2].get() + 24 * 3);
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 1, false, 0), 5);
  const float half = at(f.out, 2, 1, 1, 1);
  channel(f.b, 2, [](int, int, int) { return 500.0f; });
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 1, false, 0), 5);
  EXPECT_EQ(std::vector<float>(f.out.blendSources[2].get(), f.out.blendSources[2].get() + 72), kept);
  EXPECT_EQ(at(f.out, 2, 1, 1, 1), half);
  ASSERT_EQ(f.out.Blend(r, f.a, f.b, 0.5f, 1, true, 0), 5);
  EXPECT_NE(std::vector<float>(f.out.blendSources[2].get(), f.out.blendSources[2].get() + 72), kept);
}

}  // namespace
}  // namespace TorvinFrame

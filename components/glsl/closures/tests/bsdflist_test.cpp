// The closure list: how it layers its closures (colours, light left over,
// normal, traced result), which closure it lets continue a path, and the
// pools its lists and closures come from and go back to.
#include <gtest/gtest.h>

#include <vector>

#include "closures_testing.h"
#include "glslclosures/bsdfpools.h"
#include "kutils/exception.h"

namespace {

using ClosuresTesting::expectColor;
using ClosuresTesting::FixedClosure;
using ClosuresTesting::SpawningContext;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::GLSLBSDFList;
using KUtils::GLSLBSDFPools;
using KUtils::Vector;

// With no closures the sums stay at zero and the product of transparencies at one, so a material
// that builds nothing shows what is behind it.
TEST(ClosureList, EmptyListIsBlackFullyTransparentAndSetsUpNothing) {
  GLSLBSDFList list;
  SpawningContext rc;
  ASSERT_EQ(list.getBRDF(0), &list);
  // The light argument is read and written: on return it holds what the list let through, here all
  // of it.
  Color light(0.3f, 0.6f, 0.9f);
  expectColor(list.getDiffuseColor(light), 0, 0, 0, "diffuse colour");
  expectColor(light, 0.3f, 0.6f, 0.9f, "light passes whole");
  expectColor(list.getTransparency(rc), 1, 1, 1, "transparency");
  // Starting from opaque black shows that traceForward writes the transparency and alpha itself,
  // even with no closure to trace.
  rc.result.setOpaqueBlack();
  list.traceForward(rc, 1);
  expectColor(rc.result.color, 0, 0, 0, "colour");
  expectColor(rc.result.transparency, 1, 1, 1, "result transparency");
  expectColor(rc.result.alpha, 0, 0, 0, "alpha");
  int id = -1;
  EXPECT_EQ(list.getNewContext(rc, id, 1), nullptr);
  EXPECT_EQ(list.setupContext(rc, rc.child, 0.5f, 1), 0.0f);
  EXPECT_EQ(rc.spawns, 0);
}

// Products are taken channel by channel: the second case gives 0.2 * 0.5 = 0.1 in red and 1.0 *
// 0.5 = 0.5 in green. In the third, one opaque closure between two clear ones is enough to make
// the list opaque.
TEST(ClosureList, TransparencyIsTheProductOfTheClosures) {
  struct Case {
    std::vector<Color> closures;
    Color expected;
  } cases[] = {
      {{Color(0.5f), Color(0.5f)}, Color(0.25f)},
      {{Color(0.2f, 1.0f, 0.5f), Color(0.5f, 0.5f, 1.0f)}, Color(0.1f, 0.5f, 0.5f)},
      {{Color(1.0f), Color(0.0f), Color(1.0f)}, Color(0.0f)},
  };
  for (const Case& c : cases) {
    GLSLBSDFList list;
    std::vector<FixedClosure> closures(c.closures.size());
    for (size_t i = 0; i < closures.size(); i++)
      list.addClosure(KUtils::closurePhong, &closures[i], Color(1.0f), c.closures[i], Vector(0, 0, 1));
    expectColor(list.getListTransparency(), c.expected.r, c.expected.g, c.expected.b, "product");
    // The opacity of each record is what its closure does not let through.
    for (size_t i = 0; i < closures.size(); i++)
      EXPECT_FLOAT_EQ(list.record(int(i)).opacity.r, std::max(0.0f, 1.0f - c.closures[i].r));
  }
}

// The 1st to the 100th closure fit the first allocation and the 101st doubles it to 200. Each
// record carries its own index as colour and normal, so a record lost or shifted while growing
// would show.
TEST(ClosureList, RecordsGrowByAHundredAndKeepTheirValues) {
  GLSLBSDFList list;
  std::vector<FixedClosure> closures(101);
  for (int i = 0; i < 101; i++) {
    list.addClosure(i % 11, &closures[i], Color(float(i)), Color(0.0f), Vector(0, 0, float(i)));
    EXPECT_EQ(list.records().capacity(), i < 100 ? 100 : 200) << i;
  }
  ASSERT_EQ(list.getClosureCount(), 101);
  ASSERT_EQ(list.records().count(), 101);
  for (int i = 0; i < 101; i++) {
    EXPECT_EQ(list.record(i).bsdf, &closures[i]);
    EXPECT_EQ(list.record(i).kind, i % 11);
    EXPECT_EQ(list.record(i).color.g, float(i));
    EXPECT_EQ(list.record(i).normal.z, float(i));
  }
  EXPECT_EQ(list.getHasGlass(), 1);  // kind 4 was among them
  // Resetting drops the records but keeps their memory, so a list taken from a pool again need not
  // grow a second time.
  list.reset();
  EXPECT_EQ(list.getClosureCount(), 0);
  EXPECT_EQ(list.records().capacity(), 200);
}

// Two closures passing half and a quarter of the light, one of them not
// answering for the back side.
struct LayeredFixture {
  // The list stores the addresses of a and b, so a fixture must stay where it was built: the list
  // in a copy would still point into the original.
  GLSLBSDFList list;
  FixedClosure a, b;
  LayeredFixture() {
    a.value = Color(0.2f);
    a.passes = Color(0.5f);
    a.traced = Color(0.1f, 0.2f, 0.3f);
    a.selfIllum = Color(1.0f);
    b.value = Color(0.4f, 0.0f, 0.0f);
    b.passes = Color(0.25f);
    b.traced = Color(0.5f);
    b.selfIllum = Color(2.0f);
    b.back = true;
    list.addClosure(KUtils::closureDiffuse, &a, Color(0.0f, 1.0f, 0.0f), Color(0.5f), Vector(0, 0, 1));
    list.addClosure(KUtils::closurePhong, &b, Color(0.0f, 0.0f, 2.0f), Color(0.5f), Vector(1, 0, 0));
  }
};

// On side 0 both closures answer, on side 1 only b does. The normals weigh 1 for a and 2 for b,
// their largest colour channels, which gives the direction (2, 0, 1) in front and b's own (1, 0,
// 0) behind.
TEST(ClosureList, SumsTheClosuresThatAnswerForTheSide) {
  struct Case {
    int side;
    Color value, light, normalDir, traced, self;
  } cases[] = {
      // Both: values add; the light left is what each let through plus
      // what passes the whole list (transparency 0.25).
      {0, Color(0.6f, 0.2f, 0.2f), Color(0.5f + 0.25f + 0.25f), Color(2, 0, 1), Color(0.6f, 0.7f, 0.8f), Color(3.0f)},
      {1, Color(0.4f, 0.0f, 0.0f), Color(0.25f + 0.25f), Color(1, 0, 0), Color(0.5f), Color(2.0f)},
  };
  for (const Case& c : cases) {
    LayeredFixture f;
    TestContext rc;
    f.list.getBRDF(c.side);
    // The three ways to ask for a value must layer alike, so one set of expected numbers serves
    // them all; eval also carries a second light.
    for (int op = 0; op < 3; op++) {
      Color light(1.0f), second(2.0f);
      const Color v = op == 0   ? f.list.getDiffuseColor(light)
                      : op == 1 ? f.list.getLightMult(light)
                                : f.list.eval(rc, Vector(0, 0, 1), light, second, 1.0f, 3);
      expectColor(v, c.value.r, c.value.g, c.value.b, "value");
      expectColor(light, c.light.r, c.light.g, c.light.b, "light left");
      // The second light starts at 2, so it must come back as twice the first: 2 on side 0 and 1
      // on side 1. A list that copied the first light over it would fail here.
      if (op == 2) expectColor(second, 2 * c.light.r, 2 * c.light.g, 2 * c.light.b, "second light left");
    }
    // The normal weighted by each record's largest colour channel.
    const Vector n = f.list.getDiffuseNormal(rc);
    const Vector e = KUtils::normalize(Vector(c.normalDir.r, c.normalDir.g, c.normalDir.b));
    EXPECT_NEAR(n.x, e.x, 1e-6f);
    EXPECT_NEAR(n.z, e.z, 1e-6f);
    rc.result.setOpaqueBlack();
    f.list.traceForward(rc, 1);
    expectColor(rc.result.color, c.traced.r, c.traced.g, c.traced.b, "traced");
    // The same on both sides: the product 0.5 * 0.5 counts a even where it does not answer, and
    // alpha is the rest, 0.75.
    expectColor(rc.result.transparency, 0.25f, 0.25f, 0.25f, "traced transparency");
    expectColor(rc.result.alpha, 0.75f, 0.75f, 0.75f, "traced alpha");
    expectColor(f.list.getSelfIllumination(rc), c.self.r, c.self.g, c.self.b, "self-illumination");
  }
}

// Black closures weigh nothing, so the weighted sum is the zero vector. Normalizing it would
// divide by zero, hence the exact comparison with 0.
TEST(ClosureList, NormalOfBlackClosuresStaysZero) {
  GLSLBSDFList list;
  FixedClosure a;
  list.addClosure(0, &a, Color(0.0f), Color(0.0f), Vector(0, 1, 0));
  list.getBRDF(0);
  TestContext rc;
  const Vector n = list.getDiffuseNormal(rc);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
}

// The glass does answer for the back here, and its record is opaque, yet the list must leave the
// colour black and report full transparency, as if nothing were there.
TEST(ClosureList, GlassSeenFromTheBackTracesNothing) {
  GLSLBSDFList list;
  FixedClosure glass;
  glass.front = false;
  glass.back = true;
  glass.traced = Color(1.0f);
  list.addClosure(KUtils::closureGlass, &glass, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  TestContext rc;
  list.getBRDF(1);
  rc.result.setOpaqueBlack();
  list.traceForward(rc, 1);
  expectColor(rc.result.color, 0, 0, 0, "colour");
  expectColor(rc.result.transparency, 1, 1, 1, "transparency");
  list.getBRDF(0);
  // The closure declines the front at this point, so the record holds null.
  EXPECT_EQ(list.record(0).brdf, nullptr);
  glass.front = true;
  // The record keeps the answer of the last getBRDF, so the changed flag counts only after the
  // list is asked again.
  list.getBRDF(0);
  list.traceForward(rc, 1);
  expectColor(rc.result.color, 1, 1, 1, "front colour");
}

// The list asks from the last closure back to the first. At first the last one has nothing to
// spawn and the clear one is skipped, though it would give b, so the context comes from the first.
TEST(ClosureList, NewContextComesFromTheLastOpaqueClosure) {
  GLSLBSDFList list;
  FixedClosure first, clear, last;
  SpawningContext rc;
  TestContext a, b;
  first.spawn = &a;
  clear.spawn = &b;  // fully transparent record: never asked
  list.addClosure(0, &first, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list.addClosure(0, &clear, Color(1.0f), Color(1.0f), Vector(0, 0, 1));
  list.addClosure(0, &last, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list.getBRDF(0);
  int id = 0;
  EXPECT_EQ(list.getNewContext(rc, id, 1), &a);
  TestContext c;
  last.spawn = &c;
  EXPECT_EQ(list.getNewContext(rc, id, 1), &c);
}

// An opaque first closure takes the whole range of u, so nothing is left for b unless a refuses; u
// is tried at both ends and in the middle.
TEST(ClosureList, OpaqueFirstClosureIsAlwaysChosenAndARefusalPassesOn) {
  GLSLBSDFList list;
  FixedClosure a, b;
  list.addClosure(0, &a, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list.addClosure(0, &b, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list.getBRDF(0);
  TestContext rc, nc;
  for (float u : {0.0f, 0.5f, 0.999f}) {
    a.setups = b.setups = 0;
    a.accept = 1.0f;
    EXPECT_EQ(list.setupContext(rc, nc, u, 1), 1.0f);
    EXPECT_EQ(a.setups, 1);
    EXPECT_EQ(b.setups, 0);
    EXPECT_FLOAT_EQ(a.lastU, u);
    // A weight of 0 from the closure's setup is a refusal, and the list then goes on to b within
    // the same call.
    a.accept = 0.0f;
    EXPECT_EQ(list.setupContext(rc, nc, u, 1), 1.0f);
    EXPECT_EQ(b.setups, 1);
    EXPECT_FLOAT_EQ(b.lastU, u);  // the same u, q = 0 stops nothing
  }
}

// Over all u the chosen closure's weight averages to its layered share:
// its opacity times what the closures before it let through.
TEST(ClosureList, ChoiceIsUnbiasedForTheLayeredWeights) {
  // recordT is the transparency given to addClosure, brdfT the one the closure itself reports. In
  // the first case the opacities 0.5, 0.5 and 1 meet light of 1, 0.5 and 0.25, so the shares are
  // 0.5, 0.25 and 0.25.
  struct Case {
    Color recordT[3];
    Color brdfT[3];
  } cases[] = {
      {{Color(0.5f), Color(0.5f), Color(0.0f)}, {Color(0.0f), Color(0.0f), Color(0.0f)}},
      {{Color(0.7f, 0.2f, 0.9f), Color(0.3f), Color(0.6f, 0.5f, 0.1f)}, {Color(0.0f), Color(0.5f), Color(0.2f)}},
  };
  for (const Case& c : cases) {
    GLSLBSDFList list;
    FixedClosure f[3];
    for (int i = 0; i < 3; i++) {
      f[i].transparency = c.brdfT[i];
      list.addClosure(0, &f[i], Color(1.0f), c.recordT[i], Vector(0, 0, 1));
    }
    // The second closure declares its transparency in the core base.
    f[1].brdfFlags = KUtils::BRDFSampler::kHasTransparency;
    // The closure's own field is set to zero below, so the value can reach the list only through
    // the flagged base member.
    f[1].baseTransparency = c.brdfT[1];
    f[1].transparency = Color(0.0f);
    list.getBRDF(0);
    TestContext rc, nc;
    // The values of u are evenly spaced midpoints, not random numbers, so the mean is the same on
    // every run and the tolerance need not allow for noise.
    constexpr int kSteps = 200000;
    Color sum[3] = {Color(0.0f), Color(0.0f), Color(0.0f)};
    for (int s = 0; s < kSteps; s++) {
      // The counters are cleared at each step because they tell which closure was chosen for this
      // u.
      for (FixedClosure& x : f) x.setups = 0;
      // A weight that setupContext failed to write would stay at -1 and pull the mean far off.
      nc.rayWeight = Color(-1.0f);
      // A path that ends adds nothing but still counts as a step, as the sums are divided by
      // kSteps further down.
      if (list.setupContext(rc, nc, (s + 0.5f) / kSteps, 1) == 0.0f) continue;
      for (int i = 0; i < 3; i++)
        if (f[i].setups) sum[i] += nc.rayWeight;
    }
    Color through(1.0f);
    for (int i = 0; i < 3; i++) {
      const Color o = Color(1.0f) - c.recordT[i];
      const Color eff(o.r * (1 - c.brdfT[i].r), o.g * (1 - c.brdfT[i].g), o.b * (1 - c.brdfT[i].b));
      // The chosen closure's weight is its record opacity, not the
      // effective one: its own transparency it applies itself.
      const Color share = through * o * (eff.maxComponent() > 0 ? 1.0f : 0.0f);
      const Color mean = sum[i] * (1.0f / kSteps);
      EXPECT_NEAR(mean.r, share.r, 2e-3f) << i;
      EXPECT_NEAR(mean.g, share.g, 2e-3f) << i;
      EXPECT_NEAR(mean.b, share.b, 2e-3f) << i;
      // The next closure gets what the effective opacity leaves. In red, the second case has
      // effective opacities 0.3 and 0.35, so the light goes 1, 0.7, 0.455 and the shares are 0.3,
      // 0.7 * 0.7 = 0.49 and 0.455 * 0.4 = 0.182.
      through *= Color(1.0f) - eff;
    }
  }
}

TEST(ClosurePools, FreeingAListGivesBackExactlyItsObjectsLastInFirstOut) {
  GLSLBSDFPools pools;
  // The argument is the thread index, which picks the pool an object comes from.
  TestContext rc0(0), rc1(1);
  EXPECT_EQ(KUtils::allocGLSLBSDFList(pools, rc0), nullptr);  // not set up
  pools.init(2, -1);
  GLSLBSDFList* list = KUtils::allocGLSLBSDFList(pools, rc0);
  ASSERT_NE(list, nullptr);
  auto* d1 = pools.takeDiffuse(rc0);
  auto* p1 = pools.takePhong(rc0);
  auto* d2 = pools.takeDiffuse(rc0);
  auto* ct = pools.takeCookTorrance(rc0);
  auto* ggx = pools.takeGGX(rc0);
  auto* mirror = pools.takeMirror(rc0);
  auto* glass = pools.takeGlass(rc0);
  auto* light = pools.takeLight(rc0);
  // Never added to the list, so it must still be in use after the list is freed.
  auto* other = pools.takeDiffuse(rc1);  // another thread's pool
  list->addClosure(KUtils::closureDiffuse, d1, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closurePhong, p1, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureDiffuse, d2, Color(1.0f), Color(0.5f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureCookTorrance, ct, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureGGX, ggx, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureMirror, mirror, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureGlass, glass, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  list->addClosure(KUtils::closureLight, light, Color(1.0f), Color(0.0f), Vector(0, 0, 1));
  EXPECT_EQ(pools.inUse(KUtils::closureMirror, 0), 1);
  EXPECT_EQ(pools.inUse(KUtils::closureGlass, 0), 1);
  EXPECT_EQ(pools.inUse(KUtils::closureLight, 0), 1);
  // Kind -1 counts the lists themselves, not closures.
  EXPECT_EQ(pools.inUse(-1, 0), 1);
  EXPECT_EQ(pools.inUse(KUtils::closureCookTorrance, 0), 1);
  EXPECT_EQ(pools.inUse(KUtils::closureGGX, 0), 1);
  EXPECT_EQ(pools.inUse(KUtils::closureDiffuse, 0), 2);
  EXPECT_EQ(pools.inUse(KUtils::closurePhong, 0), 1);
  // Each record's kind tells which pool its closure goes back to, so the kinds passed to
  // addClosure above must match the take calls.
  pools.freeBSDFList(rc0, list);
  for (int kind = -1; kind < KUtils::closureKindCount; kind++) EXPECT_EQ(pools.inUse(kind, 0), 0) << kind;
  EXPECT_EQ(pools.inUse(KUtils::closureDiffuse, 1), 1);
  // The next list on that thread reuses the same objects, the last given
  // back first, and starts empty and fully transparent.
  GLSLBSDFList* again = KUtils::allocGLSLBSDFList(pools, rc0);
  EXPECT_EQ(again, list);
  EXPECT_EQ(again->getClosureCount(), 0);
  EXPECT_EQ(again->getHasGlass(), 0);
  expectColor(again->getListTransparency(), 1, 1, 1, "reset transparency");
  // d1 was given back before d2, so d2 lies on top and comes out first.
  EXPECT_EQ(pools.takeDiffuse(rc0), d2);
  EXPECT_EQ(pools.takeDiffuse(rc0), d1);
  EXPECT_EQ(pools.takePhong(rc0), p1);
  EXPECT_EQ(pools.takeCookTorrance(rc0), ct);
  EXPECT_EQ(pools.takeGGX(rc0), ggx);
  EXPECT_EQ(pools.takeMirror(rc0), mirror);
  EXPECT_EQ(pools.takeGlass(rc0), glass);
  EXPECT_EQ(pools.takeLight(rc0), light);
  EXPECT_NE(pools.takeDiffuse(rc0), other);
  // Every pointer taken above is dead from here on, and the pools answer with null again as they
  // did before init.
  pools.freeMem();
  EXPECT_EQ(KUtils::allocGLSLBSDFList(pools, rc0), nullptr);
}

TEST(ClosurePools, ManyObjectsGrowByBlocksAndAForeignThreadIsRefused) {
  GLSLBSDFPools pools;
  pools.init(1, 3);
  EXPECT_EQ(pools.maxTraceDepth, 3);
  TestContext rc;
  // Holds all 25 at once, so that an object handed out twice, or again after a new block is added,
  // shows up as an equal pair.
  std::vector<KUtils::PoolElement<KUtils::PhongBSDF>*> taken;
  for (int i = 0; i < 25; i++) taken.push_back(pools.takePhong(rc));
  for (int i = 0; i < 25; i++)
    for (int j = i + 1; j < 25; j++) ASSERT_NE(taken[i], taken[j]);
  EXPECT_EQ(pools.inUse(KUtils::closurePhong, 0), 25);
  TestContext stranger(1);
  // Pools that are set up throw for a thread index beyond their count, here 1 with a single
  // thread; only pools not set up return null.
  EXPECT_THROW(KUtils::allocGLSLBSDFList(pools, stranger), KUtils::ExceptionMsg);
  // A second init drops the first frame's objects.
  pools.init(2, -1);
  EXPECT_EQ(pools.inUse(KUtils::closurePhong, 0), 0);
  EXPECT_NE(KUtils::allocGLSLBSDFList(pools, stranger), nullptr);
}

}  // namespace

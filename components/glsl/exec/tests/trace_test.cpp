/*
 * Checks the tracing built-ins a shader calls: when they refuse to trace, which direction, flags
 * and weight the new ray gets, and what colour comes back. TracingContext stands in for the
 * renderer and hands out its one TracedChild; the child notes its ray at the moment it is traced
 * and returns a fixed colour. A built-in therefore runs from spawn through setup and trace to
 * release, and the tests read the record of each stage. Tracing ties these to a material whose
 * normal matrix is the identity unless a test replaces it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "glsl_doubles.h"
#include "glslexec/tracebuiltins.h"
#include "kalo/flags.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
using KUtils::Vector;
using KColor = KUtils::Color;

namespace {

// A child that notes the ray it was traced with and brings back a colour.
class TracedChild : public TestContext {
 public:
  int traceAndShade() override {
    traced++;
    tracedDir = rayDir;
    tracedDirCopy = rayDirDiff;
    for (int i = 0; i < 3; ++i) tracedOrigin[i] = rayOrigin[i];
    tracedTmax = tmax;
    tracedSkip = skipTag;
    tracedWeight = rayWeight;
    result.color = KColor(0.25f, 0.5f, 0.75f);
    return 1;
  }
  // Counts instead of freeing: the child is a member of TracingContext and goes away with it.
  void releaseContext() override { released++; }
  int traced = 0, released = 0;
  Vector tracedDir, tracedDirCopy;
  double tracedOrigin[3] = {};
  double tracedTmax = 0;
  std::int64_t tracedSkip = -1;
  KColor tracedWeight;
};

// By default a ray runs straight down onto a surface facing up. The hit lies at z = 1e7, so an
// origin that is moved off the surface or altered by rounding is noticed.
class TracingContext : public TestContext {
 public:
  TracingContext() {
    rayDir = Vector(0, 0, -1);
    normal = gnormal = Vector(0, 0, 1);
    hitPoint[0] = 1.5;
    hitPoint[1] = -2.0;
    hitPoint[2] = 1e7;
    geomId = 3;
    primId = 9;
  }
  // Hands out the same child on each call, so after several spawns the child's fields describe the
  // latest ray. The caller keeps no ownership beyond calling releaseContext().
  KUtils::KaloContext* newSpawnContext(int kind, const KColor& weight, std::uint32_t flags,
                                       const Vector& dir) override {
    spawns++;
    spawnKind = kind;
    spawnWeight = weight;
    spawnFlags = flags;
    spawnDir = dir;
    // The child starts with the parent's weights, so a later scaling by the built-in shows up in
    // tracedWeight as a product with the parent's weight.
    child.rayWeight = rayWeight;
    child.pathWeight = pathWeight;
    return &child;
  }
  TracedChild child;
  int spawns = 0, spawnKind = -1;
  KColor spawnWeight;
  std::uint32_t spawnFlags = 0;
  Vector spawnDir;
};

struct Tracing {
  TracingContext rc;
  RecordingMaterial m;
  KUtils::ShaderCallRecord rec;
  Tracing() {
    // With the identity, a shader normal means the same in camera and world space, which lets most
    // tests write world normals directly.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, m.camToWorldNormalMatrix);
    rec.context = &rc;
    rec.material = &m;
  }
};

void expectVec4(const GlslNativeVec4& v, float x, float y, float z, float w, const char* what) {
  EXPECT_EQ(v.x, x) << what;
  EXPECT_EQ(v.y, y) << what;
  EXPECT_EQ(v.z, z) << what;
  EXPECT_EQ(v.w, w) << what;
}

void expectNear(const Vector& v, const Vector& e, const char* what) {
  EXPECT_NEAR(v.x, e.x, 1e-6f) << what;
  EXPECT_NEAR(v.y, e.y, 1e-6f) << what;
  EXPECT_NEAR(v.z, e.z, 1e-6f) << what;
}

// The native layout of kl_trace_new's struct.
struct TraceNewArgs {
  int unused[2] = {0, 0};
  int type = 0;
  int kind = 22;
  float weight[4] = {1, 1, 1, 1};
  float unusedFloat = 0;
  float ior = 1.0f;
  float pad[2] = {};
  float dir[4] = {};
  float normal[4] = {0, 0, 1, 0};
};
// Guards the byte positions at compile time: type and kind end at 16, weight fills 16 to 31, one
// float precedes ior at 36, and the padding brings dir to 48.
static_assert(offsetof(TraceNewArgs, weight) == 16 && offsetof(TraceNewArgs, ior) == 36 &&
                  offsetof(TraceNewArgs, dir) == 48 && offsetof(TraceNewArgs, normal) == 64,
              "the natives' layout of the struct");

}  // namespace

// The weight limit is inclusive: 0.01 stops and 0.011 traces. The flag 0x10 stops a ray only while
// secondary reflections are off, and the last case has them on so that the reflection switch alone
// decides.
TEST(TraceBuiltins, EarlyStopsLeaveOpaqueBlackWithoutTracing) {
  struct Case {
    const char* what;
    float weight;
    std::uint32_t flags;
    int secondary, reflections;
    bool traces;
  };
  const Case cases[] = {
      {"weight 0.01", 0.01f, 0, 0, 1, false},          {"weight 0.011", 0.011f, 0, 0, 1, true},
      {"GI ray, secondary off", 1, 0x10, 0, 1, false}, {"GI ray, secondary on", 1, 0x10, 1, 1, true},
      {"reflections off", 1, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    Tracing t;
    t.rc.rayWeight = KColor(c.weight);
    t.rc.rayFlags = c.flags;
    t.rc.ownSettings.secondaryReflections = c.secondary;
    t.rc.ownSettings.reflectionsOn = c.reflections;
    const float n[3] = {0, 0, 1};
    const GlslNativeVec4 r = max_callback_kl_trace(KUtils::tracetype::Reflection, n, &t.rec);
    EXPECT_EQ(t.rc.spawns, c.traces ? 1 : 0) << c.what;
    if (c.traces)
      expectVec4(r, 0.25f, 0.5f, 0.75f, 1, c.what);
    else
      expectVec4(r, 0, 0, 0, 1, c.what);
  }
}

TEST(TraceBuiltins, ReflectionWithoutDirection) {
  Tracing t;
  t.rc.rayDir = KUtils::normalize(Vector(1, 0, -1));
  const float n[3] = {0, 0, 1};
  const GlslNativeVec4 r = max_callback_kl_trace(KUtils::tracetype::Reflection, n, &t.rec);
  expectVec4(r, 0.25f, 0.5f, 0.75f, 1, "reflection");
  EXPECT_EQ(t.rc.spawnFlags, 0x9002u);
  EXPECT_EQ(t.rc.spawnKind, KUtils::raykind::kSpawned);
  EXPECT_EQ(t.rc.spawnWeight, KColor(1.0f));
  expectNear(t.rc.child.tracedDir, KUtils::normalize(Vector(1, 0, 1)), "mirror direction");
  EXPECT_EQ(t.rc.child.tracedOrigin[2], 1e7);
  EXPECT_EQ(t.rc.child.tracedOrigin[0], 1.5);
  EXPECT_EQ(t.rc.child.tracedTmax, 1e18);
  // The tag packs the geometry id into the upper half and the primitive id into the lower: 3 *
  // 4294967296 + 9 = 12884901897.
  EXPECT_EQ(t.rc.child.tracedSkip, (std::int64_t(3) << 32) | 9) << "the child skips the hit primitive";
  EXPECT_EQ(t.rc.child.released, 1);

  // A bumped normal whose mirror direction dives under the geometric
  // surface: reflected about the geometric normal instead.
  Tracing b;
  // About the tilted normal the mirror direction is roughly (-0.93, 0, -0.41), below the surface.
  // About the geometric normal it becomes (1, 0, 0.2) before normalising, which is what the child
  // must receive.
  b.rc.rayDir = KUtils::normalize(Vector(1, 0, -0.2f));
  const float tilted[3] = {0.9f, 0, 0.1f};
  max_callback_kl_trace(KUtils::tracetype::Reflection, tilted, &b.rec);
  expectNear(b.rc.child.tracedDir, KUtils::normalize(Vector(1, 0, 0.2f)), "re-reflected about the surface");
}

TEST(TraceBuiltins, ShaderNormalsAreBroughtToWorldSpace) {
  Tracing t;
  // Camera x is world z, camera z is world -x.
  const float m[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  // Camera x maps to the first row of the matrix, world (0, 0, 1), so the ray's z is flipped. Used
  // without the transform, the normal (1, 0, 0) would flip x instead.
  std::copy(m, m + 9, t.m.camToWorldNormalMatrix);
  t.rc.rayDir = KUtils::normalize(Vector(-1, 0, -1));
  const float cameraNormal[3] = {1, 0, 0};  // world (0, 0, 1)
  max_callback_kl_trace(KUtils::tracetype::Reflection, cameraNormal, &t.rec);
  expectNear(t.rc.child.tracedDir, KUtils::normalize(Vector(-1, 0, 1)), "reflected about the world normal");
}

TEST(TraceBuiltins, RefractionStraightThroughAndContinuation) {
  {
    Tracing t;  // index 1 outside any volume: straight on
    const float n[3] = {0, 0, 1};
    max_callback_kl_trace_ext(KUtils::tracetype::Refraction, n, 1.0f, &t.rec);
    EXPECT_EQ(t.rc.spawnFlags, 0x9004u);
    expectNear(t.rc.child.tracedDir, Vector(0, 0, -1), "index 1");
  }
  {
    Tracing t;  // kl_trace bends towards the normal with 1.44
    t.rc.rayDir = KUtils::normalize(Vector(1, 0, -1));
    const float n[3] = {0, 0, 1};
    max_callback_kl_trace(KUtils::tracetype::Refraction, n, &t.rec);
    EXPECT_EQ(t.rc.spawnFlags, 0x9004u);
    const Vector d = t.rc.child.tracedDir;
    // Snell's law at 45 degrees: the sine 0.7071 divided by 1.44 leaves about 0.491 along x, while
    // z stays negative because the ray goes on into the surface.
    EXPECT_NEAR(d.x, std::sqrt(0.5f) / 1.44f, 1e-5f);
    EXPECT_LT(d.z, 0.0f);
  }
  for (int type : {KUtils::tracetype::StraightThrough, KUtils::tracetype::Continuation}) {
    Tracing t;
    t.rc.rayDir = KUtils::normalize(Vector(0, 1, -1));
    t.rc.normal = Vector(0, 0, 1);
    const float n[3] = {0, 0, 1};  // the shading normal itself: the ray goes on unbent
    const GlslNativeVec4 r = max_callback_kl_trace(type, n, &t.rec);
    expectVec4(r, 0.25f, 0.5f, 0.75f, 1, "through");
    expectNear(t.rc.child.tracedDir, KUtils::normalize(Vector(0, 1, -1)), "through");
    const bool cont = type == KUtils::tracetype::Continuation;
    // Both types keep the direction here but differ in what they spawn: a continuation is a
    // transmit ray, and the straight-through type is an ordinary spawned ray with one more flag.
    EXPECT_EQ(t.rc.spawnFlags, cont ? 0x8000u : 0x18000u);
    EXPECT_EQ(t.rc.spawnKind, cont ? KUtils::raykind::kTransmit : KUtils::raykind::kSpawned);
  }
  Tracing other;
  const float n[3] = {0, 0, 1};
  // Without a direction, type 5 has no rule for deriving one, so the answer is opaque black and
  // nothing is spawned. With an explicit direction the same type does trace, as the next test
  // shows.
  expectVec4(max_callback_kl_trace(5, n, &other.rec), 0, 0, 0, 1, "type 5");
  EXPECT_EQ(other.rc.spawns, 0);
}

// The parent's flags are kept and the new ones are added by OR. Comparing the two type 13 rows
// shows that kind 7 adds 0x1000 to what kind 22 gives.
TEST(TraceBuiltins, ExplicitDirectionTracesEveryTypeWithItsFlags) {
  struct Case {
    int type, kind;
    std::uint32_t added;
  };
  const Case cases[] = {
      {5, 22, 0x8000}, {13, 22, 0x8002}, {13, 7, 0x9002}, {11, 22, 0x18000}, {12, 22, 0x8004}, {3, 7, 0x9000},
  };
  for (const Case& c : cases) {
    Tracing t;
    t.rc.rayFlags = 0x40000001u;
    t.rc.rayWeight = KColor(0.5f);
    TraceNewArgs a;
    a.type = c.type;
    a.kind = c.kind;
    a.weight[0] = 0.5f;
    a.weight[1] = 2.0f;
    a.weight[2] = 1.0f;
    a.dir[0] = 0;
    a.dir[1] = 3;
    a.dir[2] = 4;
    const GlslNativeVec4 r = max_callback_kl_trace_new(&a, &t.rec);
    expectVec4(r, 0.25f, 0.5f, 0.75f, 1, "explicit");
    EXPECT_EQ(t.rc.spawnFlags, 0x40000001u | c.added) << "type " << c.type << " kind " << c.kind;
    // (0, 3, 4) has length 5, hence (0, 0.6, 0.8).
    expectNear(t.rc.child.tracedDir, Vector(0, 0.6f, 0.8f), "the given direction, normalised");
    // Component by component: 0.5 * 0.5, 0.5 * 2 and 0.5 * 1.
    EXPECT_EQ(t.rc.child.tracedWeight, KColor(0.25f, 1.0f, 0.5f)) << "scaled by the struct's weight";
  }
  // A zero direction: kind and weight have no effect.
  Tracing t;
  TraceNewArgs a;
  a.type = 13;
  a.kind = 7;
  a.weight[0] = 0.5f;
  max_callback_kl_trace_new(&a, &t.rec);
  EXPECT_EQ(t.rc.spawnFlags, 0x9002u);
  // The struct's weight of 0.5 is ignored on this path, so the child keeps the parent's full
  // weight.
  EXPECT_EQ(t.rc.child.tracedWeight, KColor(1.0f));
}

TEST(TraceBuiltins, SlotFormIsTheSameTrace) {
  Tracing t;
  const float n[3] = {0, 0, 1}, none[3] = {0, 0, 0}, w[3] = {1, 1, 1};
  float result[4] = {-1, -1, -1, -1};
  // Filled by position, so the order must follow the request's members. The direction is zero,
  // which selects the mirror reflection, and the request borrows its arrays, which have to outlive
  // both calls.
  KUtils::TraceRequest q{KUtils::tracetype::Reflection, 22, n, none, 1.44f, w, result, &t.rec};
  reinterpret_cast<KUtils::RequestSlot>(KUtils::hostCallbacks().entries[KUtils::hostslot::Trace])(&q);
  EXPECT_EQ(result[0], 0.25f);
  EXPECT_EQ(result[3], 1.0f);
  EXPECT_EQ(t.rc.spawnFlags, 0x9002u);
  max_callback_kl_trace_all(&q);
  // The native takes the very same request and adds a second spawn to the slot's one.
  EXPECT_EQ(t.rc.spawns, 2);
}

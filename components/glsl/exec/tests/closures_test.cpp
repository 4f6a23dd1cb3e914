/*
 * Hands hand-built argument blocks to the closure callbacks and checks the records that land in
 * the BSDF list. ClosurePoint prepares a material, a begun frame, a list and a call record for
 * thread 1; Bytes fills the block. A test then calls a callback, either through the slot table or
 * as a native function, and reads the list's records and the pool's in-use counts. Records have to
 * be read before freeBSDF, which returns them to the pool.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "carpaint/glossybsdf.h"
#include "glsl_doubles.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/glossyglass.h"
#include "glslclosures/subsurfacebsdf.h"
#include "glslexec/hostcallbacks.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
using KUtils::Vector;
using KColor = KUtils::Color;

namespace {

// Struct bytes written member by member at offsets worked out by hand.
struct Bytes {
  // Starts zeroed, so a field that a test leaves out reads as 0.
  unsigned char data[160] = {};
  // Writes consecutive floats from byte `at`: f(12, {1, 0, 1}) fills offsets 12, 16 and 20. The
  // offset is advanced first and 4 taken off again, so the first value lands on `at` itself. The
  // caller keeps the last one within the 160 bytes.
  Bytes& f(int at, std::initializer_list<float> v) {
    int o = at;
    for (float x : v) std::memcpy(data + (o += 4) - 4, &x, 4);
    return *this;
  }
  // Stores the integer's own bits; passing 6 through f would store the bits of 6.0f, which a
  // callback reading an int would see as another number.
  Bytes& i(int at, int v) {
    std::memcpy(data + at, &v, 4);
    return *this;
  }
};

// A material in a render of 2 threads, with a list from thread 1.
struct ClosurePoint {
  RecordingMaterial m;
  TestRenderer renderer{2};
  TestContext rc{1};
  KUtils::ShaderCallRecord rec;
  KUtils::GLSLBSDFList* list = nullptr;
  ClosurePoint() {
    m.setBackend(std::make_unique<RecordingBackend>(&m, nullptr));
    m.maxRayDepth = 3;
    m.beginFrame(&renderer);
    // Camera x is world y, camera y is world -x.
    const float nm[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // The three triples are the world images of the camera's axes. Camera (1, 0, 1) is the first
    // plus the third, (0, 1, 0) + (0, 0, 1) = (0, 1, 1). A transposed reading would give (0, -1,
    // 1), so the normal checks also catch swapped rows and columns.
    std::copy(nm, nm + 9, m.camToWorldNormalMatrix);
    rc.normal = Vector(0, 0, 1);
    list = static_cast<KUtils::GLSLBSDFList*>(m.buildBSDFList(rc, 0));
    rec.context = &rc;
    rec.material = &m;
    rec.target = list;
  }
  // The table holds untyped entries, and the cast is not checked: s has to name an entry that
  // really has the closure signature.
  void slot(int s, const Bytes& b) {
    reinterpret_cast<KUtils::ClosureSlot>(KUtils::hostCallbacks().entries[s])(b.data, &rec);
  }
};

void expectNear(const Vector& v, const Vector& e, const char* what) {
  EXPECT_NEAR(v.x, e.x, 1e-6f) << what;
  EXPECT_NEAR(v.y, e.y, 1e-6f) << what;
  EXPECT_NEAR(v.z, e.z, 1e-6f) << what;
}

}  // namespace

TEST(ClosureBuiltins, SlotsReadTheMachineLayout) {
  struct Case {
    const char* what;
    int slot, kind;
    Bytes bytes;
    bool hasNormal;
    KColor transparency;
  };
  const Vector camN(1, 0, 1);  // world (0, 1, 1) / sqrt 2
  // Vectors are packed without padding here, so a normal follows the colour at byte 12. What moves
  // is the transparency: 24 for mirror, 28 for diffuse, 36 for glass, 44 for phong, blinn, ward,
  // cook-torrance and ggx. Light has no normal, so its transparency is already at 12.
  const Case cases[] = {
      {"diffuse", 51, KUtils::closureDiffuse,
       Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(24, {0.3f}).f(28, {0.1f, 0.2f, 0.3f}), true,
       KColor(0.1f, 0.2f, 0.3f)},
      {"phong", 52, KUtils::closurePhong,
       Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(24, {0.6f, 0.7f}).i(32, 6).i(40, 1).f(44, {0.4f, 0.5f, 0.6f}),
       true, KColor(0.4f, 0.5f, 0.6f)},
      {"blinn", 53, KUtils::closureBlinn,
       Bytes()
           .f(0, {0.5f, 0.25f, 1})
           .f(12, {1, 0, 1})
           .f(24, {0.6f, 0.7f})
           .i(32, 6)
           .f(36, {0.5f})
           .i(40, 1)
           .f(44, {0.4f, 0.5f, 0.6f})
           .f(60, {0.25f}),
       true, KColor(0.4f, 0.5f, 0.6f)},
      {"ward", 54, KUtils::closureWard, Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(44, {0.4f, 0.5f, 0.6f}), true,
       KColor(0.4f, 0.5f, 0.6f)},
      {"glass", 55, KUtils::closureGlass,
       Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(24, {0.8f, 1.33f}).i(32, 4).f(36, {0.7f, 0.8f, 0.9f}), true,
       KColor(0.7f, 0.8f, 0.9f)},
      {"mirror", 56, KUtils::closureMirror, Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(24, {0.2f, 0.3f, 0.4f}),
       true, KColor(0.2f, 0.3f, 0.4f)},
      {"light", 57, KUtils::closureLight, Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {0.2f, 0.3f, 0.4f}).i(24, 1).i(28, 1),
       false, KColor(0.2f, 0.3f, 0.4f)},
      {"cook-torrance", 60, KUtils::closureCookTorrance,
       Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(44, {0.4f, 0.5f, 0.6f}), true, KColor(0.4f, 0.5f, 0.6f)},
      {"ggx", 61, KUtils::closureGGX, Bytes().f(0, {0.5f, 0.25f, 1}).f(12, {1, 0, 1}).f(44, {0.4f, 0.5f, 0.6f}), true,
       KColor(0.4f, 0.5f, 0.6f)},
  };
  for (const Case& c : cases) {
    // A fresh point per case keeps the closure at record 0 and the pool counts free of earlier
    // cases.
    ClosurePoint p;
    p.slot(c.slot, c.bytes);
    ASSERT_EQ(p.list->getClosureCount(), 1) << c.what;
    const KUtils::GLSLClosureRecord& r = p.list->record(0);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.color, KColor(0.5f, 0.25f, 1)) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.transparency[k], c.transparency[k], 1e-6f) << c.what;
    // The light block carries no normal, so the expected one is (0, 0, 1), the value the
    // constructor gave the context's normal.
    expectNear(r.normal, c.hasNormal ? KUtils::normalize(Vector(0, 1, 1)) : Vector(0, 0, 1), c.what);
    EXPECT_EQ(p.m.getPools().inUse(c.kind, 1), 1) << c.what;
    p.m.freeBSDF(p.rc, p.list);
    EXPECT_EQ(p.m.getPools().inUse(c.kind, 1), 0) << c.what;
  }
}

TEST(ClosureBuiltins, GlossyAndGlassParametersReachTheirBSDFs) {
  ClosurePoint p;
  p.slot(53, Bytes()
                 .f(0, {1, 1, 1})
                 .f(12, {0, 0, 1})
                 .f(24, {0.6f, 0.7f})
                 .i(32, 6)
                 .f(36, {0.5f})
                 .i(40, 2)
                 .f(60, {0.25f})
                 .f(64, {1, 0, 0}));
  p.slot(55, Bytes().f(0, {1, 1, 1}).f(12, {0, 0, 1}).f(24, {0.8f, 1.33f}).i(32, 4));
  ASSERT_EQ(p.list->getClosureCount(), 2);
  // Records keep the order of the calls, blinn first and glass second. The static casts depend on
  // that order, as nothing checks the type at run time.
  auto* blinn = static_cast<KUtils::GlossyBSDFBase*>(p.list->record(0).bsdf);
  // The two glossiness values differ, so reading bytes 24 and 28 in the wrong order fails.
  EXPECT_EQ(blinn->highlightGlossiness, 0.6f);
  EXPECT_EQ(blinn->reflectionGlossiness, 0.7f);
  EXPECT_EQ(blinn->anisotropy, 0.5f);
  EXPECT_EQ(blinn->tracingMode, 2);
  auto* glass = static_cast<KUtils::GlossyGlassBRDF*>(p.list->record(1).bsdf);
  EXPECT_EQ(glass->ior, 1.33f);
  EXPECT_EQ(glass->glossiness, 0.8f);
}

TEST(ClosureBuiltins, NativesReadTheNativeLayout) {
  ClosurePoint p;
  Bytes diffuse;
  diffuse.f(0, {0.5f, 0.25f, 1}).f(16, {1, 0, 1}).f(32, {0.3f}).f(48, {0.1f, 0.2f, 0.3f});
  max_callback_brdf_kl_diffuse(diffuse.data, &p.rec);
  Bytes ggx;
  // A vec3 starts on a multiple of 16 in this layout. The five 4-byte values after the normal fill
  // bytes 32 to 51, so the transparency moves up to 64; in the packed form it sits at 44.
  ggx.f(0, {0.5f, 0.25f, 1})
      .f(16, {1, 0, 1})
      .f(32, {0.6f, 0.7f})
      .i(40, 6)
      .f(44, {0.5f})
      .i(48, 1)
      .f(64, {0.4f, 0.5f, 0.6f});
  max_callback_brdf_kl_ggx(ggx.data, &p.rec);
  ASSERT_EQ(p.list->getClosureCount(), 2);
  EXPECT_EQ(p.list->record(0).transparency, KColor(0.1f, 0.2f, 0.3f));
  expectNear(p.list->record(0).normal, KUtils::normalize(Vector(0, 1, 1)), "diffuse");
  EXPECT_EQ(p.list->record(1).kind, KUtils::closureGGX);
  EXPECT_EQ(p.list->record(1).transparency, KColor(0.4f, 0.5f, 0.6f));
  auto* g = static_cast<KUtils::GlossyBSDFBase*>(p.list->record(1).bsdf);
  EXPECT_EQ(g->anisotropy, 0.5f);
}

TEST(ClosureBuiltins, WithoutAListOrPoolsNothingHappens) {
  ClosurePoint p;
  Bytes b;
  b.f(0, {1, 1, 1}).f(16, {0, 0, 1});
  // With no list to add to, the call must not take a record from the pool either, since nothing
  // would give it back.
  p.rec.target = nullptr;
  max_callback_brdf_kl_mirror(b.data, &p.rec);
  EXPECT_EQ(p.m.getPools().inUse(KUtils::closureMirror, 1), 0);
  // A thread outside the render's pools.
  p.rec.target = p.list;
  // The render has 2 threads, so index 5 has no pool. The target is a real list again, which
  // leaves the thread index as the only reason for the count to stay 0.
  TestContext far(5);
  p.rec.context = &far;
  max_callback_brdf_kl_mirror(b.data, &p.rec);
  EXPECT_EQ(p.list->getClosureCount(), 0);
}

TEST(ClosureBuiltins, APointTakesABoundedNumberOfClosures) {
  ClosurePoint p;
  Bytes b;
  b.f(0, {0.5f, 0.5f, 0.5f}).f(12, {0, 0, 1});
  // Goes 50 calls past the bound, so the counts match only if the surplus calls are dropped.
  for (int i = 0; i < KUtils::kMaxShaderClosures + 50; ++i) p.slot(51, b);
  EXPECT_EQ(p.list->getClosureCount(), KUtils::kMaxShaderClosures);
  EXPECT_EQ(p.m.getPools().inUse(KUtils::closureDiffuse, 1), KUtils::kMaxShaderClosures)
      << "calls past the bound take nothing from the pool";
  p.m.freeBSDF(p.rc, p.list);
  EXPECT_EQ(p.m.getPools().inUse(KUtils::closureDiffuse, 1), 0);
}

// The slot (tightly packed) and the native (vec3 on 16 bytes) forms of the
// subsurface closure: index, anisotropy limited to [-0.99, 0.99], scatter
// radius, surface colour; the list turns opaque.
TEST(ClosureBuiltins, SubsurfaceLimitsTheAnisotropyInBothForms) {
  struct Case {
    float g, want;
  };
  // Both limits are also given as inputs, to show that a value exactly on the edge passes
  // unchanged.
  const Case cases[] = {{0.3f, 0.3f}, {1.0f, 0.99f}, {5.0f, 0.99f}, {-1.0f, -0.99f}, {-0.99f, -0.99f}, {0.99f, 0.99f}};
  for (const Case& c : cases)
    for (bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << "g " << c.g << (native ? " native" : " slot"));
      ClosurePoint p;
      Bytes b;
      if (native) {
        // The two leading floats end at byte 8. The native radius waits for 16 and the colour for
        // 32, while the packed form continues at 8 and 20.
        b.f(0, {1.4f, c.g}).f(16, {0.1f, 0.2f, 0.4f}).f(32, {0.9f, 0.6f, 1.5f});
        max_callback_brdf_kl_sss(b.data, &p.rec);
      } else {
        b.f(0, {1.4f, c.g}).f(8, {0.1f, 0.2f, 0.4f}).f(20, {0.9f, 0.6f, 1.5f});
        p.slot(58, b);
      }
      ASSERT_EQ(p.list->getClosureCount(), 1);
      const KUtils::GLSLClosureRecord& r = p.list->record(0);
      EXPECT_EQ(r.kind, KUtils::closureSubsurface);
      EXPECT_EQ(r.color, KColor(0.9f, 0.6f, 1.5f));
      EXPECT_EQ(p.list->getListTransparency(), KColor(0.0f));
      auto* sss = static_cast<KUtils::GLSLFastSSS2BSDF*>(r.bsdf);
      EXPECT_EQ(sss->record.phaseG, c.want);
      EXPECT_EQ(sss->record.ior, 1.4f);
      // The coefficient is the inverse of the radius: 1 / 0.4 = 2.5. Had the two colours been
      // swapped, it would come from 1.5 and be about 0.67.
      EXPECT_NEAR(sss->coeffs.sigmaTr[2], 2.5f, 1e-5f) << "the radius is the first colour";
      // Blue 1.5 is cut to 1 here, while the record's colour above keeps the full 1.5.
      EXPECT_EQ(sss->coeffs.simpleColor, KColor(0.9f, 0.6f, 1.0f)) << "the surface colour, clamped";
      EXPECT_EQ(p.m.getPools().inUse(KUtils::closureSubsurface, 1), 1);
      p.m.freeBSDF(p.rc, p.list);
      EXPECT_EQ(p.m.getPools().inUse(KUtils::closureSubsurface, 1), 0);
    }
}

/*
 * Checks the values a shader can read about the point being shaded, such as facing, colours,
 * coordinates, matrices, derivatives and ray data. State joins a context, a material and a call
 * record; a test sets fields on the context and then reads them through the host callback table
 * with slot(), through the max_callback natives, or both. Output buffers are often filled with a
 * marker first, so that a missing write or one that goes too far is seen.
 */
#include "glslexec/shadingstate.h"

#include <gtest/gtest.h>

#include "glsl_doubles.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KUtils::Vector;

namespace {

// Map channel c reports UVW (c, 2c, 3c).
class StateContext : public KaloMaterialsTesting::TestContext {
 public:
  Point3 UVW(int channel) override { return Point3(float(channel), 2.0f * channel, 3.0f * channel); }
  Point3 GNormal() override { return Point3(gnormal.x, gnormal.y, gnormal.z); }
};

struct State {
  StateContext rc;
  RecordingMaterial m;
  KUtils::ShaderCallRecord rec;
  // The record refers to this object's own context and material, so a State must not be copied or
  // moved while it is in use.
  State() {
    rec.context = &rc;
    rec.material = &m;
    // World to camera: a quarter turn about z and a shift.
    const float w2c[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    const float c2w[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 2, -1, -3, 1};
    std::copy(w2c, w2c + 16, m.worldToCamMatrix);
    std::copy(c2w, c2w + 16, m.camToWorldMatrix);
  }
  void slot(int s, void* dst, int index = -1) {
    // The table holds untyped entries, so the cast must match the kind of slot: this signature
    // fits variable reads, while requests such as Trace use another one. An index of -1 is passed
    // where no array element is meant.
    reinterpret_cast<KUtils::VariableSlot>(KUtils::hostCallbacks().entries[s])(dst, 1, index, &rec);
  }
};

}  // namespace

TEST(ShadingState, FacingAndColoursFollowTheBackSide) {
  for (int back : {0, 1}) {
    State s;
    s.rc.backSide = back;
    int facing = -1, nativeFacing = -1;
    s.slot(KUtils::hostslot::FrontFacing, &facing);
    max_callback_gl_FrontFacing(&nativeFacing, &s.rec);
    EXPECT_EQ(facing, back ? 0 : 1);
    EXPECT_EQ(nativeFacing, facing);
    // The front side reads as white and the back side as black; alpha is 1 on both.
    const float v = back ? 0.0f : 1.0f;
    for (int slot : {KUtils::hostslot::Color, KUtils::hostslot::SecondaryColor}) {
      float c[4] = {-1, -1, -1, -1};
      s.slot(slot, c);
      EXPECT_EQ(c[0], v);
      EXPECT_EQ(c[2], v);
      EXPECT_EQ(c[3], 1.0f);
    }
    float c[4];
    max_callback_gl_Color(c, &s.rec);
    EXPECT_EQ(c[1], v);
  }
}

TEST(ShadingState, TextureCoordinatesAndMatrices) {
  State s;
  // Room for six entries where the native fills four, so the marker at element 16 reveals an
  // overrun.
  float coords[4 * 6];
  std::fill(coords, coords + 24, -1.0f);
  s.slot(KUtils::hostslot::TexCoord, coords, 2);
  EXPECT_EQ(coords[8], 3.0f) << "element 2 reads map channel 3";
  EXPECT_EQ(coords[9], 6.0f);
  EXPECT_EQ(coords[11], 0.0f);
  EXPECT_EQ(coords[0], -1.0f) << "only the element asked for";
  max_callback_gl_TexCoord(coords, &s.rec);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(coords[4 * e], float(e + 1)) << "entry " << e;
  EXPECT_EQ(coords[16], -1.0f) << "four entries";

  // Each of these slots writes one identity matrix into the array element asked for. Element 2
  // begins at float 32, and i % 5 == 0 picks the diagonal entries 0, 5, 10 and 15.
  for (int slot : {14, 15, 16, 17}) {
    float m[16 * 3];
    std::fill(m, m + 48, 7.0f);
    s.slot(slot, m, 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[32 + i], (i % 5 == 0) ? 1.0f : 0.0f) << "slot " << slot;
    EXPECT_EQ(m[0], 7.0f);
  }
  float fog = 5;
  s.slot(KUtils::hostslot::FogFragCoord, &fog);
  EXPECT_EQ(fog, 0.0f);
}

TEST(ShadingState, DerivativesIgnoreTheirArgument) {
  State s;
  s.rc.dPdx = Vector(1, -2, 3);
  s.rc.dPdy = Vector(-0.5f, 0.25f, -4);
  float d[4] = {9, 9, 9, 9};
  s.slot(KUtils::hostslot::DFdx, d);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], -2.0f);
  EXPECT_EQ(d[3], 0.0f);
  s.slot(KUtils::hostslot::DFdy, d);
  EXPECT_EQ(d[2], -4.0f);
  s.slot(KUtils::hostslot::FWidth, d);
  // The width is the sum of the absolute derivatives: 1 + 0.5, 2 + 0.25 and 3 + 4. The array still
  // holds the dFdy result when the slot is called, which must not matter.
  EXPECT_EQ(d[0], 1.5f);
  EXPECT_EQ(d[1], 2.25f);
  EXPECT_EQ(d[2], 7.0f);
  const GlslNativeVec4 w = max_callback_fwidth(&s.rec);
  EXPECT_EQ(w.z, 7.0f);
  EXPECT_EQ(max_callback_dFdx(&s.rec).y, -2.0f);
  EXPECT_EQ(max_callback_dFdy(&s.rec).x, -0.5f);
}

TEST(ShadingState, CameraSpaceQuantities) {
  State s;
  float m[16];
  s.slot(KUtils::hostslot::CameraToWorld, m);
  EXPECT_EQ(m[12], 1.0f) << "named so, it holds the world-to-camera matrix";
  EXPECT_EQ(m[1], 1.0f);
  // The two names are crossed relative to the material's fields: the CameraToWorld slot gave
  // worldToCamMatrix, and this native gives camToWorldMatrix, whose element 12 is 2.
  max_callback_kl_WorldToCamera(m, &s.rec);
  EXPECT_EQ(m[12], 2.0f);

  // The quarter turn takes (2, 0, 0) to (0, 2, 0), normalised to (0, 1, 0). The shift is not
  // applied to a direction.
  s.rc.rayDir = Vector(2, 0, 0);
  float v[3];
  s.slot(KUtils::hostslot::Direction, v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 1.0f) << "turned and normalised";
  // An origin is turned and shifted: (1000000.5, 0, -1) becomes (0 + 1, 1000000.5 + 2, -1 + 3).
  s.rc.rayOrigin[0] = 1e6 + 0.5;
  s.rc.rayOrigin[1] = 0;
  s.rc.rayOrigin[2] = -1;
  max_callback_kl_Origin(v, &s.rec);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], float(1e6 + 0.5 + 2));
  EXPECT_EQ(v[2], 2.0f);

  // Position and both normals arrive unchanged by the camera matrices; turned, the normal (0, 1,
  // 0) would read 0 in y.
  s.rc.hitPoint[0] = 4;
  s.rc.normal = Vector(0, 1, 0);
  s.rc.gnormal = Vector(1, 0, 0);
  s.slot(KUtils::hostslot::Position, v);
  EXPECT_EQ(v[0], 4.0f);
  s.slot(KUtils::hostslot::Normal, v);
  EXPECT_EQ(v[1], 1.0f);
  max_callback_kl_GeomNormal(v, &s.rec);
  EXPECT_EQ(v[0], 1.0f);
}

TEST(ShadingState, DepthsFlagsAndSamples) {
  State s;
  s.rc.rayDepth = 3;
  s.rc.diffuseDepth = 2;
  // Passed through as a whole, with no bits masked off.
  s.rc.rayFlags = 0x8012;
  s.rc.setSampleIndex(5, 16);
  int v = -1;
  max_callback_kl_TotalRayDepth(&v, &s.rec);
  EXPECT_EQ(v, 3);
  max_callback_kl_DiffuseRayDepth(&v, &s.rec);
  EXPECT_EQ(v, 2);
  max_callback_kl_RayFlags(&v, &s.rec);
  EXPECT_EQ(v, 0x8012);
  s.slot(KUtils::hostslot::NumSuperSamples, &v);
  EXPECT_EQ(v, 16);
  s.slot(KUtils::hostslot::SuperSampleIndex, &v);
  EXPECT_EQ(v, 5);
  max_callback_kl_NumSuperSamples(&v, &s.rec);
  EXPECT_EQ(v, 16);
}

// The built-ins of the hit object's space, of the frame, the lighting and
// texture-size built-ins and the hair closure, through the table's slots
// and the natives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "glsl_doubles.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/hairbsdf.h"
#include "glslexec/lightbuiltins.h"
#include "glslexec/shadingstate.h"
#include "kalo/hairshadedata.h"
#include "kalo/objectspace.h"
#include "materials_testing.h"
#include "max/shading/bitmaptex.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
using KUtils::Vector;
using KColor = KUtils::Color;
namespace slot = KUtils::hostslot;

namespace {

// Object to world: a quarter turn about z scaled by 2, then (1, 2, 3).
// Only the four required maps: the object-to-world point comes from the
// interface's default.
class TurnedObject : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  PluginBase* getPlugin() override { return this; }
  PluginInterface* getInterface(InterfaceID id) override {
    return id == KUtils::ids::kObjectShadeInstance ? static_cast<KUtils::ObjectSpaceInterface*>(this) : nullptr;
  }
  // The shift comes off before the turn and scale, undoing the object-to-world map in reverse
  // order. The world origin becomes (-1, -2, -3) and then (-1, 0.5, -1.5), the point the inverse
  // model-view test builds on.
  Vector pointToObject(const KUtils::KaloContext& rc, const Vector& p) override {
    return vectorToObject(rc, p - Vector(1, 2, 3));
  }
  // Exact inverse of vectorFromObject: (-2y, 2x, 2z) comes back as (x, y, z). The factors 2 and
  // 0.5 are powers of two and do not round, which lets the matrix tests compare with EXPECT_EQ.
  Vector vectorToObject(const KUtils::KaloContext&, const Vector& v) override {
    return Vector(v.y * 0.5f, -v.x * 0.5f, v.z * 0.5f);
  }
  // The axis images are the first three columns of the expected model-view matrix: x goes to (0,
  // 2, 0), y to (-2, 0, 0) and z to (0, 0, 2).
  Vector vectorFromObject(const KUtils::KaloContext&, const Vector& v) override {
    return Vector(-2.0f * v.y, 2.0f * v.x, 2.0f * v.z);
  }
  // Deliberately different from vectorToObject: the normal matrix test expects vectorToObject's
  // images of the axes, so a normal matrix built from this identity would fail it.
  Vector normalToObject(const KUtils::KaloContext&, const Vector& n) override { return n; }
  Vector velocity(const KUtils::KaloContext&) override { return Vector(1, 0, 0); }
};

// A point of a TurnedObject seen by a camera whose world-to-camera map is
// a quarter turn about z and a shift (camera x = world y, camera y =
// -world x).
struct Point {
  TestContext rc;
  RecordingMaterial m;
  KUtils::ShaderCallRecord rec;
  TurnedObject object;
  // rec points at rc and m, and rc points at object, all members of the same Point. A copied Point
  // would still refer to the members of the one it was copied from, so the tests build each Point
  // in place.
  Point() {
    rec.context = &rc;
    rec.material = &m;
    rc.shadeInstance = &object;
    KUtils::MtlGLSL::FrameState& f = m.frameState;
    // Both 3x3 maps are stored column by column: the first three floats are the image of world x,
    // (0, -1, 0). camToWorld is the transpose, which inverts a pure rotation.
    const float w2c[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float c2w[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    std::memcpy(f.worldToCam, w2c, sizeof w2c);
    std::memcpy(f.camToWorld, c2w, sizeof c2w);
    // The second offset is the first one turned back and negated: camToWorld takes (5, 6, -7) to
    // (-6, 5, -7), hence (6, -5, 7). Changing one without the other would stop the two maps from
    // being inverses. The offsets are doubles while the 3x3 maps are floats.
    const double t[3] = {5, 6, -7}, ti[3] = {6, -5, 7};
    std::memcpy(f.worldToCamOffset, t, sizeof t);
    std::memcpy(f.camToWorldOffset, ti, sizeof ti);
  }
  // Runs a slot the way a shader's read of a variable does, through the table's untyped entry. dst
  // is the start of the variable; for an array such as ClipPlane, index picks the element, which
  // is written at its own place beyond dst. The default -1 is for variables that are not arrays.
  void call(int s, void* dst, int index = -1) {
    reinterpret_cast<KUtils::VariableSlot>(KUtils::hostCallbacks().entries[s])(dst, 1, index, &rec);
  }
};

// Column-major 4x4 times a point.
Vector apply4(const float* m, const Vector& p) {
  // Applies the upper three rows and takes the fourth as (0, 0, 0, 1), so a wrong fourth row would
  // not show in the result. The test of the camera matrices checks entries of that row separately.
  return Vector(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}
// Works out the camera point straight from the frame state, so the expected value does not depend
// on the matrices under test. The double offsets are added before the sum is rounded to float.
Vector worldToCamera(const Point& pt, const Vector& p) {
  const KUtils::MtlGLSL::FrameState& f = pt.m.frameState;
  const float* m = f.worldToCam;
  return Vector(float(m[0] * p.x + m[3] * p.y + m[6] * p.z + f.worldToCamOffset[0]),
                float(m[1] * p.x + m[4] * p.y + m[7] * p.z + f.worldToCamOffset[1]),
                float(m[2] * p.x + m[5] * p.y + m[8] * p.z + f.worldToCamOffset[2]));
}
void expectNear(const Vector& v, const Vector& e, const char* what, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, e.x, tol) << what;
  EXPECT_NEAR(v.y, e.y, tol) << what;
  EXPECT_NEAR(v.z, e.z, tol) << what;
}

}  // namespace

TEST(ObjectBuiltins, EveryServedSlotIsFilledAndPairedSlotsShareTheirFunction) {
  const KUtils::HostCallbackTable& t = KUtils::hostCallbacks();
  for (int s = 0; s < 64; ++s)
    if (s != 30) {
      EXPECT_NE(t.entries[s], nullptr) << "slot " << s;
    }
  // The pairs are 4 and 5, 7 and 8, 9 and 10, 11 and 12: both slots of a pair must hold the same
  // function pointer.
  for (int s : {4, 7, 9, 11}) EXPECT_EQ(t.entries[s], t.entries[s + 1]) << "slot " << s;
}

TEST(ObjectBuiltins, ModelViewFamilyFollowsTheHitObject) {
  Point p;
  p.m.frameState.sceneOffset[0] = 10;
  p.m.frameState.sceneOffset[1] = 20;
  p.m.frameState.sceneOffset[2] = 30;
  float mv[16], inv[16], tr[16], invTr[16], native[16];
  p.call(slot::ModelViewMatrix, mv);
  // Column-major, so the last four floats are the translation: the object's (1, 2, 3) plus the
  // scene offset (10, 20, 30) gives (11, 22, 33).
  const float wantMV[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 11, 22, 33, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], wantMV[i]) << "model-view " << i;
  // In the translation the offset is taken off the object-space point component by component: -1 -
  // 10 = -11, 0.5 - 20 = -19.5 and -1.5 - 30 = -31.5.
  p.call(slot::ModelViewMatrixInverse, inv);
  // World-to-object images of the axes; the object point of the world
  // origin is (-1, 0.5, -1.5), less the offset.
  const float wantInv[16] = {0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -11, -19.5f, -31.5f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], wantInv[i]) << "inverse " << i;
  p.call(slot::ModelViewMatrixTranspose2, tr);
  p.call(slot::ModelViewMatrixInverseTranspose, invTr);
  // The transposes are held against the two matrices already checked value by value above, so an
  // index mistake can't hide in a second table of constants.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(tr[4 * c + r], mv[4 * r + c]);
      EXPECT_EQ(invTr[4 * c + r], inv[4 * r + c]);
    }
  max_callback_gl_ModelViewMatrix(native, &p.rec);
  // Stricter than the element checks: memcmp compares bits, so even a zero of the other sign
  // between slot and native would fail.
  EXPECT_EQ(0, std::memcmp(native, mv, sizeof mv));
  max_callback_gl_ModelViewMatrixInverseTranspose(native, &p.rec);
  EXPECT_EQ(0, std::memcmp(native, invTr, sizeof invTr));

  // Row j of the normal matrix is the world-to-object image of axis j:
  // columns of 3 floats in the slot, of 16 bytes in the native.
  float nm[9], nmNative[12];
  // The 7s mark floats the native must leave alone. Its columns are 4 floats apart and the slot's
  // 3, so the results are compared entry by entry instead of with memcmp.
  std::fill(nmNative, nmNative + 12, 7.0f);
  p.call(slot::NormalMatrix, nm);
  max_callback_gl_NormalMatrix(nmNative, &p.rec);
  const float rows[3][3] = {{0, -0.5f, 0}, {0.5f, 0, 0}, {0, 0, 0.5f}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(nm[3 * c + r], rows[r][c]) << r << "," << c;
      EXPECT_EQ(nmNative[4 * c + r], rows[r][c]) << r << "," << c;
    }
  EXPECT_EQ(nmNative[3], 7.0f) << "the native column's fourth float is padding";
}

TEST(ObjectBuiltins, CameraAndObjectMatricesAreInversesMappingTheSamePoints) {
  Point p;
  float o2c[16], c2o[16], native[16];
  p.call(slot::ObjectToCamera, o2c);
  p.call(slot::CameraToObject, c2o);
  max_callback_kl_ObjectToCamera(native, &p.rec);
  EXPECT_EQ(0, std::memcmp(native, o2c, sizeof o2c));
  max_callback_kl_CameraToObject(native, &p.rec);
  EXPECT_EQ(0, std::memcmp(native, c2o, sizeof c2o));
  for (const Vector& o : {Vector(0, 0, 0), Vector(1, -2, 0.5f), Vector(-3, 4, 2)}) {
    // Object point -> world (turn, scale, shift) -> camera.
    const Vector world(-2.0f * o.y + 1, 2.0f * o.x + 2, 2.0f * o.z + 3);
    // For the object point (1, -2, 0.5) the world point is (5, 4, 4), and the camera point is (4 +
    // 5, -5 + 6, 4 - 7) = (9, 1, -3).
    const Vector cam = worldToCamera(p, world);
    expectNear(apply4(o2c, o), cam, "object to camera");
    // Starts from the independently computed camera point, not from o2c's output, so matching
    // mistakes in the two matrices can't cancel out.
    expectNear(apply4(c2o, cam), o, "camera to object");
  }
  // apply4 does not read these entries, so they are checked here: 1 in the corner and 0 at the
  // bottom of the first column.
  EXPECT_EQ(o2c[15], 1.0f);
  EXPECT_EQ(c2o[3], 0.0f);
}

TEST(ObjectBuiltins, VelocityTangentsAndTextureDerivatives) {
  Point p;
  float v[3] = {9, 9, 9};
  p.call(slot::Velocity, v);
  expectNear(Vector(v[0], v[1], v[2]), Vector(0, -1, 0), "world +x is camera -y");
  // Without the object's interface nothing is written.
  p.rc.shadeInstance = nullptr;
  // The 9s differ from any velocity this object gives, so finding one afterwards shows the
  // destination was not touched.
  float none[3] = {9, 9, 9};
  max_callback_kl_Velocity(none, &p.rec);
  EXPECT_EQ(none[0], 9.0f);

  // The test context's coordinate bases are zero: tangents stay zero
  // rather than turning NaN.
  float tangent[3] = {9, 9, 9};
  p.call(slot::TexTangent, tangent);
  EXPECT_EQ(tangent[0], 0.0f);
  EXPECT_FALSE(std::isnan(tangent[1]));
  float du[16];
  // Filled with a value that is neither zero nor a derivative of this point, to tell a component
  // written as zero from one left alone. The entries are 4 floats apart.
  std::fill(du, du + 16, 5.0f);
  max_callback_kl_TextureDu(du, &p.rec);
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(du[4 * e], 0.0f) << "entry " << e;
    EXPECT_EQ(du[4 * e + 3], 5.0f) << "the fourth component is left";
  }
}

TEST(FrameBuiltins, FragmentCoordinateAndDepthRange) {
  Point p;
  p.m.frameState.nearClip = 1.0f;
  p.m.frameState.farClip = 11.0f;
  p.rc.imageX = 12.5f;
  p.rc.imageY = 3.25f;
  // The camera map turns about z, so the hit point's x and y have no part in the camera depth:
  // only z and the offset's -7 count, giving -20 / 10.
  p.rc.hitPoint[0] = 1;
  p.rc.hitPoint[1] = 2;
  p.rc.hitPoint[2] = -13;
  float c[4], n[4];
  p.call(slot::FragCoord, c);
  max_callback_gl_FragCoord(n, &p.rec);
  EXPECT_EQ(c[0], 12.5f);
  EXPECT_EQ(c[1], 3.25f);
  EXPECT_FLOAT_EQ(c[2], -2.0f) << "camera z (-13 - 7) over far - near";
  EXPECT_EQ(c[3], 1.0f);
  EXPECT_EQ(0, std::memcmp(c, n, sizeof c));
  float r[3];
  p.call(slot::DepthRange, r);
  // The three values are near, far and their difference, 11 - 1 = 10.
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_EQ(r[1], 11.0f);
  EXPECT_EQ(r[2], 10.0f);
}

TEST(FrameBuiltins, ClipPlanes) {
  struct Case {
    float nearClip;
    // A near distance of zero is replaced by 1e-6, which keeps the ratio far / near finite. The
    // second case covers this.
    float n;  // what stands for near
  } cases[] = {{0.5f, 0.5f}, {0.0f, 1e-6f}};
  for (const Case& c : cases) {
    Point p;
    p.m.frameState.width = 4;
    p.m.frameState.height = 2;
    p.m.frameState.nearClip = c.nearClip;
    p.m.frameState.farClip = 10.0f;
    // With near 0.5: r = 20, d = 9.5 and e = -19 * 2 * 4 * 0.5 = -76, so the first plane is (19,
    // 0, -76, 0) and the fifth (0, 0, -8, -4). The constants hold for the 4 by 2 frame set above.
    // The results are compared exactly, so a rearranged formula may round differently and fail.
    const float r = 10.0f / c.n, d = 10.0f - c.n, e = (1.0f - r) * 2.0f * 4.0f * 0.5f;
    const float want[6][4] = {{d * 2, 0, e, 0},  {-d * 2, 0, e, 0},    {0, d * 4, e, 0},
                              {0, -d * 4, e, 0}, {0, 0, -8, -8 * c.n}, {0, 0, 8 * r * r, 8 * r * r * 10}};
    float all[24];
    max_callback_gl_ClipPlane(all, &p.rec);
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(all[4 * i + k], want[i][k]) << "near " << c.nearClip << " plane " << i;
    // Room for eight elements although there are six planes, because the call with index 7 writes
    // floats 28 to 31.
    float slots[4 * 8];
    std::fill(slots, slots + 32, 3.0f);
    p.call(slot::ClipPlane, slots, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(slots[16 + k], want[4][k]);
    EXPECT_EQ(slots[0], 3.0f) << "only the element asked for";
    p.call(slot::ClipPlane, slots, 7);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(slots[28 + k], 0.0f) << "an element past the six planes is zero";
  }
}

TEST(FrameBuiltins, FrameDataInBothLayouts) {
  struct Case {
    const char* what;
    int regionWidth;  // the width the pixel margins were set for
    int region[4];
  } cases[] = {
      {"margins for this size", 200, {10, 170, 5, 80}},
      // From the fractions 0.1, 0.25 (of 200) and 0.2, 0.3 (of 100).
      {"margins for another size", 400, {20, 130, 20, 50}},
  };
  for (const Case& c : cases) {
    Point p;
    KUtils::MtlGLSL::FrameState& f = p.m.frameState;
    // As a float this pattern is the next value above 1.0, so a numeric conversion or a tolerant
    // comparison could lose the last bit. That is why it is read back as an integer below.
    f.frameWord = 0x3f800001;
    f.time = 960.0;
    f.shutterOpen = 900.0;
    f.shutterClose = 1020.0;
    f.cameraMode = 1;
    f.apertureDiameter = 2.5f;
    f.focusDistance = 150.0f;
    f.pixelAspect = 1.25f;
    f.width = 200;
    f.height = 100;
    f.regionLeft = 10, f.regionRight = 20, f.regionTop = 5, f.regionBottom = 15;
    // The height agrees in both cases, so a differing width alone must switch to the fractions.
    // Matching margins give 200 - 10 - 20 = 170 by 100 - 5 - 15 = 80; the fractions give 200 - 20
    // - 50 = 130 by 100 - 20 - 30 = 50.
    f.regionWidth = c.regionWidth, f.regionHeight = 100;
    f.regionFLeft = 0.1f, f.regionFRight = 0.25f, f.regionFTop = 0.2f, f.regionFBottom = 0.3f;
    unsigned char machine[96], native[160];
    p.call(slot::FrameData, machine);
    max_callback_kl_FrameData(native, &p.rec);
    // Machine offsets: vec4 0, int 16, floats 20/24/28, vec2 32/40, ivec2 48,
    // ivec4 56; native: 0, 16, 20, 24, 28, 32, 48, 64, 80.
    const int atMachine[9] = {0, 16, 20, 24, 28, 32, 40, 48, 56};
    // The native layout starts each vector on a 16-byte boundary, while the machine layout packs
    // on 4 bytes. The position in these two arrays is the member number that fl and in take.
    const int atNative[9] = {0, 16, 20, 24, 28, 32, 48, 64, 80};
    for (int layout = 0; layout < 2; ++layout) {
      SCOPED_TRACE(std::string(c.what) + (layout ? " native" : " machine"));
      const unsigned char* b = layout ? native : machine;
      const int* at = layout ? atNative : atMachine;
      // Reads component k of member m in the layout being checked: fl(6, 1) is byte 44 in the
      // machine layout and byte 52 in the native one. memcpy is used because a byte array need not
      // be aligned for a float.
      auto fl = [&](int m, int k) {
        float v;
        std::memcpy(&v, b + at[m] + 4 * k, 4);
        return v;
      };
      auto in = [&](int m, int k) {
        std::int32_t v;
        std::memcpy(&v, b + at[m] + 4 * k, 4);
        return v;
      };
      std::int32_t bits;
      const float first = fl(0, 0);
      std::memcpy(&bits, &first, 4);
      EXPECT_EQ(bits, 0x3f800001) << "the frame word bit for bit";
      EXPECT_EQ(fl(0, 1), 960.0f);
      EXPECT_EQ(fl(0, 2), 900.0f);
      EXPECT_EQ(fl(0, 3), 1020.0f);
      EXPECT_EQ(in(1, 0), 1);
      EXPECT_EQ(fl(2, 0), 40.0f) << "not a physical camera";
      // The aperture's 2.5 is expected twice: here and as the first half of member 6, next to the
      // focus distance.
      EXPECT_EQ(fl(3, 0), 2.5f);
      EXPECT_EQ(fl(4, 0), 1.25f);
      EXPECT_EQ(fl(5, 0), 0.0f);
      EXPECT_EQ(fl(5, 1), 0.0f);
      EXPECT_EQ(fl(6, 0), 2.5f);
      EXPECT_EQ(fl(6, 1), 150.0f);
      EXPECT_EQ(in(7, 0), 200);
      EXPECT_EQ(in(7, 1), 100);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(in(8, k), c.region[k]) << "region " << k;
    }
  }
}

namespace {

class FakeStorage : public BitmapStorage {
 public:
  // Width and height differ so that swapped axes would show.
  unsigned short Width() override { return 640; }
  unsigned short Height() override { return 480; }
};
class FakeBitmap : public Bitmap {
 public:
  BitmapStorage* Storage() override { return storage; }
  // Null until a test sets it, which gives the case of a bitmap that has no pixels behind it.
  BitmapStorage* storage = nullptr;
};
class FakeBitmapTex : public IBitmapTex {
 public:
  Bitmap* GetBitmap(TimeValue t) override {
    askedAt = t;
    return bitmap;
  }
  Bitmap* bitmap = nullptr;
  TimeValue askedAt = -1;
};
class BitmapMap : public KaloMaterialsTesting::TestTexmap {
 public:
  BaseInterface* GetInterface(Interface_ID id) override {
    // With hasInterface off the request goes to the base class, so the same map can stand for a
    // texture that is not a bitmap.
    return id == BITMAPTEX_INTERFACE && hasInterface ? &tex : KaloMaterialsTesting::TestTexmap::GetInterface(id);
  }
  FakeBitmapTex tex;
  bool hasInterface = true;
};

}  // namespace

TEST(TextureBuiltins, SizeOfTheMapsBitmap) {
  FakeStorage storage;
  FakeBitmap bitmap;
  BitmapMap map;
  Point p;
  // Calls the texture-size slot, which takes one request struct instead of the variable slots'
  // arguments. The 9s show that all four floats get written, also those beyond count.
  auto size = [&](Texmap* m, int count) {
    float out[4] = {9, 9, 9, 9};
    KUtils::TextureSizeRequest q{m, count, out, &p.rec};
    reinterpret_cast<KUtils::RequestSlot>(KUtils::hostCallbacks().entries[KUtils::hostslot::TextureInfo])(&q);
    return std::vector<float>(out, out + 4);
  };
  using V = std::vector<float>;
  EXPECT_EQ(size(nullptr, 2), V({0, 0, 0, 0}));
  EXPECT_EQ(size(&map, 2), V({0, 0, 0, 0})) << "no bitmap";
  // The chain from map to bitmap to storage is completed one link at a time, so each expectation
  // covers a different missing link. The order of these steps matters.
  map.tex.bitmap = &bitmap;
  EXPECT_EQ(size(&map, 2), V({0, 0, 0, 0})) << "a bitmap without storage";
  bitmap.storage = &storage;
  EXPECT_EQ(size(&map, 1), V({640, 0, 0, 0}));
  EXPECT_EQ(size(&map, 2), V({640, 480, 0, 0}));
  const GlslNativeVec4 two = max_callback_textureSize2(&map, &p.rec);
  EXPECT_EQ(two.x, 640.0f);
  EXPECT_EQ(two.y, 480.0f);
  EXPECT_EQ(max_callback_textureSize1(&map, &p.rec).y, 0.0f);
  map.hasInterface = false;
  EXPECT_EQ(size(&map, 2), V({0, 0, 0, 0})) << "not a bitmap texture";
}

TEST(LightBuiltins, OutOfRangeLightsAndIrradianceWeights) {
  Point p;
  for (int index : {-1, 0, 3}) {
    // The test context has no render: it has no lights.
    unsigned char out[64];
    // The 0x7f bytes reveal what the slot writes for a missing light: the cosine at byte 28 and
    // the colour from byte 32 are set, while the direction at byte 12 stays as it was.
    std::memset(out, 0x7f, sizeof out);
    const float pos[3] = {0, 0, -1}, n[3] = {0, 0, 1};
    KUtils::LightEvalRequest q{pos, n, index, out, &p.rec};
    reinterpret_cast<KUtils::RequestSlot>(KUtils::hostCallbacks().entries[KUtils::hostslot::EvalLight])(&q);
    float cosine, colour[3];
    std::memcpy(&cosine, out + 28, 4);
    std::memcpy(colour, out + 32, 12);
    // A cosine of -1 with a black colour is the answer for an index without a light, negative
    // indices included.
    EXPECT_EQ(cosine, -1.0f) << index;
    EXPECT_EQ(colour[0], 0.0f);
    EXPECT_EQ(colour[2], 0.0f);
    EXPECT_EQ(out[12], 0x7f) << "the direction is not written";
  }
  // Without a light manager the irradiance is zero.
  const float n[3] = {0, 0, 1};
  const GlslNativeVec3 e = max_callback_kl_irradiance(n, 1.0f, &p.rec);
  EXPECT_EQ(e.x, 0.0f);
}

TEST(LightBuiltins, ProbeCollectsTheLightsSamples) {
  KUtils::GLSLBRDF probe;
  TestContext rc;
  KColor lit(2, 1, 0.5f), second(1, 1, 1);
  // The result is the first colour alone: the (1, 1, 1) passed as the second is not added. Both
  // are passed by reference and cleared, so the light's colour leaves eval through the return
  // value only.
  const KColor r = probe.eval(rc, Vector(1, 0, 0), lit, second, 2.0f, KUtils::kEvalDiffuse);
  EXPECT_EQ(r, KColor(2, 1, 0.5f)) << "unweighted: the light's colour";
  EXPECT_EQ(lit, KColor(0.0f));
  EXPECT_EQ(second, KColor(0.0f));
  probe.weighted = 1;
  KColor lit2(2, 2, 2), second2(0.0f);
  // p^2 / (4 + p^2) at p = 2: 1/2.
  EXPECT_EQ(probe.eval(rc, Vector(0, 1, 0), lit2, second2, 2.0f, KUtils::kEvalDiffuse), KColor(1, 1, 1));
  KColor lit3(2, 2, 2), second3(0.0f);
  // Without the diffuse flag the result is black, yet the colour is still cleared and the sample
  // still counted, as the count of 3 below shows.
  EXPECT_EQ(probe.eval(rc, Vector(0, 1, 0), lit3, second3, 2.0f, 0), KColor(0.0f)) << "not a diffuse sample";
  EXPECT_EQ(lit3, KColor(0.0f));
  EXPECT_EQ(probe.sampleCount, 3);
  // Turns the sum of directions into their mean: (1, 0, 0) plus twice (0, 1, 0), divided by 3. The
  // sample that was not diffuse is part of it.
  probe.lightFinished(1);
  expectNear(probe.directionSum, Vector(1.0f / 3, 2.0f / 3, 0), "mean direction");
  KUtils::GLSLBRDF empty;
  // With a count of zero the division has to be skipped, or 0 / 0 would give NaN.
  empty.lightFinished(1);
  EXPECT_FALSE(std::isnan(empty.directionSum.x)) << "no sample leaves the sum";
  EXPECT_EQ(empty.getBRDF(0), &empty);
  EXPECT_EQ(empty.getBRDF(1), nullptr);
}

namespace {

// Hair whose shade data answers the strand direction.
class StrandData : public PluginBase, public KUtils::KaloHairCommonShadeData {
 public:
  PluginBase* getPlugin() override { return this; }
  PluginInterface* getInterface(InterfaceID id) override {
    return id == KUtils::ids::kHairCommonShadeData ? static_cast<KUtils::KaloHairCommonShadeData*>(this) : nullptr;
  }
  KColor getHairColor(const KUtils::KaloContext&) override { return KColor(0.0f); }
  KColor getHairColor2(const KUtils::KaloContext&) override { return KColor(0.0f); }
  KColor getHairTransparency(const KUtils::KaloContext&) override { return KColor(0.0f); }
  void getHairShadingRecord(const KUtils::KaloContext&, KUtils::HairShadingRecord& r) override {
    // Differs from the tangents passed in and from the normal (0, 0, 1), so the test can tell
    // which source the closure used.
    r.direction = Vector(0, 1, 0);
  }
  float getStrandCoordinate(const KUtils::KaloContext&) override { return 0; }
  float getStrandRandom(const KUtils::KaloContext&, int) override { return 0; }
  int getStrandIndex(const KUtils::KaloContext&) override { return 0; }
  int getSegmentIndex(const KUtils::KaloContext&) override { return 0; }
  void getGlobalKnotPosition(const KUtils::KaloContext&, int&, float&) override {}
};

// The hair struct in the machine layout.
struct HairArgs {
  float colour[3] = {1, 1, 1};
  float direction[3] = {0, 0, 1};
  float diffuse[3] = {0.1f, 0.2f, 0.3f};
  float transparency[3] = {0.5f, 0.5f, 0.5f};
  float primary[3] = {0.4f, 0.4f, 0.4f};
  float g12[2] = {0.8f, 1.5f};
  float transmission[3] = {0.6f, 0.5f, 0.4f};
  float g34[2] = {0.7f, 0.6f};
  float secondary[3] = {0.2f, 0.2f, 0.2f};
  int opaqueShadows = 0, opaqueGI = 0, simplify = 0, irradiance = 0;
  float lightMult = 1.0f;
  float tangent[3] = {0, 0, 0};
};
// The members add up to 33 four-byte values, 132 bytes. The slot reads them by position, so a
// member added or moved here would shift those after it.
static_assert(sizeof(HairArgs) == 4 * 33, "scalars and vectors packed on 4 bytes");

}  // namespace

TEST(ClosureBuiltins, HairClosureRecords) {
  struct Case {
    const char* what;
    float tangent[3];
    bool strandData;
    int opaqueShadows, opaqueGI;
    std::uint32_t rayFlags;
    // Red of the secondary colour. The case with -1 expects the closure to derive the colour from
    // the transmission instead of using the one given.
    float secondaryR;
    // Compared after normalizing, so only the direction counts: (1, 2, 2) stands for (1/3, 2/3,
    // 2/3).
    Vector wantTangent;
    bool wantOpaque;
    bool wantFromTransmission;
  } cases[] = {
      {"the given tangent", {1, 2, 2}, true, 0, 0, 0, 0.2f, Vector(1, 2, 2), false, false},
      {"a zero component: the strand's", {1, 0, 0}, true, 0, 0, 0, 0.2f, Vector(0, 1, 0), false, false},
      {"no strand data: from the normal", {1, 0, 0}, false, 0, 0, 0, 0.2f, Vector(0, 0, 1), false, false},
      {"opaque for GI rays", {1, 2, 2}, false, 0, 1, 0x10, -1.0f, Vector(1, 2, 2), true, true},
      {"opaque for shadows", {1, 2, 2}, false, 1, 0, 0x8, 0.2f, Vector(1, 2, 2), true, false},
      {"shadow rays with 0x1000000 keep it", {1, 2, 2}, false, 1, 0, 0x1000008, 0.2f, Vector(1, 2, 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMaterial m;
    TestRenderer renderer{1};
    TestContext rc{0};
    StrandData strand;
    m.setBackend(std::make_unique<RecordingBackend>(&m, nullptr));
    m.maxRayDepth = 3;
    m.beginFrame(&renderer);
    // With an identity map the tangent passed in camera space keeps its components in world space,
    // so the table can state it directly.
    const float nm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(nm, nm + 9, m.camToWorldNormalMatrix);
    rc.normal = Vector(0, 0, 1);  // its tangent from the normal degenerates to (0, 0, 1)
    rc.rayFlags = c.rayFlags;
    if (c.strandData) rc.shadeData = &strand;
    auto* list = static_cast<KUtils::GLSLBSDFList*>(m.buildBSDFList(rc, 0));
    ASSERT_NE(list, nullptr);
    KUtils::ShaderCallRecord rec;
    rec.context = &rc;
    rec.material = &m;
    // The closure slot adds its record to this list, which is why the list has to exist before the
    // call.
    rec.target = list;
    HairArgs args;
    std::copy(c.tangent, c.tangent + 3, args.tangent);
    args.opaqueShadows = c.opaqueShadows;
    args.opaqueGI = c.opaqueGI;
    args.secondary[0] = c.secondaryR;
    reinterpret_cast<KUtils::ClosureSlot>(KUtils::hostCallbacks().entries[KUtils::hostslot::Hair])(&args, &rec);
    // An ASSERT, so the test stops here instead of reading a record that was not added.
    ASSERT_EQ(list->getClosureCount(), 1);
    EXPECT_EQ(list->record(0).kind, KUtils::closureHair);
    auto* hair = static_cast<KUtils::MaxHairBSDF*>(list->record(0).bsdf);
    EXPECT_EQ(hair->transparency == KColor(0.0f), c.wantOpaque);
    // A shadow ray's hair sets up its transparency alone.
    if (!(c.rayFlags & 8)) {
      expectNear(KUtils::normalize(hair->tangent), KUtils::normalize(c.wantTangent), "tangent");
      // Secondary (0.2, 0.2, 0.2) as given, or the transmission squared.
      ASSERT_GT(hair->secondaryColor.b, 0.0f);
      EXPECT_NEAR(hair->secondaryColor.r / hair->secondaryColor.b, c.wantFromTransmission ? 2.25f : 1.0f, 1e-4f);
    }
    // Freeing the list must also return the hair closure to its pool, so the count in use is read
    // after this and before the frame ends.
    m.freeBSDF(rc, list);
    EXPECT_EQ(m.getPools().inUse(KUtils::closureHair, 0), 0);
    m.endFrame();
  }
}

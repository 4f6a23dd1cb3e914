// kalo-test: threads HostCallbackThreads
#include <gtest/gtest.h>

#include <thread>

#include "glsl_doubles.h"
#include "glslexec/hostcallbacks.h"
#include "glslexec/structlayout.h"
#include "glslexec/uvwadjustable.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
namespace T = KUtils::glsltype;

namespace {

// A map whose colour is the UVW it was asked at (alpha 0.5), and which
// notes what the context told it.
class UVWMap : public KaloMaterialsTesting::TestTexmap {
 public:
  // Returning the coordinates as colour lets a test read from the result which UVW the map was
  // asked at. The alpha of 0.5 tells the map's answer from the opaque black given when there is no
  // map.
  AColor EvalColor(ShadeContext& sc) override {
    evalCalls++;
    const Point3 p = sc.UVW(1);
    if (record) {
      channel5 = sc.UVW(5);
      duvw = sc.DUVW(1);
      classId = sc.ClassID();
      // Goes back from the host's context type to the renderer's interface to read the flags, so
      // while record is on the context has to be one that fromShadeContext can resolve.
      flags = KUtils::KaloInterface::fromShadeContext(&sc)->rayFlags;
    }
    return AColor(p.x, p.y, p.z, 0.5f);
  }
  // Turned off when several threads share one map: the fields below are plain and would be written
  // by all of them at once.
  bool record = true;
  Point3 channel5, duvw;
  Class_ID classId;
  std::uint32_t flags = 0;
};

// A context whose own UVW and derivatives differ from any asked for.
class UVWContext : public TestContext {
 public:
  explicit UVWContext(int thread = 0) : TestContext(thread) {}
  // No expected value in these tests is 0.9, so a map that was handed the point's own coordinates
  // instead of the shader's would show.
  Point3 UVW(int) override { return Point3(0.9f, 0.9f, 0.9f); }
  Point3 DUVW(int) override { return Point3(0.01f, 0.02f, 0.03f); }
};

// Holds all that one texture request points at. record refers to the rc beside it and a request
// refers to result and record, so a Lookup must stay where it was built while in use. The -1
// values show a result that was not written.
struct Lookup {
  UVWContext rc;
  KUtils::ShaderCallRecord record;
  float result[4] = {-1, -1, -1, -1};
  Lookup() { record.context = &rc; }
  // Fills a zeroed request. coords is stored as a pointer, so the caller's array has to last until
  // the callback has run.
  KUtils::GlvmTextureRequest request(Texmap* map, const float* coords, int mode) {
    KUtils::GlvmTextureRequest q{};
    q.result = result;
    q.sampler = map;
    q.coords = coords;
    q.mode = mode;
    q.aux = 16;
    q.record = &record;
    return q;
  }
};

// The colour is compared with a small tolerance because projection and cube lookups divide and
// round. Alpha is passed through without such arithmetic and must match exactly.
void expectResult(const float* got, float u, float v, float w, float a, const char* what) {
  EXPECT_FLOAT_EQ(got[0], u) << what;
  EXPECT_FLOAT_EQ(got[1], v) << what;
  EXPECT_FLOAT_EQ(got[2], w) << what;
  EXPECT_EQ(got[3], a) << what;
}

}  // namespace

TEST(HostCallbacks, TableHasTheBuiltinsInTheirSlotsAndTheGapsNull) {
  const KUtils::HostCallbackTable& t = KUtils::hostCallbacks();
  EXPECT_EQ(t.entries[KUtils::hostslot::NoInitialiser], nullptr);
  EXPECT_EQ(t.entries[KUtils::hostslot::Unused], nullptr);
  for (int s : {0, 1, 26, 27, 29, 63}) EXPECT_NE(t.entries[s], nullptr) << "slot " << s;

  // Filling leaves slot 64 as it was and clears 30.
  KUtils::HostCallbackTable other;
  // The address of marker is a non-null value that is no callback, so an entry still holding it
  // was not touched by the fill.
  int marker = 0;
  for (auto& e : other.entries) e = &marker;
  EXPECT_EQ(KUtils::fillHostCallbacks(&other), &other);
  EXPECT_EQ(other.entries[64], &marker);
  EXPECT_EQ(other.entries[30], nullptr);
  // Entry by entry over slots 0 to 63, so the null gaps are compared as well as the callbacks.
  for (int s = 0; s < 64; ++s) EXPECT_EQ(other.entries[s], t.entries[s]) << "slot " << s;
}

TEST(HostCallbacks, ColourOutputReachesTheThreadResultThroughBothForms) {
  RecordingMaterial m;
  // The recording backend takes the place of a compiled one, so what arrives in the thread result
  // comes from the callbacks called below.
  auto b = std::make_unique<RecordingBackend>(&m, nullptr);
  m.setBackend(std::move(b));
  TestRenderer renderer(2);
  m.maxRayDepth = 3;
  m.beginFrame(&renderer);
  TestContext rc(1);
  KUtils::ShaderCallRecord rec;
  rec.context = &rc;
  rec.material = &m;
  // Only alpha is clamped: 1.5 becomes 1, while red 2 and green -1 pass through although they lie
  // outside 0 to 1.
  const float c[4] = {2, -1, 0.5f, 1.5f};
  // The table stores untyped pointers, so the cast must name exactly the function type that
  // belongs to the slot; the compiler cannot check it.
  reinterpret_cast<KUtils::OutputColorSlot>(KUtils::hostCallbacks().entries[0])(c, &rec);
  float got[4];
  m.getThreadResult(rc, got);
  expectResult(got, 2, -1, 0.5f, 1, "slot");
  const float d[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  // The same record leads to the same thread result, now through the function that native code
  // calls by name. An alpha of 0.5 is in range and stays.
  max_callback_write_FragColor(d, &rec);
  m.getThreadResult(rc, got);
  expectResult(got, 0.25f, 0.5f, 0.75f, 0.5f, "native");
  // The depth and write-back outputs change nothing.
  reinterpret_cast<KUtils::OutputDepthSlot>(KUtils::hostCallbacks().entries[1])(7.0f, &rec);
  reinterpret_cast<KUtils::WriteBackSlot>(KUtils::hostCallbacks().entries[63])(nullptr);
  m.getThreadResult(rc, got);
  expectResult(got, 0.25f, 0.5f, 0.75f, 0.5f, "after the other outputs");
}

TEST(StructLayouts, MachinePacksNativeAlignsVectorsTo16) {
  struct Case {
    std::vector<int> types;
    std::vector<int> machine, native;
    int machineSize, nativeSize;
  };
  // Machine packs members at 4 bytes per component. Native starts each vector and matrix column on
  // 16 bytes and gives it all 16, so a float after a vec3 at 16 lands at 32, not 28. In the third
  // case the mat3 starts at 16 and takes 3 * 16 = 48 bytes, which puts the last float at 64. The
  // native total is not rounded up: 64 + 4 = 68.
  const Case cases[] = {
      {{T::Vec3, T::Vec3, T::Float, T::Vec3}, {0, 12, 24, 28}, {0, 16, 32, 48}, 40, 64},
      {{T::Float, T::Vec2, T::Int, T::IVec4}, {0, 4, 12, 16}, {0, 16, 32, 48}, 32, 64},
      {{T::Float, T::Float, T::Mat3, T::Float}, {0, 4, 8, 44}, {0, 4, 16, 64}, 48, 68},
      {{T::Mat4, T::BVec3, T::Bool}, {0, 64, 76}, {0, 64, 80}, 80, 84},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.types.size());
    EXPECT_EQ(KUtils::memberOffsets(c.types.data(), n, KUtils::StructLayout::Machine), c.machine);
    EXPECT_EQ(KUtils::memberOffsets(c.types.data(), n, KUtils::StructLayout::Native), c.native);
    EXPECT_EQ(KUtils::structSize(c.types.data(), n, KUtils::StructLayout::Machine), c.machineSize);
    EXPECT_EQ(KUtils::structSize(c.types.data(), n, KUtils::StructLayout::Native), c.nativeSize);
  }
  // Read both ways from bytes laid out by hand.
  const int types[] = {T::Vec3, T::Vec3, T::Float, T::Vec3};
  // The same ten values in both layouts: 10 floats make the 40 bytes and 16 floats the 64 bytes of
  // the first case above. The zeros in native are padding, so a read at a wrong offset gives 0 or
  // another member's number.
  float machine[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  float native[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 0, 0, 0, 8, 9, 10, 0};
  KUtils::StructReader a(machine, types, 4, KUtils::StructLayout::Machine);
  KUtils::StructReader b(native, types, 4, KUtils::StructLayout::Native);
  // k counts the values 1 to 10 in member order. Member 2 is the single float; the others have
  // three components.
  for (int m = 0, k = 1; m < 4; ++m)
    for (int comp = 0; comp < (m == 2 ? 1 : 3); ++comp, ++k) {
      EXPECT_EQ(a.getFloat(m, comp), float(k)) << "machine member " << m;
      EXPECT_EQ(b.getFloat(m, comp), float(k)) << "native member " << m;
    }
}

TEST(TextureBuiltins, CoordinatesByModeReachTheMap) {
  struct Case {
    const char* what;
    void (*entry)(KUtils::GlvmTextureRequest*);
    int mode;
    float coords[4];
    float u, v, w;
  };
  // TextureProj mode 3 divides the first two by the third, 1/4 and 2/4, and mode 4 divides all
  // three by the fourth. Cube faces lie in a cross four columns wide and three rows high: u =
  // (column + s) / 4 and v = (row + 1 - t) / 3, rows counted from the bottom. The face +x is
  // column 2, row 1, so s 0.75 and t 0.375 give u = 2.75 / 4 = 0.6875 and v = 1.625 / 3 =
  // 0.5416667.
  const Case cases[] = {
      {"Texture mode 2", &max_callback_Texture, 2, {0.25f, 0.75f, 0.9f, 0}, 0.25f, 0.75f, 0},
      {"Texture mode 1", &max_callback_Texture, 1, {0.25f, 0.75f, 0.9f, 0}, 0.25f, 0, 0},
      {"Texture mode 4", &max_callback_Texture, 4, {0.25f, 0.75f, 0.9f, 0.1f}, 0.25f, 0.75f, 0},
      {"TextureProj mode 3", &max_callback_TextureProj, 3, {1, 2, 4, 8}, 0.25f, 0.5f, 4},
      {"TextureProj mode 4", &max_callback_TextureProj, 4, {1, 2, 4, 8}, 0.125f, 0.25f, 0.5f},
      {"TextureProj mode 2", &max_callback_TextureProj, 2, {1, 2, 4, 8}, 1, 2, 4},
      {"TextureCube +x", &max_callback_TextureCube, 3, {1, 0, 0}, 0.625f, 0.5f, 0},
      {"TextureCube +y", &max_callback_TextureCube, 3, {0, 1, 0}, 0.375f, 5.0f / 6.0f, 0},
      {"TextureCube -z", &max_callback_TextureCube, 3, {0, 0, -1}, 0.875f, 0.5f, 0},
      {"TextureCube -x", &max_callback_TextureCube, 3, {-2, 0, 0}, 0.125f, 0.5f, 0},
      {"TextureCube +z", &max_callback_TextureCube, 3, {0, 0, 3}, 0.375f, 0.5f, 0},
      {"TextureCube -y", &max_callback_TextureCube, 3, {0, -1, 0}, 0.375f, 1.0f / 6.0f, 0},
      // |x| = |y|: the x face; s = 0.5 (-0) , t = 0.5 - 0.5 * 1 = 0.
      {"TextureCube x=y", &max_callback_TextureCube, 3, {1, 1, 0}, 0.625f, 2.0f / 3.0f, 0},
      // Off-centre on +x: sc = -z = -0.5, tc = -y = -0.5 over ma 1.
      {"TextureCube +x corner", &max_callback_TextureCube, 3, {1, 0.5f, 0.5f}, 0.5625f, 0.583333313f, 0},
      // Every face off-centre, both minor components non-zero and apart from
      // each other, so that a sign or a swap of sc and tc on any face moves
      // the point: s and t are 0.25 or 0.75 (x faces) and 0.375 or 0.625.
      // +x: sc = -z = 1, tc = -y = -0.5 over ma 2: s 0.75, t 0.375.
      {"TextureCube +x off-centre", &max_callback_TextureCube, 3, {2, 0.5f, -1}, 0.6875f, 0.5416667f, 0},
      // -x: sc = z = -1, tc = -y = -0.5: s 0.25, t 0.375.
      {"TextureCube -x off-centre", &max_callback_TextureCube, 3, {-2, 0.5f, -1}, 0.0625f, 0.5416667f, 0},
      // +y: sc = x = 0.5, tc = z = -1: s 0.625, t 0.25.
      {"TextureCube +y off-centre", &max_callback_TextureCube, 3, {0.5f, 2, -1}, 0.40625f, 0.9166667f, 0},
      // -y: sc = x = 0.5, tc = -z = 1: s 0.625, t 0.75.
      {"TextureCube -y off-centre", &max_callback_TextureCube, 3, {0.5f, -2, -1}, 0.40625f, 0.0833333f, 0},
      // +z: sc = x = 0.5, tc = -y = 1: s 0.625, t 0.75.
      {"TextureCube +z off-centre", &max_callback_TextureCube, 3, {0.5f, -1, 2}, 0.40625f, 0.4166667f, 0},
      // -z: sc = -x = -0.5, tc = -y = 1: s 0.375, t 0.75.
      {"TextureCube -z off-centre", &max_callback_TextureCube, 3, {0.5f, -1, -2}, 0.84375f, 0.4166667f, 0},
  };
  for (const Case& c : cases) {
    // A new Lookup and map for each case, so the result starts at -1 and the call count at 0.
    Lookup l;
    UVWMap map;
    KUtils::GlvmTextureRequest q = l.request(&map, c.coords, c.mode);
    c.entry(&q);
    expectResult(l.result, c.u, c.v, c.w, 0.5f, c.what);
    EXPECT_EQ(map.evalCalls, 1) << c.what;

    // Without a map: opaque black, nothing evaluated.
    Lookup none;
    KUtils::GlvmTextureRequest q0 = none.request(nullptr, c.coords, c.mode);
    c.entry(&q0);
    expectResult(none.result, 0, 0, 0, 1, c.what);
  }
  // The slot forms are the same computations.
  for (int s : {26, 27, 29}) {
    Lookup l;
    UVWMap map;
    // The fourth coordinate is 1, so a slot that divides by it in mode 4 leaves the others as they
    // are.
    const float coords[4] = {1, 0, 0, 1};
    KUtils::GlvmTextureRequest q = l.request(&map, coords, 4);
    reinterpret_cast<KUtils::RequestSlot>(KUtils::hostCallbacks().entries[s])(&q);
    EXPECT_EQ(map.evalCalls, 1) << "slot " << s;
  }
}

TEST(UVWAdjustable, ReportsTheShaderCoordinatesAndForwardsTheRest) {
  UVWContext rc;
  // A flag that is already set shows that the wrapper adds its own bit to the point's flags
  // instead of replacing them.
  rc.rayFlags = 0x10;
  UVWMap map;
  const AColor c = KUtils::evalTexmapAtUVW(rc, map, 0.1f, 0.2f, 0.3f);
  // Exact comparison: the coordinates reach the map and come back as colour without arithmetic.
  EXPECT_EQ(c.r, 0.1f);
  EXPECT_EQ(c.g, 0.2f);
  EXPECT_EQ(c.b, 0.3f);
  EXPECT_EQ(map.channel5, Point3(0.1f, 0.2f, 0.3f)) << "every channel";
  EXPECT_EQ(map.duvw, Point3(0.01f, 0.02f, 0.03f)) << "the point's own derivatives";
  EXPECT_TRUE(map.classId == rc.ClassID()) << "host maps still see the renderer's context";
  EXPECT_EQ(map.flags, 0x10u | KUtils::kAdjustedUVWRayFlag);
  EXPECT_EQ(rc.rayFlags, 0x10u) << "the shading context itself is not marked";

  // Changes of the normal act on the shading context.
  KUtils::UVWAdjustable<KUtils::KaloInterface> a(rc, 0, 0, 0);
  a.SetNormal(Point3(0, 1, 0));
  EXPECT_EQ(rc.normal, KUtils::Vector(0, 1, 0));
  EXPECT_EQ(a.Normal(), Point3(0, 1, 0));
  EXPECT_EQ(a.OrigNormal(), Point3(0, 1, 0));
}

TEST(HostCallbackThreads, SixteenThreadsLookUpAndWriteTheirOwnResults) {
  constexpr int kThreads = 16;
  RecordingMaterial m;
  m.setBackend(std::make_unique<RecordingBackend>(&m, nullptr));
  TestRenderer renderer(kThreads);
  m.maxRayDepth = 3;
  m.beginFrame(&renderer);
  UVWMap map;
  // Without this the threads would race on the map's notes; the call count is all that is needed
  // here.
  map.record = false;
  // One element per thread, each written by its own thread only and read after the joins, so no
  // lock is needed. A vector of bool would not do, since its elements share bytes.
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      Lookup l;
      // The context's thread index decides which thread result the colour callback writes, so it
      // must be set before the first call.
      l.rc.thread.threadIndex = t;
      l.record.material = &m;
      for (int i = 0; i < 2000; ++i) {
        // y is always 1, so the direction is never zero. x depends on the thread and z on the
        // step, which changes the face: thread 0 at step 0 asks for (-1, 1, -2), the -z face.
        const float dir[3] = {float(t % 3) - 1.0f, 1.0f, float(i % 5) - 2.0f};
        KUtils::GlvmTextureRequest q = l.request(&map, dir, 3);
        max_callback_TextureCube(&q);
        float uvw[3];
        // The expected point comes from the same function on this thread, so the two must agree
        // bit for bit. A difference means that another thread's lookup got in between.
        KUtils::builtins::cubeMapUVW(dir, uvw);
        bad[t] += l.result[0] != uvw[0] || l.result[1] != uvw[1];
        // Thread and step are written as the colour, so both another thread's value and a stale
        // one from an earlier step are caught.
        const float c[4] = {float(t), float(i), 0, 1};
        max_callback_write_FragColor(c, &l.record);
        float got[4];
        m.getThreadResult(l.rc, got);
        bad[t] += got[0] != float(t) || got[1] != float(i);
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  // 16 * 2000 = 32000 evaluations; a lost update of the count would show as a smaller number.
  EXPECT_EQ(map.evalCalls, kThreads * 2000);
}

// The tracer's triangle hits beside Embree's own kernels: Embree chooses
// its kernels by the processor's features, and its widest ones round t, u
// and v otherwise than the narrower ones. A picture that is to be the same
// on every machine needs the tracer's hits to be one kernel's bits, whatever
// this processor has beyond it.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tracer/float_steps.h"
#include "tracer/tracer.h"

using KUtils::tracer::TraceHit;
using KUtils::tracer::TraceRay;
using KUtils::tracer::TraceScene;

namespace {

std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Small triangles scattered through a box, and rays across it from outside
// and from within: most rays hit, at every angle.
struct Soup {
  std::vector<float> v;
  std::vector<std::uint32_t> f;
  std::vector<TraceRay> rays;
  int triangles = 400;
  Soup() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> U(-1.0f, 1.0f);
    for (int i = 0; i < triangles; i++) {
      const float cx = U(rng) * 4, cy = U(rng) * 4, cz = U(rng) * 4;
      for (int k = 0; k < 3; k++) {
        v.insert(v.end(), {cx + 0.8f * U(rng), cy + 0.8f * U(rng), cz + 0.8f * U(rng)});
        f.push_back(std::uint32_t(3 * i + k));
      }
    }
    for (int r = 0; r < 3000; r++) {
      TraceRay ray;
      const double reach = r % 2 ? 3.0 : 9.0;
      for (int i = 0; i < 3; i++) {
        ray.org[i] = U(rng) * reach;
        ray.dir[i] = -float(ray.org[i]) * 0.1f + U(rng);
      }
      rays.push_back(ray);
    }
  }
};

// Embree's nearest hit of the ray as the tracer hands rays over (float
// origin, its near end one step above tmin), in a scene of the soup alone
// on a device with configuration `config`.
struct EmbreeSoup {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  EmbreeSoup(const Soup& s, const char* config) {
    device = rtcNewDevice(config);
    if (!device) return;
    scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), s.v.size() / 3));
    auto* f = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                  3 * sizeof(std::uint32_t), s.f.size() / 3));
    std::memcpy(v, s.v.data(), s.v.size() * sizeof(float));
    std::memcpy(f, s.f.data(), s.f.size() * sizeof(std::uint32_t));
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  ~EmbreeSoup() {
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
  }
  bool intersect(const TraceRay& ray, TraceHit& h) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh;
    rh.ray.org_x = float(ray.org[0]);
    rh.ray.org_y = float(ray.org[1]);
    rh.ray.org_z = float(ray.org[2]);
    rh.ray.dir_x = ray.dir[0];
    rh.ray.dir_y = ray.dir[1];
    rh.ray.dir_z = ray.dir[2];
    rh.ray.tnear = KUtils::tracer::floatAbove(float(ray.tmin));
    rh.ray.tfar = __builtin_inff();
    rh.ray.time = 0.0f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = rh.hit.primID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    h.t = rh.ray.tfar;
    h.primId = int(rh.hit.primID);
    h.u = rh.hit.u;
    h.v = rh.hit.v;
    return true;
  }
};

// The bits in which two hits of a ray differ, or "" when they do not.
std::string difference(bool hitA, const TraceHit& a, bool hitB, const TraceHit& b) {
  if (hitA != hitB) return hitA ? "only the tracer hits" : "only Embree hits";
  if (!hitA) return "";
  if (a.primId != b.primId) return "triangle " + std::to_string(a.primId) + " against " + std::to_string(b.primId);
  if (bitsOf(float(a.t)) != bitsOf(float(b.t))) return "t";
  if (bitsOf(a.u) != bitsOf(b.u) || bitsOf(a.v) != bitsOf(b.v)) return "u, v";
  return "";
}

}  // namespace

TEST(TracerKernels, ATrianglesHitIsTheAVX2KernelsBitsWhateverElseTheProcessorHas) {
  const Soup soup;
  TraceScene scene;
  ASSERT_GE(scene.addTriangleMesh(soup.v.data(), int(soup.v.size() / 3), soup.f.data(), soup.triangles), 0);
  scene.commit();
  const EmbreeSoup avx2(soup, "isa=avx2");
  if (!avx2.scene) GTEST_SKIP() << "this processor has no AVX2";
  // Where the processor has wider kernels, they must give other bits for
  // some of these rays, or the comparison shows nothing.
  const EmbreeSoup widest(soup, nullptr);
  int hits = 0, differ = 0, widestDiffers = 0;
  std::string first;
  for (std::size_t r = 0; r < soup.rays.size(); r++) {
    const TraceRay& ray = soup.rays[r];
    TraceHit got, want, wide;
    const bool hit = scene.intersect(ray, got);
    const bool hitWant = avx2.intersect(ray, want);
    const std::string d = difference(hit, got, hitWant, want);
    if (!d.empty() && differ++ == 0) first = "ray " + std::to_string(r) + ": " + d;
    hits += hit ? 1 : 0;
    if (widest.scene && difference(widest.intersect(ray, wide), wide, hitWant, want) != "") widestDiffers++;
  }
  EXPECT_EQ(differ, 0) << "rays whose hit differs, the first " << first;
  EXPECT_GT(hits, int(soup.rays.size()) / 3);
  if (widestDiffers == 0) std::printf("(this processor's widest kernels are AVX2's for every ray here)\n");
}

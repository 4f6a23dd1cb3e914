// The static hair tree beside Embree's flat linear curves over the same
// straight ribbons: the two agree on which rays hit and on what they hit.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "embreeray.h"
#include "kalo/hairtree.h"
#include "randomhair.h"

using namespace KUtils;

namespace {

// Two-knot strands are planar trapezoids in both: the knots' tangents run
// along the segment, so the half-widths lie across it.
struct EmbreeCurves {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  std::vector<int> strandOf;
  explicit EmbreeCurves(const StrandSample& s) {
    const HairStrandTable& t = *s.table;
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_FLAT_LINEAR_CURVE);
    const int knots = s.positions.count();
    float* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float), size_t(knots)));
    for (int k = 0; k < knots; k++) {
      v[4 * k + 0] = s.positions[k].x;
      v[4 * k + 1] = s.positions[k].y;
      v[4 * k + 2] = s.positions[k].z;
      v[4 * k + 3] = 0.5f * s.tangents[k].length();
    }
    // One curve per segment; one-knot strands have none.
    std::vector<unsigned> first;
    for (int i = 0; i < t.numStrands(); i++)
      for (int j = 0; j + 1 < t.knotCounts[i]; j++) {
        first.push_back(unsigned(t.firstKnots[i] + j));
        strandOf.push_back(i);
      }
    unsigned* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), first.size()));
    std::copy(first.begin(), first.end(), idx);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  ~EmbreeCurves() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  // The strand hit, -1 for none.
  int trace(const RayRecord& r, float& tfar) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh = KaloEmbreeTesting::embreeRayHit(r, 1e30f);
    rtcIntersect1(scene, &ctx, &rh);
    tfar = rh.ray.tfar;
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : strandOf[rh.hit.primID];
  }
};

}  // namespace

// Embree closes every flat curve with a cap past its end knots, which the
// ribbons do not have: rays that Embree sees hit there are left out.
TEST(HairTreeEmbree, AgreesWithFlatLinearCurves) {
  const RandomHair hair(10000, 31, 0.0f, 2, 2);
  const StaticHairTree tree(hair.sample);
  const EmbreeCurves embree(hair.sample);
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  int rays = 0, hits = 0, caps = 0, grazes = 0, otherStrand = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      RayRecord r;
      r.origin[0] = -1.3 + 2.6 * (x + 0.5) / 64;
      r.origin[1] = -1.3 + 2.6 * (y + 0.5) / 64;
      r.origin[2] = -3.0;
      r.dir = Vector(0.2f * uni(rng), 0.2f * uni(rng), 1.0f);
      float tfar = 0;
      const int theirs = embree.trace(r, tfar);
      const bool ours = tree.intersectRay(r, 0, 0) != 0;
      rays++;
      hits += ours;
      // Where along and how far across their segment Embree's hit lies.
      float along = 0.5f, across = 0.0f, radius = 1.0f;
      if (theirs >= 0) {
        const int k = hair.table.firstKnots[theirs];
        const Vector p0 = hair.sample.positions[k], s = hair.sample.positions[k + 1] - p0;
        const Vector h(float(r.origin[0] + r.dir.x * tfar), float(r.origin[1] + r.dir.y * tfar),
                       float(r.origin[2] + r.dir.z * tfar));
        along = dot(h - p0, s) / dot(s, s);
        across = length(h - (p0 + s * along));
        radius =
            0.5f * (hair.sample.tangents[k].length() * (1.0f - along) + hair.sample.tangents[k + 1].length() * along);
      }
      if (theirs >= 0 && (along < 0.0f || along > 1.0f)) {
        caps++;
        continue;
      }
      if (ours != (theirs >= 0)) {
        // Only a graze of a ribbon's long edge may come out differently.
        const bool graze = ours ? std::fabs(r.u) > 0.95f : across > 0.95f * radius;
        EXPECT_TRUE(graze) << x << " " << y;
        grazes++;
        continue;
      }
      if (!ours) continue;
      if (theirs != r.strand) {
        otherStrand++;
        continue;
      }
      EXPECT_NEAR(tfar, r.hitDist, 1e-4 * r.hitDist);
    }
  EXPECT_GT(hits, rays / 4);
  EXPECT_LT(hits, rays);
  // Short strands (0.1 long, up to 0.03 wide): the caps are a good part.
  EXPECT_LT(caps, rays / 5);
  EXPECT_LE(grazes, rays / 200);
  EXPECT_LE(otherStrand, rays / 200);
}

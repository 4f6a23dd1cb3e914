// The static hair tree beside Embree's flat linear curves over the same
// straight ribbons: the two agree on which rays hit and on what they hit.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "embreecurves.h"
#include "embreeray.h"
#include "hairtree/hairtree.h"
#include "randomhair.h"

using namespace KUtils;

namespace {

// Two-knot strands are planar trapezoids in both: the knots' tangents run
// along the segment, so the half-widths lie across it.
struct EmbreeStrands {
  KaloEmbreeTesting::EmbreeCurves curves;
  std::vector<int> strandOf;
  explicit EmbreeStrands(const StrandSample& s) { curves.build(s, &strandOf); }
  // The strand hit, -1 for none.
  int trace(const RayRecord& r, float& tfar) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh = KaloEmbreeTesting::embreeRayHit(r, 1e30f);
    rtcIntersect1(curves.scene, &ctx, &rh);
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
  const EmbreeStrands embree(hair.sample);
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
      const bool ours = tree.treeIntersectRay(r, 0, 0) != 0;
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

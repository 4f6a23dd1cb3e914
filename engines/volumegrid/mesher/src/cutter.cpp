// The gizmo cutter: rewrites the grid copy on both sides of every place a
// grid row crosses the gizmo, so that the surface at 0.5 runs along the
// gizmo, and empties the cells outside the kept region.
#include <algorithm>
#include <cmath>

#include "meshmath.h"
#include "volumegrid/mesher/mesher.h"

using KUtils::Vector;

namespace {
// Kept clear of bits 0 to 2, which record the axes a cell was cut along, so one byte holds both
// marks.
constexpr std::uint8_t kOutside = 0x80;
}

// Each job runs this on the same Mesher: one sweep an axis follows the grid rows through the
// gizmo, then a last pass empties the cells that were marked but not cut. It needs ownCopy_ filled
// and cutMarks zeroed, as build does first.
void Mesher::cutByGizmo(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  const GizmoCutter& cut = *m.cutter;
  const GizmoSurface& gizmo = *cut.gizmo;
  const bool invert = cut.invert;
  const MesherTransform T = cut.gizmoTm.then(cut.nodeTm.inverse()).then(cut.frameTm);
  const MesherTransform Tinv = T.inverse();
  // The cutter works on the mesher's own copy of the grid.
  float* values = m.ownCopy_.data();
  std::uint8_t* bits = m.cutMarks.data();
  const IntVector3 dims = m.dims;
  const std::uint64_t sx = std::uint64_t(dims[0]), sxy = sx * std::uint64_t(dims[1]);
  const int jobs = m.jobCount > 0 ? m.jobCount : 1;
  for (int i = 0; i < 3; i++) {
    const int u = (i + 1) % 3, w = (i + 2) % 3;
    Vector axisDir(0, 0, 0);
    axisDir[i] = 1.0f;
    // Left unnormalised so that the ray's t counts cells along the row: t = 3.25 lies a quarter of
    // the way from cell 3 to cell 4.
    const Vector dir = Tinv.vector(axisDir);
    for (int k = job->index; k < dims[w]; k += jobs) {
      for (int j = 0; j < dims[u]; j++) {
        IntVector3 q;
        q[i] = 0;
        q[u] = j;
        q[w] = k;
        const std::uint64_t base = std::uint64_t(q[0]) + sx * std::uint64_t(q[1]) + sxy * std::uint64_t(q[2]);
        const std::uint64_t step = i == 0 ? 1 : i == 1 ? sx : sxy;
        auto cell = [&](int x) { return base + step * std::uint64_t(x); };
        const Vector origin = Tinv.point(Vector(float(q[0]), float(q[1]), float(q[2])));
        double tmin = 0.0, tmax = 1e18;
        int cursor = 0;
        std::int64_t lastCell = -1;
        bool lastFlag = false;
        float saved = 0.0f;
        for (int attempt = 0; attempt < 10000; attempt++) {
          iKDTree::Ray ray;
          ray.init(origin, dir, 0.0f, 0.0f, tmin, tmax);
          int side = 0;
          const int face = gizmo.nearestHit(ray, side);
          const double t = ray.tMax;
          int end;
          bool entering;
          if (face >= 0) {
            // The minimum is taken in double, since a far hit's t might not fit an int.
            end = int(std::min(std::trunc(t), double(dims[i])));
            entering = side == (invert ? 2 : 1);
          } else {
            end = dims[i];
            entering = !invert;
            // The ray went in and never came out (an open gizmo): the far
            // side of its last cut is given back.
            if (lastCell >= 0 && lastFlag != !invert) {
              values[lastCell] = saved;
              bits[lastCell] = std::uint8_t(bits[lastCell] & ~(1u << i));
            }
          }
          if (entering) {
            for (int x = cursor; x < end; x++) bits[cell(x)] |= kOutside;
            cursor = end;
          }
          if (end >= dims[i]) break;
          const Vector hit(origin.x + float(t) * dir.x, origin.y + float(t) * dir.y, origin.z + float(t) * dir.z);
          Vector n = T.vector(gizmo.normalAt(hit, face));
          MesherMath::normaliseChecked(n);
          if (invert) n = Vector(-n.x, -n.y, -n.z);
          // The pair 0.5 + f * h and 0.5 - g * h interpolates to exactly 0.5 at the hit. With f =
          // 0.25 and n[i] = 1, h is 0.5, the cells get 0.625 and 0.125, and 0.5 falls a quarter of
          // the way along.
          const double h = double(n[i]) / 2.0;
          cursor = end;
          if (end >= 0 && end < dims[i] - 1) {
            const std::uint64_t c0 = cell(end), c1 = cell(end + 1);
            double f = t - double(end), g = 1.0 - f;
            // Where the grid is already at or below 0.5 at the hit there is no liquid to cut, and
            // both cells keep their values.
            if (double(values[c0]) * g + double(values[c1]) * f > 0.5) {
              if (invert) {
                // Inverted, the crossing slides a tenth of the way into the removed side: f = 0.5
                // becomes 0.55 when leaving the kept region and 0.45 when entering it.
                f = side == 1 ? f + 0.1 * g : 0.9 * f;
                g = 1.0 - f;
              }
              // A cell cut along several axes keeps the most liquid.
              const float v0 = float(0.5 + f * h);
              values[c0] = (bits[c0] & 7) ? std::max(v0, values[c0]) : v0;
              bits[c0] |= std::uint8_t(1u << i);
              saved = values[c1];
              lastCell = std::int64_t(c1);
              const float v1 = float(0.5 - g * h);
              values[c1] = (bits[c1] & 7) ? std::max(v1, values[c1]) : v1;
              bits[c1] |= std::uint8_t(1u << i);
              lastFlag = g * h > 0.0;
              cursor = end + 2;
            }
          }
          // The next ray starts at the following cell, so a second crossing between the same two
          // cells is passed over.
          tmin = double(end) + 1.0;
          tmax = 1e10;
        }
      }
    }
    // The next axis's rows run across this one's, so without the wait two jobs could write the
    // same cell.
    m.barrier();
  }
  const std::uint64_t total = sxy * std::uint64_t(dims[2]);
  const std::uint64_t n = std::uint64_t(jobs), ji = std::uint64_t(job->index);
  const std::uint64_t start = total * ji / n, stop = ji + 1 == n ? total : total * (ji + 1) / n;
  // Emptying waits for all three sweeps: a cell outside along one axis may be cut along another,
  // and the test against 0.5 needs its value until then.
  for (std::uint64_t c = start; c < stop; c++)
    if ((bits[c] & kOutside) && !(bits[c] & 7)) values[c] = 0.0f;
}

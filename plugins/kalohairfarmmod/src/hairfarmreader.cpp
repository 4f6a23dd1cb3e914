/*
 * Copies one hair group into flat arrays that hold its strands one after another. A first pass
 * turns segment counts into knot counts and start offsets, and their total sizes the arrays; a
 * second pass fetches the segments and fills positions, widths and UVWs in that same order. The
 * second pass uses the stored counts and does not ask again, so its writes stay within what was
 * allocated. Bad counts and failed allocations end in refuseStrands.
 */
#include "hairfarmreader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hairmod/strandrefusal.h"
#include "kutils/progress.h"

namespace KaloHairFarm {

using KUtils::Vector;

namespace {

Vector placed(const float p[3], const Matrix3& tm) {
  const Point3 w = Point3(p[0], p[1], p[2]) * tm;
  return Vector(w.x, w.y, w.z);
}

}  // namespace

bool readHairFarmGroup(HairFarm::HairFarmInterface& hair, int group, const Matrix3& objToWorld,
                       KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why) {
  data.release();
  const int n = hair.strandCount(group);
  if (n < 0) return KUtils::refuseStrands(log, why, data, "[KaloHairFarm] Group %d reports %d strands", group, n);
  // An empty group is a success with empty data, not an error.
  if (n == 0) return true;
  int* counts = data.sourceStrands.knotCounts.create(n);
  int* firsts = data.sourceStrands.firstKnots.create(n);
  if (!counts || !firsts)
    return KUtils::refuseStrands(log, why, data, "[KaloHairFarm] Could not allocate %d strands", n);
  // Summed wide: a segment count near the top of an int must not wrap.
  std::int64_t total = 0;
  for (int i = 0; i < n; i++) {
    // A strand has one knot more than segments. A report of -7 gives k = -6 and so 0 knots, as
    // does a report of 0 segments; INT_MAX gives 2147483648, which is refused below.
    const std::int64_t k = std::int64_t(hair.segmentCount(group, i)) + 1;
    firsts[i] = int(total);
    const std::int64_t taken = k >= 2 ? k : 0;
    if (total + taken > INT_MAX)
      return KUtils::refuseStrands(log, why, data, "[KaloHairFarm] Group %d reports more than %d knots", group,
                                   INT_MAX);
    counts[i] = int(taken);
    total += taken;
  }
  const int knots = int(total);
  const int channels = std::max(0, hair.channelCount(group));
  Vector* positions = data.strandSample.positions.create(knots);
  float* widths = data.sourceStrands.widths.create(knots);
  data.uvwChannels.resize(std::size_t(channels));
  bool allocated = positions && widths;
  for (auto& c : data.uvwChannels) allocated = allocated && c.create(knots);
  if (!allocated)
    return KUtils::refuseStrands(log, why, data, "[KaloHairFarm] Could not allocate %d knots of %d strands", knots, n);

  int at = 0;
  HairFarm::SegmentRecord record;
  for (int j = 0; j < n; j++) {
    const int c = counts[j];
    // Strands without knots keep their index but take no room in the arrays.
    if (c == 0) continue;
    for (int s = 0; s < c - 1; s++) {
      // The whole record: a segment Hair Farm leaves partly unwritten must
      // not carry the widths of the one before.
      std::memset(&record, 0, sizeof(record));
      hair.segment(group, j, s, record);
      positions[at] = placed(record.start, objToWorld);
      widths[at] = record.startWidth;
      for (int l = 0; l < channels; l++) {
        float uv[2] = {0.0f, 0.0f};
        hair.rootCoordinates(group, j, l, uv);
        data.uvwChannels[std::size_t(l)][at] = Vector(uv[0], uv[1], hair.channelCoordinate(group, j, s, 0.0f, l));
      }
      at++;
      // Each segment gives its start, and only the last also its end: 3 knots come from start 0,
      // start 1 and end 1.
      if (s == c - 2) {
        positions[at] = placed(record.end, objToWorld);
        widths[at] = record.endWidth;
        for (int l = 0; l < channels; l++) {
          float uv[2] = {0.0f, 0.0f};
          hair.rootCoordinates(group, j, l, uv);
          data.uvwChannels[std::size_t(l)][at] = Vector(uv[0], uv[1], hair.channelCoordinate(group, j, s, 1.0f, l));
        }
        at++;
      }
    }
  }
  data.strandSample.table = &data.sourceStrands;
  return true;
}

}  // namespace KaloHairFarm

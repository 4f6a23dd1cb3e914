/*
 * Serves strand geometry from the public groups vector, which must be filled before the queries.
 * The segment lookup checks its index against the stored knots, not against the reported count,
 * while texture coordinates come from the arguments alone.
 */
#include "hairfarm/hairfarm.h"

namespace HairFarm {

const FakeHairFarm::Strand* FakeHairFarm::strandOf(int group, int strand) const {
  if (group < 0 || group >= int(groups.size())) return nullptr;
  const Group& g = groups[std::size_t(group)];
  if (strand < 0 || strand >= int(g.strands.size())) return nullptr;
  return &g.strands[std::size_t(strand)];
}

int FakeHairFarm::strandCount(int group) {
  return group >= 0 && group < int(groups.size()) ? int(groups[std::size_t(group)].strands.size()) : 0;
}

int FakeHairFarm::segmentCount(int group, int strand) {
  // Returned before any lookup, so even a strand that does not exist reports this count.
  if (reportedSegments != -1) return reportedSegments;
  const Strand* s = strandOf(group, strand);
  return s ? int(s->knots.size() / 3) - 1 : 0;
}

void FakeHairFarm::segment(int group, int strand, int seg, SegmentRecord& r) {
  const Strand* s = strandOf(group, strand);
  const int knots = s ? int(s->knots.size() / 3) : 0;
  // A missing strand counts as 0 knots, so s is not null past this check. With 4 knots, segments 0
  // to 2 pass; 3 is counted and leaves r untouched.
  if (seg < 0 || seg + 1 >= knots) {
    segmentsAskedPastEnd++;
    return;
  }
  for (int a = 0; a < 3; a++) {
    r.start[a] = s->knots[std::size_t(seg) * 3 + std::size_t(a)];
    r.end[a] = s->knots[std::size_t(seg + 1) * 3 + std::size_t(a)];
  }
  if (!leavesWidths) {
    r.startWidth = s->widths[std::size_t(seg)];
    r.endWidth = s->widths[std::size_t(seg + 1)];
  }
}

Mtl* FakeHairFarm::groupMaterial(int group) {
  return group >= 0 && group < int(groups.size()) ? groups[std::size_t(group)].material : nullptr;
}

int FakeHairFarm::channelCount(int group) {
  return group >= 0 && group < int(groups.size()) ? groups[std::size_t(group)].channels : 0;
}

void FakeHairFarm::rootCoordinates(int, int strand, int channel, float uv[2]) {
  uv[0] = float(strand);
  uv[1] = float(channel);
}

float FakeHairFarm::channelCoordinate(int, int, int segment, float parameter, int) {
  // Continuous across knots: segment 1 at parameter 1 and segment 2 at 0 both give 2.
  return float(segment) + parameter;
}

}  // namespace HairFarm

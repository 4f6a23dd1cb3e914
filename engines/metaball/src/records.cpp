/*
 * Picks a source's transform for a time, copies chosen parts of one metaball sample to another,
 * and maps kernel numbers to display names.
 */
#include "kmetaball/records.h"

#include "kmetaball/kernels.h"

namespace KMetaball {

KUtils::PreciseTransform MetaballSource::transformAt(double t) const {
  // The shorter array sets the count, so an unpaired key is ignored.
  const int n = transforms.count() < times.count() ? transforms.count() : times.count();
  if (n <= 0) return KUtils::PreciseTransform(1);
  if (n == 1 || t <= times[0]) return transforms[0];
  if (t >= times[n - 1]) return transforms[n - 1];
  // Times must ascend. The loop leaves times[i - 1] < t <= times[i]: with times 0, 1, 3 and t = 2,
  // i ends at 2 and u is 0.5.
  int i = 1;
  while (i < n - 1 && times[i] < t) i++;
  const double span = times[i] - times[i - 1];
  const double u = span > 0.0 ? (t - times[i - 1]) / span : 1.0;
  return KUtils::PreciseTransform::blend(transforms[i - 1], transforms[i], u);
}

void copySampleData(const MetaballData& from, MetaballData& out, int flags) {
  out.time = from.time;
  out.sources = from.sources;
  out.sourceCounts = from.sourceCounts;
  out.params = from.params;
  out.threadScratch = from.threadScratch;
  // Arrays are freed before the flags are read, so an unrequested one ends up empty instead of
  // keeping old data; from and out must therefore be different objects.
  out.positions.freeMem();
  out.velocities.freeMem();
  out.radii.freeMem();
  out.ids.freeMem();
  out.colors.freeMem();
  if (flags & samplePositions) out.positions = from.positions;
  if (flags & sampleVelocities) out.velocities = from.velocities;
  if (flags & sampleRadii) out.radii = from.radii;
  if (flags & sampleIds) out.ids = from.ids;
  if (flags & sampleColors) out.colors = from.colors;
}

const char* kernelName(int type) {
  static const char* const names[kernelCount] = {
      "Power of two",           "Power of three",           "Power of four",           "Power of five",
      "Hermit in power of two", "Hermit in power of three", "Hermit in power of five", "Wyvill"};
  // An out-of-range type gives an empty string, never null.
  return type >= 0 && type < kernelCount ? names[type] : "";
}

}  // namespace KMetaball

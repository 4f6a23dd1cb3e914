/*
 * Keeps one time sample's strands usable: it frees them, checks that their arrays agree, computes
 * tangents and reshapes a sample to the knot layout of a previous one. The check and the reshaping
 * both start from the 64-bit sum of the knot counts and give up when a count is negative or the
 * sum passes an int. Reshaping drops the tangents, so computeTangents has to run after
 * matchTopology.
 */
#include "hairmod/stranddata.h"

#include <algorithm>
#include <cstdint>

#include "khair/strandtessellation.h"

namespace KUtils {

namespace {

void releaseTable(HairStrandTable& t) {
  t.knotCounts.freeMem();
  t.firstKnots.freeMem();
  t.positions.freeMem();
  t.widths.freeMem();
  t.colours1.freeMem();
  t.colours2.freeMem();
  t.colours3.freeMem();
  t.strandChannel1.freeMem();
  t.strandChannel2.freeMem();
}

// The knots the counts of `t` add up to; -1 when a count is negative or the
// sum passes an int.
std::int64_t knotSum(const HairStrandTable& t) {
  std::int64_t sum = 0;
  for (int i = 0; i < t.knotCounts.count(); i++) {
    if (t.knotCounts[i] < 0) return -1;
    sum += t.knotCounts[i];
    if (sum > INT32_MAX) return -1;
  }
  return sum;
}

}  // namespace

// The sample's time is kept too, and the sample is linked to the delivered table again.
void HairModStrandData::release() {
  releaseTable(sourceStrands);
  releaseTable(tessellatedStrands);
  strandSample.positions.freeMem();
  strandSample.tangents.freeMem();
  strandSample.table = &sourceStrands;
  materialIds.freeMem();
  uvwChannels.clear();
}

bool HairModStrandData::consistent() const {
  const std::int64_t total = knotSum(sourceStrands);
  if (total < 0) return false;
  const int n = numStrands();
  if (sourceStrands.firstKnots.count() != n) return false;
  const PtrArray<Vector>& p = strandSample.knotPositions();
  if (p.count() != total || sourceStrands.widths.count() != total) return false;
  for (int i = 0; i < n; i++) {
    // Held in 64 bits so that adding the count to a large first knot cannot overflow and slip past
    // the test.
    const std::int64_t first = sourceStrands.firstKnots[i];
    if (first < 0 || first + sourceStrands.knotCounts[i] > total) return false;
  }
  return true;
}

void HairModStrandData::computeTangents() {
  strandSample.table = &sourceStrands;
  strandSample.computeTangents();
}

float tessellationEdge(float edgeLength) {
  // Written as a negated comparison so that NaN also ends up at 1; 0.1 gives 1, 4 stays 4 and 5000
  // gives 1000.
  if (!(edgeLength >= 1.0f)) return 1.0f;
  return std::min(edgeLength, 1000.0f);
}

void matchTopology(const HairModStrandData& prev, HairModStrandData& cur) {
  const HairStrandTable& p = prev.sourceStrands;
  const std::int64_t prevTotal = knotSum(p);
  if (prevTotal < 0) return;
  if (cur.numStrands() != prev.numStrands()) {
    // Other strands altogether: the previous table, and its knots unless
    // this sample's own fill it exactly (else knot k would be some other
    // strand's, or past the end).
    const bool ownFit = cur.strandSample.positions.count() == prevTotal;
    cur.sourceStrands.knotCounts = p.knotCounts;
    cur.sourceStrands.firstKnots = p.firstKnots;
    cur.sourceStrands.widths = p.widths;
    if (!ownFit) cur.strandSample.positions = prev.strandSample.knotPositions();
    cur.strandSample.tangents.freeMem();
    return;
  }
  if (!knotCountsDiffer(p.knotCounts, cur.sourceStrands.knotCounts)) return;
  const int n = prev.numStrands();
  const bool curSound = cur.consistent();
  PtrArray<Vector> positions;
  PtrArray<float> widths;
  Vector* dst = positions.create(int(prevTotal));
  float* dstW = widths.create(int(prevTotal));
  // A null array is accepted when there are no knots to store; otherwise a failed allocation
  // leaves cur untouched, since nothing is assigned before the loop ends.
  if ((!dst || !dstW) && prevTotal > 0) return;
  const PtrArray<Vector>& srcP = cur.strandSample.knotPositions();
  const PtrArray<Vector>& prevP = prev.strandSample.knotPositions();
  int at = 0;
  for (int i = 0; i < n; i++) {
    const int want = p.knotCounts[i];
    const int have = cur.sourceStrands.knotCounts[i];
    const int from = curSound ? cur.sourceStrands.firstKnots[i] : 0;
    // Strands are packed one after another: with counts {3, 4} in prev and {5, 4} in cur, strand 0
    // shrinks from 5 knots to 3 at 0, and strand 1 is written from 3 on.
    if (want >= 2 && have >= 2 && curSound) {
      resampleStrands(srcP.get() + from, cur.sourceStrands.widths.get() + from, &have, &want, 1, dst + at, dstW + at,
                      nullptr);
    } else {
      // Nothing of this sample to stretch: the previous sample's knots.
      const int pf = p.firstKnots.count() == n ? p.firstKnots[i] : at;
      for (int k = 0; k < want; k++) {
        dst[at + k] = pf + k < prevP.count() ? prevP[pf + k] : Vector(0.0f, 0.0f, 0.0f);
        dstW[at + k] = pf + k < p.widths.count() ? p.widths[pf + k] : 0.0f;
      }
    }
    at += want;
  }
  cur.strandSample.positions = positions;
  // The old tangents belong to the old knots and no longer match by index.
  cur.strandSample.tangents.freeMem();
  cur.sourceStrands.widths = widths;
  cur.sourceStrands.knotCounts = p.knotCounts;
  cur.sourceStrands.computeOffsets();
}

}  // namespace KUtils

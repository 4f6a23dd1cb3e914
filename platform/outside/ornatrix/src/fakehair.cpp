/*
 * Answers the hair and width calls from plain vectors that a test fills in. Strands, knots and
 * groups out of range get null or zeros, except in mapping, which echoes any indices.
 */
#include "ornatrix/fakehair.h"

#include <cstring>

namespace Ornatrix {

float FakeCurve::eval(float position) {
  asked.push_back(position);
  return root + (tip - root) * position;
}

void FakeHair::strandFrame(float frame[4][3], int strand) {
  if (strand < 0 || strand >= strandCount()) {
    std::memset(frame, 0, sizeof(float) * 12);
    return;
  }
  std::memcpy(frame, strands[std::size_t(strand)].frame, sizeof(float) * 12);
}

const RootRecord* FakeHair::rootRecord(int strand) {
  if (strand < 0 || strand >= strandCount()) return nullptr;
  return &strands[std::size_t(strand)].root;
}

int FakeHair::knotCount(int strand) {
  if (strand < 0 || strand >= strandCount()) return 0;
  return int(strands[std::size_t(strand)].knots.size() / 3) + extraKnotsPerStrand;
}

int FakeHair::totalKnots() {
  // Two strands of three knots with extraKnotsPerStrand 1 and extraTotal 2 report 2 + 4 + 4 = 10,
  // though only 6 are held.
  int n = extraTotal;
  for (int i = 0; i < strandCount(); i++) n += knotCount(i);
  return n;
}

// Each call rebuilds flat, so a returned pointer is good only until the next call.
const float* FakeHair::knot(int k) {
  flat.clear();
  for (const Strand& s : strands) flat.insert(flat.end(), s.knots.begin(), s.knots.end());
  if (k < 0 || std::size_t(k) * 3 + 3 > flat.size()) {
    knotsAskedPastEnd++;
    return nullptr;
  }
  return flat.data() + std::size_t(k) * 3;
}

void FakeHair::mapping(float uvw[3], int strand, int knot, int channel) {
  uvw[0] = float(strand);
  uvw[1] = float(knot);
  uvw[2] = float(channel);
}

WidthSettings* FakeHair::settings(int group) {
  if (group < 0 || group >= int(widths.size())) return nullptr;
  return &widths[std::size_t(group)];
}

}  // namespace Ornatrix

// A small, deterministic Ornatrix hair object: strands given knot by knot,
// a frame per strand, one width setting per group, and misbehaviour on
// request (counts that do not match the knots it holds, a negative root
// face), for the suite's tests and demos.
#pragma once

#include <vector>

#include "ornatrix/ornahair.h"

namespace Ornatrix {

class FakeCurve : public WidthCurve {
 public:
  // Linear from `root` at position 0 to `tip` at 1; the positions asked.
  float root = 1.0f, tip = 1.0f;
  std::vector<float> asked;
  float eval(float position) override;
};

class FakeWidth : public WidthSettings {
 public:
  float base = 1.0f;
  Texmap* map = nullptr;
  FakeCurve* curve = nullptr;
  float baseWidth() override { return base; }
  Texmap* widthMap() override { return map; }
  WidthCurve* widthCurve() override { return curve; }
};

class FakeHair : public HairInterface, public WidthInterface {
 public:
  struct Strand {
    std::vector<float> knots;  // x y z per knot, in the strand's frame
    float frame[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    RootRecord root;
  };
  std::vector<Strand> strands;
  std::vector<FakeWidth> widths{FakeWidth()};  // by group
  int channels = 1;
  Mesh* mesh = nullptr;

  // Misbehaviour: added to every strand's knot count it reports, and to
  // the total; the total alone.
  int extraKnotsPerStrand = 0;
  int extraTotal = 0;
  // Knots asked for past those it holds (answered with none).
  mutable int knotsAskedPastEnd = 0;

  int strandCount() override { return int(strands.size()); }
  bool hasRootFaces() override { return mesh != nullptr; }
  void strandFrame(float frame[4][3], int strand) override;
  bool hasGroups() override { return widths.size() > 1; }
  const RootRecord* rootRecord(int strand) override;
  int knotCount(int strand) override;
  int totalKnots() override;
  const float* knot(int knot) override;
  int mappingChannels() override { return channels; }
  // Channel c of knot m of strand i: (i, m, c).
  void mapping(float uvw[3], int strand, int knot, int channel) override;
  Mesh* distributionMesh() override { return mesh; }
  WidthSettings* settings(int group) override;

 private:
  std::vector<float> flat;  // every knot, rebuilt when asked
};

}  // namespace Ornatrix

// The strands a hair modifier's adapter hands the render framework for one
// time sample: the table as delivered (knot counts, first knots, widths),
// the knot positions and tangents of the sample, the table the camera
// tessellation makes, per-strand material ids, mapping channels and the
// modifier's four settings.
#pragma once

#include <vector>

#include "hairtree/strandsample.h"
#include "kutils/ptrarray.h"
#include "kutils/vector.h"

namespace KUtils {

struct HairModStrandData {
  HairStrandTable sourceStrands;       // its positions stay empty: strandSample holds them
  HairStrandTable tessellatedStrands;  // output of the camera tessellation
  StrandSample strandSample;           // linked to sourceStrands
  PtrArray<int> materialIds;           // one per strand, or empty
  int generateWCoord = 0;
  int dynamicTesselation = 0;
  float edgeLength = 4.0f;
  int useGlobalHairTree = 1;
  std::vector<PtrArray<Vector>> uvwChannels;  // one triple per knot of sourceStrands
  double time = 0.0;                          // the sample's place in the shutter interval, 0 to 1

  HairModStrandData() { strandSample.table = &sourceStrands; }
  HairModStrandData(const HairModStrandData&) = delete;
  HairModStrandData& operator=(const HairModStrandData&) = delete;

  // Every array released, every count 0, the settings kept.
  void release();
  int numStrands() const { return sourceStrands.numStrands(); }
  // Whether the table, the first knots, the positions and the widths agree:
  // every strand's knots lie inside the positions and widths.
  bool consistent() const;
  // Tangents of the sample's knots, linked to the delivered table.
  void computeTangents();
};

// The camera tessellation's piece length: the modifier's edge length
// clamped to [1, 1000].
float tessellationEdge(float edgeLength);

// Brings `cur` to the strands of `prev` so that knot k of one is knot k of
// the other: another strand count takes prev's table (and, unless cur's own
// knots fill it exactly, prev's knots); other knot counts resample cur's
// strands to prev's. Afterwards cur is consistent whenever prev is.
void matchTopology(const HairModStrandData& prev, HairModStrandData& cur);

}  // namespace KUtils

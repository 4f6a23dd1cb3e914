// The strand records the core's hair tree is built over: a table of strands
// (knot counts, first knots, per-knot widths and colours) and one time sample
// of its knots (positions and tangents). Producers fill them on one thread
// before rendering; the core only reads them while rays are traced. The
// layouts are read by the core as they stand, so they are fixed below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kutils/color.h"
#include "kutils/ptrarray.h"
#include "kutils/table.h"
#include "kutils/vector.h"

namespace KUtils {

// A record of the table's extra channels; one made by growing the table is
// blank (id -1, value 0, empty arrays).
struct HairExtraChannel {
  std::int32_t id = -1;
  std::int64_t value = 0;
  PtrArray<float> arrays[3];
};

struct HairStrandTable {
  double time = 0.0;
  PtrArray<int> knotCounts;  // its count is the number of strands
  PtrArray<int> firstKnots;
  PtrArray<Vector> positions;
  PtrArray<float> widths;
  PtrArray<Color> colours1, colours2, colours3;
  PtrArray<float> strandChannel1, strandChannel2;
  std::int64_t reserved0 = 0;
  std::int32_t reserved1 = 0;
  Table<HairExtraChannel, 100> extraChannels{100};

  int numStrands() const { return knotCounts.count(); }
  // First knots from the knot counts: strand s starts after the knots of
  // strands 0 to s - 1.
  void computeOffsets();
};

struct StrandSample {
  HairStrandTable* table = nullptr;
  PtrArray<Vector> positions;  // empty: the table's positions stand for them
  PtrArray<Vector> tangents;   // per knot: unit direction times the knot's width
  float time = 0.0f;
  std::int64_t reserved0 = 0;
  std::int32_t reserved1 = -1;

  // The positions in use: the sample's own, else the table's.
  const PtrArray<Vector>& knotPositions() const { return (!positions && table) ? table->positions : positions; }
  // Replaces the tangents by one vector per knot of the positions. Strands
  // whose knots would run past the positions or widths are left with zero
  // tangents; a one-knot strand gets a zero tangent.
  void computeTangents();
};

static_assert(sizeof(PtrArray<int>) == 24, "PtrArray layout");
static_assert(sizeof(HairExtraChannel) == 88, "extra channel record layout");
static_assert(offsetof(HairExtraChannel, value) == 8, "extra channel record layout");
static_assert(offsetof(HairExtraChannel, arrays) == 16, "extra channel record layout");
static_assert(sizeof(Table<HairExtraChannel, 100>) == 24, "Table layout");
static_assert(sizeof(HairStrandTable) == 264, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, time) == 0, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, knotCounts) == 8, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, firstKnots) == 32, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, positions) == 56, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, widths) == 80, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, colours1) == 104, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, colours2) == 128, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, colours3) == 152, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, strandChannel1) == 176, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, strandChannel2) == 200, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, reserved0) == 224, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, reserved1) == 232, "HairStrandTable layout");
static_assert(offsetof(HairStrandTable, extraChannels) == 240, "HairStrandTable layout");
static_assert(sizeof(StrandSample) == 80, "StrandSample layout");
static_assert(offsetof(StrandSample, table) == 0, "StrandSample layout");
static_assert(offsetof(StrandSample, positions) == 8, "StrandSample layout");
static_assert(offsetof(StrandSample, tangents) == 32, "StrandSample layout");
static_assert(offsetof(StrandSample, time) == 56, "StrandSample layout");
static_assert(offsetof(StrandSample, reserved0) == 64, "StrandSample layout");
static_assert(offsetof(StrandSample, reserved1) == 72, "StrandSample layout");

}  // namespace KUtils

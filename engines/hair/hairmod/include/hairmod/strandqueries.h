// What a hit on hair-modifier hair asks of a sample's strands: the boxes
// the primitives register, the point and tangent at (strand, segment,
// parameter), the mapping coordinates there and the strand's material id.
// Every index is checked against the arrays it reads.
#pragma once

#include "hairmod/stranddata.h"
#include "kalo/dynamicprimitive.h"

namespace KUtils {

// The table the queries read: the camera tessellation's when it ran.
const HairStrandTable& queryTable(const HairModStrandData& d);

// Every knot's position grown by its width on each axis (the core's tree
// holds the strands' cross-sections, which a fixed pad could cut); empty
// for no knots.
StaticBox staticBoundsOf(const HairModStrandData& d);

// Over the interval from a's time to b's: knot i of a moving to knot i of
// b, its width changing likewise, the box at motion time t holding every
// knot's cross-section (positions at t = 0 are extrapolated along the
// motion). A knot that b lacks stays where a has it.
MovingBox movingBoundsOf(const HairModStrandData& a, const HairModStrandData& b);

// The point on strand s at segment k and parameter t (before the first
// segment: knot 0; past the last: the last knot); false for a strand that
// is not there or has no knots in the arrays.
bool pointOnStrand(const HairModStrandData& d, int s, int k, float t, Vector& out);
// The same over the knot tangents.
bool tangentOnStrand(const HairModStrandData& d, int s, int k, float t, Vector& out);
// Mapping channel c at the hit, on the delivered strands (a tessellated hit
// is carried back to them); with generateWCoord, W runs from 0 at the root
// to 1 at the tip. (0, 0, 0) outside the strands or channels.
Vector strandUVW(const HairModStrandData& d, int channel, int s, int k, float t);
// 0 without ids or for a strand past them.
int materialIdOf(const HairModStrandData& d, int s);

}  // namespace KUtils

// The strands of an evaluated Ornatrix object, read through its hair and
// width-settings interfaces or, for Ornatrix's own object classes, through
// the object's operations, into the framework's strand data: world-space
// knots, knot widths from the base width, the width curve and the width
// map, mapping channels and per-strand material ids. What Ornatrix reports
// is checked before anything is written: counts that do not add up, knots
// it cannot give, sums past an int and negative root faces are refused.
#pragma once

#include <string>

#include "hairmod/stranddata.h"
#include "max/core/maths.h"
#include "max/shading/shadecontext.h"
#include "ornatrix/ornahair.h"
#include "ornatrixhost/ornaobject.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloOrnatrix {

// The shade context a width map is evaluated with at a strand root: every
// space the identity, the point 100 times the root's mapping coordinate.
class OxShadeContext : public ShadeContext {
 public:
  explicit OxShadeContext(TimeValue t) { SetCurTime(t); }
  Point3 P() override { return point; }
  Point3 PObj() override { return point; }
  Point3 UVW(int) override { return uvw; }
  Point3 Normal() override { return Point3(0.0f, 0.0f, 1.0f); }
  Point3 V() override { return Point3(0.0f, 0.0f, -1.0f); }
  Point3 point{0.0f, 0.0f, 0.0f}, uvw{0.0f, 0.0f, 0.0f};
};

// Empties `data` and fills it; false (data empty, the reason told to `log`
// and in `why`) when Ornatrix's answers do not agree.
bool readOrnatrixHair(Ornatrix::HairInterface& hair, Ornatrix::WidthInterface* widths, const Matrix3& objToWorld,
                      TimeValue t, KUtils::HairModStrandData& data, KUtils::ProgressCallback* log,
                      std::string* why = nullptr);

// The same through the object's own operations: the coordinates in channel
// 1 (channel 0 made empty), the widths from the strand's group record or
// the object's defaults, the curve only while Ornatrix's core library
// answers its evaluation, material ids only for the rooted class.
bool readOrnatrixObject(Ornatrix::OrnaHairObject& object, const Matrix3& objToWorld, TimeValue t,
                        KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why = nullptr);

// Ornatrix's curve evaluation, looked up in its core library only when that
// is already in the process; found once, kept for the process.
Ornatrix::CurveEvalFn resolveCurveEval();
// Drops what was found, as a fresh load would.
void forgetCurveEval();

}  // namespace KaloOrnatrix

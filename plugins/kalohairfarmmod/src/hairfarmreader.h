// The strands of one Hair Farm hair group read through the Hair Farm
// interface into the framework's strand data: knots through the object's
// transform, widths as Hair Farm gives them, a UVW triple per knot and
// channel (u and v at the root, w along the strand). What Hair Farm reports
// is checked before anything is written.
#pragma once

#include <string>

#include "hairfarm/hairfarm.h"
#include "hairmod/stranddata.h"
#include "max/core/maths.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloHairFarm {

// Empties `data` and fills it with group `group`; false (data empty, the
// reason told to `log` and in `why`) when Hair Farm's answers do not agree.
bool readHairFarmGroup(HairFarm::HairFarmInterface& hair, int group, const Matrix3& objToWorld,
                       KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why = nullptr);

}  // namespace KaloHairFarm

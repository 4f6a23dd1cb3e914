// How a hair modifier's reader turns down strands it cannot use: the
// message goes to the render's log and to the caller who asked for it, and
// the strands read so far are dropped, so that a half-read sample never
// reaches the render.
#pragma once

#include <string>

#include "hairmod/stranddata.h"

namespace KUtils {

class ProgressCallback;

// Always false, so that a reader can `return refuseStrands(...)`.
bool refuseStrands(ProgressCallback* log, std::string* why, HairModStrandData& data, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace KUtils

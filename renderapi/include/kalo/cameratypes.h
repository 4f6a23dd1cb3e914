// The sequence's camera types. Plug-ins read the renderer's numbering (1, 9
// and 10 its spherical panoramas, 2 and 3 its cylindrical ones, cameras this
// renderer does not make), so its own orthographic and thin-lens cameras
// have numbers outside those.
#pragma once

namespace KUtils::cameratype {
constexpr int kPinhole = 0;
constexpr int kOrthographic = 7;
constexpr int kThinLens = 8;
}  // namespace KUtils::cameratype

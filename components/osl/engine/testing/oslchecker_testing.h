// The checker texture in OSL the comparisons are made with: the engine's
// tests set it beside its GLSL form, the OSL map's tests beside a bitmap of
// the same checker worked out in C++. Its tiles: floor(u * 4) + floor(v * 4)
// even gives colour a, odd colour b; the tile colour is scaled by
// 0.5 + 0.5 * u, and v * v is added to blue.
#pragma once

namespace OslCheckerTesting {

inline const char* const kOslChecker =
    "shader checker(float scale = 4, color a = color(1, 0.5, 0.25), color b = color(0.1, 0.2, 0.3),\n"
    "               output color c = 0)\n"
    "{\n"
    "  float s = floor(u * scale) + floor(v * scale);\n"
    "  color k = mod(s, 2) < 1 ? a : b;\n"
    "  c = k * (0.5 + 0.5 * u) + color(0, 0, v * v);\n"
    "}\n";

}  // namespace OslCheckerTesting

// What the render object for the host's Hair and Fur and the maker's
// hair-primitive library agree on: the record a render instance is made
// from and the eight names the library exports, with their signatures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

namespace KUtils {
class KRenderInstance;
}

// 28 bytes, little-endian: two flags, two bytes of padding, two colours.
struct HairInstanceParams {
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
  std::uint8_t padding[2] = {0, 0};
  float colorA[3] = {0.0f, 0.0f, 0.0f};
  float colorB[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(HairInstanceParams) == 28, "the library reads 28 bytes");
static_assert(offsetof(HairInstanceParams, colorA) == 4 && offsetof(HairInstanceParams, colorB) == 16,
              "colour offsets");

namespace HairPrims {

using CreateVoxelPrimitiveFn = std::intptr_t (*)(std::intptr_t);
using CreateVoxelPrimitivesFn = std::intptr_t (*)(std::intptr_t, std::intptr_t, std::intptr_t);
using CreateStaticRenderInstanceFn = std::intptr_t (*)(std::intptr_t);
using ImportDRAFn = std::intptr_t (*)(std::intptr_t);
using SetDRAFn = void (*)(const WCHAR* path);
using CreateInstanceByIDFn = KUtils::KRenderInstance* (*)(int hairIndex, const HairInstanceParams* params,
                                                          int materialOverride);
using ReleaseDRAFn = void (*)();

// The names in the order they are bound.
constexpr int kNameCount = 8;
constexpr const char* kNames[kNameCount] = {"createHairVoxelPrimitive",
                                            "createHairVoxelPrimitives",
                                            "createHairStaticRenderInstance",
                                            "importDRA",
                                            "setDRA",
                                            "createHairStaticRenderInstanceByID",
                                            "createHairMovingRenderInstanceByID",
                                            "releaseDRA"};

}  // namespace HairPrims

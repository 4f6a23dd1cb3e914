// The calls of the DarkTree engine library (dte_wrapper), as a plug-in binds
// them by name at run time: the names, the function types and the records
// they pass. Nothing here links the library.
#pragma once

#include <cstdint>

namespace Dte {

// What dteEvaluate is asked at one shading point: 64 bytes, the layout the
// engine reads.
struct Input {
  float point[3];      // texture-space point, in the shader's units
  float normal[3];     // shading normal on the surface's outer side
  float filterSize;    // footprint of the point, in the shader's units
  float bumpFactor;    // the material's bump scale
  float frame;         // the render's frame value
  float direction[3];  // ray direction
  float cameraFraction;
  std::int32_t channel;  // the channel asked for (0 to 22)
  std::int32_t reserved[2];
};
static_assert(sizeof(Input) == 64, "the engine reads a 64-byte input");

// One tweak's current value: its access tag and where the value lies (a
// float, a 32-bit integer or three floats, by the tweak's type).
struct TweakValue {
  std::int32_t tag;
  std::int32_t padding;
  const void* value;
};
static_assert(sizeof(TweakValue) == 16, "the engine reads 16-byte tweak entries");

// Shader types (dteType).
constexpr int kTypeNone = 0;
constexpr int kTypeTexture = 2;
constexpr int kTypeMaterial = 4;

// Unit codes (dteScaleUnit).
enum Unit { kInches = 0, kFeet = 1, kMiles = 2, kMillimetres = 3, kCentimetres = 4, kMetres = 5, kKilometres = 6 };

// Tweak types (dteTweak_Type); 0 for a name the shader does not have.
enum TweakType {
  kTweakUnknown = 0,
  kTweakFloat = 1,
  kTweakInt = 2,
  kTweakBool = 3,
  kTweakColor = 5,
  kTweakBump = 6,
  kTweakPercent = 7
};

// Channels and the floats each answers.
constexpr int kChannelCount = 23;
int channelSize(int channel);

using Handle = void*;
using InitializeFn = int (*)();
using ComponentLibsAddFn = int (*)(const char* folder);
using ComponentLibsRebuildFn = void (*)();
using CreateFn = Handle (*)(std::int32_t threads, std::int32_t flags);
using LoadFn = void (*)(Handle, const char* path);
using TypeFn = std::int32_t (*)(Handle);
using ScaleUnitFn = std::int32_t (*)(Handle);
using ScaleFn = float (*)(Handle);
using TweakAccessTagFn = std::int32_t (*)(Handle, const char* name);
using TweakTypeFn = std::int32_t (*)(Handle, const char* name);
using EvaluateFn = void (*)(float* out, Handle, const Input* in, const TweakValue* tweaks, std::int32_t count);
using DestroyFn = void (*)(Handle);
// Of this engine alone: why the last dteLoad refused the file ("" after a
// good load), and how many component folders the process has added.
using LastErrorFn = const char* (*)(Handle);
using ComponentFolderCountFn = std::int32_t (*)();

}  // namespace Dte

inline int Dte::channelSize(int channel) {
  switch (channel) {
    case 0:
    case 5:
    case 12:
    case 21: return 3;
    default: return channel >= 0 && channel < kChannelCount ? 1 : 0;
  }
}

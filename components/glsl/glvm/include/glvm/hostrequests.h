// The records the machine hands the host's callback slots. Their layouts
// are the host's (the execution layer's table reads the same bytes), so
// each is pinned here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils {
// The host's per-call record; the machine hands it on without looking in.
struct ShaderCallRecord;
}  // namespace KUtils

namespace KUtils::glvmhost {

// Callback slots the instructions call.
enum Slot : int {
  Dfdx = 23,
  Dfdy = 24,
  Fwidth = 25,
  Texture = 26,
  TextureProj = 27,
  TextureSize = 28,
  TextureCube = 29,
  Trace = 31,
  EvalLight = 32,
  Irradiance = 33,
  Diffuse = 51,
  Phong = 52,
  Blinn = 53,
  Ward = 54,
  Glass = 55,
  Mirror = 56,
  Light = 57,
  Sss = 58,
  Hair = 59,
  CookTorrance = 60,
  Ggx = 61,
  Occlusion = 62,
  TextureExt = 64,
};

struct TextureRequest {
  float* result;  // 4 floats
  void* sampler;  // the sampler's 64-bit value
  const float* coords;
  std::int32_t mode;
  std::int32_t aux;
  float bias;
  std::int32_t biasFlag;
  void* context;
  std::uint8_t control;
};
static_assert(sizeof(void*) == 8, "the request records are laid out for 64-bit pointers");
static_assert(offsetof(TextureRequest, sampler) == 8 && offsetof(TextureRequest, coords) == 16 &&
                  offsetof(TextureRequest, mode) == 24 && offsetof(TextureRequest, aux) == 28 &&
                  offsetof(TextureRequest, bias) == 32 && offsetof(TextureRequest, biasFlag) == 36 &&
                  offsetof(TextureRequest, context) == 40 && offsetof(TextureRequest, control) == 48,
              "texture request layout");

struct TextureSizeRequest {
  void* sampler;
  std::int32_t count;  // 1 or 2
  float* result;
  void* context;
};
static_assert(offsetof(TextureSizeRequest, count) == 8 && offsetof(TextureSizeRequest, result) == 16 &&
                  offsetof(TextureSizeRequest, context) == 24,
              "texture size request layout");

struct TraceRequest {
  std::int32_t type;
  std::int32_t kind;  // 22 for a plain trace
  const float* normal;
  const float* direction;  // all zero for none
  float ior;
  const float* weight;
  float* result;
  void* context;
};
static_assert(offsetof(TraceRequest, normal) == 8 && offsetof(TraceRequest, direction) == 16 &&
                  offsetof(TraceRequest, ior) == 24 && offsetof(TraceRequest, weight) == 32 &&
                  offsetof(TraceRequest, result) == 40 && offsetof(TraceRequest, context) == 48,
              "trace request layout");

struct LightEvalRequest {
  const float* position;
  const float* normal;
  std::int32_t lightIndex;
  void* result;  // the light-sample struct's block
  void* context;
};
static_assert(offsetof(LightEvalRequest, lightIndex) == 16 && offsetof(LightEvalRequest, result) == 24 &&
                  offsetof(LightEvalRequest, context) == 32,
              "light request layout");

struct IrradianceRequest {
  const float* normal;
  float weight;
  float* result;
  void* context;
};
static_assert(offsetof(IrradianceRequest, weight) == 8 && offsetof(IrradianceRequest, result) == 16 &&
                  offsetof(IrradianceRequest, context) == 24,
              "irradiance request layout");

// Slot forms. The host's functions take its call record by its own type;
// calling them through any other pointer type would be undefined.
using CallRecord = KUtils::ShaderCallRecord;
using VariableSlot = void (*)(void* destination, int count, int index, CallRecord* context);
using RequestSlot = void (*)(void* request);
using ClosureSlot = void (*)(const void* args, CallRecord* context);
using OcclusionSlot = float (*)(const void* args, CallRecord* context);
inline CallRecord* callRecord(void* userData) { return static_cast<CallRecord*>(userData); }

}  // namespace KUtils::glvmhost

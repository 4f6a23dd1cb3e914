// The host built-ins a compiled shader calls: one process-wide table of 65
// slots for the bytecode machine (filled once at load; slots 30 and 64 stay
// null) and the exported natives named "max_callback_" plus the built-in's
// name for natively compiled shaders. Both forms of a built-in are one
// computation; they differ in how arguments are passed and in the byte
// layout of struct values (see structlayout.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "glslexec/mtlglsl.h"
#include "glslexec/structlayout.h"

class Texmap;

namespace KUtils {

constexpr int kHostCallbackSlots = 65;

namespace hostslot {
enum : int {
  WriteFragColor = 0,
  WriteFragDepth = 1,
  Texture = 26,
  TextureProj = 27,
  TextureInfo = 28,
  TextureCube = 29,
  NoInitialiser = 30,
  Trace = 31,
  Diffuse = 51,
  Phong = 52,
  Blinn = 53,
  Ward = 54,
  Glass = 55,
  Mirror = 56,
  Light = 57,
  Subsurface = 58,
  Hair = 59,
  CookTorrance = 60,
  GGX = 61,
  Occlusion = 62,
  WriteChannel = 63,
  Unused = 64,
};
}

struct HostCallbackTable {
  void* entries[kHostCallbackSlots];
};

// Slot forms.
using OutputColorSlot = void (*)(const float* rgba, ShaderCallRecord* record);
using OutputDepthSlot = void (*)(float depth, ShaderCallRecord* record);
using WriteBackSlot = void (*)(void* writeBack);
using VariableSlot = void (*)(void* destination, int count, int index, ShaderCallRecord* record);
using RequestSlot = void (*)(void* request);
using ClosureSlot = void (*)(const void* args, ShaderCallRecord* record);
using OcclusionSlot = float (*)(const void* args, ShaderCallRecord* record);

// Request records handed by pointer to the request slots; the natives that
// mirror them read the same records.
struct GlvmTextureRequest {
  float* result;          // 4 floats
  Texmap* sampler;        // null: no map
  const float* coords;    // `mode` floats (3 for cube maps)
  std::int32_t mode;      // coordinate count; 3 also selects the random numbers
  std::int32_t aux;       // 16 from texture instructions; the sample count for random numbers
  float bias;             // not used
  std::int32_t biasFlag;  // not used
  ShaderCallRecord* record;
  std::uint8_t control;  // passed on only
};
static_assert(sizeof(void*) == 8, "the request records are laid out for 64-bit pointers");
static_assert(offsetof(GlvmTextureRequest, sampler) == 8 && offsetof(GlvmTextureRequest, coords) == 16 &&
                  offsetof(GlvmTextureRequest, mode) == 24 && offsetof(GlvmTextureRequest, aux) == 28 &&
                  offsetof(GlvmTextureRequest, bias) == 32 && offsetof(GlvmTextureRequest, biasFlag) == 36 &&
                  offsetof(GlvmTextureRequest, record) == 40 && offsetof(GlvmTextureRequest, control) == 48,
              "texture request layout");

struct TextureSizeRequest {
  Texmap* sampler;
  std::int32_t count;  // 1 or 2
  float* result;       // 4 floats
  ShaderCallRecord* record;
};
static_assert(offsetof(TextureSizeRequest, count) == 8 && offsetof(TextureSizeRequest, result) == 16 &&
                  offsetof(TextureSizeRequest, record) == 24,
              "texture size request layout");

struct TraceRequest {
  std::int32_t type;
  std::int32_t kind;       // 22 for a plain trace
  const float* normal;     // 3 floats
  const float* direction;  // 3 floats, all zero for none
  float ior;
  const float* weight;  // 3 floats
  float* result;        // 4 floats
  ShaderCallRecord* record;
};
static_assert(offsetof(TraceRequest, normal) == 8 && offsetof(TraceRequest, direction) == 16 &&
                  offsetof(TraceRequest, ior) == 24 && offsetof(TraceRequest, weight) == 32 &&
                  offsetof(TraceRequest, result) == 40 && offsetof(TraceRequest, record) == 48,
              "trace request layout");

struct LightEvalRequest {
  const float* position;  // 3 floats
  const float* normal;    // 3 floats
  std::int32_t lightIndex;
  void* result;  // the light-sample struct, machine layout
  ShaderCallRecord* record;
};
static_assert(offsetof(LightEvalRequest, lightIndex) == 16 && offsetof(LightEvalRequest, result) == 24 &&
                  offsetof(LightEvalRequest, record) == 32,
              "light request layout");

struct IrradianceRequest {
  const float* normal;  // 3 floats
  float weight;
  float* result;  // 3 floats
  ShaderCallRecord* record;
};
static_assert(offsetof(IrradianceRequest, weight) == 8 && offsetof(IrradianceRequest, result) == 16 &&
                  offsetof(IrradianceRequest, record) == 24,
              "irradiance request layout");

// Stores the built-ins in their slots (30 null, 64 untouched); answers
// table.
HostCallbackTable* fillHostCallbacks(HostCallbackTable* table);
// The process-wide table, filled at load.
const HostCallbackTable& hostCallbacks();

// The computations behind the slots, shared by both forms.
namespace builtins {
void texture(const GlvmTextureRequest& request);
void textureProj(const GlvmTextureRequest& request);
void textureCube(const GlvmTextureRequest& request);
// The bitmap size of a map showing a bitmap: (width, 0 or height with count
// 2, 0, 0); zeros for any other map or none.
void textureSize(Texmap* sampler, int count, ShaderCallRecord* record, float out[4]);
// The cube-cross UVW a direction looks up.
void cubeMapUVW(const float dir[3], float uvw[3]);
}  // namespace builtins

}  // namespace KUtils

// The natives, bound by name by natively compiled shaders.
#define KALO_GLSL_NATIVE extern "C" __attribute__((visibility("default")))
struct GlslNativeVec4 {
  float x, y, z, w;
};
KALO_GLSL_NATIVE void max_callback_write_FragColor(const float* rgba, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_write_FragDepth();
KALO_GLSL_NATIVE void max_callback_writeChannel();
KALO_GLSL_NATIVE void max_callback_Texture(KUtils::GlvmTextureRequest* request);
KALO_GLSL_NATIVE void max_callback_TextureProj(KUtils::GlvmTextureRequest* request);
KALO_GLSL_NATIVE void max_callback_TextureCube(KUtils::GlvmTextureRequest* request);
KALO_GLSL_NATIVE void max_callback_TextureInfo(KUtils::TextureSizeRequest* request);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_textureSize1(Texmap* sampler, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_textureSize2(Texmap* sampler, KUtils::ShaderCallRecord* record);

namespace KUtils::builtins {
// Ambient occlusion within radius about a camera-space direction (zero:
// the shading normal), with subdivisions^2 samples.
float occlusion(const float direction[3], float radius, float spread, float falloff, int subdivisions,
                ShaderCallRecord* record);
}  // namespace KUtils::builtins

// The struct in either layout: float (not read), vec3 direction, vec4 (not
// read), radius, spread, falloff, subdivisions.
KALO_GLSL_NATIVE float max_callback_kl_occlusion(const void* args, KUtils::ShaderCallRecord* record);

namespace KUtils {
// The closures a shader adds to its point's closure list.
enum class ShaderClosure { Diffuse, Phong, Blinn, Ward, Glass, Mirror, Light, CookTorrance, GGX, Subsurface };
// A shader adds at most this many closures to one point (a loop of closure
// calls would otherwise take pooled objects without bound); later calls
// add nothing.
constexpr int kMaxShaderClosures = 256;
namespace builtins {
// Adds the closure of the struct (in the given layout) to the record's
// closure list; nothing without a list or outside the render's threads.
void addClosure(ShaderClosure kind, const void* args, StructLayout layout, ShaderCallRecord* record);
// The hair closure: one strand lobe set from the shader's struct.
void addHairClosure(const void* args, StructLayout layout, ShaderCallRecord* record);
}  // namespace builtins
}  // namespace KUtils

KALO_GLSL_NATIVE void max_callback_brdf_kl_diffuse(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_phong(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_blinn(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_ward(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_glass(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_mirror(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_light(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_cooktorrance(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_ggx(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_hair(const void* args, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_brdf_kl_sss(const void* args, KUtils::ShaderCallRecord* record);

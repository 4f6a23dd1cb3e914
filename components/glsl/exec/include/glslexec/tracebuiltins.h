// The shaders' ray tracing: kl_trace, kl_trace_ext, kl_trace_new and
// kl_trace_all are one computation that spawns a child of the shading
// context, traces and shades it through the renderer and answers its
// colour. Normals and directions come in camera space.
#pragma once

#include "glslexec/hostcallbacks.h"

namespace KUtils {

namespace tracetype {
enum : int { Continuation = 3, StraightThrough = 11, Refraction = 12, Reflection = 13 };
}
constexpr int kPlainTraceKind = 22;

namespace builtins {
// direction: null or all zero for none; weight: used with a direction only.
void trace(int type, int kind, const float* normal, const float* direction, float ior, const float* weight,
           float result[4], ShaderCallRecord* record);
}  // namespace builtins

}  // namespace KUtils

KALO_GLSL_NATIVE void max_callback_kl_trace_all(KUtils::TraceRequest* request);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_kl_trace(int type, const float* normal, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_kl_trace_ext(int type, const float* normal, float ior,
                                                          KUtils::ShaderCallRecord* record);
// The struct in the native layout: int, int (not read), type, kind, vec4
// weight, float (not read), ior, vec3 direction, vec3 normal.
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_kl_trace_new(const void* args, KUtils::ShaderCallRecord* record);

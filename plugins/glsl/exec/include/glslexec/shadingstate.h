// The shading-state built-ins a shader reads: facing, colours, texture
// coordinates and matrices, derivatives, the camera matrices, the ray's
// direction and origin, the point, its normals, depths, flags and pixel
// samples. Slot forms write into the machine's destination (array
// variables: the element the index names); natives write or return.
#pragma once

#include "glslexec/hostcallbacks.h"

namespace KUtils::hostslot {
enum : int {
  FrontFacing = 3,
  TextureMatrix = 14,
  TextureMatrixInverse = 15,
  TextureMatrixTranspose = 16,
  TextureMatrixInverseTranspose = 17,
  Color = 19,
  SecondaryColor = 20,
  TexCoord = 21,
  FogFragCoord = 22,
  DFdx = 23,
  DFdy = 24,
  FWidth = 25,
  CameraToWorld = 34,
  WorldToCamera = 35,
  Direction = 38,
  Position = 39,
  Normal = 40,
  NumSuperSamples = 44,
  SuperSampleIndex = 45,
  Origin = 47,
  GeomNormal = 48,
};
}  // namespace KUtils::hostslot

namespace KUtils {
// Stores the shading-state slots that are served into the table.
void fillShadingStateSlots(HostCallbackTable* table);
}  // namespace KUtils

KALO_GLSL_NATIVE void max_callback_gl_FrontFacing(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_Color(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_SecondaryColor(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_FogFragCoord(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrix(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixInverse(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixTranspose(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixInverseTranspose(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TexCoord(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_dFdx(KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_dFdy(KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE GlslNativeVec4 max_callback_fwidth(KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_CameraToWorld(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_WorldToCamera(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_Direction(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_Origin(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_Position(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_Normal(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_GeomNormal(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_NumSuperSamples(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_SuperSampleIndex(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_TotalRayDepth(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_DiffuseRayDepth(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_RayFlags(int* out, KUtils::ShaderCallRecord* record);

// The shading-state built-ins a shader reads: facing, colours, texture
// coordinates and matrices, derivatives, the camera matrices, the ray's
// direction and origin, the point, its normals, depths, flags and pixel
// samples. Slot forms write into the machine's destination (array
// variables: the element the index names); natives write or return.
#pragma once

#include "glslexec/hostcallbacks.h"

namespace KUtils::hostslot {
// These numbers index HostCallbackTable::entries, so each must match the slot that a compiled
// shader calls. Together with the slots in hostcallbacks.h (0, 1, 26 to 31, 51 to 64) and
// lightbuiltins.h (32, 33) they cover 0 to 64 once each, which is exactly kHostCallbackSlots. All
// three enums are unscoped and share this namespace, so an enumerator name must be unique across
// the headers.
enum : int {
  FragCoord = 2,
  FrontFacing = 3,
  ModelViewMatrix = 4,
  ModelViewMatrix2 = 5,
  NormalMatrix = 6,
  ModelViewMatrixInverse = 7,
  ModelViewMatrixInverse2 = 8,
  ModelViewMatrixTranspose = 9,
  ModelViewMatrixTranspose2 = 10,
  ModelViewMatrixInverseTranspose = 11,
  ModelViewMatrixInverseTranspose2 = 12,
  DepthRange = 13,
  TextureMatrix = 14,
  TextureMatrixInverse = 15,
  TextureMatrixTranspose = 16,
  TextureMatrixInverseTranspose = 17,
  ClipPlane = 18,
  // KUtils also has a type named Color. Keep the hostslot:: qualifier, because a using-directive
  // in KUtils would make the plain name ambiguous.
  Color = 19,
  SecondaryColor = 20,
  TexCoord = 21,
  FogFragCoord = 22,
  DFdx = 23,
  DFdy = 24,
  FWidth = 25,
  // Numbering resumes at 34 because the texture, trace and lighting slots hold 26 to 33.
  CameraToWorld = 34,
  WorldToCamera = 35,
  CameraToObject = 36,
  ObjectToCamera = 37,
  Direction = 38,
  Position = 39,
  Normal = 40,
  TexTangent = 41,
  TexBinormal = 42,
  Velocity = 43,
  NumSuperSamples = 44,
  SuperSampleIndex = 45,
  FrameData = 46,
  Origin = 47,
  GeomNormal = 48,
  TextureDu = 49,
  TextureDv = 50,
};
}  // namespace KUtils::hostslot

namespace KUtils {
// Stores the shading-state slots that are served into the table.
void fillShadingStateSlots(HostCallbackTable* table);
// The slots of the hit object's space (model-view family, object matrices,
// tangents, velocity, texture derivatives) and of the frame (fragment
// coordinate, depth range, clip planes, frame data).
void fillObjectStateSlots(HostCallbackTable* table);
// Entries are stored as void*, so the compiler can't notice a function stored here whose
// parameters differ from the form the machine calls it with.
void fillFrameStateSlots(HostCallbackTable* table);
// The member type codes of kl_FrameData, in order.
extern const int kFrameDataMembers[9];
}  // namespace KUtils

// The natives have C linkage and are looked up by name alone. A changed parameter list leaves the
// symbol as it was, so the code generator's idea of the signature has to change with it.
KALO_GLSL_NATIVE void max_callback_gl_FrontFacing(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_Color(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_SecondaryColor(float* out, KUtils::ShaderCallRecord* record);
// Without a record this native can't reach the shading point, so its value can't depend on it. The
// same holds for the four texture matrices below.
KALO_GLSL_NATIVE void max_callback_gl_FogFragCoord(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrix(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixInverse(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixTranspose(float* out);
KALO_GLSL_NATIVE void max_callback_gl_TextureMatrixInverseTranspose(float* out);
// VariableSlot passes a count and an index, but this native gets neither and so can't be told
// which element the shader wants.
KALO_GLSL_NATIVE void max_callback_gl_TexCoord(float* out, KUtils::ShaderCallRecord* record);
// The operand of the shader's call isn't passed, only the record. The result comes back by value
// as a struct of four floats, so callers must use the platform's convention for such a struct, not
// the one for a vector register.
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
// This native and the next two have no slot constant of their own in hostslot.
KALO_GLSL_NATIVE void max_callback_kl_TotalRayDepth(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_DiffuseRayDepth(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_RayFlags(int* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_FragCoord(float* out, KUtils::ShaderCallRecord* record);
// The model-view family has eight slots, 4, 5 and 7 to 12, but only four natives: the slots whose
// names end in 2 have no separate native.
KALO_GLSL_NATIVE void max_callback_gl_ModelViewMatrix(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_ModelViewMatrixInverse(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_ModelViewMatrixTranspose(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_ModelViewMatrixInverseTranspose(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_NormalMatrix(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_DepthRange(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_gl_ClipPlane(float* out, KUtils::ShaderCallRecord* record);
// Object matrices change with the object hit, so a value can't be carried from one point to the
// next as a camera matrix can within a frame.
KALO_GLSL_NATIVE void max_callback_kl_CameraToObject(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_ObjectToCamera(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_TexTangent(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_TexBinormal(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_Velocity(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_NumLights(int* out, KUtils::ShaderCallRecord* record);
// The struct is in the native layout, so its size comes from structSize over kFrameDataMembers
// with StructLayout::Native. Offsets differ from the machine's: a float after a leading vec2 would
// sit at byte 16 here, but at byte 8 there.
KALO_GLSL_NATIVE void max_callback_kl_FrameData(void* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_TextureDu(float* out, KUtils::ShaderCallRecord* record);
KALO_GLSL_NATIVE void max_callback_kl_TextureDv(float* out, KUtils::ShaderCallRecord* record);

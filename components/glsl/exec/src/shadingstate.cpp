/*
 * Answers a shader's questions about the point being shaded: facing, colours, texture coordinates,
 * derivatives, matrices, ray and sample numbers. Small readers take the values from the call
 * record's context, its shading interface or the material. They are reached in two ways: through
 * slot functions of one common signature, whose addresses are put into a host callback table, and
 * through directly callable functions. The two ways differ for arrays, where a slot writes one
 * element and the direct function writes the whole array.
 */
#include "glslexec/shadingstate.h"

#include <cmath>
#include <cstring>

#include "kalo/context.h"
#include "kalo/interface.h"

namespace KUtils {

namespace {

// Neither accessor tests for null, so the record and its context must be set before a reader that
// uses them is called.
KaloContext& ctx(ShaderCallRecord* r) { return *r->context; }
ShadeContext& host(ShaderCallRecord* r) { return r->context->getInterface(); }

void identity4(float* out) {
  // In a 4x4 matrix stored flat, the diagonal is at 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
void put3(float* out, const Point3& p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}
void put4(float* out, float a, float b, float c, float d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}
// A negative index, such as the -1 that stands for no index, selects element 0. There is no upper
// limit here, so the caller must keep the index within the array.
int elementOf(int index) { return index < 0 ? 0 : index; }

void frontFacing(int* out, ShaderCallRecord* r) { *out = ctx(r).backSide == 0 ? 1 : 0; }
// There is no vertex colour behind this: the front side reads as opaque white and the back side as
// opaque black.
void colour(float* out, ShaderCallRecord* r) {
  const float v = ctx(r).backSide == 0 ? 1.0f : 0.0f;
  put4(out, v, v, v, 1.0f);
}
void texCoord(float* out, int element, ShaderCallRecord* r) {
  // Elements count from 0 but map channels from 1, so element 0 reads channel 1. The fourth
  // component is set to 0.
  const Point3 p = host(r).UVW(element + 1);
  put4(out, p.x, p.y, p.z, 0.0f);
}
Vector derivX(ShaderCallRecord* r) { return ctx(r).dPdx; }
Vector derivY(ShaderCallRecord* r) { return ctx(r).dPdy; }
// Sums the absolute derivatives per component, as GLSL defines fwidth: (1, -2, 0) and (-3, 1, 0)
// give (4, 3, 0).
Vector width(ShaderCallRecord* r) {
  const Vector& a = ctx(r).dPdx;
  const Vector& b = ctx(r).dPdy;
  return Vector(std::fabs(a.x) + std::fabs(b.x), std::fabs(a.y) + std::fabs(b.y), std::fabs(a.z) + std::fabs(b.z));
}
// The frame's world-to-camera map as the owner keeps it.
Vector toCamera(const float* m, const Vector& v) {
  // The columns lie four floats apart. The translation in m[12] to m[14] is left out because a
  // direction must not move with the camera's position.
  return Vector(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                m[2] * v.x + m[6] * v.y + m[10] * v.z);
}
void direction(float* out, ShaderCallRecord* r) {
  const Vector d = toCamera(r->material->worldToCamMatrix, ctx(r).rayDir);
  // The length is taken after the transformation, so a scale in the matrix does not reach the
  // result. The ray direction must not be zero.
  const Vector n = d * (1.0f / d.length());
  out[0] = n.x;
  out[1] = n.y;
  out[2] = n.z;
}
void origin(float* out, ShaderCallRecord* r) {
  const float* m = r->material->worldToCamMatrix;
  const double* o = ctx(r).rayOrigin;
  // A point does need the translation. The sum is formed in double and narrowed only at the end,
  // so that large world coordinates which nearly cancel against the translation keep their
  // precision.
  for (int i = 0; i < 3; ++i)
    out[i] = float(double(m[i]) * o[0] + double(m[4 + i]) * o[1] + double(m[8 + i]) * o[2] + double(m[12 + i]));
}

// Slot forms.
void frontFacingSlot(void* d, int, int, ShaderCallRecord* r) { frontFacing(static_cast<int*>(d), r); }
void colourSlot(void* d, int, int, ShaderCallRecord* r) { colour(static_cast<float*>(d), r); }
void fogSlot(void* d, int, int, ShaderCallRecord*) { *static_cast<float*>(d) = 0.0f; }
// The destination is the start of the whole array, not of the element: index 2 writes floats 32 to
// 47 and leaves the others untouched.
void textureMatrixSlot(void* d, int, int index, ShaderCallRecord*) {
  identity4(static_cast<float*>(d) + 16 * elementOf(index));
}
void texCoordSlot(void* d, int, int index, ShaderCallRecord* r) {
  // The clamped index picks both the place and the channel: index 3 writes floats 12 to 15 from
  // channel 4, and -1 writes floats 0 to 3 from channel 1.
  texCoord(static_cast<float*>(d) + 4 * elementOf(index), elementOf(index), r);
}
// The reader is a template argument, so each derivative gets a plain function of the slot
// signature with its own address for the table. The fourth component is 0.
template <Vector (*F)(ShaderCallRecord*)>
void derivativeSlot(void* d, int, int, ShaderCallRecord* r) {
  const Vector v = F(r);
  put4(static_cast<float*>(d), v.x, v.y, v.z, 0.0f);
}
void cameraToWorldSlot(void* d, int, int, ShaderCallRecord* r) { std::memcpy(d, r->material->worldToCamMatrix, 64); }
void worldToCameraSlot(void* d, int, int, ShaderCallRecord* r) { std::memcpy(d, r->material->camToWorldMatrix, 64); }
void directionSlot(void* d, int, int, ShaderCallRecord* r) { direction(static_cast<float*>(d), r); }
void originSlot(void* d, int, int, ShaderCallRecord* r) { origin(static_cast<float*>(d), r); }
void positionSlot(void* d, int, int, ShaderCallRecord* r) { put3(static_cast<float*>(d), host(r).P()); }
void normalSlot(void* d, int, int, ShaderCallRecord* r) { put3(static_cast<float*>(d), host(r).Normal()); }
void geomNormalSlot(void* d, int, int, ShaderCallRecord* r) { put3(static_cast<float*>(d), host(r).GNormal()); }
void numSuperSamplesSlot(void* d, int, int, ShaderCallRecord* r) { *static_cast<int*>(d) = ctx(r).sampleCount; }
void superSampleIndexSlot(void* d, int, int, ShaderCallRecord* r) { *static_cast<int*>(d) = ctx(r).sampleIndex; }

// The table keeps untyped pointers, so the compiler no longer checks the signature. A function
// stored here must match exactly what the caller of that slot casts it back to.
template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

// Writes the entries handled here, then passes the same table to the object state and frame state
// fillers. The table must not be null.
void fillShadingStateSlots(HostCallbackTable* t) {
  t->entries[hostslot::FrontFacing] = entry(&frontFacingSlot);
  // The identity is its own inverse and transpose, so one function serves all four texture matrix
  // entries.
  t->entries[hostslot::TextureMatrix] = entry(&textureMatrixSlot);
  t->entries[hostslot::TextureMatrixInverse] = entry(&textureMatrixSlot);
  t->entries[hostslot::TextureMatrixTranspose] = entry(&textureMatrixSlot);
  t->entries[hostslot::TextureMatrixInverseTranspose] = entry(&textureMatrixSlot);
  t->entries[hostslot::Color] = entry(&colourSlot);
  t->entries[hostslot::SecondaryColor] = entry(&colourSlot);
  t->entries[hostslot::TexCoord] = entry(&texCoordSlot);
  t->entries[hostslot::FogFragCoord] = entry(&fogSlot);
  t->entries[hostslot::DFdx] = entry(&derivativeSlot<derivX>);
  t->entries[hostslot::DFdy] = entry(&derivativeSlot<derivY>);
  t->entries[hostslot::FWidth] = entry(&derivativeSlot<width>);
  t->entries[hostslot::CameraToWorld] = entry(&cameraToWorldSlot);
  t->entries[hostslot::WorldToCamera] = entry(&worldToCameraSlot);
  t->entries[hostslot::Direction] = entry(&directionSlot);
  t->entries[hostslot::Position] = entry(&positionSlot);
  t->entries[hostslot::Normal] = entry(&normalSlot);
  t->entries[hostslot::NumSuperSamples] = entry(&numSuperSamplesSlot);
  t->entries[hostslot::SuperSampleIndex] = entry(&superSampleIndexSlot);
  t->entries[hostslot::Origin] = entry(&originSlot);
  t->entries[hostslot::GeomNormal] = entry(&geomNormalSlot);
  fillObjectStateSlots(t);
  fillFrameStateSlots(t);
}

}  // namespace KUtils

using KUtils::ShaderCallRecord;

namespace {
GlslNativeVec4 vec4Of(const KUtils::Vector& v) { return GlslNativeVec4{v.x, v.y, v.z, 0.0f}; }
}  // namespace

void max_callback_gl_FrontFacing(int* out, ShaderCallRecord* r) { KUtils::frontFacing(out, r); }
void max_callback_gl_Color(float* out, ShaderCallRecord* r) { KUtils::colour(out, r); }
void max_callback_gl_SecondaryColor(float* out, ShaderCallRecord* r) { KUtils::colour(out, r); }
void max_callback_gl_FogFragCoord(float* out) { *out = 0.0f; }
// Writes all four matrices, so the destination must hold 64 floats. The three variants below rely
// on the same size.
void max_callback_gl_TextureMatrix(float* out) {
  for (int i = 0; i < 4; ++i) KUtils::identity4(out + 16 * i);
}
void max_callback_gl_TextureMatrixInverse(float* out) { max_callback_gl_TextureMatrix(out); }
void max_callback_gl_TextureMatrixTranspose(float* out) { max_callback_gl_TextureMatrix(out); }
void max_callback_gl_TextureMatrixInverseTranspose(float* out) { max_callback_gl_TextureMatrix(out); }
void max_callback_gl_TexCoord(float* out, ShaderCallRecord* r) {
  // Elements 0 to 3 come from channels 1 to 4 and fill 16 floats.
  for (int i = 0; i < 4; ++i) KUtils::texCoord(out + 4 * i, i, r);
}
GlslNativeVec4 max_callback_dFdx(ShaderCallRecord* r) { return vec4Of(KUtils::derivX(r)); }
GlslNativeVec4 max_callback_dFdy(ShaderCallRecord* r) { return vec4Of(KUtils::derivY(r)); }
GlslNativeVec4 max_callback_fwidth(ShaderCallRecord* r) { return vec4Of(KUtils::width(r)); }
// The 1 and -1 only fill the two integer parameters, which this slot function leaves unnamed and
// does not use.
void max_callback_kl_CameraToWorld(float* out, ShaderCallRecord* r) { KUtils::cameraToWorldSlot(out, 1, -1, r); }
void max_callback_kl_WorldToCamera(float* out, ShaderCallRecord* r) { KUtils::worldToCameraSlot(out, 1, -1, r); }
void max_callback_kl_Direction(float* out, ShaderCallRecord* r) { KUtils::direction(out, r); }
void max_callback_kl_Origin(float* out, ShaderCallRecord* r) { KUtils::origin(out, r); }
void max_callback_kl_Position(float* out, ShaderCallRecord* r) { KUtils::positionSlot(out, 1, -1, r); }
void max_callback_kl_Normal(float* out, ShaderCallRecord* r) { KUtils::normalSlot(out, 1, -1, r); }
void max_callback_kl_GeomNormal(float* out, ShaderCallRecord* r) { KUtils::geomNormalSlot(out, 1, -1, r); }
void max_callback_kl_NumSuperSamples(int* out, ShaderCallRecord* r) { *out = r->context->sampleCount; }
void max_callback_kl_SuperSampleIndex(int* out, ShaderCallRecord* r) { *out = r->context->sampleIndex; }
void max_callback_kl_TotalRayDepth(int* out, ShaderCallRecord* r) { *out = r->context->rayDepth; }
void max_callback_kl_DiffuseRayDepth(int* out, ShaderCallRecord* r) { *out = r->context->diffuseDepth; }
// The cast keeps the bit pattern; a set top bit makes the number negative, but bit tests in the
// shader still work.
void max_callback_kl_RayFlags(int* out, ShaderCallRecord* r) { *out = int(r->context->rayFlags); }

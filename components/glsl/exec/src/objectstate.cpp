// The built-ins of the hit object's space: the model-view family and the
// normal matrix (object to world, as the host's shaders expect them), the
// camera/object matrices, the texture tangents and derivatives, velocity.
#include <cmath>

#include "glslexec/shadingstate.h"
#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/objectspace.h"

namespace KUtils {

namespace {

ShadeContext& host(ShaderCallRecord* r) { return r->context->getInterface(); }
// As with host above, the record and what it points to are used without a test, so the built-ins
// here need a record with both context and material set.
const MtlGLSL::FrameState& frameOf(ShaderCallRecord* r) { return r->material->frameState; }

// The hit object's transform as the built-ins use it: the object-to-world
// images of the unit axes (a) and of the origin (po), the world-to-object
// ones (b, pw). A point without the object's interface (outside what the
// renderer hands shaders) is taken as lying in an identity object.
struct ObjectFrame {
  Vector a[3], b[3], po, pw;
};
// Probes the transform instead of reading a matrix: the images of the unit axes are the columns of
// the linear part, and the image of the origin is the translation. An object scaled by 2 along x
// gives a[0] = (2, 0, 0) and b[0] = (0.5, 0, 0). The probing is repeated on each call, as nothing
// is cached.
ObjectFrame objectFrame(ShaderCallRecord* r) {
  ObjectFrame f;
  const Vector axes[3] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
  ObjectSpaceInterface* os = getObjectSpace(*r->context);
  for (int j = 0; j < 3; ++j) {
    f.a[j] = os ? os->vectorFromObject(*r->context, axes[j]) : axes[j];
    f.b[j] = os ? os->vectorToObject(*r->context, axes[j]) : axes[j];
  }
  f.po = os ? os->pointFromObject(*r->context, Vector(0, 0, 0)) : Vector(0, 0, 0);
  f.pw = os ? os->pointToObject(*r->context, Vector(0, 0, 0)) : Vector(0, 0, 0);
  return f;
}

// A column-major 4x4 with the three given columns and a translation.
void affine(float* out, const Vector c[3], const double t[3]) {
  for (int j = 0; j < 3; ++j) {
    out[4 * j + 0] = c[j].x;
    out[4 * j + 1] = c[j].y;
    out[4 * j + 2] = c[j].z;
    out[4 * j + 3] = 0.0f;
  }
  for (int i = 0; i < 3; ++i) out[12 + i] = static_cast<float>(t[i]);
  out[15] = 1.0f;
}
void transpose4(float* m) {
  // Starting at r + 1 visits each pair once; a full loop would swap them back again.
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(m[4 * c + r], m[4 * r + c]);
}

void modelView(float* out, ShaderCallRecord* r) {
  const ObjectFrame f = objectFrame(r);
  const double* s = frameOf(r).sceneOffset;
  // The hit object's points are in the renderer's shifted scene space, and adding the scene offset
  // gives world space: 3 with an offset of 100 becomes 103. The sum is made in double and rounded
  // once, when affine stores it.
  const double t[3] = {double(f.po.x) + s[0], double(f.po.y) + s[1], double(f.po.z) + s[2]};
  affine(out, f.a, t);
}
void modelViewInverse(float* out, ShaderCallRecord* r) {
  const ObjectFrame f = objectFrame(r);
  const double* s = frameOf(r).sceneOffset;
  const double t[3] = {double(f.pw.x) - s[0], double(f.pw.y) - s[1], double(f.pw.z) - s[2]};
  affine(out, f.b, t);
}
void modelViewTranspose(float* out, ShaderCallRecord* r) {
  modelView(out, r);
  // Works in place on the finished matrix, which moves the translation from elements 12 to 14 to
  // elements 3, 7 and 11.
  transpose4(out);
}
void modelViewInverseTranspose(float* out, ShaderCallRecord* r) {
  modelViewInverse(out, r);
  transpose4(out);
}
// Row j is the world-to-object image of axis j; columns `stride` floats apart.
void normalMatrix(float* out, int stride, ShaderCallRecord* r) {
  // The world-to-object axis images are laid out as rows, which makes this the inverse transpose
  // of the object-to-world part and keeps normals perpendicular under uneven scaling. With a
  // stride of 4 the floats 3, 7 and 11 are left alone.
  const ObjectFrame f = objectFrame(r);
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 3; ++j) out[stride * c + j] = f.b[j][c];
}

// Upper 3x3 (column-major 4x4) = P * Q with P, Q given by columns.
void product3(float* out, const Vector p[3], const Vector q[3]) {
  for (int c = 0; c < 3; ++c) {
    // Column c of the product is P applied to column c of Q, so Q acts first on a vector.
    for (int rr = 0; rr < 3; ++rr) out[4 * c + rr] = p[0][rr] * q[c].x + p[1][rr] * q[c].y + p[2][rr] * q[c].z;
    out[4 * c + 3] = 0.0f;
  }
  // Elements 12 to 14 are left for the caller, which must fill in the translation.
  out[15] = 1.0f;
}
void columnsOf(const float m[9], Vector out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = Vector(m[3 * j], m[3 * j + 1], m[3 * j + 2]);
}

void cameraToObject(float* out, ShaderCallRecord* r) {
  const ObjectFrame f = objectFrame(r);
  const MtlGLSL::FrameState& fs = frameOf(r);
  Vector mc[3];
  columnsOf(fs.camToWorld, mc);
  // Camera to world acts first, then world to object.
  product3(out, f.b, mc);
  const double* s = fs.sceneOffset;
  const double v[3] = {fs.camToWorldOffset[0] + s[0], fs.camToWorldOffset[1] + s[1], fs.camToWorldOffset[2] + s[2]};
  const double pw[3] = {f.pw.x, f.pw.y, f.pw.z};
  for (int i = 0; i < 3; ++i)
    out[12 + i] = static_cast<float>((pw[i] - s[i]) + double(f.b[0][i]) * v[0] + double(f.b[1][i]) * v[1] +
                                     double(f.b[2][i]) * v[2]);
}

void objectToCamera(float* out, ShaderCallRecord* r) {
  const ObjectFrame f = objectFrame(r);
  const MtlGLSL::FrameState& fs = frameOf(r);
  Vector mc[3];
  columnsOf(fs.worldToCam, mc);
  // The reverse order of cameraToObject: object to world first, then world to camera.
  product3(out, mc, f.a);
  const double* s = fs.sceneOffset;
  const double p[3] = {double(f.po.x) + s[0], double(f.po.y) + s[1], double(f.po.z) + s[2]};
  for (int i = 0; i < 3; ++i)
    out[12 + i] = static_cast<float>(double(mc[0][i]) * p[0] + double(mc[1][i]) * p[1] + double(mc[2][i]) * p[2] +
                                     (fs.worldToCamOffset[i] - s[i]));
}

// Uses the linear part alone, without the camera's offset, so it is right for directions and
// derivatives but not for points.
Vector toCamera(ShaderCallRecord* r, const Vector& v) {
  const float* m = frameOf(r).worldToCam;
  return Vector(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z);
}
// A zero basis (a point without coordinates) stays zero rather than NaN.
Vector unit(const Vector& v) {
  const float l = v.length();
  return l > 0.0f ? v * (1.0f / l) : v;
}
void put3(float* out, const Vector& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
// Basis vector k (0: along u, 1: along v) of a map channel, world space.
Vector basis(ShaderCallRecord* r, int channel, int k) {
  Point3 dp[3];
  // The call fills the vectors for u, v and w together, hence the array of three although one is
  // used.
  host(r).DPdUVW(dp, channel);
  return Vector(dp[k].x, dp[k].y, dp[k].z);
}
// Reads map channel 1. The scaling to unit length comes after the camera transform, so that the
// result is of unit length in camera space.
void texTangent(float* out, int k, ShaderCallRecord* r) { put3(out, unit(toCamera(r, basis(r, 1, k)))); }
void textureDerivative(float* out, int channel, int k, ShaderCallRecord* r) {
  // Unlike the tangents, derivatives keep their length, which tells how far the point moves per
  // unit of u or v.
  put3(out, toCamera(r, basis(r, channel, k)));
}
void velocity(float* out, ShaderCallRecord* r) {
  ObjectSpaceInterface* os = getObjectSpace(*r->context);
  // Without the object's interface the output is not written, whereas the matrices fall back to
  // identity.
  if (!os) return;
  put3(out, toCamera(r, os->velocity(*r->context)));
}
// Treats a negative index as element 0. There is no upper bound here, so the index has to fit the
// caller's array.
int elementOf(int index) { return index < 0 ? 0 : index; }

// Gives a matrix function the signature of a table slot. Taking F as a template argument yields a
// separate function per matrix, so the slot needs no data to tell which one is meant.
template <void (*F)(float*, ShaderCallRecord*)>
void matrixSlot(void* d, int, int, ShaderCallRecord* r) {
  F(static_cast<float*>(d), r);
}
void normalMatrixSlot(void* d, int, int, ShaderCallRecord* r) { normalMatrix(static_cast<float*>(d), 3, r); }
template <int K>
void tangentSlot(void* d, int, int, ShaderCallRecord* r) {
  texTangent(static_cast<float*>(d), K, r);
}
void velocitySlot(void* d, int, int, ShaderCallRecord* r) { velocity(static_cast<float*>(d), r); }
// The slot form reads the element's channel; the vec4 element's fourth
// component is left as it is.
template <int K>
void derivativeSlot(void* d, int, int index, ShaderCallRecord* r) {
  // Index 2 reads map channel 2 and writes floats 8 to 10 of the array.
  textureDerivative(static_cast<float*>(d) + 4 * elementOf(index), elementOf(index), K, r);
}

// Drops the type so that different slots fit one table. The caller of a slot has to use the
// signature shared by the slot functions above: destination, two ints, record.
template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

// Sets only the slots of this group and leaves the others of the table alone. The four model-view
// matrices have two slots apiece, and both must be filled with the same function.
void fillObjectStateSlots(HostCallbackTable* t) {
  t->entries[hostslot::ModelViewMatrix] = t->entries[hostslot::ModelViewMatrix2] = entry(&matrixSlot<modelView>);
  t->entries[hostslot::ModelViewMatrixInverse] = t->entries[hostslot::ModelViewMatrixInverse2] =
      entry(&matrixSlot<modelViewInverse>);
  t->entries[hostslot::ModelViewMatrixTranspose] = t->entries[hostslot::ModelViewMatrixTranspose2] =
      entry(&matrixSlot<modelViewTranspose>);
  t->entries[hostslot::ModelViewMatrixInverseTranspose] = t->entries[hostslot::ModelViewMatrixInverseTranspose2] =
      entry(&matrixSlot<modelViewInverseTranspose>);
  t->entries[hostslot::NormalMatrix] = entry(&normalMatrixSlot);
  t->entries[hostslot::CameraToObject] = entry(&matrixSlot<cameraToObject>);
  t->entries[hostslot::ObjectToCamera] = entry(&matrixSlot<objectToCamera>);
  t->entries[hostslot::TexTangent] = entry(&tangentSlot<0>);
  t->entries[hostslot::TexBinormal] = entry(&tangentSlot<1>);
  t->entries[hostslot::Velocity] = entry(&velocitySlot);
  t->entries[hostslot::TextureDu] = entry(&derivativeSlot<0>);
  t->entries[hostslot::TextureDv] = entry(&derivativeSlot<1>);
}

}  // namespace KUtils

using KUtils::ShaderCallRecord;

void max_callback_gl_ModelViewMatrix(float* out, ShaderCallRecord* r) { KUtils::modelView(out, r); }
void max_callback_gl_ModelViewMatrixInverse(float* out, ShaderCallRecord* r) { KUtils::modelViewInverse(out, r); }
void max_callback_gl_ModelViewMatrixTranspose(float* out, ShaderCallRecord* r) { KUtils::modelViewTranspose(out, r); }
void max_callback_gl_ModelViewMatrixInverseTranspose(float* out, ShaderCallRecord* r) {
  KUtils::modelViewInverseTranspose(out, r);
}
// Columns are four floats apart here but three in the slot form above, so the two destinations
// need different layouts: this one reaches up to float 10, the packed one up to float 8.
void max_callback_gl_NormalMatrix(float* out, ShaderCallRecord* r) { KUtils::normalMatrix(out, 4, r); }
void max_callback_kl_CameraToObject(float* out, ShaderCallRecord* r) { KUtils::cameraToObject(out, r); }
void max_callback_kl_ObjectToCamera(float* out, ShaderCallRecord* r) { KUtils::objectToCamera(out, r); }
// Tangent and binormal share one function and differ only in the 0 for u and the 1 for v.
void max_callback_kl_TexTangent(float* out, ShaderCallRecord* r) { KUtils::texTangent(out, 0, r); }
void max_callback_kl_TexBinormal(float* out, ShaderCallRecord* r) { KUtils::texTangent(out, 1, r); }
void max_callback_kl_Velocity(float* out, ShaderCallRecord* r) { KUtils::velocity(out, r); }
// Fills the elements for map channels 0 to 3 at once, where the slot form writes just the indexed
// one. The destination spans 16 floats, and the fourth of each element is not written.
void max_callback_kl_TextureDu(float* out, ShaderCallRecord* r) {
  for (int i = 0; i < 4; ++i) KUtils::textureDerivative(out + 4 * i, i, 0, r);
}
void max_callback_kl_TextureDv(float* out, ShaderCallRecord* r) {
  for (int i = 0; i < 4; ++i) KUtils::textureDerivative(out + 4 * i, i, 1, r);
}

/*
 * Answers the OSL shading system's requests for matrices, environment colours and traced rays, and
 * keeps a table of textures by name. Transforms are stored as a 3x3 part plus a translation and
 * widened to 4x4 on request. The transform handles given to OSL point into per-thread slots owned
 * by this object, filled by setShaderTransform and setObjectTransform before shading. environment
 * and trace take the parent context from sg->renderstate, run a child context and release it
 * before returning.
 */
#include "oslengine/rendererservice.h"

#include <cmath>

#include "kalo/interface.h"

namespace KaloOSL {

// A count of zero or less still gets one slot. slotCount is read from shaderSlots, so shaderSlots
// must be declared before it in the class, as members initialise in declaration order.
KaloRendererService::KaloRendererService(int threadCount)
    : shaderSlots(static_cast<std::size_t>(threadCount > 0 ? threadCount : 1)),
      objectSlots(static_cast<std::size_t>(threadCount > 0 ? threadCount : 1)), slotCount(shaderSlots.size()) {}

// Uses the row-vector layout: the translation fills the bottom row and the last column is 0, 0, 0,
// 1.
void KaloRendererService::toMatrix(const TransformRecord& r, OSL::Matrix44& out) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out.m[i][j] = r.m[i][j];
    out.m[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; j++) out.m[3][j] = r.t[j];
  out.m[3][3] = 1.0f;
}

namespace {

// The adjugate of m in double precision; answers the determinant.
double adjugate(const float m[3][3], double n[3][3]) {
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = m[i][j];
  n[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  n[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  n[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  n[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  n[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  n[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  n[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  n[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  n[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  // Expands along the first row, whose cofactors already sit in column 0 of n. For a diagonal of
  // 2, 3, 4 the adjugate has the diagonal 12, 8, 6 and the determinant is 24.
  return a[0][0] * n[0][0] + a[0][1] * n[1][0] + a[0][2] * n[2][0];
}

}  // namespace

// Callers should check the returned determinant, because zero leaves non-finite entries in out. m
// and out may be the same array, as the adjugate is complete before anything is written.
double KaloRendererService::inverse3(const float m[3][3], float out[3][3]) {
  double n[3][3];
  const double det = adjugate(m, n);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = static_cast<float>(n[i][j] / det);
  return det;
}

TransformRecord KaloRendererService::inverse(const TransformRecord& r) {
  double n[3][3];
  const double det = adjugate(r.m, n);
  TransformRecord out;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out.m[i][j] = static_cast<float>(n[i][j] / det);
  for (int j = 0; j < 3; j++) {
    double s = 0;
    // Points transform as p * M + t, so the inverse translation is -t * M^-1. With a uniform scale
    // of 2 and t = (4, 0, 0) it is (-2, 0, 0). The sum stays in double and is narrowed once at the
    // end.
    for (int k = 0; k < 3; k++) s += static_cast<double>(r.t[k]) * (n[k][j] / det);
    out.t[j] = static_cast<float>(-s);
  }
  return out;
}

bool KaloRendererService::get_matrix(OSL::ShaderGlobals*, OSL::Matrix44& result, OSL::TransformationPtr xform, float) {
  // A null handle, which store returns for a bad thread index, is reported as an unknown
  // transform. The time argument is ignored, so one matrix serves the whole shutter interval.
  if (!xform) return false;
  toMatrix(*static_cast<const TransformRecord*>(xform), result);
  return true;
}
bool KaloRendererService::get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform) {
  return get_matrix(sg, result, xform, 0.0f);
}
bool KaloRendererService::get_inverse_matrix(OSL::ShaderGlobals*, OSL::Matrix44& result, OSL::TransformationPtr xform,
                                             float) {
  if (!xform) return false;
  // The inverse is worked out anew on each call, not cached in the slot.
  toMatrix(inverse(*static_cast<const TransformRecord*>(xform)), result);
  return true;
}
bool KaloRendererService::get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result,
                                             OSL::TransformationPtr xform) {
  return get_inverse_matrix(sg, result, xform, 0.0f);
}
// "common", "world", "shader" and "object" are the shading system's own.
bool KaloRendererService::get_matrix(OSL::ShaderGlobals*, OSL::Matrix44& result, OSL::ustring from, float) {
  // Any other name returns false, which tells the shading system that the space is unknown.
  if (from != "camera") return false;
  toMatrix(cameraToWorld, result);
  return true;
}
bool KaloRendererService::get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from) {
  return get_matrix(sg, result, from, 0.0f);
}
bool KaloRendererService::get_inverse_matrix(OSL::ShaderGlobals*, OSL::Matrix44& result, OSL::ustring to, float) {
  if (to != "camera") return false;
  // Both camera directions are stored, so no inversion is needed here.
  toMatrix(worldToCamera, result);
  return true;
}
bool KaloRendererService::get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring to) {
  return get_inverse_matrix(sg, result, to, 0.0f);
}

void KaloRendererService::setCameraTransforms(const TransformRecord& w2c, const TransformRecord& c2w,
                                              const double frameOrigin[3]) {
  worldToCamera = w2c;
  cameraToWorld = c2w;
  for (int i = 0; i < 3; i++) {
    worldToCamera.t[i] = static_cast<float>(static_cast<double>(worldToCamera.t[i]) - frameOrigin[i]);
    cameraToWorld.t[i] = static_cast<float>(static_cast<double>(cameraToWorld.t[i]) + frameOrigin[i]);
  }
}

OSL::TransformationPtr KaloRendererService::setShaderTransform(const TransformRecord& r, int thread) {
  return store(shaderSlots, r, thread);
}

OSL::TransformationPtr KaloRendererService::setObjectTransform(const TransformRecord& r, int thread) {
  return store(objectSlots, r, thread);
}

// The returned pointer refers to the slot, not to r, so the caller's record may go away. It stays
// valid while the vector is not resized, but the same thread's next call on these slots overwrites
// what it points to. Separate vectors let one thread hold a shader and an object transform
// together.
OSL::TransformationPtr KaloRendererService::store(std::vector<Slot>& slots, const TransformRecord& r, int thread) {
  if (thread < 0 || static_cast<std::size_t>(thread) >= slots.size()) return nullptr;
  Slot& s = slots[static_cast<std::size_t>(thread)];
  s.record = r;
  s.identity = false;
  return &s.record;
}

namespace {

// A zero vector stays zero instead of turning into NaN.
KUtils::Vector unitOf(const OSL::Vec3& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? KUtils::Vector(v.x / len, v.y / len, v.z / len) : KUtils::Vector(0.0f, 0.0f, 0.0f);
}

KUtils::Vector toVector(const OSL::Vec3& v) { return KUtils::Vector(v.x, v.y, v.z); }

}  // namespace

bool KaloRendererService::environment(OSL::ustring, OSL::TextureOpt&, OSL::ShaderGlobals* sg, const OSL::Vec3& R,
                                      const OSL::Vec3& dRdx, const OSL::Vec3& dRdy, int nchannels, float* result,
                                      float*, float*) {
  auto* parent = sg ? static_cast<KUtils::KaloContext*>(sg->renderstate) : nullptr;
  // Returning false leaves result untouched.
  if (!parent || !result) return false;
  const KUtils::Vector dir = unitOf(R);
  KUtils::KaloContext* nc = parent->newSpawnContext(0, KUtils::Color(1.0f, 1.0f, 1.0f), 0x8000u, dir);
  if (!nc) return false;
  nc->rayClass = parent->rayClass;
  nc->rayDir = nc->rayDirDiff = dir;
  nc->rayDiffs.dDdx = toVector(dRdx);
  nc->rayDiffs.dDdy = toVector(dRdy);
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = parent->hitPoint[i];
  nc->tmin = 0.0;
  nc->tmax = 1e18;
  nc->getInterface().evalEnvironment();
  // Taken before the release, after which nc must not be read.
  const KUtils::Color c = nc->result.color;
  nc->releaseContext();
  const float rgb[3] = {c.r, c.g, c.b};
  // A one-channel request gets red only, and a four-channel one gets the colour followed by 0.
  for (int i = 0; i < nchannels && i < 3; i++) result[i] = rgb[i];
  // Channels past the colour see nothing.
  for (int i = 3; i < nchannels; i++) result[i] = 0.0f;
  return true;
}

bool KaloRendererService::trace(TraceOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& P, const OSL::Vec3&,
                                const OSL::Vec3&, const OSL::Vec3& R, const OSL::Vec3& dRdx, const OSL::Vec3& dRdy) {
  auto* parent = sg ? static_cast<KUtils::KaloContext*>(sg->renderstate) : nullptr;
  if (!parent) return false;
  const KUtils::Vector dir = unitOf(R);
  // Unlike the environment lookup, the child inherits the parent's ray flags, with 0x2 added.
  KUtils::KaloContext* nc = parent->newSpawnContext(1, KUtils::Color(1.0f, 1.0f, 1.0f), parent->rayFlags | 0x2u, dir);
  if (!nc) return false;
  nc->rayDiffs.dDdx = toVector(dRdx);
  nc->rayDiffs.dDdy = toVector(dRdy);
  nc->rayClass = parent->rayClass;
  // The ray starts at the point the shader passed, which need not be the parent's hit point.
  nc->rayOrigin[0] = P.x;
  nc->rayOrigin[1] = P.y;
  nc->rayOrigin[2] = P.z;
  nc->rayDir = nc->rayDirDiff = dir;
  nc->tmin = options.mindist;
  nc->tmax = options.maxdist;
  const int hit = nc->getInterface().traceAndShade();
  nc->releaseContext();
  // Only a return of exactly 1 counts as a hit. A missing parent or child context is reported as a
  // miss as well.
  return hit == 1;
}

// emplace does not overwrite: a second map under the same name is dropped until clearTextures
// empties the table.
void KaloRendererService::addTexture(OSL::ustring name, Texmap* map) { textures.emplace(name, map); }
// Drops the pointers without deleting the maps, which this table does not own.
void KaloRendererService::clearTextures() { textures.clear(); }
Texmap* KaloRendererService::findTexture(OSL::ustring name) const {
  auto it = textures.find(name);
  return it == textures.end() ? nullptr : it->second;
}

}  // namespace KaloOSL

/*
 * Turns a sphere node into one analytic primitive per frame and answers the shading questions
 * about its hits. frameBegin samples the node's transform and the radius, compileGeometry builds
 * the primitive from those samples and places it in the scene, and renderEnd takes it out again.
 * The shade data and the shade instance keep no samples of their own: both read the instance's
 * through their owner pointer, so their answers follow the last frameBegin. Matrices act on row
 * vectors throughout, with the translation in row 3.
 */
#include "sphereinstance.h"

#include <algorithm>
#include <cmath>
#include <string>
#include "kalo/context.h"

#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/globalcontext.h"
#include "kutils/progress.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "sphereobject.h"

namespace KaloSpherePlugin {

using KUtils::KaloTransform;
using KUtils::Vector;

namespace {

constexpr int kWarningLevel = 19998;

Vector offsetOf(const KaloTransform& t) { return Vector(t.m[3][0], t.m[3][1], t.m[3][2]); }

}  // namespace

// Divides the cofactors by the determinant, then derives the translation from the finished
// inverse. The two arguments must be different objects, since t's translation is still read while
// out's is being written. On false, out may be partly filled and must not be used.
bool invertTransform(const KaloTransform& t, KaloTransform& out) {
  double m[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m[r][c] = t.m[r][c];
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Written as a negated comparison so that a NaN determinant is refused along with zero.
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
  double inv[3][3];
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      // A tiny but nonzero determinant can still overflow the division, so each element is checked
      // as well.
      if (!std::isfinite(inv[r][c])) return false;
      out.m[r][c] = float(inv[r][c]);
    }
  // Row vectors: p' = p M + o, so p = (p' - o) M^-1.
  for (int c = 0; c < 3; c++)
    out.m[3][c] =
        float(-(double(t.m[3][0]) * inv[0][c] + double(t.m[3][1]) * inv[1][c] + double(t.m[3][2]) * inv[2][c]));
  return true;
}

KaloSphereInstanceBase::KaloSphereInstanceBase(KaloSphere* o, INode* n, KUtils::KaloCore* core, int id, int moving)
    : object(o), movingInstance(moving) {
  init(o ? static_cast<KUtils::KRenderObject*>(o) : nullptr, n, core, id);
}

KaloSphereInstanceBase::~KaloSphereInstanceBase() { drop(); }

// Does nothing when no primitive is placed, so repeated calls are harmless. Clearing the index
// matters because a second removal by the same index could hit something else.
void KaloSphereInstanceBase::drop() {
  if (placedIn && placedIndex >= 0) placedIn->removeObject(placedIndex);
  placedIn = nullptr;
  placedIndex = -1;
}

// Rebuilds all the samples that the rest of the class reads: one at the frame's time for the
// static instance, two at the shutter's ends for the moving one.
void KaloSphereInstanceBase::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderInstance::frameBegin(t, core);
  sampleCount = movingInstance ? 2 : 1;
  objToWorldSamples.assign(std::size_t(sampleCount), KaloTransform());
  worldToObjSamples.assign(std::size_t(sampleCount), KaloTransform());
  radiusSamples.assign(std::size_t(sampleCount), 0.0f);
  // The shutter of the frame as the render's context has it (the frame's
  // time at both ends without one).
  const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext();
  const bool shutter = g && g->getFrameInfo().motionBlurOn;
  const double start = shutter ? double(g->getFrameInfo().shutterOpen) : double(t);
  const double end = shutter ? double(g->getFrameInfo().shutterClose) : double(t);
  intervalStart = start;
  intervalEnd = end;
  for (int i = 0; i < sampleCount; i++) {
    TimeValue at = t;
    // The fraction is 0 for the first sample and 1 for the second. Times are cut to whole ticks: a
    // shutter from 10.6 to 20.9 samples at 10 and 20.
    if (sampleCount == 2) at = TimeValue(std::trunc(start + (end - start) * double(float(i) / float(sampleCount - 1))));
    objToWorldSamples[std::size_t(i)] = KUtils::toKaloTransform(node ? node->GetObjTMAfterWSM(at) : Matrix3());
    radiusSamples[std::size_t(i)] = object ? object->radiusAt(at) : 0.0f;
  }
  // One sample without an inverse is enough to drop the whole frame, as compileGeometry then
  // places nothing.
  singular = false;
  for (int i = 0; i < sampleCount; i++)
    if (!invertTransform(objToWorldSamples[std::size_t(i)], worldToObjSamples[std::size_t(i)])) singular = true;
  if (singular)
    if (KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr)
      log->message(0, kWarningLevel, "KaloSphere \"%s\": the node's transform has no inverse; it renders nothing",
                   nodeNameUtf8.c_str());
  // Read once at the frame's time, not per sample: the flip does not vary across the shutter.
  IParamBlock2* pb = object ? object->pblock : nullptr;
  flipNormals = pb ? pb->GetInt(kFlipNormals, t) : 0;
}

void KaloSphereInstanceBase::compileGeometry(KUtils::KaloCore*, KUtils::KaloScene& scene) {
  // Removes the primitive of an earlier call first, so that compiling twice does not leave two
  // spheres in the scene.
  drop();
  if (singular || sampleCount == 0) return;
  if (!buildGeometry(scene.reserveIds(1))) return;
  const KUtils::KaloObjectDesc desc = objectDesc(shadeable, &shadeData, &shadeInstance);
  placedIndex = scene.addPrimitive(primitive(), desc);
  // The scene is remembered only when the placement gave a valid index, which is the pair drop
  // tests before removing.
  placedIn = placedIndex >= 0 ? &scene : nullptr;
}

void KaloSphereInstanceBase::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderInstance::renderEnd(core);
  drop();
}

// The static instance ignores s and applies the full inverse. The moving one only subtracts the
// centre interpolated at s: with the centre going from x = 0 to x = 10 and s = 0.25, a world x of
// 4 becomes 1.5.
Vector KaloSphereInstanceBase::localPoint(const Vector& world, float s) const {
  if (sampleCount == 0) return world;
  if (!movingInstance) return worldToObjSamples[0].pointTo(world);
  const Vector o0 = offsetOf(objToWorldSamples[0]), o1 = offsetOf(objToWorldSamples[1]);
  return world - (o0 * (1.0f - s) + o1 * s);
}

// Weighted with hitBarycentrics these corners sum to (u, v, 0), so the core's usual interpolation
// returns the spherical coordinates unchanged. The channel is ignored: each one gets the same
// mapping.
int SphereShadeData::getFaceTexCoords(Vector corners[3], int, const KUtils::KaloContext&) const {
  corners[0] = Vector(1, 0, 0);
  corners[1] = Vector(0, 1, 0);
  corners[2] = Vector(0, 0, 0);
  return 1;
}

// Must stay in the same frame as localPoint, because getUVWderivs combines the two. The moving
// instance therefore leaves the vector unturned.
Vector KaloSphereInstanceBase::localVector(const Vector& world) const {
  if (sampleCount == 0 || movingInstance) return world;
  return worldToObjSamples[0].vectorTo(world);
}

float KaloSphereInstanceBase::shutterFraction(const KUtils::KaloContext& ctx) const {
  const double len = intervalEnd - intervalStart;
  // An empty shutter answers 0, the first sample, instead of dividing by zero. Otherwise a shutter
  // from 100 to 200 and a time of 150 give 0.5, and times outside it are clamped.
  if (!(len > 0.0)) return 0.0f;
  return float(std::min(1.0, std::max(0.0, (double(ctx.time) - intervalStart) / len)));
}

PluginInterface* SphereShadeInstance::getInterface(InterfaceID id) {
  // The cast selects the ObjectSpaceInterface base, whose address may differ from that of the
  // PluginBase part.
  if (id == KUtils::ids::kObjectShadeInstance) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

namespace {
// Before the first frameBegin the vectors are empty. The fallback is static because a reference to
// it is returned.
const KaloTransform& firstSample(const std::vector<KaloTransform>& samples) {
  static const KaloTransform identity;
  return samples.empty() ? identity : samples[0];
}
}  // namespace

Vector SphereShadeInstance::pointToObject(const KUtils::KaloContext&, const Vector& p) {
  return firstSample(owner->worldToObjSamples).pointTo(p);
}
Vector SphereShadeInstance::vectorToObject(const KUtils::KaloContext&, const Vector& v) {
  return firstSample(owner->worldToObjSamples).vectorTo(v);
}
Vector SphereShadeInstance::vectorFromObject(const KUtils::KaloContext&, const Vector& v) {
  return firstSample(owner->objToWorldSamples).vectorTo(v);
}
Vector SphereShadeInstance::normalToObject(const KUtils::KaloContext&, const Vector& n) {
  // By the inverse transpose of world to object: object to world's transpose.
  const KaloTransform& m = firstSample(owner->objToWorldSamples);
  // Each component is a matrix row times the normal, which keeps it perpendicular to the surface
  // under uneven scaling: with a scale of (2, 1, 1), (1, 1, 0) becomes (2, 1, 0). The length is
  // not restored to 1.
  return Vector(m.m[0][0] * n.x + m.m[0][1] * n.y + m.m[0][2] * n.z,
                m.m[1][0] * n.x + m.m[1][1] * n.y + m.m[1][2] * n.z,
                m.m[2][0] * n.x + m.m[2][1] * n.y + m.m[2][2] * n.z);
}
Vector SphereShadeInstance::pointFromObject(const KUtils::KaloContext&, const Vector& p) {
  return firstSample(owner->objToWorldSamples).pointTo(p);
}

Vector SphereShadeData::localPoint(const KUtils::KaloContext& ctx) const {
  return owner->localPoint(ctx.getHitPoint(), owner->shutterFraction(ctx));
}

// The three weights sum to 1: u = 0.25 and v = 0.5 leave 0.25 for the corner at the origin.
void SphereShadeData::hitBarycentrics(const KUtils::KaloContext& ctx, float out[3]) const {
  const Vector uvw = sphericalCoordinates(localPoint(ctx)).uvw;
  out[0] = uvw.x;
  out[1] = uvw.y;
  out[2] = 1.0f - uvw.x - uvw.y;
}

namespace {

// dP/du, dP/dv, dP/dw at the local point p, in double precision; false
// where they are not all defined (the poles, the centre).
bool sphereBases(const Vector& p, double b[3][3]) {
  // At the point (1, 0, 0) the rows come out as (0, 2 pi, 0), (0, 0, pi) and (1, 0, 0).
  constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793;
  const double x = p.x, y = p.y, z = p.z;
  const double rho = std::sqrt(x * x + y * y), r = std::sqrt(rho * rho + z * z);
  const double a[3] = {-kTwoPi * y, kTwoPi * x, 0.0};
  const double v[3] = {rho > 0.0 ? -kPi * x * z / rho : 0.0, rho > 0.0 ? -kPi * y * z / rho : 0.0, kPi * rho};
  const double n[3] = {r > 0.0 ? x / r : 0.0, r > 0.0 ? y / r : 0.0, r > 0.0 ? z / r : 0.0};
  // The rows are written even when the result is false, since getUVWunnormalizedBases uses them
  // without checking it.
  for (int i = 0; i < 3; i++) {
    b[0][i] = a[i];
    b[1][i] = v[i];
    b[2][i] = n[i];
  }
  return rho > 0.0 && r > 0.0;
}

Vector toVector(const double v[3]) { return Vector(float(v[0]), float(v[1]), float(v[2])); }

Vector unit(const Vector& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? v * (1.0f / l) : Vector(0, 0, 0);
}

}  // namespace

// Solves step = du b0 + dv b1 + dw b2 by cross products: du is the step dotted with b1 x b2, over
// the determinant. At the local point (1, 0, 0), a local step of (0, 0.1, 0) gives du = 0.1 / (2
// pi), about 0.0159, and dv = dw = 0.
void SphereShadeData::getUVWderivs(const KUtils::KaloContext& ctx, Vector out[2]) const {
  // Zeroed first, so that the early returns and a step with a result that is not finite leave
  // defined values.
  out[0] = out[1] = Vector(0, 0, 0);
  double b[3][3];
  if (!sphereBases(localPoint(ctx), b)) return;
  auto crossd = [](const double* u, const double* v, double* o) {
    o[0] = u[1] * v[2] - u[2] * v[1];
    o[1] = u[2] * v[0] - u[0] * v[2];
    o[2] = u[0] * v[1] - u[1] * v[0];
  };
  auto dotd = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  double bn[3], na[3], ab[3];
  crossd(b[1], b[2], bn);
  crossd(b[2], b[0], na);
  crossd(b[0], b[1], ab);
  const double det = dotd(b[0], bn);
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return;
  const Vector steps[2] = {ctx.dPdx, ctx.dPdy};
  for (int k = 0; k < 2; k++) {
    const Vector w = owner->localVector(steps[k]);
    const double wd[3] = {w.x, w.y, w.z};
    const double r[3] = {dotd(wd, bn) / det, dotd(wd, na) / det, dotd(wd, ab) / det};
    if (std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2])) out[k] = toVector(r);
  }
}

void SphereShadeData::getUVWunnormalizedBases(const KUtils::KaloContext& ctx, Vector out[3]) const {
  double b[3][3];
  sphereBases(localPoint(ctx), b);
  for (int i = 0; i < 3; i++) out[i] = toVector(b[i]);
}

void SphereShadeData::getUVWbases(const KUtils::KaloContext& ctx, Vector out[3]) const {
  getUVWunnormalizedBases(ctx, out);
  for (int i = 0; i < 3; i++) out[i] = unit(out[i]);
}

Vector SphereShadeData::getUVWnormal(const KUtils::KaloContext&) const {
  // Without samples there is no matrix to read, so the world's Z axis stands in. Otherwise row 2
  // is the image of the local Z axis.
  if (owner->sampleCount == 0) return Vector(0, 0, 1);
  const KaloTransform& m = owner->objToWorldSamples[0];
  return unit(Vector(m.m[2][0], m.m[2][1], m.m[2][2]));
}

// Takes only the translation from the node: its rotation and scale do not alter the sphere, whose
// radius is used as it is.
bool KaloSphereInstanceStatic::buildGeometry(int primitiveID) {
  prim.shape.centre = offsetOf(objToWorldSamples[0]);
  prim.shape.radius = radiusSamples[0];
  prim.flip = flipNormals;
  prim.primitiveID = primitiveID;
  return true;
}

// Stores the shutter's first end plus the difference to the second, over times 0 to 1, the range
// shutterFraction returns. Radii of 10 and 14 give radius0 = 10 and radiusDelta = 4.
bool KaloSphereInstanceMoving::buildGeometry(int primitiveID) {
  prim.shape.timeStart = 0.0f;
  prim.shape.timeEnd = 1.0f;
  prim.shape.centre0 = offsetOf(objToWorldSamples[0]);
  prim.shape.centreDelta = offsetOf(objToWorldSamples[1]) - prim.shape.centre0;
  prim.shape.radius0 = radiusSamples[0];
  prim.shape.radiusDelta = radiusSamples[1] - radiusSamples[0];
  prim.flip = flipNormals;
  prim.primitiveID = primitiveID;
  return true;
}

}  // namespace KaloSpherePlugin

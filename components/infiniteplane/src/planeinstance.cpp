/*
 * A plane placed by a node's transform is intersected with single rays and ray packets, and the
 * details, coordinates and shading of its hits are supplied here. At frame begin the instance
 * stores the transform and derives its inverse; geometry compilation then copies origin, normal
 * and inverse into the primitive, so it has to come after frame begin or rays meet the plane's
 * previous position. Hits are found by the primitive, which passes detail queries through its
 * generator pointer back to the owning instance. Shading and materials come from the node, with
 * opaque black when it has no shading.
 */
#include "planeinstance.h"

#include <cmath>

#include "kalo/core.h"
#include "kalo/geometrygenerator.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "krender/krendermtl.h"
#include "max/scene/inode.h"

namespace KaloClipperPlugin {

namespace {

// Signed distance of o + t d from the plane, in double precision from the
// single-precision terms.
double side(const float D[3], const KUtils::Vector& d, double t, const KUtils::Vector& n) {
  // The result is scaled by the length of n, which need not be 1, so callers may use its sign and
  // ratios freely but must scale any tolerance to match.
  const double x = double(D[0]) + t * double(d.x), y = double(D[1]) + t * double(d.y),
               z = double(D[2]) + t * double(d.z);
  return x * double(n.x) + y * double(n.y) + z * double(n.z);
}

inline KUtils::Vector vec(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }
inline Point3 pt(const KUtils::Vector& v) { return Point3(v.x, v.y, v.z); }

}  // namespace

bool PlanePrimitive::intersect(const double o[3], const KUtils::Vector& d, double t0, double t1, std::int64_t skip,
                               double& best) const {
  // A negative tag means none was assigned, so the skip test is off; otherwise a ray carrying this
  // plane's own tag is turned away before any arithmetic.
  if (tag >= 0 && skip == tag) return false;
  // The subtraction is done in double and only the difference is narrowed, so a ray starting near
  // the plane's origin keeps its precision even when both lie far from the world origin.
  const float D[3] = {float(o[0] - double(origin.x)), float(o[1] - double(origin.y)), float(o[2] - double(origin.z))};
  const double s0 = side(D, d, t0, normal), s1 = side(D, d, t1, normal);
  // Parallel rays and rays that start on the plane never cross it.
  if (!(s0 * s1 < -1e-12)) return false;
  // A ray that leaves a hit of this plane starts on it only within the
  // single-precision rounding of the offsets (D here, the last ray's to
  // find the hit): a tilted plane would be met again just past the start,
  // a cut's continuing ray stopped there and its pixel left black.
  const double reach = 1.0 + std::fmax(std::fmax(std::fabs(o[0]), std::fabs(o[1])), std::fabs(o[2])) +
                       std::fmax(std::fmax(std::fabs(origin.x), std::fabs(origin.y)), std::fabs(origin.z));
  // The side values grow with the normal's length, so the tolerance is multiplied by the sum of
  // the normal's absolute components. With o = (100, 0, 5), the plane's origin at zero and normal
  // (0, 0, 1), reach is 101 and a start within 0.000101 of the plane counts as lying on it.
  const double n1 = std::fabs(normal.x) + std::fabs(normal.y) + std::fabs(normal.z);
  if (std::fabs(s0) <= 1e-6 * reach * n1) return false;
  // The crossing divides the segment in the ratio of the two side values. From height 5 straight
  // down over [0, 10], s0 = 5 and s1 = -5 give f = 0.5 and t = 5. The signs are known to differ
  // here, so the divisor cannot be zero.
  const double f = s0 / (s0 - s1);
  const double t = t0 * (1.0 - f) + t1 * f;
  // Written as negated comparisons so that a NaN distance is rejected too. A hit exactly at the
  // current best does not replace it.
  if (!(t < best) || !(t < kFarthestHit)) return false;
  best = t;
  return true;
}

int PlanePrimitive::intersectRay(KUtils::RayRecord& ray) {
  // On entry hitDist has to hold the nearest hit so far, since a crossing counts only when it is
  // nearer. On a miss the record is left untouched.
  double best = ray.hitDist;
  // The core's segments may run to 1e18: the crossing is looked for within
  // the farthest distance a hit may have.
  const double t1 = ray.tmax < kFarthestHit ? ray.tmax : kFarthestHit;
  if (!intersect(ray.origin, ray.dir, ray.tmin, t1, ray.skipId, best)) return 0;
  ray.hitDist = best;
  ray.hitPrim = this;
  ray.hitId = 0;
  objectUV(ray.origin, ray.dir, best, ray.u, ray.v);
  return 1;
}

// Gives plain object units, without the 0.01 scale of the texture coordinates. The hit point is
// formed in double and narrowed before the transform.
void PlanePrimitive::objectUV(const double o[3], const KUtils::Vector& d, double t, float& u, float& v) const {
  const Point3 p(float(o[0] + t * double(d.x)), float(o[1] + t * double(d.y)), float(o[2] + t * double(d.z)));
  const Point3 q = p * toObject;
  u = q.x;
  v = q.y;
}

void PlanePrimitive::hitData(const KUtils::RayRecord& hit, void* data) {
  // With no generator the caller's data stays as it was.
  if (generator) generator->hitData(hit, data);
}

void PlanePrimitive::hitDataPacket(const KUtils::RayPacket& p, void* data) {
  if (generator) generator->hitDataPacket(p, data);
}

KUtils::Shadeable* PlanePrimitive::getShadeable(const KUtils::RayRecord& hit) {
  return generator ? generator->getShadeable(hit) : nullptr;
}

PluginBase* PlanePrimitive::getShadeInstance(const KUtils::RayRecord& hit) {
  return generator ? generator->getShadeInstance(hit) : nullptr;
}

PluginBase* PlanePrimitive::getShadeData(const KUtils::RayRecord& hit) {
  return generator ? generator->getShadeData(hit) : nullptr;
}

KUtils::KaloSurfaceProperties* PlanePrimitive::getSurfaceProperties() {
  return generator ? generator->getSurfaceProperties() : nullptr;
}

// segmentEnd is indexed by position in the lane list, while the packet and hit arrays are indexed
// by the lane itself. For lanes {2, 5}, lane 5 ends at segmentEnd[1].
bool PlanePrimitive::intersectPacket(const KUtils::RayPacket& p, const int* lanes, int count, const double* segmentEnd,
                                     KUtils::RayPacketHits& hits) const {
  bool any = false;
  for (int k = 0; k < count; k++) {
    const int lane = lanes[k];
    if (lane < 0 || lane >= KUtils::RayPacket::kMax) continue;
    const KUtils::Vector d(p.dir[lane][0], p.dir[lane][1], p.dir[lane][2]);
    double best = hits.dist[lane];
    // The skip id of -1 matches no assigned tag, so packet lanes are tested against the plane
    // whatever surface they left.
    if (!intersect(p.origin[lane], d, p.tmin[lane], segmentEnd[k], -1, best)) continue;
    hits.dist[lane] = best;
    hits.id[lane] = 0;
    hits.hit[lane] = 1;
    objectUV(p.origin[lane], d, best, hits.u[lane], hits.v[lane]);
    any = true;
  }
  // A hit clears the flag; otherwise its earlier state is kept, reduced to 0 or 1.
  hits.noHitYet = any ? 0 : (hits.noHitYet ? 1 : 0);
  return any;
}

void PlanePrimitive::getBounds(KUtils::KaloBBox& box) {
  // The box does not depend on the transform, so moving the plane in place leaves it unchanged.
  for (int a = 0; a < 3; a++) {
    box.lo[a] = -kFarthestHit;
    box.hi[a] = kFarthestHit;
  }
}

InfinitePlaneInstance::InfinitePlaneInstance(KUtils::KRenderObject* obj, INode* n, KUtils::KaloCore* core, int id) {
  init(obj, n, core, id);
  // The primitive is a member of this instance and points back at it, so the instance must stay at
  // its address while the primitive is in use.
  primitive.generator = this;
}

void InfinitePlaneInstance::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KRenderInstance::frameBegin(t, core);
  if (extraRenderFlags) renderFlags |= extraRenderFlags;
  // Read after the base's frame begin, so that anything the base writes to objToWorld is taken up.
  // The primitive itself does not move until compileGeometry.
  setPlaneTransform(objToWorld);
}

void InfinitePlaneInstance::setPlaneTransform(const Matrix3& tm) {
  plane = tm;
  const Point3 r0 = tm.GetRow(0), r1 = tm.GetRow(1), r2 = tm.GetRow(2);
  const double a = r0.x, b = r0.y, c = r0.z, d = r1.x, e = r1.y, f = r1.z, g = r2.x, h = r2.y, i = r2.z;
  // Cofactors of the first row; they give the determinant and also become the first column of the
  // inverse.
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (det == 0.0 || !std::isfinite(det)) {
    // A flattened node: the plane keeps its place, object space its
    // origin.
    inverse = Matrix3();
    inverse.SetTrans(-tm.GetTrans());
    return;
  }
  // Rows of the inverse of the row-vector matrix [r0; r1; r2].
  const double inv[3][3] = {{A / det, -(b * i - c * h) / det, (b * f - c * e) / det},
                            {B / det, (a * i - c * g) / det, -(a * f - c * d) / det},
                            {C / det, -(a * h - b * g) / det, (a * e - b * d) / det}};
  for (int r = 0; r < 3; r++) inverse.SetRow(r, Point3(float(inv[r][0]), float(inv[r][1]), float(inv[r][2])));
  // The translation is cleared first so that the product on the next line applies just the 3x3
  // part. For a uniform scale of 2 and translation (10, 0, 0), it yields (5, 0, 0) and stores (-5,
  // 0, 0), which takes world x = 10 to 5 - 5 = 0.
  inverse.SetTrans(Point3());
  inverse.SetTrans(-(tm.GetTrans() * inverse));
}

void InfinitePlaneInstance::compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) {
  const Point3 o = plane.GetTrans(), n = plane.GetRow(2);
  primitive.origin = KUtils::Vector(o.x, o.y, o.z);
  primitive.normal = KUtils::Vector(n.x, n.y, n.z);
  primitive.toObject = inverse;
  // Added once: later frames move it in place.
  if (sceneIndex >= 0) return;
  if (core) {
    auto* store = dynamic_cast<KUtils::GeometryRegistration*>(core->getInterface(KUtils::ids::kGeometryRegistration));
    if (store) {
      // The tag must be set before the registration that passes it on. Without a core or a store
      // it stays -1 and the primitive's skip test remains off.
      primitive.tag = store->newTag();
      store->registerGenerator(static_cast<KUtils::GenericPrimitive*>(this), &primitive, int(primitive.tag));
    }
  }
  const KUtils::KaloObjectDesc desc = objectDesc(this, getPlugin(), getPlugin());
  // The stored index is what makes later calls return early after updating the primitive.
  sceneIndex = scene.addPrimitive(&primitive, desc);
  sceneIsInstance = false;
}

PluginInterface* InfinitePlaneInstance::getInterface(InterfaceID id) {
  if (id == InterfaceID(KUtils::ids::kBSDFInterface)) return static_cast<KUtils::BSDFInterface*>(this);
  // This id is not passed to the node's shading: when the plane is not clipper geometry the query
  // falls through to null, even if the node's shading could have answered it.
  if (id == InterfaceID(KUtils::ids::kClipperShadable)) {
    if (clipperGeometry) return &shadablePart;
  } else if (KRenderInstance::shadeable) {
    // The node's shading is asked before the defaults below, so its own answer takes precedence
    // over them.
    if (PluginInterface* answer = KRenderInstance::shadeable->getInterface(id)) return answer;
  }
  if (id == InterfaceID(KUtils::ids::kDefaultShadeData)) return static_cast<KUtils::DefaultKaloShadeData*>(this);
  if (id == InterfaceID(KUtils::ids::kDefaultShadeInstance))
    return static_cast<KUtils::DefaultKaloShadeInstance*>(this);
  if (id == InterfaceID(KUtils::ids::kObjectShadeInstance)) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return nullptr;
}

void InfinitePlaneInstance::shade(KUtils::KaloInterface& ctx) {
  if (KRenderInstance::shadeable)
    KRenderInstance::shadeable->shade(ctx);
  else
    ctx.result.setOpaqueBlack();
}

KUtils::BSDFSampler* InfinitePlaneInstance::getBSDF(KUtils::KaloContext& ctx, int flags) {
  KUtils::KRenderMtl* m = node ? KUtils::getKRenderMtl(node->GetMtl()) : nullptr;
  // Flags of 7 ask with 1, flags of 6 with 0. The result is null when there is no node or its
  // material has no render part.
  return m ? m->getBSDF(ctx, flags & 1) : nullptr;
}

void InfinitePlaneInstance::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  // The material is looked up afresh instead of being remembered from getBSDF, so the node must
  // keep the same material between the two calls for the sampler to return to its maker.
  KUtils::KRenderMtl* m = node ? KUtils::getKRenderMtl(node->GetMtl()) : nullptr;
  if (m) m->releaseBSDF(ctx, bsdf);
}

int InfinitePlaneInstance::getFaceTexCoords(KUtils::Vector corners[3], int, const KUtils::KaloContext&) const {
  // A hit at object (30, 20) has weights (-49, 30, 20), which give (0.3, 0.2, 0); weights outside
  // 0 to 1 are normal on an unbounded plane.
  corners[0] = KUtils::Vector(0.0f, 0.0f, 0.0f);
  corners[1] = KUtils::Vector(0.01f, 0.0f, 0.0f);
  corners[2] = KUtils::Vector(0.0f, 0.01f, 0.0f);
  return 1;
}

bool InfinitePlaneInstance::answerUVWbases(const KUtils::KaloContext&, int, KUtils::Vector out[3]) const {
  // These are unit world directions, without the 0.01 scale that the derivatives carry.
  for (int a = 0; a < 3; a++) out[a] = vec(uvwBasis(a));
  return true;
}

bool InfinitePlaneInstance::answerUVWderivs(const KUtils::KaloContext& ctx, int, KUtils::Vector out[2]) const {
  out[0] = vec(uvwDerivative(pt(ctx.dPdx)));
  out[1] = vec(uvwDerivative(pt(ctx.dPdy)));
  return true;
}

KUtils::Vector InfinitePlaneInstance::getWorldPoint(const KUtils::KaloContext& ctx, int) { return ctx.getHitPoint(); }

KUtils::Vector InfinitePlaneInstance::pointToObject(const KUtils::KaloContext&, const KUtils::Vector& p) {
  return vec(worldToObjectPoint(pt(p)));
}

KUtils::Vector InfinitePlaneInstance::vectorToObject(const KUtils::KaloContext&, const KUtils::Vector& v) {
  return vec(worldToObjectVector(pt(v)));
}

KUtils::Vector InfinitePlaneInstance::vectorFromObject(const KUtils::KaloContext&, const KUtils::Vector& v) {
  return vec(objectToWorldVector(pt(v)));
}

KUtils::Vector InfinitePlaneInstance::normalToObject(const KUtils::KaloContext&, const KUtils::Vector& n) {
  // Normals go with the inverse transpose: into object space, the
  // transpose of the plane's own 3x3 part.
  const Point3 r0 = plane.GetRow(0), r1 = plane.GetRow(1), r2 = plane.GetRow(2);
  const Point3 w = pt(n);
  // The result is not normalised: under a uniform scale of 2, (0, 0, 1) becomes (0, 0, 2).
  return KUtils::Vector(DotProd(w, r0), DotProd(w, r1), DotProd(w, r2));
}

KUtils::Vector InfinitePlaneInstance::pointFromObject(const KUtils::KaloContext&, const KUtils::Vector& p) {
  return vec(objectToWorldPoint(pt(p)));
}

void InfinitePlaneInstance::hitData(const KUtils::RayRecord& hit, void* data) {
  if (!data) return;
  KUtils::IntersectionData& I = *static_cast<KUtils::IntersectionData*>(data);
  // Everything in the caller's record is reset first, so values it held must be read out before
  // this call, as hitDataPacket does.
  I = KUtils::IntersectionData();
  I.prim = hit.hitPrim;
  I.shadeable = static_cast<KUtils::Shadeable*>(this);
  I.shadeInstance = getPlugin();
  I.shadeData = getPlugin();
  I.properties = &surfaceProperties;
  I.prim2 = hit.hitPrim;
  I.face = hit.hitId;
  I.dist = hit.hitDist;
  for (int a = 0; a < 3; a++) I.point[a] = hit.origin[a] + hit.hitDist * double(hit.dir[a]);
  I.normal = I.gnormal = primitive.normal;
  float u = 0.0f, v = 0.0f;
  // Computed again from the ray because the records built by hitDataPacket carry no u and v.
  primitive.objectUV(hit.origin, hit.dir, hit.hitDist, u, v);
  I.bary[0] = 1.0f - u - v;
  I.bary[1] = u;
  I.bary[2] = v;
  I.frameOrigin = vec(plane.GetTrans());
  I.frameX = vec(plane.GetRow(0));
  I.frameY = vec(plane.GetRow(1));
}

void InfinitePlaneInstance::hitDataPacket(const KUtils::RayPacket& p, void* data) {
  if (!data) return;
  auto* out = static_cast<KUtils::IntersectionData*>(data);
  for (int i = 0; i < p.count && i < KUtils::RayPacket::kMax; i++) {
    KUtils::RayRecord r;
    for (int a = 0; a < 3; a++) r.origin[a] = p.origin[i][a];
    r.dir = KUtils::Vector(p.dir[i][0], p.dir[i][1], p.dir[i][2]);
    r.time = p.time[i];
    // Distance, primitive and face are inputs held in the output slot; they are copied out before
    // hitData resets it.
    r.hitDist = out[i].dist;
    r.hitPrim = out[i].prim;
    r.hitId = out[i].face;
    hitData(r, &out[i]);
    // Set last, since the reset inside hitData would wipe an earlier value.
    out[i].lane = i;
  }
}

// One texture unit spans 100 object units: with an identity transform, world (250, 100, 0) gives
// (2.5, 1, 0).
Point3 InfinitePlaneInstance::uvw(const Point3& p) const { return (p * inverse) * 0.01f; }

// Differences are transformed as vectors, so the plane's translation does not enter.
Point3 InfinitePlaneInstance::uvwDerivative(const Point3& v) const { return VectorTransform(inverse, v) * 0.01f; }

Point3 InfinitePlaneInstance::uvwBasis(int axis) const {
  // An axis outside 0 to 2 falls back to the plane's normal.
  return Normalize(plane.GetRow(axis < 0 || axis > 2 ? 2 : axis));
}

void InfinitePlaneInstance::barycentric(const Point3& p, float out[3]) const {
  const Point3 q = p * inverse;
  out[0] = 1.0f - q.x - q.y;
  out[1] = q.x;
  out[2] = q.y;
}

}  // namespace KaloClipperPlugin

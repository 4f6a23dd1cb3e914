// The displacement grids and their sub-faces.
#include "displacement/grids.h"

#include "displacement/pools.h"
#include "displacement/raytests.h"
#include "displacement/triangleparts.h"
#include "gridhelpers.h"

namespace KUtils {

namespace {

// Holds the small triangles that displacement grids are made of, still or moving, and the code
// that fills a grid with them. A grid triangle stores no corners: it subtracts its grid's
// firstSubFaceId from its own id and reads that slot's vertices through the owner, so the grid's
// arrays must stay in place. buildGeneric reserves ids, then visits the slots and either hands
// each present sub-face to a target or allocates a triangle for it; server builds finish by
// registering them. Moving corners are evaluated at the ray's time before a ray test or normal.
template <class T, class G, class L>
T* newPooled(SlotMemoryPool& pool, L& list, G* owner, int faceId) {
  T* t = gridhelpers::newFromPool<T>(pool);
  t->owner = owner;
  t->id = faceId;
  list.pushFront(t);
  return t;
}

using gridhelpers::freePooledList;

// Packet test of a triangle with fixed or per-ray corners.
template <class Corners>
int packetTriangles(GenericPrimitive* self, int id, const RayBunch& rays, HitBunch& hits, const double* lower,
                    const double* upper, const int* list, int count, Corners&& frameFor) {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    // The list holds ray numbers; a ray whose skipId is this id passes over the triangle before
    // any corner work is done.
    if (rays.skipId[r] == id) continue;
    TriangleFrame f;
    // The callback supplies the triangle as this ray sees it and may refuse, as the moving
    // triangles do for a time outside their interval.
    if (!frameFor(r, f)) continue;
    double t, w[3];
    // Bounds checked by the sign of (t - lower)(t - upper), below.
    if (!rayTriangle(f, rays.origin[r], rays.dir[r], -1e300, 1e300, false, t, w)) continue;
    if (!((t - lower[r]) * (t - upper[i]) < 0.0) || !(t < hits.dist[r])) continue;
    hits.dist[r] = t;
    hits.w[r][0] = float(w[0]);
    hits.w[r][1] = float(w[1]);
    hits.w[r][2] = float(w[2]);
    hits.prim[r] = self;
    hits.id[r] = id;
    hits.hit[r] = 1;
    any = 1;
  }
  return any;
}

// Writes to the ray only on a hit; after a miss its earlier hit data is still there.
int rayHit(GenericPrimitive* self, int id, RayRecord& ray, const Vector c[3]) {
  double t, w[3];
  if (!rayTriangle(c[0], c[1], c[2], ray.origin, ray.dir, ray.tmin, ray.tmax, (ray.flags & 3) != 0, t, w)) return 0;
  ray.hitDist = t;
  setHitWeights(ray, w[0], w[1], w[2]);
  ray.hitPrim = self;
  ray.hitId = id;
  return 1;
}

// Time is absolute, not counted from the start of an interval: position 1 with motion 2 is at 2
// when t is 0.5.
void atTime(const Vector pos[3], const Vector motion[3], float t, Vector out[3]) {
  for (int k = 0; k < 3; k++) out[k] = pos[k] + motion[k] * t;
}

}  // namespace

// ---- pools

StaticGridTriangle* newStaticGridTriangle(PrimitiveList<StaticGridTriangle>& list, StaticGrid* owner, int faceId) {
  return newPooled<StaticGridTriangle>(staticGridTrianglePool(), list, owner, faceId);
}
MovingGridTriangle* newMovingGridTriangle(PrimitiveList<MovingGridTriangle>& list, MovingGrid* owner, int faceId) {
  return newPooled<MovingGridTriangle>(movingGridTrianglePool(), list, owner, faceId);
}
std::int64_t freeGridTriangleList(PrimitiveList<StaticGridTriangle>& list) {
  return freePooledList(staticGridTrianglePool(), list);
}
std::int64_t freeGridTriangleList(PrimitiveList<MovingGridTriangle>& list) {
  return freePooledList(movingGridTrianglePool(), list);
}

// ---- static grid triangle

StaticGrid* StaticGridTriangle::grid() const { return static_cast<StaticGrid*>(owner); }
void StaticGridTriangle::corners(Vector c[3]) const {
  const Vector* p[3];
  // The id encodes the slot: id 1003 in a grid starting at 1000 is slot 3. After a local build
  // without reserved ids the base is -1, and since the ids were made from it too, the subtraction
  // still gives the slot.
  grid()->getCornerPointers(std::int64_t(id) - grid()->firstSubFaceId, p);
  for (int k = 0; k < 3; k++) c[k] = *p[k];
}
int StaticGridTriangle::intersectRay(RayRecord& ray) {
  if (ray.skipId == id) return 0;
  Vector c[3];
  corners(c);
  return rayHit(this, id, ray, c);
}
int StaticGridTriangle::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count) {
  Vector c[3];
  corners(c);
  // Still corners are the same for every ray, so the frame is computed once and copied.
  TriangleFrame f;
  f.set(c[0], c[1], c[2]);
  return packetTriangles(this, id, rays, hits, lower, upper, list, count, [&](int, TriangleFrame& out) {
    out = f;
    return true;
  });
}
Vector StaticGridTriangle::geometricNormal(const RayRecord&) {
  Vector c[3];
  corners(c);
  return triangleNormal(c[0], c[1], c[2]);
}
Vector StaticGridTriangle::geometricNormalBunch(const RayBunch&, const HitBunch&, int) {
  // The normal does not depend on the hit, so an empty record will do.
  return geometricNormal(RayRecord());
}
void StaticGridTriangle::getBox(StaticBox& out) {
  Vector c[3];
  corners(c);
  out.init();
  for (auto& p : c) out.addPoint(p);
}
void StaticGridTriangle::splitBox(int axis, float pos, StaticBox& left, StaticBox& right) {
  Vector c[3];
  corners(c);
  splitTriangleBox(c, axis & 3, pos, left, right);
}

// ---- moving grid triangle

MovingGrid* MovingGridTriangle::grid() const { return static_cast<MovingGrid*>(owner); }
void MovingGridTriangle::corners(Vector pos[3], Vector motion[3]) const {
  const Vector* p[3];
  const Vector* m[3];
  grid()->getCornerPointers(std::int64_t(id) - grid()->firstSubFaceId, p, m);
  for (int k = 0; k < 3; k++) {
    pos[k] = *p[k];
    motion[k] = *m[k];
  }
}
int MovingGridTriangle::intersectRay(RayRecord& ray) {
  const MovingGrid* g = grid();
  // The interval is half open: between neighbours covering 0 to 0.5 and 0.5 to 1, a ray at 0.5
  // tests only the second one.
  if (ray.skipId == id || ray.time < g->t0 || !(ray.time < g->t1)) return 0;
  Vector p[3], m[3], c[3];
  corners(p, m);
  atTime(p, m, ray.time, c);
  return rayHit(this, id, ray, c);
}
int MovingGridTriangle::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count) {
  const MovingGrid* g = grid();
  Vector p[3], m[3];
  corners(p, m);
  // Each ray has its own time, so the corners and the frame are rebuilt per ray here.
  return packetTriangles(this, id, rays, hits, lower, upper, list, count, [&](int r, TriangleFrame& out) {
    const float time = rays.time[r];
    if (time < g->t0 || !(time < g->t1)) return false;
    Vector c[3];
    atTime(p, m, time, c);
    out.set(c[0], c[1], c[2]);
    return true;
  });
}
Vector MovingGridTriangle::geometricNormal(const RayRecord& hit) {
  Vector p[3], m[3], c[3];
  corners(p, m);
  atTime(p, m, hit.time, c);
  return triangleNormal(c[0], c[1], c[2]);
}
Vector MovingGridTriangle::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  Vector p[3], m[3], c[3];
  corners(p, m);
  atTime(p, m, rays.time[i], c);
  return triangleNormal(c[0], c[1], c[2]);
}
void MovingGridTriangle::getBox(MovingBox& out) {
  Vector p[3], m[3];
  corners(p, m);
  movingTriangleBox(grid()->t0, grid()->t1, p, m, out);
}
void MovingGridTriangle::splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) {
  Vector p[3], m[3];
  corners(p, m);
  splitMovingTriangleBox(grid()->t0, grid()->t1, p, m, axisCode, pos, left, right);
}

// ---- moving triangle

int MovingTriangle::intersectRay(RayRecord& ray) {
  // The same half-open rule, with interval and corners stored in the triangle itself and not in a
  // grid.
  if (ray.skipId == id || ray.time < t0 || !(ray.time < t1)) return 0;
  Vector c[3];
  atTime(p, d, ray.time, c);
  return rayHit(this, id, ray, c);
}
int MovingTriangle::intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                    const int* list, int count) {
  return packetTriangles(this, id, rays, hits, lower, upper, list, count, [&](int r, TriangleFrame& out) {
    const float time = rays.time[r];
    if (time < t0 || !(time < t1)) return false;
    Vector c[3];
    atTime(p, d, time, c);
    out.set(c[0], c[1], c[2]);
    return true;
  });
}
Vector MovingTriangle::geometricNormal(const RayRecord& hit) {
  Vector c[3];
  atTime(p, d, hit.time, c);
  return triangleNormal(c[0], c[1], c[2]);
}
Vector MovingTriangle::geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) {
  Vector c[3];
  atTime(p, d, rays.time[i], c);
  return triangleNormal(c[0], c[1], c[2]);
}
void MovingTriangle::getBox(MovingBox& out) { movingTriangleBox(t0, t1, p, d, out); }
void MovingTriangle::splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) {
  splitMovingTriangleBox(t0, t1, p, d, axisCode, pos, left, right);
}

// ---- static grid

void StaticGrid::getCornerPointers(std::int64_t k, const Vector* out[3]) const {
  std::int64_t c[3];
  // k must be a slot that holds a triangle, since gridSlotCorners fills c only then. The results
  // point into the vertices array and last no longer than it does.
  gridSlotCorners(k, resolution(), c);
  for (int m = 0; m < 3; m++) out[m] = vertices + c[m];
}

// Mode 1 allocates nothing: the target gets nine corner floats and, when the array exists, the
// address of this slot's entry. The other modes put a pooled triangle in the list.
void StaticGrid::makeSubFace(std::int64_t k, BuildTarget* target, int mode, SubFaceCallback* extra) {
  const int faceId = int(firstSubFaceId + k);
  if (mode == 1) {
    const Vector* p[3];
    getCornerPointers(k, p);
    const float corners[9] = {p[0]->x, p[0]->y, p[0]->z, p[1]->x, p[1]->y, p[1]->z, p[2]->x, p[2]->y, p[2]->z};
    target->takeSubFace(this, faceId, corners, subFaceArray ? &subFaceArray[k] : nullptr);
    if (extra) extra->subFace(this, faceId, corners);
    return;
  }
  StaticGridTriangle* t = newStaticGridTriangle(subFaceList, this, faceId);
  if (subFaceArray) subFaceArray[k] = t;
}

int StaticGrid::buildGeneric(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag,
                             SubFaceCallback* extra) {
  const std::int64_t n = resolution();
  // Ids are reserved for the full slot count, empty slots included, so that id minus
  // firstSubFaceId stays the slot number. A grid that already holds a range keeps it when built
  // again.
  if (mode != 2 && firstSubFaceId == -1)
    firstSubFaceId =
        server ? server->reserveIds(int(gridSlotCount(n)), thread, nullptr) : target->reserveIds(int(gridSlotCount(n)));
  // The array has to exist before the walk, because makeSubFace stores into its entries or passes
  // them on.
  if (arrayFlag && mode != 0) ensureArray();
  forEachGridSlot(n, [&](std::int64_t k) {
    if (isSubFacePresent(k)) makeSubFace(k, target, mode, extra);
  });
  return mode == 0 ? registerSubFaces(server, thread) : 0;
}

int StaticGrid::expandInto(RayServer* server, int thread, void* extra) {
  const std::int64_t n = resolution();
  // Reserved here because extra must reach reserveIds; buildGeneric would pass null, and it leaves
  // a range that is already set alone.
  if (firstSubFaceId == -1) firstSubFaceId = server->reserveIds(int(gridSlotCount(n)), thread, extra);
  return buildGeneric(server, nullptr, thread, 0, 0, nullptr);
}
void StaticGrid::buildForTarget(BuildTarget* target, int thread, int arrayFlag, SubFaceCallback* extra) {
  buildGeneric(nullptr, target, thread, 1, arrayFlag, extra);
}
void StaticGrid::buildLocal(int thread, int arrayFlag) {
  buildGeneric(nullptr, nullptr, thread, 2, arrayFlag, nullptr);
}

// Only resets the references: the vertex memory is not freed, and the sub-face list and array are
// left as they are. The -1 makes the next server or target build reserve a new range.
void StaticGrid::clear() {
  firstSubFaceId = -1;
  vertices = nullptr;
  waterBits = nullptr;
  level = 0;
}

// ---- moving grid

void MovingGrid::getCornerPointers(std::int64_t k, const Vector* pos[3], const Vector* motion[3]) const {
  std::int64_t c[3];
  gridSlotCorners(k, resolution(), c);
  for (int m = 0; m < 3; m++) {
    pos[m] = positions + c[m];
    motion[m] = motions + c[m];
  }
}

void MovingGrid::makeMovingSubFace(std::int64_t k, BuildTarget* target, int mode) {
  const int faceId = int(firstSubFaceId + k);
  if (mode == 1) {
    const Vector* p[3];
    const Vector* m[3];
    getCornerPointers(k, p, m);
    float a[9], b[9];
    for (int c = 0; c < 3; c++) {
      // The target gets both ends of the motion: position 1 with motion 2 over 0.25 to 0.75 goes
      // out as 1.5 and 2.5.
      const Vector pa = *p[c] + *m[c] * t0, pb = *p[c] + *m[c] * t1;
      for (int x = 0; x < 3; x++) {
        a[3 * c + x] = pa[x];
        b[3 * c + x] = pb[x];
      }
    }
    target->takeMovingSubFace(this, faceId, a, b, t0, t1, subFaceArray ? &subFaceArray[k] : nullptr);
    return;
  }
  MovingGridTriangle* t = newMovingGridTriangle(subFaceList, this, faceId);
  t->spare = nullptr;
  if (subFaceArray) subFaceArray[k] = t;
}

int MovingGrid::buildGeneric(RayServer* server, BuildTarget* target, int thread, int mode) {
  const std::int64_t n = resolution();
  if (mode != 2 && firstSubFaceId == -1)
    firstSubFaceId =
        server ? server->reserveIds(int(gridSlotCount(n)), thread, nullptr) : target->reserveIds(int(gridSlotCount(n)));
  // The walk does not write slots without a sub-face, so pointers from an earlier build would
  // remain in them.
  if (mode == 2 && subFaceArray)
    for (std::int64_t k = 0; k < subFaceArraySize; k++) subFaceArray[k] = nullptr;
  forEachGridSlot(n, [&](std::int64_t k) {
    if (isSubFacePresent(k)) makeMovingSubFace(k, target, mode);
  });
  return mode == 0 ? registerSubFaces(server, thread) : 0;
}

int MovingGrid::expandInto(RayServer* server, int thread, void* extra) {
  const std::int64_t n = resolution();
  // Takes the range first so that extra is passed on, as for static grids.
  if (firstSubFaceId == -1) firstSubFaceId = server->reserveIds(int(gridSlotCount(n)), thread, extra);
  return buildGeneric(server, nullptr, thread, 0);
}
void MovingGrid::buildForTarget(BuildTarget* target, int, int arrayFlag) {
  // Unlike the static version, this class's buildGeneric does not create the array, so it is done
  // beforehand.
  if (arrayFlag) ensureArray();
  buildGeneric(nullptr, target, 0, 1);
}
// Both arguments are ignored: a local build fills the entry array only if it already exists.
void MovingGrid::buildLocal(int, int) { buildGeneric(nullptr, nullptr, 0, 2); }

void MovingGrid::clear() {
  firstSubFaceId = -1;
  positions = motions = nullptr;
  waterBits = nullptr;
  level = 0;
}
void MovingGrid::clearKeepLevel(const MovingGrid& other) {
  clear();
  // The level is read after clear has run, so other has to be a different grid; passing this one
  // would give level 0.
  level = other.level;
}

}  // namespace KUtils

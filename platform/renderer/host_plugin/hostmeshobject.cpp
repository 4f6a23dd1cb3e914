/*
 * Traces a host mesh that changes shape while the shutter is open. KaloHostMeshObject::frameBegin
 * takes the mesh at the shutter's opening and close and keeps the close's vertices only when both
 * have the same faces and some position differs. addWorldCopy then brings both sets into world
 * space, has DeformingMeshPrimitive build a two-step Embree scene from them and adds it to the
 * renderer's scene. In the other cases the default mesh object does the work. The hit's triangle
 * index, barycentrics and ray time, left in the ray record, let the normal methods rebuild the
 * triangle as the ray met it.
 */
#include "hostmeshobject.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kalo/scene.h"
#include "krender/globalcontext.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/scene/renderevents.h"

namespace KUtils {

// ------------------------------------------------------ the deforming mesh

namespace {

// A ray's context: the triangle it starts on (skipId), which it leaves.
struct LeavingContext {
  // Must stay the first member: Embree hands the filter a pointer to this base, and leavingFilter
  // casts it back to the whole struct.
  RTCIntersectContext base;
  // Negative when the ray starts on no triangle of this mesh.
  std::int64_t skip;
};

// How far along a ray another triangle of the mesh is still the surface
// it leaves, relative to the start's largest coordinate (its rounding):
// the triangle beside the edge or corner it starts on, or one the mesh
// folds over its own in a plane.
constexpr float kSelfReach = 1e-5f;

// Embree calls this for each candidate hit of a ray that carries the filter. Clearing valid[i]
// rejects the hit and the search goes on behind it, so the ray still finds the next surface.
void leavingFilter(const RTCFilterFunctionNArguments* args) {
  const LeavingContext* ctx = reinterpret_cast<const LeavingContext*>(args->context);
  if (ctx->skip < 0) return;
  for (unsigned i = 0; i < args->N; i++) {
    // Embree marks live entries with -1; the others hold no hit to judge.
    if (args->valid[i] != -1) continue;
    if (std::int64_t(RTCHitN_primID(args->hit, args->N, i)) == ctx->skip) {
      args->valid[i] = 0;
      continue;
    }
    // In a filter, tfar is the distance of the candidate hit. The largest components of origin and
    // direction turn it into a length comparable with the origin's rounding: from a start at 1000
    // with a largest direction component of 1, hits up to 0.01 are dropped; with 0.5 the limit is
    // 0.02.
    const float o =
        std::max({std::fabs(RTCRayN_org_x(args->ray, args->N, i)), std::fabs(RTCRayN_org_y(args->ray, args->N, i)),
                  std::fabs(RTCRayN_org_z(args->ray, args->N, i))});
    const float d =
        std::max({std::fabs(RTCRayN_dir_x(args->ray, args->N, i)), std::fabs(RTCRayN_dir_y(args->ray, args->N, i)),
                  std::fabs(RTCRayN_dir_z(args->ray, args->N, i))});
    if (RTCRayN_tfar(args->ray, args->N, i) * d <= kSelfReach * o) args->valid[i] = 0;
  }
}

}  // namespace

struct DeformingMeshPrimitive::Embree {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  // Either handle may still be null, as make drops a half-built Embree when a later step fails.
  ~Embree() {
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
  }
};

std::unique_ptr<DeformingMeshPrimitive> DeformingMeshPrimitive::make(const std::vector<float>& start,
                                                                     const std::vector<float>& end,
                                                                     const std::vector<std::uint32_t>& faces,
                                                                     const std::vector<float>& normalsStart,
                                                                     const std::vector<float>& normalsEnd) {
  const std::size_t nv = start.size() / 3, nt = faces.size() / 3;
  if (nv == 0 || nt == 0 || start.size() % 3 || faces.size() % 3 || end.size() != start.size()) return nullptr;
  // Triangle indices go up to nt - 1, so 2^31 triangles is the most whose index still fits the int
  // hitId of a ray record.
  if (nv > std::size_t(std::numeric_limits<std::uint32_t>::max()) || nt > (std::size_t(1) << 31)) return nullptr;
  // Embree and vertexAt read vertices by these indices unchecked, so one past the end must stop
  // here.
  for (std::uint32_t f : faces)
    if (f >= nv) return nullptr;
  for (const std::vector<float>* a : {&start, &end})
    for (float x : *a)
      if (!std::isfinite(x)) return nullptr;
  // Normals are taken for both ends or not at all; without them n0 stays empty and shadingNormal
  // answers with the flat normal.
  const bool normals = normalsStart.size() == start.size() && normalsEnd.size() == start.size();
  std::unique_ptr<DeformingMeshPrimitive> m(new DeformingMeshPrimitive);
  m->p0 = start;
  m->p1 = end;
  m->tris = faces;
  if (normals) {
    m->n0 = normalsStart;
    m->n1 = normalsEnd;
  }
  // Vertices move in straight lines, so a box around both end positions holds the mesh at every
  // time between them.
  for (const std::vector<float>* a : {&start, &end})
    for (std::size_t i = 0; i < nv; i++)
      for (int c = 0; c < 3; c++) {
        m->box.lo[c] = std::fmin(m->box.lo[c], double((*a)[3 * i + std::size_t(c)]));
        m->box.hi[c] = std::fmax(m->box.hi[c], double((*a)[3 * i + std::size_t(c)]));
      }
  auto e = std::make_unique<Embree>();
  // The kernels capped as the core's tracer caps them (AVX-512's round
  // otherwise than AVX2's), so that the mesh is met with the same bits on
  // every processor.
  e->device = rtcNewDevice("threads=1,max_isa=avx2");
  if (!e->device) return nullptr;
  e->scene = rtcNewScene(e->device);
  // Watertight: a ray through an edge two triangles share meets one of
  // them (a fine sheet far away, laid along the camera's pixel rows, puts
  // sample rays on its edges).
  if (e->scene) rtcSetSceneFlags(e->scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
  RTCGeometry g = rtcNewGeometry(e->device, RTC_GEOMETRY_TYPE_TRIANGLE);
  if (!e->scene || !g) {
    // The geometry is not yet owned by the scene, and Embree's destructor knows only scene and
    // device, so each early exit from here on releases it by hand.
    if (g) rtcReleaseGeometry(g);
    return nullptr;
  }
  // Two time steps: Embree moves every vertex linearly between them by the
  // ray's time.
  rtcSetGeometryTimeStepCount(g, 2);
  bool ok = true;
  for (unsigned step = 0; step < 2; step++) {
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT3, 3 * sizeof(float), nv));
    if (!v) {
      ok = false;
      break;
    }
    const std::vector<float>& src = step ? end : start;
    for (std::size_t i = 0; i < src.size(); i++) v[i] = src[i];
  }
  // One index buffer serves both time steps, which is why the two ends must share their faces.
  auto* t = ok ? static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                     3 * sizeof(std::uint32_t), nt))
               : nullptr;
  if (!t) {
    rtcReleaseGeometry(g);
    return nullptr;
  }
  for (std::size_t i = 0; i < faces.size(); i++) t[i] = faces[i];
  // The order matters: the geometry is committed before the scene, attaching gives the scene its
  // own reference so ours can go, and the scene's commit builds the tree that intersectRay needs.
  rtcCommitGeometry(g);
  rtcAttachGeometry(e->scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(e->scene);
  m->embree = std::move(e);
  return m;
}

DeformingMeshPrimitive::~DeformingMeshPrimitive() = default;

void DeformingMeshPrimitive::getBounds(KaloBBox& b) { b = box; }

// Returns 1 and writes the ray's hit fields only when this mesh is met nearer than the hit already
// recorded; otherwise the record is left as it was.
int DeformingMeshPrimitive::intersectRay(RayRecord& ray) {
  LeavingContext leaving;
  rtcInitIntersectContext(&leaving.base);
  leaving.skip = ray.skipId;
  // The filter hangs on this ray's own context, so rays that start elsewhere do not pay for it.
  if (ray.skipId >= 0) leaving.base.filter = leavingFilter;
  RTCIntersectContext& ctx = leaving.base;
  RTCRayHit rh;
  rh.ray.org_x = float(ray.origin[0]);
  rh.ray.org_y = float(ray.origin[1]);
  rh.ray.org_z = float(ray.origin[2]);
  rh.ray.dir_x = ray.dir.x;
  rh.ray.dir_y = ray.dir.y;
  rh.ray.dir_z = ray.dir.z;
  rh.ray.tnear = float(ray.tmin);
  // With tmax 100 and an earlier hit at 20, the search ends at 20.
  const double far = std::fmin(ray.tmax, ray.hitDist);
  // Distances near or beyond the largest float become infinity instead of overflowing in the
  // conversion.
  rh.ray.tfar = far < 3e38 ? float(far) : std::numeric_limits<float>::infinity();
  // Embree's time range for the two steps is 0 to 1; the normal methods clamp the same way, so
  // they see the triangle that was hit.
  rh.ray.time = std::fmin(1.0f, std::fmax(0.0f, ray.time));
  rh.ray.mask = 0xffffffffu;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  // Embree writes geomID only on a hit, so this value surviving the call means a miss.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(embree->scene, &ctx, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return 0;
  // Embree has shortened tfar to the distance of the nearest hit.
  ray.hitDist = double(rh.ray.tfar);
  ray.hitId = int(rh.hit.primID);
  ray.u = rh.hit.u;
  ray.v = rh.hit.v;
  ray.hitPrim = this;
  return 1;
}

// Linear between the ends: a coordinate going from 2 to 6 is 3 at s = 0.25. Neither i nor s is
// checked here.
Vector DeformingMeshPrimitive::vertexAt(int i, float s) const {
  const std::size_t k = std::size_t(i) * 3;
  return Vector(p0[k] + (p1[k] - p0[k]) * s, p0[k + 1] + (p1[k + 1] - p0[k + 1]) * s,
                p0[k + 2] + (p1[k + 2] - p0[k + 2]) * s);
}

// Rebuilds the triangle at the ray's time and takes the cross product of two edges, so the side
// the normal points to follows the winding of the face. A hit without a valid triangle, or a
// triangle without area, gives +z.
Vector DeformingMeshPrimitive::geometricNormal(const RayRecord& hit) {
  if (hit.hitId < 0 || std::size_t(hit.hitId) * 3 >= tris.size()) return Vector(0, 0, 1);
  const std::uint32_t* f = &tris[std::size_t(hit.hitId) * 3];
  const float s = std::fmin(1.0f, std::fmax(0.0f, hit.time));
  const Vector a = vertexAt(int(f[0]), s), b = vertexAt(int(f[1]), s), c = vertexAt(int(f[2]), s);
  const Vector n = cross(b - a, c - a);
  const float len = std::sqrt(n.lengthSqr());
  return len > 0.0f ? n / len : Vector(0, 0, 1);
}

Vector DeformingMeshPrimitive::shadingNormal(const RayRecord& hit) {
  if (n0.empty() || hit.hitId < 0 || std::size_t(hit.hitId) * 3 >= tris.size()) return geometricNormal(hit);
  const std::uint32_t* f = &tris[std::size_t(hit.hitId) * 3];
  const float s = std::fmin(1.0f, std::fmax(0.0f, hit.time));
  const float w[3] = {1.0f - hit.u - hit.v, hit.u, hit.v};
  Vector n(0, 0, 0);
  for (int k = 0; k < 3; k++) {
    const std::size_t i = std::size_t(f[k]) * 3;
    n += Vector(n0[i] + (n1[i] - n0[i]) * s, n0[i + 1] + (n1[i + 1] - n0[i + 1]) * s,
                n0[i + 2] + (n1[i + 2] - n0[i + 2]) * s) *
         w[k];
  }
  const float len = std::sqrt(n.lengthSqr());
  // Opposed corner normals can cancel out to zero length, which cannot be normalised.
  return len > 0.0f ? n / len : geometricNormal(hit);
}

// ------------------------------------------------------ the host mesh object

KaloHostMeshObject::~KaloHostMeshObject() = default;

namespace {
// Null for no object, and for one that does not offer the interface; callers then skip the event.
ObjectRenderEvents* renderEventsOf(Object* obj) {
  return obj ? static_cast<ObjectRenderEvents*>(obj->GetInterface(I_OBJECT_RENDER_EVENTS)) : nullptr;
}
}  // namespace

// The begun flag pairs the events: repeated calls send the object one RenderBegin, and renderEnd
// answers it once.
void KaloHostMeshObject::renderBegin(TimeValue t, KaloCore*) {
  if (begun) return;
  begun = true;
  beginTime = t;
  if (ObjectRenderEvents* e = renderEventsOf(object)) e->RenderBegin(t, 0);
}

void KaloHostMeshObject::renderEnd(KaloCore*) {
  if (!begun) return;
  begun = false;
  // The end is reported with the time the render began at, not the time of the last frame.
  if (ObjectRenderEvents* e = renderEventsOf(object)) e->RenderEnd(beginTime);
}

void KaloHostMeshObject::frameBegin(TimeValue t, KaloCore* core) {
  const KaloRenderGlobalContext* g = getRenderGlobalContext();
  // Blur needs a shutter that is open for some time and more than one geometry sample; otherwise
  // there is no second mesh to take.
  const bool blur = g && g->getFrameInfo().motionBlurOn && g->getFrameInfo().geometrySamples > 1 &&
                    g->getFrameInfo().shutterClose > g->getFrameInfo().shutterOpen;
  if (!blur || !firstNode) {
    const bool had = !endPositions.empty();
    endPositions.clear();
    endNormals.clear();
    // The mesh held until now was the one at the shutter's opening, so it is marked stale before
    // the default object looks at this frame's time.
    if (had) valid = NEVER;
    KaloDefaultMeshObject::frameBegin(t, core);
    return;
  }
  const TimeValue t0 = g->getFrameInfo().shutterOpen, t1 = g->getFrameInfo().shutterClose;
  // The same shutter as last frame and valid over it: nothing changed.
  if (valid.InInterval(t0) && valid.InInterval(t1)) return;
  View view;
  ObjectState os = firstNode->EvalWorldState(t0);
  if (!os.obj) return;
  BOOL del0 = FALSE;
  Mesh* m0 = os.obj->GetRenderMesh(t0, firstNode, view, del0);
  std::vector<MeshCorner> corners;
  // Fills corners with one entry for each converted vertex, the link by which the close's mesh is
  // read in the same order below.
  meshDesc = m0 ? convertMeshCorners(*m0, &corners) : KaloMeshDesc();
  // The first mesh is copied before the object is asked again: it may hand
  // out the same mesh for every time.
  std::vector<int> startFaces;
  if (m0) {
    startFaces.reserve(std::size_t(m0->getNumFaces()) * 3);
    for (int f = 0; f < m0->getNumFaces(); f++)
      for (int c = 0; c < 3; c++) startFaces.push_back(int(m0->faces[f].v[c]));
  }
  const int nv0 = m0 ? m0->getNumVerts() : 0;
  // The host sets the flag when the mesh is the caller's to delete; all that is needed of it has
  // been copied by now.
  if (m0 && del0) delete m0;
  Interval v0 = os.Validity(t0);
  endPositions.clear();
  endNormals.clear();
  ObjectState os1 = firstNode->EvalWorldState(t1);
  BOOL del1 = FALSE;
  Mesh* m1 = os1.obj ? os1.obj->GetRenderMesh(t1, firstNode, view, del1) : nullptr;
  // Vertices can be paired only if both meshes have equal vertex and face counts and every face
  // names the same vertices. Equal counts alone would let a renumbered mesh blur between unrelated
  // points.
  bool same = m1 && !meshDesc.faces.empty() && m1->getNumVerts() == nv0 &&
              std::size_t(m1->getNumFaces()) * 3 == startFaces.size();
  for (int f = 0; same && f < m1->getNumFaces(); f++)
    for (int c = 0; c < 3; c++)
      same = same && int(m1->faces[f].v[c]) == startFaces[std::size_t(f) * 3 + std::size_t(c)];
  if (same) {
    endPositions.resize(meshDesc.positions.size());
    // Normals at the close are taken only when the start has them, as make wants both sets or
    // neither.
    endNormals.resize(meshDesc.normals.empty() ? 0 : meshDesc.positions.size());
    for (std::size_t i = 0; i < corners.size(); i++) {
      const Point3 p = m1->getVert(corners[i].vertex);
      endPositions[3 * i] = p.x;
      endPositions[3 * i + 1] = p.y;
      endPositions[3 * i + 2] = p.z;
      if (!endNormals.empty()) {
        const Point3 n = m1->getFaceVertexNormal(corners[i].face, corners[i].corner);
        endNormals[3 * i] = n.x;
        endNormals[3 * i + 1] = n.y;
        endNormals[3 * i + 2] = n.z;
      }
    }
    // A mesh that stays the same over the shutter is a mesh like any other.
    if (endPositions == meshDesc.positions) {
      // An empty endPositions is what deforms() and addWorldCopy read as no deformation.
      endPositions.clear();
      endNormals.clear();
    }
  }
  if (m1 && del1) delete m1;
  if (!same) {
    // Another mesh at the close (its topology changed): the frame's own
    // mesh, unblurred.
    valid = NEVER;
    KaloDefaultMeshObject::frameBegin(t, core);
    return;
  }
  // The pair is good only while both ends are. Ends valid just at 100 and just at 260 have no time
  // in common, so the result is NEVER and the next frame takes the meshes again; an object
  // constant from 0 to 500 passes the early return above.
  valid = v0;
  valid &= os1.Validity(t1);
  if (!valid.InInterval(t0) || !valid.InInterval(t1)) valid = NEVER;
  version++;
}

// Returns the primitive's index in the scene, or -1 when there are no faces or the transform
// cannot be inverted. Whenever the deforming primitive cannot be built or added, the default copy
// of the opening mesh takes its place.
int KaloHostMeshObject::addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) {
  if (endPositions.empty()) return KaloDefaultMeshObject::addWorldCopy(scene, tm, desc);
  KaloTransform inv;
  if (meshDesc.faces.empty() || !tm.inverse(inv)) return -1;
  auto world = [&](const std::vector<float>& p) {
    std::vector<float> w(p.size());
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
      const Vector q = tm.pointTo(Vector(p[i], p[i + 1], p[i + 2]));
      w[i] = q.x;
      w[i + 1] = q.y;
      w[i + 2] = q.z;
    }
    return w;
  };
  // Normals by the inverse transpose.
  auto worldNormals = [&](const std::vector<float>& n) {
    std::vector<float> w(n.size());
    for (std::size_t i = 0; i + 2 < n.size(); i += 3) {
      const Vector v(n[i], n[i + 1], n[i + 2]);
      // The lengths are left as they come: a scale of 2 along x halves a normal's x, and
      // shadingNormal normalises after blending.
      w[i] = dot(Vector(inv.m[0][0], inv.m[0][1], inv.m[0][2]), v);
      w[i + 1] = dot(Vector(inv.m[1][0], inv.m[1][1], inv.m[1][2]), v);
      w[i + 2] = dot(Vector(inv.m[2][0], inv.m[2][1], inv.m[2][2]), v);
    }
    return w;
  };
  std::unique_ptr<DeformingMeshPrimitive> prim =
      DeformingMeshPrimitive::make(world(meshDesc.positions), world(endPositions), meshDesc.faces,
                                   worldNormals(meshDesc.normals), worldNormals(endNormals));
  if (!prim) return KaloDefaultMeshObject::addWorldCopy(scene, tm, desc);
  // The scene gets a plain pointer and this object stays the owner, so the primitive has to
  // outlive the scene's use of it.
  const int index = scene.addPrimitive(prim.get(), desc);
  if (index < 0) return KaloDefaultMeshObject::addWorldCopy(scene, tm, desc);
  // The old primitive must move to retired before placed is overwritten, or it would be destroyed
  // at once. This move frees the one retired before it.
  retired = std::move(placed);
  placed = std::move(prim);
  return index;
}

}  // namespace KUtils

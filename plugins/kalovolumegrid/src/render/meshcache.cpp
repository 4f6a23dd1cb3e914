/*
 * Keeps the liquid mesh's vertices for each time already computed, so that a return to that time
 * copies them back instead of moving them again. update picks one of four passes and runPass
 * spreads it over jobs, each of which writes its own range of vertices in execute. Moving a vertex
 * takes its velocity from velocityAt and a time step that limitMotion cuts short at the mesh or
 * gizmo surface. The jobs share pass_, currentEntry and mbTime, which must be set before a pass
 * starts. Entry k of times belongs to entry k of entries.
 */
#include "render/meshcache.h"

#include <cmath>
#include <new>

#include "controls/debuglog.h"
#include "meshtree.h"
#include "render/buildmesh.h"
#include "render/outfilter.h"
#include "volumegrid/framedata.h"

using KUtils::Vector;

namespace KaloVolumeGridPlugin {

namespace {

Point3 hostPoint(const Vector& v) { return Point3(v.x, v.y, v.z); }

}  // namespace

void RendComponentMax::MeshCache::TREE::getItemBox(int item, KUtils::Box& box) const {
  // An inverted box, so the first point added sets both corners; a bad item leaves it empty.
  box.pmin = Vector(1e20f, 1e20f, 1e20f);
  box.pmax = Vector(-1e20f, -1e20f, -1e20f);
  if (item < 0 || item >= faceCount) return;
  for (int k = 0; k < 3; k++) {
    const DWORD i = faces[item].v[k];
    if (i < DWORD(vertexCount)) box.addPoint(vertices[i]);
  }
}

int RendComponentMax::MeshCache::TREE::intersectItem(int item, Ray& ray, void*) const {
  if (item < 0 || item >= faceCount) return 0;
  const Face& f = faces[item];
  // Checked before the vertices are read, since a face may name an index beyond the stored
  // positions.
  for (int k = 0; k < 3; k++)
    if (f.v[k] >= DWORD(vertexCount)) return 0;
  const ::Triangle t{vertices[f.v[0]], vertices[f.v[1]], vertices[f.v[2]]};
  return t.intersectRay(ray);
}

RendComponentMax::MeshCache::MeshCache(RendComponentMax* c) : MTJobs(nullptr), owner(c) {}

RendComponentMax::MeshCache::~MeshCache() { deleteJobs(); }

void RendComponentMax::MeshCache::clear() {
  times = {};
  entries = {};
  baseVertices = {};
  displacedVertices = {};
  currentEntry = -1;
  tree.clear();
  tree.faces = nullptr;
  tree.vertices = nullptr;
  tree.faceCount = tree.vertexCount = 0;
}

// The tree borrows the mesh's faces and the storage of baseVertices. Whoever replaces or resizes
// either must build the tree again or clear it, or its pointers dangle. On failure the pointers
// are reset, so nothing half set stays behind.
bool RendComponentMax::MeshCache::buildTree() {
  tree.clear();
  Mesh* mesh = owner ? owner->mesh : nullptr;
  if (!mesh || baseVertices.size() != std::size_t(mesh->getNumVerts())) return false;
  tree.faces = mesh->faces;
  tree.faceCount = mesh->getNumFaces();
  tree.vertices = baseVertices.data();
  tree.vertexCount = int(baseVertices.size());
  if (tree.faceCount > 0 && tree.build(tree.faceCount, false, true, false)) return true;
  tree.clear();
  tree.faces = nullptr;
  tree.vertices = nullptr;
  tree.faceCount = tree.vertexCount = 0;
  return false;
}

Vector RendComponentMax::MeshCache::velocityAt(const Vector& p) const {
  TorvinFrame::TorvinFrameData* frame = owner ? owner->frame : nullptr;
  if (!frame) return Vector(0, 0, 0);
  bool inside = true;
  for (int a = 0; a < 3; a++) {
    // Cells are centred on whole numbers: with a resolution of 10, -0.4 rounds to cell 0 and is
    // inside, while 9.5 rounds to 10 and is outside. The negated test also puts a NaN outside.
    const float c = std::floor(p[a] + 0.5f);
    if (!(c >= 0.0f && c < float(frame->res[a]))) inside = false;
  }
  if (inside) {
    const float position[3] = {p.x, p.y, p.z};
    float u[3] = {0, 0, 0};
    frame->sampleGridChannels(position, TorvinFrame::kVelocityX, 3, u);
    return Vector(u[0], u[1], u[2]) * velocityScale;
  }
  // Outside the grid the liquid moves with the frame's linear field.
  return frame->extraTransforms[0].transformPoint(p);
}

// Returns the part of dt that p can travel along v before it meets a surface. The ray direction is
// the unnormalised velocity, so ray parameters are times and compare directly with the step.
float RendComponentMax::MeshCache::limitMotion(const Vector& p, const Vector& v, float dt) const {
  const float v2 = v.lengthSqr();
  if (v2 < 0.001f) return dt;
  // A step back in time (a shutter opening before the load time) runs the
  // same test along -v; the answer keeps the step's sign.
  const float sign = dt < 0.0f ? -1.0f : 1.0f;
  float step = std::fabs(dt);
  const Vector w = v * sign;
  if (treeIsBuilt(tree)) {
    iKDTree::Ray ray;
    // The ray starts 0.1 grid units along the path, so that the vertex does not hit the surface it
    // lies on; at speed 5 that is parameter 0.02.
    ray.init(p, w, 0.0f, 0.0f, 0.1 / std::sqrt(double(v2)), double(step));
    if (traceRayThroughKDTree(tree, ray, nullptr) >= 0) {
      const float sh = float(ray.tMax);
      const Vector u = velocityAt(rayPointAt(ray, ray.tMax));
      // The surface hit moves too: along the ray it gains (u.v) / |v|^2
      // ray units per second.
      const float g = sh + KUtils::dot(u, v) * step / v2;
      if (step > g) {
        // The surface comes towards the vertex and passes its start within the step, so the vertex
        // stays put.
        if (g < 0.0f) return 0.0f;
        step = g;
      }
    }
  }
  if (gizmoTree && gizmoTree->isBuilt()) {
    // Point and direction go through the same transform, which leaves the ray parameter a time.
    // The gizmo counts as still, so its hit needs no correction, and the step tested is the one
    // already shortened above.
    const Vector q = gizmoToLocal.point(p), d = gizmoToLocal.vector(w);
    iKDTree::Ray ray;
    ray.init(q, d, 0.0f, 0.0f, 0.0, double(step));
    if (traceRayThroughKDTree(*gizmoTree, ray, nullptr) >= 0) return sign * float(ray.tMax);
  }
  return sign * step;
}

void RendComponentMax::MeshCache::runPass(int pass) {
  // Set before the jobs run, because execute chooses its work by this member.
  pass_ = pass;
  lastPass = pass;
  createJobs(threads);
  splitRange(baseVertices.size());
  run(pass, nullptr);
  deleteJobs();
}

void RendComponentMax::MeshCache::update(TimeValue t, bool fullBuild) {
  Mesh* mesh = owner ? owner->mesh : nullptr;
  if (baseVertices.empty() || !mesh || std::size_t(mesh->getNumVerts()) != baseVertices.size()) return;
  const bool displaced = params && params->displaceOn;
  if (fullBuild) {
    // Nothing to store: the mesh at t is the base itself, and t is the
    // time the base positions stand for from now on.
    currentEntry = -1;
    baseTime = t;
    // A displaced or moving mesh differs from the base positions, so it goes on to be stored.
    if (!displaced && std::fabs(mbTime) < 1e-6f) return;
  } else {
    currentEntry = -1;
  }
  // Searched before the base time is tested: an entry for baseTime holds displaced or moved
  // vertices that kBase would lose.
  for (std::size_t k = 0; k < times.size(); k++)
    if (times[k] == t) {
      currentEntry = int(k);
      runPass(kRestore);
      return;
    }
  if (!fullBuild && t == baseTime) {
    runPass(kBase);
    return;
  }
  try {
    entries.emplace_back(baseVertices.size());
    times.push_back(t);
  } catch (const std::bad_alloc&) {
    // If only the second push failed, the new entry is removed again to keep both lists the same
    // length. The mesh keeps the vertices it has.
    if (entries.size() > times.size()) entries.pop_back();
    logPrintf("mcache: no memory for the vertices of t:%d\n", int(t));
    return;
  }
  currentEntry = int(entries.size()) - 1;
  runPass(fullBuild ? kAfterBuild : kNewTime);
}

void RendComponentMax::MeshCache::execute(Job* job) {
  if (job->index == 0) logPrintf("#MeshCache: job%d currcache:%d mbt:%f\n", pass_, currentEntry, double(mbTime));
  Mesh* mesh = owner->mesh;
  KUtils::Transform G = KUtils::Transform::identity();
  // The inverse of the frame's grid transform takes grid positions to the mesh's space; without a
  // frame it stays the identity.
  if (owner->frame) TorvinFrame::invertTransform(owner->frame->gridTransform, G);
  Point3* entry = currentEntry >= 0 ? entries[std::size_t(currentEntry)].data() : nullptr;
  const bool moving = std::fabs(mbTime) > 1e-6f;
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    const Vector& b = baseVertices[i];
    Point3& m = mesh->verts[i];
    switch (pass_) {
      case kAfterBuild:
        if (moving) {
          const Vector v = velocityAt(b);
          const float s = limitMotion(b, v, mbTime);
          // The mesh vertex is already placed, perhaps displaced, so only the motion is added, as
          // a vector without the transform's offset.
          m += hostPoint(G.transformVector(v * s));
        }
        if (entry) entry[i] = m;
        break;
      case kRestore:
        if (entry) m = entry[i];
        break;
      case kBase: m = hostPoint(G.transformPoint(b)); break;
      case kNewTime: {
        // Velocity is sampled at the undisplaced vertex, while the motion starts from the
        // displaced one.
        const Vector v = velocityAt(b);
        // The displaced position of the full build: a scalar displacement
        // runs along the vertex normal, which the base vertex lacks.
        const Vector q = displacedVertices.size() == baseVertices.size() ? displacedVertices[i] : b;
        const float s = limitMotion(q, v, mbTime);
        const Point3 w = hostPoint(G.transformPoint(q + v * s));
        if (entry) entry[i] = w;
        m = w;
        break;
      }
      default: break;
    }
  }
}

}  // namespace KaloVolumeGridPlugin

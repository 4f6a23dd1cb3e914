/*
 * Judges surface hits against a cutting plane or, when a tree is set, against a clip mesh.
 * filterHit gives the verdict: preShade hands it to the core, while shade acts on it and passes
 * kept hits down the chain. A hit on the cutter itself may go to capTest, which asks findEnclosing
 * for an object around the point and can swap in that object's shadeable. With a registry the swap
 * waits on a per-thread stack until restoreAfterShade undoes it, so prepareStacks must have sized
 * the stacks before rendering; in the old chain it is undone at once.
 */
#include "clippershader.h"

#include <algorithm>
#include <cmath>

#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/shade.h"

namespace KaloClipperPlugin {

namespace {

// Slightly under one half, so that an exact tie passes the comparisons below: 3 of 6 is 0.5 and
// counts as a majority.
constexpr float kHalf = 0.4999f;

double dot3(const double a[3], const KUtils::Vector& n) {
  return a[0] * double(n.x) + a[1] * double(n.y) + a[2] * double(n.z);
}

// Packs both IDs into one key, the geometry in the high 32 bits: (2, 5) gives 2 * 2^32 + 5. The
// primitive goes through uint32 because a negative one would otherwise sign-extend over the
// geometry's half. A negative geometry gives -1, no primitive.
std::int64_t tagOf(int geomId, int primId) {
  if (geomId < 0) return -1;
  return (std::int64_t(geomId) << 32) | std::int64_t(std::uint32_t(primId));
}

// Strictly on the side the normal points to: the side that is cut away.
bool onCutSide(const double p[3], const KUtils::Vector& origin, const KUtils::Vector& n) {
  // Subtracts in double before the dot product, since the hit point is held in double. A point
  // exactly on the plane gives 0 and is not cut.
  const double d[3] = {p[0] - double(origin.x), p[1] - double(origin.y), p[2] - double(origin.z)};
  return dot3(d, n) > 0.0;
}

// The sides of its surface a context's hit lies on: 1 the front, 2 the
// back; none when the context holds no surface hit (a lookup, a volume
// step, a context being set up).
int hitSides(const KUtils::KaloContext& rc) { return rc.hitState == 1 ? (rc.backSide ? 2 : 1) : 0; }

}  // namespace

// A ray sent straight on from the camera side without ray-type flags (the
// host plug-in's transmitted rays) sees the scene as the camera does.
bool ClipperShader::cameraRay(const KUtils::KaloContext& rc) const {
  return (rc.rayFlags & KUtils::rayflags::kCamera) != 0 ||
         (rc.rayFlags == 0 && rc.rayKind == KUtils::raykind::kTransmit);
}

// Returns 0, the verdict for a hit that needs no more shading, so callers can return the call
// itself.
int ClipperShader::remove(KUtils::KaloContext& rc) const {
  rc.result.setTransparentBlack();
  return 0;
}

// The render ID of the clip mesh counts only while a tree is set; other clipper geometry is known
// by the interface its shadeable answers to.
bool ClipperShader::isClipperGeometry(int renderId, KUtils::Shadeable* s) const {
  if (tree && renderId == clipMeshRenderId) return true;
  return s && s->getInterface(InterfaceID(KUtils::ids::kClipperShadable)) != nullptr;
}

// The bounding box, widened by 1e-6, turns most far points away before the costlier test against
// the triangles. Callers must have a tree set.
bool ClipperShader::insideClipMesh(const KUtils::KaloContext& rc, const KUtils::Vector& p) const {
  constexpr float e = 1e-6f;
  if (p.x < bounds[0] - e || p.y < bounds[1] - e || p.z < bounds[2] - e || p.x > bounds[3] + e || p.y > bounds[4] + e ||
      p.z > bounds[5] + e)
    return false;
  return KUtils::checkIsInside(rc.getThreadIndex(), p, KUtils::kCheckInsideStaticTriangles, tree, tables) != 0;
}

// The order of the tests matters: inactive clippers, contexts without a surface hit, exempt lights
// and excluded objects leave with 1 before any geometry is tested.
int ClipperShader::filterHit(KUtils::KaloContext& rc) {
  if (!active || hitSides(rc) == 0) return 1;
  const int b = rc.renderId;
  const std::uint32_t f = rc.rayFlags;
  const bool camera = cameraRay(rc);
  // With affectLight off, GI rays are treated like shadow rays, so that indirect light is left
  // uncut by the same rules.
  const bool shadowLike = affectLight ? (f & KUtils::rayflags::kShadow) != 0
                                      : (f & (KUtils::rayflags::kShadow | KUtils::rayflags::kGI)) != 0;
  // The visible geometry of a light.
  if (!clipLights && rc.shadeable && rc.shadeable->getInterface(InterfaceID(KUtils::ids::kLightInterface))) return 1;
  // The plane and the clip mesh skip the list, because a list that covers them would otherwise
  // switch off their caps.
  if (excl && b != planeRenderId && b != clipMeshRenderId && excl->isHitExcluded(rc)) return 1;

  if (!tree) {
    if (shadowLike) {
      // The plane never blocks light.
      if (b == planeRenderId) return remove(rc);
      // Without affectLight the scene casts its shadows uncut, except on
      // the caps.
      if (!affectLight && rc.parent && rc.parent->renderId >= 0 && rc.parent->renderId != planeRenderId) return 1;
      return onCutSide(rc.hitPoint, planeOrigin, planeNormal) ? remove(rc) : 1;
    }
    if (b == planeRenderId) return capTest(rc);
    if (onlyCameraRays && !camera) return 1;
    // d0 is the ray origin's signed distance to the plane, g the change of that distance per unit
    // along the ray. Cutting by ray distance spares hits near the plane the rounding of their own
    // position.
    const double d0 = (rc.rayOrigin[0] - planeOrigin.x) * double(planeNormal.x) +
                      (rc.rayOrigin[1] - planeOrigin.y) * double(planeNormal.y) +
                      (rc.rayOrigin[2] - planeOrigin.z) * double(planeNormal.z);
    const double g =
        double(rc.rayDir.x) * planeNormal.x + double(rc.rayDir.y) * planeNormal.y + double(rc.rayDir.z) * planeNormal.z;
    const double d1 = d0 + 1e18 * g;
    // Opposite signs mean the ray crosses the plane, at t = -d0 / g. An origin on the plane gives
    // a product of 0 and falls through to the point test, as does a crossing at 1e8 or beyond.
    if (d0 * d1 < -1e-12) {
      const double t = d0 / (d0 - d1) * 1e18;
      if (t < 1e8) {
        // Going against the normal, the ray starts on the cut side: with d0 = 5 and g = -1, t is
        // 5, so a hit at 3 is removed and one at 8 stays. Going along the normal it is the other
        // way round.
        if ((g < 0.0 && t > rc.hitDist) || (g > 0.0 && rc.hitDist > t)) return remove(rc);
        return 1;
      }
    }
    return onCutSide(rc.hitPoint, planeOrigin, planeNormal) ? remove(rc) : 1;
  }

  if (onlyCameraRays && !camera) return 1;
  if (b == clipMeshRenderId) {
    // The clip mesh never blocks light.
    if (shadowLike) return remove(rc);
    // Moved off the surface along the geometric normal, because a point lying on the mesh itself
    // has no clear inside or outside.
    const KUtils::Vector p = rc.getHitPoint() + rc.gnormal * 1e-4f;
    if (!insideClipMesh(rc, p)) return capTest(rc);
    if (!rc.backSide) return remove(rc);
    // Starts the next search a little further along the ray, by a step that grows with the hit
    // distance, so that it does not find the same face again.
    const double step = 1e-6 * rc.hitDist;
    const double from[3] = {rc.hitPoint[0] + step * rc.rayDir.x, rc.hitPoint[1] + step * rc.rayDir.y,
                            rc.hitPoint[2] + step * rc.rayDir.z};
    double t = 0.0;
    const std::int64_t face = tree->intersect(from, rc.rayDir, 1e-6, 1e18, t);
    if (face < 0 || !tables || face >= tables->numFaces) return capTest(rc);
    const std::int32_t* fv = tables->faces + 3 * face;
    auto corner = [&](int k) {
      const float* v = tables->vertices + 3 * fv[k];
      return KUtils::Vector(v[0], v[1], v[2]);
    };
    const KUtils::Vector a = corner(0), n = cross(corner(1) - a, corner(2) - a);
    // The normal comes from the face's winding. If the next face is met from its front, the ray is
    // entering the mesh there rather than leaving it, and the hit is judged as a cap.
    if (dot(n, rc.rayDir) <= 0.0f) return capTest(rc);
    return remove(rc);
  }
  const bool inside = insideClipMesh(rc, rc.getHitPoint());
  // Intersection keeps what is inside the clip mesh, subtraction what is outside.
  if (operation == 0 ? inside : !inside) return 1;
  // Without affectLight, shadow and GI rays are cut only when they start from a cap, that is when
  // the parent's hit is on the clip mesh. The test for a negative ID keeps a parent without an
  // object from matching an unset clipMeshRenderId of -1.
  if (!affectLight && (f & (KUtils::rayflags::kShadow | KUtils::rayflags::kGI)) && rc.parent) {
    if (rc.parent->renderId < 0 || rc.parent->renderId != clipMeshRenderId) return 1;
  }
  return remove(rc);
}

// Keeps a cutter hit only where a listed-in object encloses it; elsewhere the cutter is invisible.
// The normal is turned only while the answer is still 1, since after 0 the cap has already been
// shaded.
int ClipperShader::capTest(KUtils::KaloContext& rc) {
  const Enclosing e = findEnclosing(rc);
  if (!e.found) return remove(rc);
  if (excl && excl->isExcluded(e.renderId)) return remove(rc);
  int answer = 1;
  if (useObjMtl && e.shadeable) answer = applyObjectMaterial(rc, e.shadeable);
  if (tree && operation == 1 && answer == 1 && rc.backSide) {
    // The cap faces the viewer.
    rc.flipNormal();
    rc.normalFlipped = 0;
  }
  return answer;
}

bool ClipperShader::probe(KUtils::KaloContext& child, const double from[3], const KUtils::Vector& dir, double start,
                          std::int64_t skip, KUtils::KaloHitRecord& hit) const {
  KUtils::KaloInterface& c = child.getInterface();
  for (int k = 0; k < 3; k++) c.rayOrigin[k] = from[k];
  c.rayDir = dir;
  c.rayDirDiff = dir;
  c.tmin = start;
  c.tmax = 1e18;
  if (!c.findNearest(skip, &hit)) return false;
  // Passes at most depthLimit clipper surfaces: with 5, a sixth ends the probe as a miss. Each new
  // search starts just behind the last hit and names its primitive as the one to skip, so the same
  // surface is not met twice.
  for (int continued = 0; isClipperGeometry(hit.renderId, hit.shadeable); continued++) {
    if (continued >= depthLimit) return false;
    c.tmin = hit.dist * (1.0 + 1e-6);
    if (!c.findNearest(tagOf(hit.geomId, hit.primId), &hit)) return false;
  }
  return true;
}

// Sends six probes along the axes and lets them vote: a back face suggests the point is inside
// that object, a front face that it is outside. P counts the probes, B the backs, F the fronts, H
// the hits and M the misses.
ClipperShader::Enclosing ClipperShader::findEnclosing(KUtils::KaloContext& rc) const {
  Enclosing none;
  // Reached without crossing any surface: nothing encloses the point.
  if (cameraRay(rc) && rc.rayDepth == 0 && rc.transparencyLevel == 0) return none;
  KUtils::KaloContext* child = rc.newSpawnContext(2, KUtils::Color(1.0f, 1.0f, 1.0f), 0, rc.gnormal);
  if (!child) return none;
  // Gives the spawned context back on every return path below.
  struct Release {
    KUtils::KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{child};

  struct Entry {
    KUtils::Shadeable* shadeable;
    int renderId;
    int back, front;
  };
  struct Front {
    int dir;
    double dist;
    std::int64_t tag;
    int entry;
  };
  static const KUtils::Vector dirs[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // Six places are enough: each probe adds at most one entry and one front, so entryOf cannot
  // return -1 while adding.
  Entry entries[6];
  Front fronts[6];
  int numEntries = 0, numFronts = 0, P = 0, B = 0, F = 0;
  const std::int64_t own = tagOf(rc.geomId, rc.primId);
  // Objects are told apart by shadeable, so those sharing one are counted together under the first
  // render ID found.
  auto entryOf = [&](KUtils::Shadeable* s, int renderId, bool add) {
    for (int i = 0; i < numEntries; i++)
      if (entries[i].shadeable == s) return i;
    if (!add || numEntries >= 6) return -1;
    entries[numEntries] = {s, renderId, 0, 0};
    return numEntries++;
  };
  for (int i = 0; i < 6; i++) {
    // After five misses a sixth hit could give H = 1 at most, below the three needed, so the last
    // probe is saved.
    if (i == 5 && numEntries == 0) break;
    P++;
    KUtils::KaloHitRecord hit{};
    if (!probe(*child, rc.hitPoint, dirs[i], 1e-6, own, hit)) continue;
    const int e = entryOf(hit.shadeable, hit.renderId, true);
    if (dot(hit.gnormal, dirs[i]) < 0.0f) {
      fronts[numFronts++] = {i, hit.dist, tagOf(hit.geomId, hit.primId), e};
      entries[e].front++;
      F++;
    } else {
      entries[e].back++;
      B++;
    }
  }
  const int H = B + F, M = P - H;
  if (numEntries == 0 || H < P / 2 || B < M) return none;
  // Misses weigh 1.01, which breaks a tie against enclosure: 3 backs, 2 fronts and 1 miss give 3 /
  // 6.01 = 0.499, under kHalf.
  if (M > 0 && float(B) / (float(H) + 1.01f * float(M)) < kHalf) return none;
  auto answer = [&](int i) {
    Enclosing e;
    e.found = true;
    e.shadeable = entries[i].shadeable;
    e.renderId = entries[i].renderId;
    return e;
  };
  if (numEntries == 1 || numEntries == H) return float(B) / float(P) > kHalf ? answer(0) : none;
  if (numEntries == 2 && B == F && B == P / 2) return answer(entries[0].back > 0 ? 0 : 1);
  int mostHit = 0, mostBack = 0;
  for (int i = 1; i < numEntries; i++) {
    if (entries[i].back + entries[i].front > entries[mostHit].back + entries[mostHit].front) mostHit = i;
    if (entries[i].back > entries[mostBack].back) mostBack = i;
  }
  if (entries[mostBack].back > 1 && M == 0) return answer(mostBack);
  float r = float(entries[mostHit].back) / float(entries[mostHit].back + entries[mostHit].front);
  bool anyBack = false;
  for (int i = 0; i < numEntries; i++) anyBack = anyBack || entries[i].back > 0;
  // Front faces may belong to things lying within the encloser and hiding its walls. Those probes
  // are continued past them, up to two surfaces further, looking for the back of the object with
  // the most backs. With H = 6 and one back, two more found this way make 3 / 6 and settle it.
  if (r <= kHalf && anyBack) {
    int backs = entries[mostBack].back;
    for (int pass = 0; pass < 2 && numFronts > 0; pass++) {
      int kept = 0;
      for (int k = 0; k < numFronts; k++) {
        Front fr = fronts[k];
        if (fr.entry == mostBack) continue;
        KUtils::KaloHitRecord hit{};
        if (!probe(*child, rc.hitPoint, dirs[fr.dir], fr.dist * (1.0 + std::ldexp(1.0, -20)), fr.tag, hit)) continue;
        const int e = entryOf(hit.shadeable, hit.renderId, false);
        if (e == mostBack && dot(hit.gnormal, dirs[fr.dir]) >= 0.0f) {
          backs++;
          if (float(backs) / float(H) > kHalf) return answer(mostBack);
          continue;
        }
        fr.dist = hit.dist;
        fr.tag = tagOf(hit.geomId, hit.primId);
        fr.entry = e;
        // Compacts the list in place: probes that missed, were already on the candidate or reached
        // its back drop out, and the others go on from their new hit in the second pass.
        fronts[kept++] = fr;
      }
      numFronts = kept;
    }
  }
  return r > kHalf ? answer(mostHit) : none;
}

int ClipperShader::applyObjectMaterial(KUtils::KaloContext& rc, KUtils::Shadeable* s) {
  if (registry) {
    const int thread = rc.getThreadIndex();
    if (thread < 0 || std::size_t(thread) >= stacks.size()) return 1;
    std::vector<Substitution>& stack = stacks[std::size_t(thread)];
    // Saves only the first substitution at a given depth; a second one there would store the
    // swapped shadeable as if it were the original.
    if (stack.empty() || stack.back().depth != rc.rayDepth) stack.push_back({rc.rayDepth, rc.shadeable, rc.mtlId});
    rc.shadeable = s;
    if (setMaterialID) rc.mtlId = materialID;
    return 1;
  }
  // Old way: shaded here and now, then put back.
  KUtils::Shadeable* saved = rc.shadeable;
  const int savedId = rc.mtlId;
  rc.shadeable = s;
  if (setMaterialID) rc.mtlId = materialID;
  // Shades while the substitute is in place and returns 0, so that shade does not shade the hit a
  // second time.
  if (next)
    next->shade(rc);
  else
    KaloIntersectionShader::shade(rc);
  rc.shadeable = saved;
  rc.mtlId = savedId;
  return 0;
}

void ClipperShader::restoreAfterShade(KUtils::KaloContext& rc) {
  const int thread = rc.getThreadIndex();
  if (thread < 0 || std::size_t(thread) >= stacks.size()) return;
  std::vector<Substitution>& stack = stacks[std::size_t(thread)];
  while (stack.size() > 1 && stack.back().depth > rc.rayDepth) stack.pop_back();
  // A shallower entry belongs to a hit further up that is still being shaded, so nothing was
  // swapped at this depth.
  if (stack.empty() || stack.back().depth < rc.rayDepth) return;
  const Substitution& top = stack.back();
  if (top.shadeable) rc.shadeable = top.shadeable;
  if (setMaterialID) rc.mtlId = top.mtlId;
  stack.pop_back();
}

void ClipperShader::shade(KUtils::KaloContext& rc) {
  if (!filterHit(rc)) return;
  if (next)
    next->shade(rc);
  else
    KaloIntersectionShader::shade(rc);
}

void ClipperShader::registerWith(KUtils::KaloSequenceData& seq) {
  if (registered()) return;
  if (auto* r = static_cast<KUtils::KaloIntersectionShaderRegistry*>(
          seq.getInterface(int(KUtils::ids::kIntersectionShaderRegistry)))) {
    registry = r;
    if (std::find(r->shaders.begin(), r->shaders.end(), this) == r->shaders.end()) r->shaders.push_back(this);
    if (std::find(r->afterShade.begin(), r->afterShade.end(), this) == r->afterShade.end())
      r->afterShade.push_back(this);
    return;
  }
  next = seq.intersectionShader;
  seq.intersectionShader = this;
  chainedIn = &seq;
  chained = true;
}

void ClipperShader::withdraw() {
  if (registry) {
    // Fills the gap with the last item, so the order of the remaining shaders may change. A list
    // without the item is left alone.
    auto take = [](auto& list, auto* item) {
      auto it = std::find(list.begin(), list.end(), item);
      if (it == list.end()) return;
      *it = list.back();
      list.pop_back();
    };
    take(registry->shaders, static_cast<KUtils::KaloIntersectionShader2*>(this));
    take(registry->afterShade, static_cast<KUtils::KaloAfterShadeCallback*>(this));
    registry = nullptr;
  }
  if (chained && chainedIn && chainedIn->intersectionShader == this) chainedIn->intersectionShader = next;
  chained = false;
  chainedIn = nullptr;
  next = nullptr;
  stacks.clear();
}

void ClipperShader::prepareStacks(int threads) {
  stacks.assign(std::size_t(std::max(threads, 1)), {});
  // Reserves room up front, so that pushes during rendering need no allocation until a stack
  // outgrows depthLimit.
  for (std::vector<Substitution>& s : stacks) s.reserve(std::size_t(std::max(depthLimit, 1)));
}

}  // namespace KaloClipperPlugin

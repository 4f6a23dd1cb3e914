/*
 * Decides for each shaded ray whether an outline runs through it, and if so blends the line colour
 * over the result. Update copies the parameters into `frame`, then rebuilds the sorted id list and
 * drops the hit cache; Shade reads all of this without a lock, so the two must not overlap. Shade
 * describes the ray's hit as a ToonPoint, traces up to four neighbouring probes and hands each to
 * isEdge, stopping at the first edge. The cache passes a hit's position and differentials to a
 * later Shade call with the same thread, depth and path key.
 */
#include "toon.h"

#include <algorithm>
#include <cmath>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "kalo/shade.h"
#include "krender/rendernodes.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/layermanager.h"
#include "max/shading/imtl.h"

namespace KaloToonFx {
namespace {

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float len3(const float a[3]) { return std::sqrt(dot3(a, a)); }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Serves both the shaded hit and the probes' hits. Inclusion is settled here, so isEdge never
// needs the id list.
ToonPoint pointOf(const KUtils::KaloHitRecord& h, const ToonSettings& s) {
  ToonPoint p;
  p.hit = true;
  p.object = h.geomId;
  for (int k = 0; k < 3; k++) p.p[k] = h.point[k];
  p.dist = h.dist;
  p.n1[0] = h.normal.x, p.n1[1] = h.normal.y, p.n1[2] = h.normal.z;
  p.n2[0] = h.gnormal.x, p.n2[1] = h.gnormal.y, p.n2[2] = h.gnormal.z;
  p.included = isIncluded(s, h.renderId);
  return p;
}

// A map's strength blends it over the value it changes: (1 - w) v + w map.
float blendMono(const ToonMap& m, ShadeContext& sc, float value) {
  if (!m.applies()) return value;
  const float w = 0.01f * m.strength;
  // Strength 50 over a value of 1 with a map sample of 0.4 gives 0.5 + 0.2 = 0.7; strength 100
  // replaces the value entirely.
  return value * (1.0f - w) + w * clamp01(m.map->EvalMono(sc));
}

}  // namespace

bool isIncluded(const ToonSettings& s, int renderId) {
  if (renderId < 0 || s.listedIds.empty()) return true;
  // The search relies on rebuildList having sorted the ids in ascending order.
  const bool listed = std::binary_search(s.listedIds.begin(), s.listedIds.end(), renderId);
  return s.includeList ? listed : !listed;
}

bool isEdge(const ToonSettings& s, const ToonPoint& current, const ToonPoint& probe, const double probeOrigin[3],
            const float probeDir[3]) {
  const bool currentIn = current.hit && current.included;
  if (current.hit && probe.hit && probe.object == current.object) {
    if (s.hideInnerEdges || !currentIn) return false;
    const float lr = len3(probe.n1);
    // Only the probe's normal is divided by its length; the current one is taken to be of unit
    // length. A zero probe normal counts as facing the same way. With a threshold of 0.7 a crease
    // starts where the normals differ by more than about 45.6 degrees.
    const float c = lr > 0.0f ? dot3(current.n1, probe.n1) / lr : 1.0f;
    if (s.normalThreshold > c) return true;
    const float d[3] = {float(probe.p[0] - current.p[0]), float(probe.p[1] - current.p[1]),
                        float(probe.p[2] - current.p[2])};
    const float l2 = len3(probe.n2);
    // a is the probe point's height over the current point's plane, b the current point's height
    // over the probe's plane. Flat surfaces give 0 and smoothly curved ones equal signs, so the
    // product is not negative. A step between parallel faces gives opposite signs: d = (0.1, 0, 1)
    // with both normals (0, 0, 1) gives a * b = -1, below -0.05 * 1.01, hence an edge.
    const float a = dot3(current.n2, d);
    const float b = l2 > 0.0f ? -dot3(d, probe.n2) / l2 : 0.0f;
    return -s.overlapComplement * dot3(d, d) > a * b;
  }
  // Another object or none: the line belongs to whichever of the two lies
  // in front (a probe that hit nothing lies behind everything), when that
  // one takes part in outlining.
  if (probe.hit) {
    // The ray passes beside an object the probe meets, so the line also covers the background next
    // to a silhouette.
    if (!current.hit) return probe.included;
    // Projects the current point onto the probe's direction to make its depth comparable with
    // probe.dist. If it lies at 12 and the probe hit at 10, the probe's object is in front and
    // decides; at 8 the current object does.
    double along = 0;
    for (int k = 0; k < 3; k++) along += double(probeDir[k]) * (current.p[k] - probeOrigin[k]);
    if (along > probe.dist) return probe.included;
  }
  // Also reached when neither ray hit anything; currentIn is then false and there is no edge.
  return currentIn;
}

void ToonHitCache::ensure(int threads) {
  std::lock_guard<std::mutex> g(lock);
  // Several threads can see ready() as false and queue here; the second check keeps the later ones
  // from replacing tables already in use.
  if (isReady.load(std::memory_order_relaxed)) return;
  count = std::max(threads, 1);
  tables = std::make_unique<std::vector<ToonHitRecord>[]>(size_t(count));
  // Published last, so that a thread which reads true through ready() also sees the finished count
  // and tables.
  isReady.store(true, std::memory_order_release);
}

void ToonHitCache::reset() {
  std::lock_guard<std::mutex> g(lock);
  // Clearing the flag does not stop a thread already past its ready() check, so no shading may be
  // running when the tables are freed.
  isReady.store(false, std::memory_order_release);
  tables.reset();
  count = 0;
}

const ToonHitRecord* ToonHitCache::find(int thread, int depth) const {
  // A thread index beyond the tables is simply a miss, and Shade falls back to the ray's own
  // start.
  if (!ready() || thread < 0 || thread >= count || depth < 0) return nullptr;
  const std::vector<ToonHitRecord>& a = tables[size_t(thread)];
  if (size_t(depth) >= a.size() || a[size_t(depth)].key == 0) return nullptr;
  // Points into the thread's own table: the next store on that thread may overwrite the slot or
  // move the whole table, so callers copy what they need first.
  return &a[size_t(depth)];
}

void ToonHitCache::store(int thread, int depth, const ToonHitRecord& r) {
  if (!ready() || thread < 0 || thread >= count || depth < 0) return;
  std::vector<ToonHitRecord>& a = tables[size_t(thread)];
  // A first store at depth 2 makes three slots; 0 and 1 keep key 0, which find reports as not
  // written.
  if (size_t(depth) >= a.size()) a.resize(size_t(depth) + 1);
  a[size_t(depth)] = r;
}

SkeletonAtmospheric::SkeletonAtmospheric() { toonClassDesc()->MakeAutoParamBlocks(this); }

RefTargetHandle SkeletonAtmospheric::Clone(RemapDir& remap) { return cloneInto(new SkeletonAtmospheric(), remap); }

void SkeletonAtmospheric::Update(TimeValue t, Interval&) {
  ToonSettings s;
  s.normalThreshold = pblock->GetFloat(normalThreshold, t);
  s.lineColor = pblock->GetColor(color, t);
  s.linePixels = pblock->GetFloat(linePixels, t);
  s.overlapComplement = 1.0f - pblock->GetFloat(overlapThreshold, t);
  s.secondaryRays = pblock->GetInt(doSecondaryRays, t) != 0;
  s.traceBias = pblock->GetFloat(traceBias, t);
  s.opacity = pblock->GetFloat(opacity, t);
  s.hideInnerEdges = pblock->GetInt(hideInnerEdges, t) != 0;
  s.widthType = pblock->GetInt(widthType, t) == kWorld ? kWorld : kPixels;
  s.lineWorld = pblock->GetFloat(lineWorld, t);
  s.compensateExposure = pblock->GetInt(compensateCameraExposure, t) != 0;
  // A map that is switched off is stored as null, which makes applies() false and skips its
  // Update. A map in use has to be updated for time t before Shade evaluates it.
  const auto map = [&](ParamID id, ParamID on, ParamID strength, ToonMap& out) {
    out.map = pblock->GetInt(on, t) ? pblock->GetTexmap(id, t) : nullptr;
    out.strength = pblock->GetFloat(strength, t);
    if (out.map) {
      Interval v = FOREVER;
      out.map->Update(t, v);
    }
  };
  map(texmap_color, texmap_color_on, texmap_color_multiplier, s.colorMap);
  map(texmap_width, texmap_width_on, texmap_width_multiplier, s.widthMap);
  map(texmap_distortion, texmap_distortion_on, texmap_distortion_multiplier, s.distortionMap);
  map(texmap_opacity, texmap_opacity_on, texmap_opacity_multiplier, s.opacityMap);
  // Overwrites the whole of frame, including listedIds and includeList, so rebuildList must follow
  // it.
  frame = s;
  rebuildList(t);
  cache.reset();
}

void SkeletonAtmospheric::rebuildList(TimeValue t) {
  // The listed nodes (each once): those of the named layers, or the node
  // list itself; their render ids, ascending.
  std::vector<INode*> nodes;
  // Keeps the first occurrence of a node and drops nulls, such as list entries whose node is gone.
  const auto add = [&](INode* n) {
    if (n && std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  };
  if (pblock->GetInt(excludeListType, t) == 1) {
    auto* layers = dynamic_cast<ILayerManager*>(GetCOREInterface(LAYERMANAGER_INTERFACE));
    for (int i = 0; layers && i < pblock->Count(excludeLayers); i++) {
      const MCHAR* name = pblock->GetStr(excludeLayers, t, i);
      if (!name || !*name) continue;
      if (ILayer* layer = layers->GetLayer(MSTR(name)))
        for (INode* n : layer->Nodes()) add(n);
    }
  } else {
    for (int i = 0; i < pblock->Count(excludeList); i++) add(pblock->GetINode(excludeList, t, i));
  }
  // (A group is matched by the nodes it renders as.)
  KUtils::expandRenderNodesTab(nodes);
  frame.listedIds.clear();
  frame.listedIds.reserve(nodes.size());
  for (INode* n : nodes)
    if (n) frame.listedIds.push_back(int(n->GetRenderID()));
  std::sort(frame.listedIds.begin(), frame.listedIds.end());
  frame.includeList = pblock->GetInt(excludeType, t) != 0;
}

namespace {
// An object the renderer marks as taking no outline answers the no-outline
// query (ids::kNoOutlineQuery) with a query of 0.
bool takesNoOutline(KUtils::Shadeable* s) {
  // The query is made only when the interface is present; a null object, or one without the
  // interface, takes outlines as usual.
  return s && s->getInterface(KUtils::ids::kNoOutlineQuery) && s->query() == 0;
}
}  // namespace

// Every early return leaves c and trans as they came in, which means no line at this point.
void SkeletonAtmospheric::Shade(ShadeContext& sc, const Point3&, const Point3&, Color& c, Color& trans, BOOL) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc) return;
  if (sc.mode == SCMODE_SHADOW || (rc->rayFlags & (KUtils::rayflags::kShadow | KUtils::rayflags::kGI | 0x20))) return;
  if (!frame.secondaryRays && rc->rayDepth > 0) return;
  // The probes are placed by ray differentials, so without them there is no pixel step to take.
  if (!rc->hasRayDiffs) return;
  const bool surface = rc->hitState == 1;
  // (A width in world units has no size where the ray met nothing.)
  if (frame.widthType == kWorld && !surface) return;

  // The reference the probes start from: the hit this ray continues from
  // (same trace depth, same path), else the ray's own start.
  const KUtils::Vector D = rc->rayDir;
  double pr[3];
  KUtils::Vector Xr, Yr;
  double tr = rc->tmin;
  const int thread = rc->getThreadIndex(), depth = rc->rayDepth;
  const std::uint64_t key = rc->pathSerial;
  bool cached = false;
  if (cacheOn) {
    if (!cache.ready()) cache.ensure(rc->getCore() ? rc->getCore()->getNumThreads() : 1);
    // (A ray without a path key continues nothing: a stale record of
    // another pixel is never taken for it.)
    const ToonHitRecord* rec = key != 0 ? cache.find(thread, depth) : nullptr;
    if (rec && rec->key == key) {
      cached = true;
      for (int k = 0; k < 3; k++) pr[k] = rec->p[k];
      Xr = KUtils::Vector(rec->dPdx[0], rec->dPdx[1], rec->dPdx[2]);
      Yr = KUtils::Vector(rec->dPdy[0], rec->dPdy[1], rec->dPdy[2]);
      // (The continuation starts at the recorded hit or before it.)
      tr = 0;
      // Distance along this ray to the recorded hit, 0 when the ray starts exactly there. It later
      // shortens the probes' range.
      for (int k = 0; k < 3; k++) tr += double(D[k]) * (pr[k] - rc->rayOrigin[k]);
    }
    // Has to come after the lookup: both use the slot of this depth, and storing first would
    // destroy the record being continued. The new hit then serves the next continuation.
    if (surface && key != 0) {
      ToonHitRecord r;
      r.key = key;
      r.dist = float(rc->hitDist);
      // Without surface derivatives the ray's differentials are carried to the hit: a direction
      // change of 0.001 per pixel over a distance of 100 adds 0.1 units per pixel.
      const KUtils::Vector hx = rc->hasDerivs ? rc->dPdx : rc->rayDiffs.dPdx + rc->rayDiffs.dDdx * float(rc->hitDist);
      const KUtils::Vector hy = rc->hasDerivs ? rc->dPdy : rc->rayDiffs.dPdy + rc->rayDiffs.dDdy * float(rc->hitDist);
      for (int k = 0; k < 3; k++) {
        r.dPdx[k] = hx[k];
        r.dPdy[k] = hy[k];
        r.p[k] = float(rc->hitPoint[k]);
      }
      cache.store(thread, depth, r);
    }
  }
  if (!cached) {
    for (int k = 0; k < 3; k++) pr[k] = rc->rayOrigin[k] + tr * double(D[k]);
    Xr = rc->rayDiffs.dPdx + rc->rayDiffs.dDdx * float(tr);
    Yr = rc->rayDiffs.dPdy + rc->rayDiffs.dDdy * float(tr);
  }

  if (surface && takesNoOutline(rc->shadeable)) return;
  ToonPoint current;
  if (surface) {
    KUtils::KaloHitRecord h{};
    for (int k = 0; k < 3; k++) h.point[k] = rc->hitPoint[k];
    h.dist = rc->hitDist;
    h.normal = rc->normal;
    h.gnormal = rc->gnormal;
    h.geomId = rc->geomId;
    h.renderId = rc->renderId;
    current = pointOf(h, frame);
  }

  // The hit point's change per pixel step in x and in y.
  const double t = surface ? rc->hitDist : rc->tmin;
  const KUtils::Vector dPdx = rc->rayDiffs.dPdx + rc->rayDiffs.dDdx * float(t);
  const KUtils::Vector dPdy = rc->rayDiffs.dPdy + rc->rayDiffs.dDdy * float(t);

  // The line's radius in pixels.
  const float fw = blendMono(frame.widthMap, sc, 1.0f);
  // linePixels is the full width: 1.5 with no width map gives a radius of 0.75.
  float r = 0.5f * fw * frame.linePixels;
  if (frame.widthType == kWorld) {
    const float pixel = dPdx.length();
    // Written as a negated test so that NaN is rejected along with zero before the division.
    if (!(pixel > 0.0f)) return;
    // A world width of 2 where a pixel covers 0.5 units gives a radius of 2 pixels. The step in x
    // alone stands for the pixel's size.
    r = 0.5f * fw * frame.lineWorld / pixel;
  }

  // The distortion map's gradient across a tenth of a pixel each way moves
  // every probe alike.
  float gx = 0.0f, gy = 0.0f;
  if (frame.distortionMap.applies() && surface) {
    KUtils::KaloContext* s = rc->newSameContext(0);
    if (s) {
      ShadeContext& ss = s->getInterface().getShadeContext();
      const auto monoAt = [&](const KUtils::Vector& off) {
        for (int k = 0; k < 3; k++) s->hitPoint[k] = rc->hitPoint[k] + double(off[k]);
        return frame.distortionMap.map->EvalMono(ss);
      };
      const float s1 = monoAt(dPdx * 0.1f), s2 = monoAt(dPdx * -0.1f);
      const float s3 = monoAt(dPdy * 0.1f), s4 = monoAt(dPdy * -0.1f);
      s->releaseContext();
      const float m = 0.01f * frame.distortionMap.strength;
      // Central difference over samples 0.2 pixel apart: 0.52 against 0.50 at strength 100 shifts
      // the probes by 0.1 pixel.
      gx = (s1 - s2) * m / 0.2f;
      gy = (s3 - s4) * m / 0.2f;
    }
  }

  const float q = 0.70710677f * r;
  KUtils::KaloContext* probe = rc->newSameContext(0);
  if (!probe) return;
  bool edge = false;
  for (int i = 0; i < 2 && !edge; i++)
    for (int j = 0; j < 2 && !edge; j++) {
      // The four (i, j) pairs give the offsets (0, -q), (-q, 0), (q, 0) and (0, q), before the
      // distortion shift is added. A radius of 0.75 puts them about 0.53 pixel away.
      const float u = float(i - j) * q + gx, v = float(i + j - 1) * q + gy;
      KUtils::Vector dn = rc->rayDir + rc->rayDiffs.dDdx * u + rc->rayDiffs.dDdy * v;
      const float l = dn.length();
      if (!(l > 0.0f)) continue;
      dn = dn / l;
      double origin[3];
      const KUtils::Vector dox = Xr * u + Yr * v;
      for (int k = 0; k < 3; k++) origin[k] = pr[k] + double(dox[k]);
      for (int k = 0; k < 3; k++) probe->rayOrigin[k] = origin[k];
      probe->rayDir = dn;
      // Starts the search a little way along, so a probe beginning at a recorded hit does not meet
      // the surface it has just left.
      probe->tmin = frame.traceBias;
      // The probe starts tr along the ray, so its range shrinks by as much: a ray ending at 1000
      // with tr = 200 leaves 800.
      probe->tmax = rc->tmax - tr;
      probe->skipTag = -1;
      KUtils::KaloHitRecord h{};
      ToonPoint p;
      if (probe->getInterface().findNearest(-1, &h)) {
        // (A probe that meets an object without outline finds no edge.)
        if (takesNoOutline(h.shadeable)) continue;
        p = pointOf(h, frame);
      }
      const float dir[3] = {dn.x, dn.y, dn.z};
      edge = isEdge(frame, current, p, origin, dir);
    }
  // One context serves all the probes, so it is released once, before the return for points
  // without an edge.
  probe->releaseContext();
  if (!edge) return;

  const float a = blendMono(frame.opacityMap, sc, frame.opacity);
  Color line = frame.lineColor;
  if (frame.colorMap.applies()) {
    const AColor m = frame.colorMap.map->EvalColor(sc);
    const float w = 0.01f * frame.colorMap.strength;
    // The map's colour is added without a further multiplication by its alpha, while alpha decides
    // how much of the plain line colour gives way. At strength 50 and alpha 1 each supplies half.
    line = Color(m.r, m.g, m.b) * w + frame.lineColor * (1.0f - w * clamp01(m.a));
  }
  // (A line meant to be seen in its own colour is divided by what the
  // camera's exposure multiplies it by.)
  const KUtils::KaloRenderSettings& rs = rc->getSettings();
  // A channel whose exposure is practically zero is left undivided. With an exposure of 2 a line
  // value of 1 becomes 0.5 here.
  if (frame.compensateExposure && rs.cameraExposureOn)
    for (int k = 0; k < 3; k++)
      if (std::fabs(rs.cameraExposure[k]) > 1e-12f) line[k] /= rs.cameraExposure[k];
  // An opacity of 1 hides everything behind the point and leaves only the line; 0.25 lets 0.75 of
  // both c and the light behind through.
  trans = Color(1.0f - a, 1.0f - a, 1.0f - a);
  c = line * a + c * (1.0f - a);
}

}  // namespace KaloToonFx

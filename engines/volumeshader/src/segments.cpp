// Cutting a ray into one segment per stretch inside a grid: the box by the slab
// method, then the stretches inside the clipping geometry.
#include <cmath>
#include <new>

#include "controls/debuglog.h"
#include "volumeshader/volumeshader.h"

// Overflow storage for lists that outgrow their inline records. Blocks are chained newest first
// and never move, so a record's address stays valid until the list is destroyed.
struct SegmentList::Block {
  Block* next = nullptr;
  int used = 0;
  VolumeSegment records[16];
};

SegmentList::SegmentList(VolumeShader::Illuminator* il, bool colour, bool sampled)
    : wantColour(colour ? 1 : 0), sampledMode(sampled ? 1 : 0), illuminator(il), rayDepth(il ? il->rayDepth() : 0) {}

SegmentList::~SegmentList() {
  while (blocks) {
    Block* n = blocks->next;
    delete blocks;
    blocks = n;
  }
}

// Hands out the inline records first, then slots of the newest block: the 17th segment allocates
// the first block, the 33rd the second. Null means memory ran out; addSegment then drops that
// segment without counting it.
VolumeSegment* SegmentList::newRecord() {
  if (inlineUsed < 16) {
    VolumeSegment* r = &inlineRecords[inlineUsed++];
    *r = VolumeSegment();
    return r;
  }
  if (!blocks || blocks->used == 16) {
    Block* b = new (std::nothrow) Block();
    if (!b) return nullptr;
    b->next = blocks;
    blocks = b;
  }
  return &blocks->records[blocks->used++];
}

// Copies the list's current ray and currentShader into a record, so callers must set both, with
// the final start and end, before the call.
void SegmentList::addSegment() {
  VolumeSegment* s = newRecord();
  if (!s) return;
  segmentCount += 1;
  s->flags = 0;
  s->shader = currentShader;
  for (int a = 0; a < 3; a++) {
    s->origin[a] = ray.origin[a];
    s->direction[a] = ray.direction[a];
    s->reciprocal[a] = ray.reciprocal[a];
    s->signs[a] = ray.signs[a];
  }
  s->t = ray.start;
  s->tEnd = ray.end;
  s->computeLengths();
  s->clearStepState();
  s->next = nullptr;
  if (wantColour) {
    VolumeShader* sh = currentShader;
    const bool secondary = illuminator && (illuminator->rayFlags & VolumeShader::Illuminator::kSecondary);
    // Only secondary rays can lose the shaded flag: with maxBounces 2, a secondary ray at depth 3
    // keeps its segment but leaves it unshaded.
    const bool tooDeep = !(sh->visibilityFlags & 1u) || rayDepth > sh->maxBounces;
    if (!(secondary && tooDeep)) s->flags |= VolumeSegment::kShaded;
    s->clearSample();
    // With colour the list stays sorted by start distance, and stepping past equal starts keeps
    // those in insertion order. Without colour it is simply newest first.
    VolumeSegment** link = &head;
    while (*link && (*link)->t <= s->t) link = &(*link)->next;
    s->next = *link;
    *link = s;
  } else {
    s->next = head;
    head = s;
  }
  if (sampledMode) s->flags |= VolumeSegment::kSampled;
  if (segmentCount == 1 || s->tEnd > farthestEnd) farthestEnd = s->tEnd;
}

namespace {

void applyPoint(const KUtils::Transform& m, const KUtils::Vector& p, double out[3]) {
  for (int i = 0; i < 3; i++)
    out[i] = double(m.m.at(i, 0)) * p.x + double(m.m.at(i, 1)) * p.y + double(m.m.at(i, 2)) * p.z + double(m.offs[i]);
}

void applyVector(const KUtils::Transform& m, const double u[3], float out[3]) {
  for (int i = 0; i < 3; i++)
    out[i] = float(double(m.m.at(i, 0)) * u[0] + double(m.m.at(i, 1)) * u[1] + double(m.m.at(i, 2)) * u[2]);
}

// Walks the gizmo's crossings along the ray and adds a segment per kept stretch. The origin is set
// back by one w, so a crossing at h lies at h - 1 on the real ray: with a box from 0 to 10 and a
// first, leaving crossing at h = 4, the segment runs from 0 to 3.
void clipToGizmo(SegmentList& list, VolumeShader& S, const KUtils::Vector& start, const double u[3], float time,
                 double boxStart, double boxEnd) {
  KUtils::Transform G = S.gizmoTransformStart;
  if (S.motionBlur()) {
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++)
        G.m.at(i, j) = S.gizmoTransformStart.m.at(i, j) * (1.0f - time) + S.gizmoTransformEnd.m.at(i, j) * time;
    for (int i = 0; i < 3; i++)
      G.offs[i] = S.gizmoTransformStart.offs[i] * (1.0f - time) + S.gizmoTransformEnd.offs[i] * time;
  }
  float w[3];
  applyVector(G, u, w);
  double o[3];
  applyPoint(G, start, o);
  for (int i = 0; i < 3; i++) o[i] -= double(w[i]);
  const bool keepOutside = S.mode(2, 3);
  double entry = boxStart + 1.0;
  // State 0 is closed, 1 opened by a crossing, and 2 assumed open from the box start because the
  // outside is kept. With no crossing at all, 2 keeps the whole box stretch and 0 adds nothing.
  int state = keepOutside ? 2 : 0;
  double searchStart = boxStart;
  int previous = -1;
  for (int crossing = 1;; crossing++) {
    double h = 0;
    int side = 0;
    const int triangle = S.gizmo->nextCrossing(o, w, searchStart, 1e18, time, previous, h, side);
    if (triangle < 0) break;
    if (crossing >= 9992) logPrintf("#BuildSegments: potential infinite loop gmaxt:%g trg:%d\n", h, triangle);
    if (crossing >= 10001) break;
    // Swaps sides 1 and 2, so that below 1 means entering the kept region in both modes.
    if (keepOutside) side ^= 3;
    if (side == 1) {
      if (state != 1) entry = h;
      state = 1;
    } else {
      state = 0;
      list.ray.start = std::max(0.0, entry - 1.0);
      list.ray.end = std::min(h - 1.0, boxEnd);
      if (list.ray.end > 0.0) list.addSegment();
      entry = h;
    }
    if (boxEnd <= h - 1.0) break;
    // The search must advance or the same crossing could come back forever. The nudge is relative,
    // with an absolute fallback for h near zero.
    if (!(h > searchStart)) {
      logPrintf("#BuildSegments: potential infinite loop mint>=maxt: %g %g \n", searchStart, h);
      h += std::fabs(h) * 1e-6;
      if (!(h > searchStart)) h = searchStart + 1e-6;
    }
    searchStart = h;
    previous = triangle;
  }
  if (state != 0) {
    list.ray.start = std::max(0.0, entry - 1.0);
    list.ray.end = boxEnd;
    list.addSegment();
  }
}

}  // namespace

// Returns 0 if the list holds at least one segment afterwards, else 1. Null shaders and those
// whose transformed ray is not finite are skipped.
int BuildSegments(SegmentList& list, VolumeShader* const* shaders, int n, const KUtils::Vector& start,
                  const KUtils::Vector& end, float time) {
  const double d[3] = {double(end.x) - start.x, double(end.y) - start.y, double(end.z) - start.z};
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // A ray that is not finite would give a segment without end.
  if (!(len2 >= 1e-12) || !std::isfinite(len2) || !std::isfinite(start.x) || !std::isfinite(start.y) ||
      !std::isfinite(start.z))
    return 1;
  const double len = std::sqrt(len2);
  const double u[3] = {d[0] / len, d[1] / len, d[2] / len};
  using Il = VolumeShader::Illuminator;
  for (int k = 0; k < n; k++) {
    VolumeShader* S = shaders[k];
    if (!S) continue;
    list.currentShader = S;
    const KUtils::Transform M = S->getTransform(time, false);
    double o[3];
    applyPoint(M, start, o);
    float v[3];
    // The direction is not normalised after the transform, so distances stay in units of the
    // untransformed ray and segments of differently scaled grids can be sorted together.
    applyVector(M, u, v);
    if (!std::isfinite(o[0] + o[1] + o[2]) || !std::isfinite(v[0] + v[1] + v[2])) continue;
    list.ray = SlabRay(o, v, 0.0, len);
    double s0 = list.ray.start, s1 = list.ray.end;
    const float lo[3] = {S->gridBoxMin.x, S->gridBoxMin.y, S->gridBoxMin.z};
    const float hi[3] = {S->gridBoxMax.x, S->gridBoxMax.y, S->gridBoxMax.z};
    for (int a = 0; a < 3; a++) {
      const double nearFace = list.ray.signs[a] ? hi[a] : lo[a];
      const double farFace = list.ray.signs[a] ? lo[a] : hi[a];
      const double r = list.ray.reciprocal[a];
      // A NaN as second argument leaves s0 or s1 unchanged. For a box from 0 to 10, origin -5 and
      // direction +1, this axis gives 5 and 15.
      s0 = std::max(s0, (nearFace - o[a]) * r);
      s1 = std::min(s1, (farFace - o[a]) * r);
    }
    if (!(s0 <= s1 * 1.0000009536743164) || !(s1 - s0 >= 9.999999974752427e-07)) continue;
    Il* il = list.illuminator;
    if (!list.wantColour && (S->visibilityFlags & 4u)) continue;
    if (il && (S->visibilityFlags & il->exclusionMask)) continue;
    if (il) {
      // Reached only for shaders whose box the ray hits. The self query is noted before the
      // restricted test, so it counts even when that test skips the shader.
      il->setShader(S, S->fireOpacityMode);
      if (il->rayFlags & Il::kSelfQuery) list.selfQuery = 1;
      if ((il->rayFlags & Il::kRestricted) && !(S->visibilityFlags & 1u)) continue;
    }
    if (!S->gizmo) {
      list.ray.start = s0;
      list.ray.end = s1;
      list.addSegment();
    } else {
      clipToGizmo(list, *S, start, u, time, s0, s1);
    }
  }
  return list.segmentCount > 0 ? 0 : 1;
}

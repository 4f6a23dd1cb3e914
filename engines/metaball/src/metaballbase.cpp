#include "kmetaball/metaballbase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kmetaball/fieldtexture.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"

namespace KMetaball {

using KUtils::Vector;

namespace {

void logOnce(const MetaballSystemParams& params, int& flag, const char* text) {
  if (__atomic_exchange_n(&flag, 1, __ATOMIC_RELAXED)) return;
  if (params.core)
    if (KUtils::ProgressCallback* cb = params.core->getProgressCallback())
      cb->message(0, KUtils::levelError, "%s", text);
}

}  // namespace

MetaballBase::MetaballBase(bool moving) : capacityLimit(INT_MAX) {
  if (moving)
    container = new MovingContainer();
  else
    container = new StaticContainer();
}

MetaballBase::~MetaballBase() {
  freeThreadStores();
  delete container;
}

int MetaballBase::init(const MetaballData* data, const MetaballData* change) {
  if (!data) return 0;
  if (container->isMoving() && !change) return 0;
  if (data->params) params = *data->params;
  params.useTexture = params.useTexture && params.textureData ? 1 : 0;
  if (params.useTexture) params.fastBuild = 0;
  // The container reads (and may change: smoothing, a failed cache) the
  // settings it is built with; they are this primitive's own copy.
  MetaballData start;
  copySampleData(*data, start, samplePositions | sampleVelocities | sampleRadii | sampleIds | sampleColors);
  start.params = &params;
  if (change) {
    MetaballData end;
    copySampleData(*change, end, samplePositions | sampleVelocities | sampleRadii | sampleIds | sampleColors);
    end.params = &params;
    container->build(&start, &end, 30, 30);
    // Unmatched start particles are marked in the caller's sample.
  } else {
    container->build(&start, nullptr, 30, 30);
  }
  allocThreadStores();
  return 1;
}

int MetaballBase::threadIndex() const { return params.threadManager ? params.threadManager->getThreadIndex() : 0; }

void MetaballBase::allocThreadStores() {
  freeThreadStores();
  const int n = params.numThreads > 0 ? params.numThreads : 1;
  threadBuffers = new RayIntervalSlot[static_cast<size_t>(n)];
  threadBufferCount = n;
  packetResults = new float[static_cast<size_t>(n) * 64 * 6]();
}

void MetaballBase::freeThreadStores() {
  for (int i = 0; i < threadBufferCount; i++) delete[] threadBuffers[i].entries;
  delete[] threadBuffers;
  threadBuffers = nullptr;
  threadBufferCount = 0;
  delete[] packetResults;
  packetResults = nullptr;
}

RayIntervalSlot* MetaballBase::getThreadIntervalBuffer() {
  const int i = threadIndex();
  if (i < 0 || i >= threadBufferCount) return nullptr;
  RayIntervalSlot& s = threadBuffers[i];
  if (!s.entries) {
    const int want = capacityLimit < 256 ? capacityLimit : 256;
    if (want <= 0) return nullptr;
    s.entries = new (std::nothrow) RayInterval[static_cast<size_t>(want)];
    if (!s.entries) return nullptr;
    s.capacity = want;
  }
  return &s;
}

std::int64_t MetaballBase::getThreadStoreBytes() const {
  std::int64_t b = 0;
  for (int i = 0; i < threadBufferCount; i++)
    b += static_cast<std::int64_t>(threadBuffers[i].capacity) * static_cast<std::int64_t>(sizeof(RayInterval));
  return b + static_cast<std::int64_t>(threadBufferCount) * 64 * 6 * static_cast<std::int64_t>(sizeof(float));
}

int MetaballBase::fieldNormal(const Vector& point, Vector& normal, double time) {
  return gradientNormal(point, normal, time, nullptr, 0.0, 0.0f);
}

int MetaballBase::gradientNormal(const Vector& point, Vector& normal, double time, const RayInterval* head, double to,
                                 float limit) {
  float k = 1.0f;
  if (!(params.effectiveThreshold() > 0.01f)) {
    if (params.stepLength < 0.0001f)
      k = 1.0001f;
    else
      k = container->isMoving() ? 1.0f + params.stepLength : 1.0f + 2.0f * params.stepLength;
  }
  // The leaves summed are those whose boxes hold the point, whatever the
  // spheres' growth (a grown sphere outside its leaf's box adds nothing).
  auto sum = [&](FieldBase& f, double at) {
    if (!head || !container->evalFieldOnRay(f, at, head, to, limit)) container->evalField(f, at);
  };
  Vector g;
  if (container->isMoving()) {
    FieldNormalMoving f(container->getPositions(0), container->getPositions(1), container->getRadii(0),
                        container->getRadii(1), point, params.distanceFunction, k);
    f.leafRows = true;
    sum(f, time);
    g = f.gradient;
  } else {
    FieldNormal f(container->getPositions(0), container->getRadii(0), point, params.distanceFunction);
    f.radiusScale = k;
    f.leafRows = true;
    sum(f, 0.0);
    g = f.gradient;
  }
  if (g.x == 0.0f && g.y == 0.0f && g.z == 0.0f) return 0;
  normal = g;
  return 1;
}

int MetaballBase::texturedFieldNormal(KUtils::KaloContext* sc, const Vector& point, Vector& normal, double time) {
  FieldValue f(container->getPositions(0), container->getRadii(0), point, params.distanceFunction);
  float g[3];
  bool any = false;
  for (int a = 0; a < 3; a++) {
    float side[2];
    for (int k = 0; k < 2; k++) {
      Vector p = point;
      p[a] += k == 0 ? -0.01f : 0.01f;
      f.reset(p);
      container->evalField(f, time);
      side[k] = applyFieldTexture(sc, params, p, f.value);
    }
    g[a] = side[0] - side[1];
    const float mag = std::fabs(g[a]);
    const float floor = mag * 1e-7f > 1e-7f ? mag * 1e-7f : 1e-7f;
    if (!(mag < floor)) any = true;
  }
  if (!any) return 0;
  const float inv = 1.0f / std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  normal = Vector(g[0] * inv, g[1] * inv, g[2] * inv);
  return 1;
}

void MetaballBase::sampleAt(FieldBase& visitor, const float origin[3], const float dir[3], float h) {
  visitor.reset(Vector(origin[0] + dir[0] * h, origin[1] + dir[1] * h, origin[2] + dir[2] * h));
}

// A leaf's particles that the ray passes near, picked the first time a
// sample sums the leaf and kept for the ray's later samples: most of a
// leaf's particles lie off the ray and add nothing at any of them. A value
// visitor's picks are kept as the particles' centres and radii at the ray's
// time, which its samples read in a row; another visitor's as item indices.
// The picks go to a store of the thread's own, taken back when the search
// ends (a search the texture starts within this one stacks its own above);
// an entry's nearSlice is the number of its picks' slice, and its
// nearFrom and nearTo the slice's stretch.
struct MetaballBase::NearStore {
  template <class T>
  struct Rows {
    std::unique_ptr<T[]> rows;
    std::size_t size = 0, capacity = 0;
    // Room for k more rows, left unset.
    T* extend(std::size_t k) {
      if (size + k > capacity) {
        std::size_t c = capacity < 256 ? 256 : capacity * 2;
        if (c < size + k) c = size + k;
        std::unique_ptr<T[]> grown(new T[c]);
        if (size) std::memcpy(grown.get(), rows.get(), size * sizeof(T));
        rows = std::move(grown);
        capacity = c;
      }
      T* at = rows.get() + size;
      size += k;
      return at;
    }
  };
  struct Slice {
    std::size_t at;
    // The number of quads of picks by particle, or for picks by index the
    // complement of their count (~count): the sum tells the two apart by
    // the one value it reads anyway.
    int count;
    // Picks by particle: their quads (at `at` in the store's), which the
    // sums read without going through the store.
    const NearQuad* quads = nullptr;
  };
  Rows<int> items;
  // A value visitor's picks with their chords, packed four to a quad.
  Rows<NearQuad> quads;
  // One leaf's picks and chords as the selection gives them, before they
  // are packed.
  Rows<NearParticle> picked;
  Rows<NearChord> pickedChords;
  std::vector<Slice> slices;
  std::vector<RayInterval*> noted;

  // Room for k more quads, left unset; where the quads move to grow, the
  // slices' pointers go with them.
  __attribute__((always_inline)) NearQuad* extendQuads(std::size_t k) {
    const std::size_t held = quads.capacity;
    NearQuad* out = quads.extend(k);
    if (quads.capacity != held)
      for (Slice& s : slices)
        if (s.count >= 0) s.quads = quads.rows.get() + s.at;
    return out;
  }

  // The sizes at a search's start, restored at its end.
  struct Mark {
    std::size_t items, quads, slices, noted;
  };
  Mark mark() const { return {items.size, quads.size, slices.size(), noted.size()}; }
  // Forgets the picks made since the mark; with `unnote` the entries noted
  // since then are told so (a list that outlives the search).
  void takeBack(const Mark& m, bool unnote) {
    if (unnote)
      for (std::size_t i = m.noted; i < noted.size(); i++) noted[i]->forgetNear();
    noted.resize(m.noted);
    slices.resize(m.slices);
    quads.size = m.quads;
    items.size = m.items;
  }

  static NearStore& ofThisThread() {
    static thread_local NearStore store;
    return store;
  }
};

int MetaballBase::findSurface(KUtils::KaloContext* sc, const float origin[3], const float dir[3],
                              RayInterval* intervals, int startInside, double step, double tolerance, double& t,
                              Vector& point, Vector& normal, FieldBase& visitor, double time) {
  return findSurfaceBefore(sc, origin, dir, intervals, startInside, step, tolerance, t, point, normal, visitor, time,
                           std::numeric_limits<float>::infinity());
}

int MetaballBase::findSurfaceBefore(KUtils::KaloContext* sc, const float origin[3], const float dir[3],
                                    RayInterval* intervals, int startInside, double step, double tolerance, double& t,
                                    Vector& point, Vector& normal, FieldBase& visitor, double time, float limit) {
  return searchBefore(sc, origin, dir, intervals, startInside, step, tolerance, t, point, normal, visitor, time, limit,
                      false);
}

int MetaballBase::searchBefore(KUtils::KaloContext* sc, const float origin[3], const float dir[3],
                               RayInterval* intervals, int startInside, double step, double tolerance, double& t,
                               Vector& point, Vector& normal, FieldBase& visitor, double time, float limit,
                               bool leafRows) {
  NearStore& store = NearStore::ofThisThread();
  struct TakeBack {
    NearStore& s;
    NearStore::Mark m;
    ~TakeBack() { s.takeBack(m, true); }
  } takeBack{store, store.mark()};
  MarchState state;
  state.t = t;
  RayInterval* head = intervals;
  const int found = march(sc, origin, dir, head, startInside, step, tolerance, state, point, normal, visitor, time,
                          limit, store, true, leafRows);
  t = state.t;
  return found;
}

int MetaballBase::march(KUtils::KaloContext* sc, const float origin[3], const float dir[3], RayInterval*& head,
                        int startInside, double step, double tolerance, MarchState& s, Vector& point, Vector& normal,
                        FieldBase& visitor, double time, float limit, NearStore& store, bool noteEntries, bool leafRows,
                        bool normalOnRay) {
  // With part of the list, running out of it is not the end of the ray.
  const int noneLeft = limit < std::numeric_limits<float>::infinity() ? -1 : 0;
  const float thr = params.effectiveThreshold();
  const bool tex = params.useTexture != 0;
  const bool inside = startInside != 0;
  const bool earlyOut = inside && !params.hasNegative;
  auto textured = [&](float v) { return tex ? applyFieldTexture(sc, params, visitor.point, v) : v; };
  if (sc && (sc->rayFlags & coarseRayFlag)) {
    tolerance *= 100.0;
    step *= inside ? 10.0 : 5.0;
  }
  if (!(step > 0.0)) return 0;
  if (!head) return noneLeft;
  const bool byParticle = visitor.selectNearParticles(nullptr, 0, origin, dir, time, nullptr) >= 0;
  // Picks the entry's particles and notes their stretch in the entry: the
  // stretch that all the picks' chords lie in (endless for picks by index).
  // A chord with a NaN end is a NaN particle's, which adds nothing
  // anywhere: it widens nothing. False where the sample at h sums none of
  // them, or none was kept and the leaf was summed whole instead. Out of
  // line, as a ray picks a leaf once and sums it at many samples.
  auto pick = [&](RayInterval * e, float h) __attribute__((noinline)) {
    const int* items = nullptr;
    int n = 0;
    e->leaf->getItems(items, n);
    if (n <= 0 || store.slices.size() >= static_cast<std::size_t>(INT32_MAX)) {
      e->leaf->evalAllItems(visitor, time);
      return false;
    }
    NearStore::Slice sl;
    if (byParticle) {
      // The selection's scratch, taken whole for each leaf: a selection
      // starts no other.
      store.picked.size = store.pickedChords.size = 0;
      NearParticle* out = store.picked.extend(static_cast<std::size_t>(n));
      NearChord* chords = store.pickedChords.extend(static_cast<std::size_t>(n));
      const NearParticle* rows = leafRows ? e->leaf->getRows() : nullptr;
      if (!rows)
        sl.count = visitor.selectNearParticles(items, n, origin, dir, time, out, chords);
      else if (container->isMoving())
        sl.count = selectNearMovingRows(rows, n, time, origin, dir, out, chords);
      else
        sl.count = selectNearRows(rows, n, origin, dir, out, chords);
      float from = std::numeric_limits<float>::infinity(), to = -from;
      for (int k = 0; k < sl.count; k++) {
        if (chords[k].from < from) from = chords[k].from;
        if (chords[k].to > to) to = chords[k].to;
      }
      sl.at = store.quads.size;
      NearQuad* packed = store.extendQuads(static_cast<std::size_t>((sl.count + 3) / 4));
      sl.quads = packed;
      sl.count = packNearQuads(out, chords, sl.count, packed);
      // The stretch's start no later than the entry's end, so that a sample
      // before it is one the entry has not ended before either. A sample
      // at or past the end sums nothing of it anyway.
      e->nearFrom = from < e->tFar ? from : e->tFar;
      e->nearTo = to;
    } else {
      sl.at = store.items.size;
      int* out = store.items.extend(static_cast<std::size_t>(n));
      const int kept = visitor.selectNearLine(items, n, origin, dir, time, out);
      store.items.size = sl.at + static_cast<std::size_t>(kept);
      sl.count = ~kept;
    }
    if (noteEntries) store.noted.push_back(e);
    e->nearSlice = static_cast<std::int32_t>(store.slices.size());
    store.slices.push_back(sl);
    return !(h < e->nearFrom || h > e->nearTo);
  };
  // The entry's sum at the sample at h.
  auto sumLeaf = [&](RayInterval * e, float h) __attribute__((always_inline)) {
    // A slice of no picks by particle has an empty stretch (h is finite);
    // none by index adds nothing.
    if (h < e->nearFrom || h > e->nearTo) return;
    if (e->nearSlice < 0 && !pick(e, h)) return;
    const NearStore::Slice& sl = store.slices[static_cast<std::size_t>(e->nearSlice)];
    if (sl.count >= 0)
      visitor.addNearAt(sl.quads, sl.count, h);
    else
      visitor.accumulate(store.items.rows.get() + sl.at, ~sl.count, time);
  };
  double& t = s.t;
  double& f = s.f;
  float& o = s.o;
  float& m = s.m;
  float& l = s.l;
  if (!s.begun) {
    if (!inside && head->tNear > t) t = head->tNear;
    f = t;
    o = 0.0f;
    m = static_cast<float>(t);
    l = 0.0f;
    s.begun = true;
  }
  // Each return of -1 below leaves the state where this sample begins, so
  // that the search goes on there over a longer list as it would have
  // over the whole list. The loop is built once for each side the ray
  // starts on, so that the list walk at each sample tests no side.
  constexpr int bracketed = 1;
  auto search = [&](auto side) -> int {
    for (;;) {
      float h = static_cast<float>(t);
      if (!(h < limit)) return -1;
      sampleAt(visitor, origin, dir, h);
      RayInterval* prev = nullptr;
      RayInterval* e = head;
      bool early = false;
      while (e && h > e->tNear) {
        if (side && e->kind == insideRun) {
          h = e->tFar;
          if (!(h < limit)) return -1;
          t = h;
          e->kind = leafInterval;
          sampleAt(visitor, origin, dir, h);
          e = head;
          prev = nullptr;
          continue;
        }
        // An entering run holds a crossing, not necessarily the first one:
        // a long span may go in, out and in again. So the march steps through
        // it as through any leaf and only never passes its end unsampled
        // (past it the span's leaves end, and the field inside would be
        // missed): a sample that would, is taken just before the end instead.
        if (!side && e->kind == enteringRun) {
          const float end = e->tFar - std::fabs(e->tFar) * 1e-5f;
          if (h > end) {
            e->kind &= ~2;
            if (end > e->tNear && end > m) {
              h = end;
              t = h;
              sampleAt(visitor, origin, dir, h);
              e = head;
              prev = nullptr;
              continue;
            }
          }
        }
        // Outside, a sample before the stretch of the entry's picks has
        // nothing of it to sum, and as m <= h (the samples go forward) and
        // the stretch starts no later than the entry ends, the entry has
        // not ended either.
        if (!side && h < e->nearFrom) {
          prev = e;
          e = e->next;
          continue;
        }
        if (m > e->tFar) {
          RayInterval* next = e->next;
          if (prev)
            prev->next = next;
          else
            head = next;
          if (!head) return noneLeft;
          e = next;
          continue;
        }
        if (e->tFar > h) {
          sumLeaf(e, h);
          if (side && earlyOut) {
            const float v = textured(visitor.value);
            if (v > thr) {
              l = v;
              early = true;
              break;
            }
          }
        }
        prev = e;
        e = e->next;
      }
      if (!early) l = textured(visitor.value);
      if ((side && l < thr) || (!side && l > thr)) return bracketed;
      f = t;
      m = h;
      o = l;
      t = f + step;
      if (!side && head->tNear > h) t = head->tNear;
    }
  };
  const int searched = inside ? search(std::true_type{}) : search(std::false_type{});
  if (searched != bracketed) return searched;
  while (std::fabs(t - f) > tolerance) {
    if (l == o) break;
    double u;
    if (thr <= 0.0001f) {
      u = (f + t) / 2.0;
    } else {
      const double span = t - f;
      const double a = 0.006 * span;
      const double v = static_cast<double>(thr - o) * span / static_cast<double>(l - o);
      if (a > v)
        u = f + a;
      else if (v > span - a)
        u = t - a;
      else
        u = f + v;
      if (std::fabs(thr - o) <= 1e-7f) {
        t = f + 1e-12;
        break;
      }
      if (std::fabs(thr - l) <= 1e-7f) {
        t = t + 1e-12;
        break;
      }
    }
    const float uf = static_cast<float>(u);
    // The bracket's far end was sampled before the limit and u lies
    // within the bracket, so this holds; a search cut short here could not
    // go on where it stopped.
    if (!(uf < limit)) {
      s.resumable = false;
      return -1;
    }
    sampleAt(visitor, origin, dir, uf);
    for (RayInterval* e = head; e && u > e->tNear; e = e->next)
      if (u < e->tFar) sumLeaf(e, uf);
    const float j = textured(visitor.value);
    if ((inside && j < thr) || (!inside && j > thr)) {
      t = u;
      l = j;
    } else {
      f = u;
      o = j;
    }
  }
  point = visitor.point;
  if (tex) return texturedFieldNormal(sc, point, normal, time);
  if (normalOnRay) {
    // The point is the last sample: in the bracket, or at its far end
    // before a step that closed the bracket on its near end. Its distance
    // as the point gives it is rounded by the point's size.
    double dd = 0.0, pd = 0.0, oo = 0.0;
    for (int a = 0; a < 3; a++) {
      dd += static_cast<double>(dir[a]) * dir[a];
      pd += (static_cast<double>(point[a]) - origin[a]) * dir[a];
      oo += static_cast<double>(origin[a]) * origin[a];
    }
    if (dd > 0.0) {
      const double at = pd / dd;
      const double to = std::max({f, t, at}) + 1e-3 * (1.0 + std::fabs(at)) + 1e-5 * std::sqrt(oo / dd);
      return gradientNormal(point, normal, time, head, to, limit);
    }
  }
  return fieldNormal(point, normal, time);
}

int MetaballBase::traceRay(KUtils::KaloContext* sc, const double origin[3], const float dir[3], double tMin,
                           double tMax, double segmentTime, SurfaceHit& out) {
  const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (!(len > 0.0f)) return 0;
  const float invLen = 1.0f / len;
  double step = params.stepLength * invLen;
  if (step < 0.0001) step = 0.0001;
  const double tolerance = invLen * 1e-7;
  double t = tMin + 0.0001 * invLen;
  MetaballRay ray(origin, dir, 0.0, 1e18);
  RayIntervalSlot* slot = getThreadIntervalBuffer();
  int voxel = 1;
  // Made only where needed: a list of its own allocates its buffer.
  std::optional<RayIntervalList> own;
  RayIntervalList borrowed(slot);
  RayIntervalList* list = &borrowed;
  if (!slot) {
    // No buffer of this thread's own: a buffer of the ray's, and the plain
    // tree, whose intervals need no span buffer either.
    logOnce(params, loggedBuffer, "KaloMetaball: no ray interval buffer for this render thread");
    list = &own.emplace();
    voxel = 0;
  } else {
    borrowed.setCapacityLimit(capacityLimit);
  }
  const float of[3] = {static_cast<float>(origin[0]), static_cast<float>(origin[1]), static_cast<float>(origin[2])};
  const float t0f = static_cast<float>(t);
  const Vector p0(static_cast<float>(origin[0] + static_cast<double>(dir[0] * t0f)),
                  static_cast<float>(origin[1] + static_cast<double>(dir[1] * t0f)),
                  static_cast<float>(origin[2] + static_cast<double>(dir[2] * t0f)));
  const float thr = params.effectiveThreshold();
  const bool moving = container->isMoving() != 0;
  FieldValueMoving fm(container->getPositions(0), container->getPositions(1), container->getRadii(0),
                      container->getRadii(1), p0, params.distanceFunction);
  FieldValue fs(container->getPositions(0), container->getRadii(0), p0, params.distanceFunction);
  FieldBase& f = moving ? static_cast<FieldBase&>(fm) : static_cast<FieldBase&>(fs);
  const double time = moving ? segmentTime : 0.0;
  // A tree without the cache is searched in windows along the ray,
  // each twice as long as the one before: the intervals that start within
  // one are the whole list's first entries, and a search that ends within
  // it is the whole list's search, so what lies behind the hit is never
  // collected. The search goes on where it stopped over the next window's
  // entries, appended to the list. For a ray that starts inside, the
  // cache's list is taken the same way, span by span, each stretch twice as
  // long as the one before, and searched from the start each time.
  double window = 64.0 * step;
  const double entry = t;
  auto valueAtStart = [&] {
    f.reset(p0);
    container->evalField(f, time);
    float v = f.value;
    if (params.useTexture) v = applyFieldTexture(sc, params, p0, v);
    return v;
  };
  int found = 0;
  const IsosurfaceVoxelCache* cache = voxel && params.useCache ? &container->getVoxelCache() : nullptr;
  bool cached = cache && cache->isBuilt();
  // Where the search begins: the ray's start, or for a ray that starts
  // outside the surface the start of the cache's first span (the cache's
  // own list holds nothing before it, and no crossing lies there). From
  // there on the tree's windows serve the search as they serve a ray with
  // no cache, going on where they stopped; a ray that starts inside takes
  // the cache's runs, which carry it across the inside in one step.
  double searchFrom = entry;
  float startValue = 0.0f;
  bool startKnown = false;
  double gridNear = 0.0, gridFar = 0.0;
  bool slabbed = false;
  if (cached) {
    startValue = valueAtStart();
    startKnown = true;
    if (!(startValue > thr)) {
      cached = false;
      // The ray's slab test of the grid the cache walks, made once for the
      // cache's first span and the tree's windows (which change where the
      // search stops to collect more, not what it finds): the grid is the
      // container's bounds, up to a rounding of their upper faces. A ray
      // that misses it meets no cell; where the tree serves the ray alone
      // (a cache whose cells are nearly all shell would move hardly any
      // start), the tree's own test of its bounds decides instead.
      slabbed = cache->gridSlab(ray, gridNear, gridFar);
      float first;
      const int start = cache->searchStart(ray, t, slabbed, gridNear, gridFar, moving ? 1 : 0, segmentTime, first);
      if (start == 0) return 0;
      if (start > 0 && first > searchFrom) searchFrom = first;
    }
  }
  if (cached) {
    double limit = std::numeric_limits<double>::infinity();
    const float v = startValue;
    VoxelCursor cursor;
    container->startVoxelSearch(cursor, ray, segmentTime, t, sc, v > thr ? 1 : 0);
    for (;;) {
      list->clear();
      const int stored = container->continueVoxelSearch(cursor, *list, window, limit);
      const bool whole = !(limit < std::numeric_limits<double>::infinity());
      // The cache's limit is the start of an entry, a single-precision value.
      const float flimit = whole ? std::numeric_limits<float>::infinity() : static_cast<float>(limit);
      if (!stored)
        logOnce(params, loggedGrowth, "KaloMetaball: ray interval buffer could not grow; intervals were lost");
      if (whole && (list->count() == 0 || !list->first())) return 0;
      t = entry;
      // The visitor is over the container's arrays: the leaves' rows serve
      // its picks.
      found = searchBefore(sc, of, dir, list->first(), v > thr, step, tolerance, t, out.point, out.normal, f, time,
                           flimit, true);
      if (found >= 0) break;
      // A whole list leaves nothing to search again (a sample at an
      // infinite distance ends the search).
      if (whole) {
        found = 0;
        break;
      }
      window *= 2.0;
    }
  } else {
    double tn, tf;
    if (slabbed) {
      tn = gridNear;
      tf = gridFar;
    } else {
      const KUtils::Box b = container->getBounds();
      const float bmn[3] = {b.pmin.x, b.pmin.y, b.pmin.z}, bmx[3] = {b.pmax.x, b.pmax.y, b.pmax.z};
      if (!slabTest(ray, bmn, bmx, tn, tf)) return 0;
    }
    const double exit = tf;
    constexpr float endless = std::numeric_limits<float>::infinity();
    // The limits as the march compares them, in single precision.
    double reach = (tn > searchFrom ? tn : searchFrom) + window;
    float from = -endless;
    float limit = reach < exit ? static_cast<float>(reach) : endless;
    NearStore& store = NearStore::ofThisThread();
    const NearStore::Mark mark = store.mark();
    // The list's entries are this ray's own: no note of them to undo.
    struct TakeBack {
      NearStore& s;
      NearStore::Mark m;
      ~TakeBack() { s.takeBack(m, false); }
    } takeBack{store, mark};
    MarchState state;
    state.t = searchFrom;
    RayInterval* head = nullptr;
    float v = 0.0f;
    list->clear();
    TreeWindowWalk windows;
    for (;;) {
      // The list's links and the head are kept in the list, which carries
      // them over when its buffer grows.
      list->setFirst(head);
      const int begin = list->count();
      if (!container->collectRayIntervalsInWindow(ray, *list, segmentTime, from, limit, windows))
        logOnce(params, loggedGrowth, "KaloMetaball: ray interval buffer could not grow; intervals were lost");
      head = list->first();
      if (list->count() > begin) {
        // The window's entries all come after the list's so far.
        RayInterval* added = &(*list)[begin];
        RayInterval* last = head;
        while (last && last->next) last = last->next;
        if (last)
          last->next = added;
        else
          head = added;
      }
      const bool whole = limit == endless;
      if (list->count() > 0) {
        if (begin == 0) v = startKnown ? startValue : valueAtStart();
        found = march(sc, of, dir, head, v > thr, step, tolerance, state, out.point, out.normal, f, time, limit, store,
                      false, true, true);
        if (found >= 0) break;
      }
      // A whole list leaves nothing to search again (a sample at an
      // infinite distance ends the search).
      if (whole) {
        found = 0;
        break;
      }
      if (!state.resumable) {
        // Searched again from the start over the list so far and the next
        // window's entries.
        for (int i = 0; i < list->count(); i++) (*list)[i].forgetNear();
        store.takeBack(mark, false);
        list->link();
        head = list->first();
        state = MarchState();
        state.t = searchFrom;
      }
      window *= 2.0;
      reach += window;
      from = limit;
      limit = reach < exit ? static_cast<float>(reach) : endless;
    }
    t = state.t;
  }
  if (found <= 0 || !(t > tMin && t < tMax)) return 0;
  out.t = t;
  return 1;
}

KUtils::Color MetaballBase::getColorAt(const Vector& point, double time, float& alpha) {
  FieldColor f(container->getPositions(0), container->getPositions(1), container->getRadii(0), container->getRadii(1),
               container->getColors(0), container->getColors(1), container->isMoving(), point, params.distanceFunction,
               1.001f);
  container->evalField(f, time);
  alpha = 1.0f;
  return f.result();
}

}  // namespace KMetaball

namespace KMetaball {

KUtils::Color MetaballBase::getColorAtHit(KUtils::KaloContext* sc, float& alpha) {
  alpha = 1.0f;
  if (!sc) return KUtils::Color(0.0f, 0.0f, 0.0f);
  return getColorAt(sc->getHitPoint(), container->isMoving() ? sc->time : 0.0, alpha);
}

}  // namespace KMetaball

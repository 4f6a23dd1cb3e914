// The ray server's typed primitive bases: a primitive with a static or a
// motion-blurred bounding box, its owner and id; the bunch primitives that
// also test 64-ray packets; the ray server and build target they register
// their parts with. The core reads every primitive through the slots of
// GenericPrimitive; these bases fill the slots from their typed boxes.
#pragma once

#include <cstdint>

#include "kalo/geometry.h"
#include "kutils/box.h"
#include "kutils/vector.h"

namespace KUtils {

// Empty boxes run from 1e20 down to -1e20, as Box does.
using StaticBox = Box;

// A motion-blurred box: over the time interval [t0, t1] the primitive stays
// inside pos + t * motion (Minkowski sum) at motion time t, pos being the
// box at motion time 0 and motion the box of the velocities.
struct MovingBox {
  float t0, t1;
  Box pos, motion;

  void init() {
    t0 = 1e20f;
    t1 = -1e20f;
    pos.init();
    motion.init();
  }
  void addTimes(float a, float b) {
    if (a < t0) t0 = a;
    if (b > t1) t1 = b;
  }
  // The box at motion time t.
  Box at(float t) const {
    Box b;
    for (int a = 0; a < 3; a++) {
      b.pmin[a] = pos.pmin[a] + (t >= 0.0f ? t * motion.pmin[a] : t * motion.pmax[a]);
      b.pmax[a] = pos.pmax[a] + (t >= 0.0f ? t * motion.pmax[a] : t * motion.pmin[a]);
    }
    return b;
  }
  // Everything the primitive covers over its whole interval.
  Box overInterval() const {
    if (pos.isEmpty() || motion.isEmpty() || t0 > t1) return Box::empty();
    Box b = at(t0);
    b += at(t1);
    if (t0 < 0.0f && t1 > 0.0f) b += at(0.0f);
    return b;
  }
};

// The rays of a packet, 64 slots by component, and the hits written back.
struct RayBunch {
  static constexpr int kMax = 64;
  double origin[kMax][3];
  float dir[kMax][3];
  float time[kMax];
  int skipId[kMax];
  int thread = 0;
};

struct HitBunch {
  double dist[RayBunch::kMax];
  GenericPrimitive* prim[RayBunch::kMax];
  int id[RayBunch::kMax];
  float w[RayBunch::kMax][3];
  float extra[RayBunch::kMax];
  unsigned char hit[RayBunch::kMax];
  // Hair hits (w holds u, v, w): the strand and the half-width vectors.
  std::int64_t strand[RayBunch::kMax];
  float startHalfWidth[RayBunch::kMax][3], endHalfWidth[RayBunch::kMax][3];
  // Stays set while no ray of the packet has hit anything.
  unsigned char noHitYet = 1;
  // Every slot unhit at distance `far`.
  void reset(double far = 1e18) {
    for (int i = 0; i < RayBunch::kMax; i++) {
      dist[i] = far;
      prim[i] = nullptr;
      id[i] = -1;
      w[i][0] = w[i][1] = w[i][2] = 0.0f;
      extra[i] = 0.0f;
      hit[i] = 0;
      strand[i] = -1;
      for (int c = 0; c < 3; c++) startHalfWidth[i][c] = endHalfWidth[i][c] = 0.0f;
    }
    noHitYet = 1;
  }
};

// What a primitive calls of the ray server while it expands or collapses.
class RayServer {
 public:
  // Told before a primitive collapses: its parts are about to go.
  virtual void collapsing(int thread, GenericPrimitive* prim) = 0;
  virtual void addPrimitive(int thread, GenericPrimitive* prim, GenericPrimitive* owner, int id) = 0;
  virtual void removePrimitive(int thread, GenericPrimitive* prim) = 0;
  // `count` consecutive ids no other call gives out; the first.
  virtual int reserveIds(int count, int thread, void* extra) = 0;

 protected:
  ~RayServer() = default;
};

// A static sub-face as a build target keeps it: its id and three corners.
struct TargetSubFace {
  int id;
  Vector p[3];
};
// A moving sub-face: first vertex and two edges at each end of its interval.
struct TargetMovingSubFace {
  int id;
  float t0, t1;
  Vector p0[2], e1[2], e2[2];
};

// Whoever takes displaced geometry as explicit sub-faces rather than through
// the ray server. A slot, when given, receives the record made for the
// sub-face (a TargetSubFace or TargetMovingSubFace the target owns).
class BuildTarget {
 public:
  virtual int reserveIds(int count) = 0;
  virtual void takeSubFace(GenericPrimitive* grid, int faceId, const float corners[9], void** slot) = 0;
  virtual void takeMovingSubFace(GenericPrimitive* grid, int faceId, const float at0[9], const float at1[9], float t0,
                                 float t1, void** slot) = 0;

 protected:
  ~BuildTarget() = default;
};

// Told of every static sub-face handed to a build target.
class SubFaceCallback {
 public:
  virtual void subFace(GenericPrimitive* grid, int faceId, const float corners[9]) = 0;

 protected:
  ~SubFaceCallback() = default;
};

// A primitive with its owner and id and a typed box. The slots keep the
// defaults the library relies on; the owner answers the forwarded ones.
template <class B>
class DynamicPrimitive : public GenericPrimitive {
 public:
  using BoxType = B;
  GenericPrimitive* owner = nullptr;
  int id = -1;

  int isExpandable() override { return 0; }
  // The first argument is the ray server (a RayServer*) that asks.
  int expandFor(void* server, int thread, KaloContext*) override { return expand(server, thread); }
  int collapseFor(void* server, int thread) override {
    if (server) static_cast<RayServer*>(server)->collapsing(thread, this);
    return collapse(server, thread);
  }
  int memoryUsage() override { return 0; }
  void geometricNormalPacket(const RayPacket& p, Vector* out) override {
    for (int i = 0; i < p.count && i < RayPacket::kMax; i++) out[i].makeZero();
  }
  Vector geometricNormal(const RayRecord&) override { return Vector(0, 0, 0); }
  void shadingNormalPacket(const RayPacket& p, Vector* out) override { geometricNormalPacket(p, out); }
  Vector shadingNormal(const RayRecord& hit) override { return geometricNormal(hit); }
  void hitDataPacket(const RayPacket& p, void* data) override {
    if (owner) owner->hitDataPacket(p, data);
  }
  void hitData(const RayRecord& hit, void* data) override {
    if (owner) owner->hitData(hit, data);
  }
  int childIndex(const RayRecord&) override { return -1; }
  Shadeable* getShadeable(const RayRecord& hit) override { return owner ? owner->getShadeable(hit) : nullptr; }
  PluginBase* getShadeInstance(const RayRecord& hit) override { return owner ? owner->getShadeInstance(hit) : nullptr; }
  PluginBase* getShadeData(const RayRecord& hit) override { return owner ? owner->getShadeData(hit) : nullptr; }
  int query14() override { return owner ? owner->query14() : 0; }
  KaloSurfaceProperties* getSurfaceProperties() override { return owner ? owner->getSurfaceProperties() : nullptr; }
  int intersectRay(RayRecord&) override { return 0; }
  int primitiveTypeFlags() override { return 0; }
  // The core's box: the typed box, over the whole interval when moving.
  void getBounds(KaloBBox& box) override {
    B b;
    getBox(b);
    toKalo(b, box);
  }
  int canSplit() override { return 1; }
  int splitBounds(int axis, double pos, KaloBBox& left, KaloBBox& right) override {
    B l, r;
    splitBox(axis, float(pos), l, r);
    toKalo(l, left);
    toKalo(r, right);
    return 1;
  }
  int expand(void*, int) override { return 0; }
  int collapse(void*, int) override { return 0; }

  // The typed box and its split by the plane at `pos`: what a derived
  // primitive gives for getBounds and splitBounds. For a moving box the
  // axis code carries the axis in its two low bits and, above them, which of
  // the two boxes the plane cuts (0 the position box, 1 the motion box).
  virtual void getBox(B& out) = 0;
  virtual void splitBox(int axisCode, float pos, B& left, B& right) {
    getBox(left);
    getBox(right);
    clampAt(axisCode, pos, left, right);
  }
  // The geometric normal of ray i of a packet of the bunch test, not
  // normalised.
  virtual Vector geometricNormalBunch(const RayBunch&, const HitBunch&, int) { return Vector(0, 0, 0); }

  static void clampAt(int axisCode, float pos, StaticBox& l, StaticBox& r) {
    l.pmax[axisCode & 3] = pos;
    r.pmin[axisCode & 3] = pos;
  }
  static void clampAt(int axisCode, float pos, MovingBox& l, MovingBox& r) {
    Box& lb = (axisCode >> 2) ? l.motion : l.pos;
    Box& rb = (axisCode >> 2) ? r.motion : r.pos;
    lb.pmax[axisCode & 3] = pos;
    rb.pmin[axisCode & 3] = pos;
  }
  static void toKalo(const StaticBox& b, KaloBBox& k) {
    for (int a = 0; a < 3; a++) {
      k.lo[a] = b.pmin[a];
      k.hi[a] = b.pmax[a];
    }
  }
  static void toKalo(const MovingBox& m, KaloBBox& k) { toKalo(m.overInterval(), k); }
};

// A primitive that also answers packets of rays: for each slot in `list`
// (count entries), the test with the slot's lower bound lower[slot] and the
// list position's upper bound upper[i]; writes the hits and answers whether
// any slot was hit.
template <class B>
class BunchPrimitive : public DynamicPrimitive<B> {
 public:
  virtual int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                              const int* list, int count) = 0;
};

}  // namespace KUtils

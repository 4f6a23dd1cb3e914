#pragma once
// Displacement grids and their sub-faces. A grid holds the displaced
// vertices of one piece (filled by the displaced triangle built on it) and
// hands out its sub-faces four ways: registered with the ray server, to a
// build target, or kept locally. The sub-faces are grid triangles that find
// their corners through their grid and slot; the moving triangle is a
// stand-alone motion-blurred triangle.
#include <cstdint>

#include "displacement/gridindex.h"
#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

class StaticGrid;
class MovingGrid;

// A two-pointer list of primitives linked through their next field.
template <class T>
struct PrimitiveList {
  T* head = nullptr;
  T* tail = nullptr;
  void pushFront(T* p) {
    p->next = head;
    head = p;
    if (!tail) tail = p;
  }
  std::int64_t size() const {
    std::int64_t n = 0;
    for (T* p = head; p; p = p->next) n++;
    return n;
  }
  bool empty() const { return head == nullptr; }
};

class StaticGridTriangle : public BunchPrimitive<StaticBox> {
 public:
  int isExpandable() override { return 0; }
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch&, const HitBunch&, int) override;
  int primitiveTypeFlags() override { return 768; }
  void getBox(StaticBox& out) override;
  void splitBox(int axis, float pos, StaticBox& left, StaticBox& right) override;

  StaticGrid* grid() const;
  void corners(Vector c[3]) const;

  void* spare = nullptr;
  StaticGridTriangle* next = nullptr;
};

class MovingGridTriangle : public BunchPrimitive<MovingBox> {
 public:
  int isExpandable() override { return 0; }
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) override;
  int primitiveTypeFlags() override { return 770; }
  void getBox(MovingBox& out) override;
  void splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) override;

  MovingGrid* grid() const;
  // Corner positions at motion time 0 and their motions.
  void corners(Vector pos[3], Vector motion[3]) const;

  void* spare = nullptr;
  MovingGridTriangle* next = nullptr;
};

// A motion-blurred triangle: corner k at motion time t is p[k] + t * d[k];
// it hits rays with time in [t0, t1).
class MovingTriangle : public BunchPrimitive<MovingBox> {
 public:
  int isExpandable() override { return 0; }
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) override;
  int primitiveTypeFlags() override { return 1281; }
  void getBox(MovingBox& out) override;
  void splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) override;

  float t0 = 0.0f, t1 = 1.0f;
  Vector p[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  Vector d[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// Grid triangles from the library's pools; the memory goes back to the pool
// when construction fails. Pushed at the head of `list`.
StaticGridTriangle* newStaticGridTriangle(PrimitiveList<StaticGridTriangle>& list, StaticGrid* owner, int faceId);
MovingGridTriangle* newMovingGridTriangle(PrimitiveList<MovingGridTriangle>& list, MovingGrid* owner, int faceId);
// Destroys and returns every triangle of the list; the number freed.
std::int64_t freeGridTriangleList(PrimitiveList<StaticGridTriangle>& list);
std::int64_t freeGridTriangleList(PrimitiveList<MovingGridTriangle>& list);

// Bytes a sub-face is counted as in the totals handed to the ray server.
constexpr int kSubFaceBytes = 32;

// What both grids share: the level, the slot ids, the sub-face list and
// array, and the corner coordinates in the source face.
template <class B, class Tri>
class GridPart : public DynamicPrimitive<B> {
 public:
  int firstSubFaceId = -1;
  PrimitiveList<Tri> subFaceList;
  B box;
  // 2n^2 entries when built with an array: grid triangles (ray-server and
  // local builds) or the build target's records.
  void** subFaceArray = nullptr;
  std::int64_t subFaceArraySize = 0;
  Vector faceCoords[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int level = 0;
  unsigned char* waterBits = nullptr;

  ~GridPart() override { delete[] subFaceArray; }

  int isExpandable() override { return 1; }
  int intersectRay(RayRecord&) override { return 0; }
  void getBox(B& out) override { out = box; }
  int canSplit() override { return 1; }

  std::int64_t resolution() const { return std::int64_t(1) << level; }
  bool isSubFacePresent(std::int64_t k) const {
    std::int64_t c[3];
    if (!gridSlotCorners(k, resolution(), c)) return false;
    if (!waterBits) return true;
    for (std::int64_t v : c)
      if (waterBits[v >> 3] & (1u << (v & 7))) return true;
    return false;
  }
  bool getCornerIndices(std::int64_t k, std::int64_t c[3]) const { return gridSlotCorners(k, resolution(), c); }
  // The piece weights of slot k's three corners.
  void getCornerWeights(std::int64_t k, Vector w[3]) const {
    std::int64_t c[3];
    const std::int64_t n = resolution();
    gridSlotCorners(k, n, c);
    for (int m = 0; m < 3; m++) {
      std::int64_t i, j;
      gridVertexRowColumn(c[m], n, i, j);
      w[m] = Vector(1.0f - float(j) / float(n) - float(i) / float(n), float(j) / float(n), float(i) / float(n));
    }
  }
  // Piece weights of a point with weights w on slot k.
  Vector gridWeights(std::int64_t k, const float w[3]) const {
    Vector c[3];
    getCornerWeights(k, c);
    return c[0] * w[0] + c[1] * w[1] + c[2] * w[2];
  }
  // Source-face coordinates of piece weights b.
  Vector toFace(const Vector& b) const { return faceCoords[0] * b.x + faceCoords[1] * b.y + faceCoords[2] * b.z; }
  Vector hitGridWeights(const RayRecord& hit) const {
    const float w[3] = {hit.w, hit.u, hit.v};
    return gridWeights(std::int64_t(hit.hitId) - firstSubFaceId, w);
  }
  Vector hitFaceCoords(const RayRecord& hit) const { return toFace(hitGridWeights(hit)); }
  Vector hitGridWeightsPacket(const HitBunch& hits, int i) const {
    return gridWeights(std::int64_t(hits.id[i]) - firstSubFaceId, hits.w[i]);
  }
  Vector hitFaceCoordsPacket(const HitBunch& hits, int i) const { return toFace(hitGridWeightsPacket(hits, i)); }

 protected:
  void ensureArray() {
    const std::int64_t slots = gridSlotCount(resolution());
    if (!subFaceArray || subFaceArraySize != slots) {
      delete[] subFaceArray;
      subFaceArray = new void*[std::size_t(slots)];
      subFaceArraySize = slots;
    }
    for (std::int64_t k = 0; k < slots; k++) subFaceArray[k] = nullptr;
  }
  // Takes the triangles out of the server and back to their pool.
  int collapseSubFaces(void* server, int thread) {
    std::int64_t count = 0;
    for (Tri* t = subFaceList.head; t; t = t->next) {
      if (server) static_cast<RayServer*>(server)->removePrimitive(thread, t);
      count++;
    }
    // The array must not keep pointers to triangles that are gone.
    if (subFaceArray)
      for (Tri* t = subFaceList.head; t; t = t->next) {
        const std::int64_t k = std::int64_t(t->id) - firstSubFaceId;
        if (k >= 0 && k < subFaceArraySize && subFaceArray[k] == t) subFaceArray[k] = nullptr;
      }
    freeGridTriangleList(subFaceList);
    return int(count * kSubFaceBytes);
  }
  int registerSubFaces(RayServer* server, int thread) {
    std::int64_t count = 0;
    for (Tri* t = subFaceList.head; t; t = t->next) {
      server->addPrimitive(thread, t, this, t->id);
      count++;
    }
    return int(count * kSubFaceBytes);
  }
};

class StaticGrid : public GridPart<StaticBox, StaticGridTriangle> {
 public:
  Vector* vertices = nullptr;

  int primitiveTypeFlags() override { return 769; }
  int expand(void* server, int thread) override { return expandInto(static_cast<RayServer*>(server), thread, nullptr); }
  int collapse(void* server, int thread) override { return collapseSubFaces(server, thread); }

  // Mode 0: ray server (third argument passed to its id reservation).
  int expandInto(RayServer* server, int thread, void* extra);
  // Mode 1.
  void buildForTarget(BuildTarget* target, int thread, int arrayFlag, SubFaceCallback* extra);
  // Mode 2.
  void buildLocal(int thread, int arrayFlag);
  int buildGeneric(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag, SubFaceCallback* extra);
  // The per-slot step of the three modes.
  void makeSubFace(std::int64_t k, BuildTarget* target, int mode, SubFaceCallback* extra);
  void getCornerPointers(std::int64_t k, const Vector* out[3]) const;
  void clear();
};

class MovingGrid : public GridPart<MovingBox, MovingGridTriangle> {
 public:
  Vector* positions = nullptr;
  Vector* motions = nullptr;
  float t0 = 0.0f, t1 = 1.0f;

  int primitiveTypeFlags() override { return 771; }
  int expand(void* server, int thread) override { return expandInto(static_cast<RayServer*>(server), thread, nullptr); }
  int collapse(void* server, int thread) override { return collapseSubFaces(server, thread); }

  int expandInto(RayServer* server, int thread, void* extra);
  void buildForTarget(BuildTarget* target, int thread, int arrayFlag);
  // Makes the triangles; fills the array only when there is one.
  void buildLocal(int thread, int arrayFlag);
  int buildGeneric(RayServer* server, BuildTarget* target, int thread, int mode);
  void makeMovingSubFace(std::int64_t k, BuildTarget* target, int mode);
  void getCornerPointers(std::int64_t k, const Vector* pos[3], const Vector* motion[3]) const;
  void clear();
  void clearKeepLevel(const MovingGrid& other);
};

}  // namespace KUtils

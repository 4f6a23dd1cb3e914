/*
 * Measures, expands and collapses the moving fur faces, and answers their requests for strands and
 * hit data. setupMoving has to run before expand, because it fills the boxes and strand counts
 * that expand hands to each record. The vectors run parallel to the start primitive's eligible
 * faces, whereas a face id is firstId plus the mesh face number, and the callbacks subtract
 * firstId to return to the mesh face. collapse saves the strand ids before the records are
 * dropped, and the next expand puts them back.
 */
#include "movingfurprimitive.h"

#include <climits>
#include <cstdint>

#include "furgenerate.h"
#include "khair/hairstrand.h"
#include "khair/segmentline.h"

namespace KaloFur {

using KUtils::MovingFurFace;
using KUtils::MovingHairSegmentLine;
using KUtils::MovingHairStrand;
using KUtils::RayServer;

MovingFurPrimitive::MovingFurPrimitive(StaticFurPrimitive& s, StaticFurPrimitive& e, float a, float b)
    : start(s), end(e), t0(a), t1(b) {
  bounds.init();
}

MovingFurPrimitive::~MovingFurPrimitive() {
  // A record that returns a knot block while it is being destroyed does so through freeKnotBlock,
  // so the records go first and the pool's memory after them. collapse keeps the same order.
  faces.reset();
  pool.freeAll();
}

void MovingFurPrimitive::cornersOf(int face, Vector c0[3], Vector c1[3], Vector n0[3], Vector n1[3]) const {
  start.faceCorners(face, c0, n0);
  end.faceCorners(face, c1, n1);
}

void MovingFurPrimitive::setupMoving() {
  bounds.init();
  boxes.clear();
  existing.clear();
  // Positions, axis A and axis B of both ends: 72 bytes a knot.
  pool.init(start.settings.numKnots * 72);
  // Faces are measured under their face numbers.
  firstId = 0;
  const std::vector<int>& eligible = start.eligibleFaces();
  // Two numberings meet here: i is the position in the eligible list, used by strandSlots and the
  // vectors, and f is the mesh face number, used for corners and ids. With eligible faces {2, 5},
  // i = 1 goes with f = 5.
  for (std::size_t i = 0; i < eligible.size(); i++) {
    const int f = eligible[i];
    Vector c0[3], c1[3], n0[3], n1[3];
    cornersOf(f, c0, c1, n0, n1);
    MovingFurFace face;
    face.init(start.strandSlots(i), c0, c1, n0, n1, t0, t1, this, f, start.visibilityValue());
    // A face without strands still gets its entries, or later indices would shift against the
    // eligible list. Only the overall bounds leave it out.
    boxes.push_back(face.bounds);
    existing.push_back(face.generated);
    if (face.generated > 0) {
      bounds.addTimes(face.bounds.t0, face.bounds.t1);
      bounds.pos += face.bounds.pos;
      bounds.motion += face.bounds.motion;
    }
  }
  // Marks the id range as not yet reserved. Left at 0, it would make expand skip the reservation
  // and hand out ids from 0.
  firstId = -1;
  firstStrandIds.assign(eligible.size(), -1);
  idCounts.assign(eligible.size(), 0);
}

int MovingFurPrimitive::expand(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int meshFaces = start.meshFaceCount();
  // Reserved once and kept for later expansions. The range covers every mesh face, not just the
  // eligible ones, so firstId + f needs no lookup: from 1000, face 5 gets 1005.
  if (firstId == -1) {
    firstId = server->reserveIds(meshFaces, thread, nullptr);
    // The last id is computed in 64 bits because the int sum could overflow: 2147483000 with 1000
    // faces ends at 2147483999, past INT_MAX. On failure firstId returns to -1, so a later expand
    // asks again.
    if (firstId < 0 || std::int64_t(firstId) + meshFaces - 1 > INT_MAX) {
      start.warn("[%s] Fur primitive ids exhausted: the fur is not rendered.", start.nodeName().c_str());
      firstId = -1;
      return 0;
    }
  }
  const std::vector<int>& eligible = start.eligibleFaces();
  const int n = int(eligible.size());
  faces.reset(new MovingFurFace[std::size_t(n > 0 ? n : 1)]);
  faceRecords = n;
  for (int i = 0; i < n; i++) {
    const int f = eligible[std::size_t(i)];
    Vector c0[3], c1[3], n0[3], n1[3];
    cornersOf(f, c0, c1, n0, n1);
    MovingFurFace& face = faces[i];
    face.initMeasured(start.strandSlots(std::size_t(i)), c0, c1, n0, n1, t0, t1, this, firstId + f,
                      start.visibilityValue(), boxes[std::size_t(i)], existing[std::size_t(i)]);
    // Ids from an earlier expansion are restored, so a strand keeps its id after its face was
    // collapsed; -1 means none were saved.
    if (firstStrandIds[std::size_t(i)] != -1) {
      face.firstStrandId = firstStrandIds[std::size_t(i)];
      face.idCount = idCounts[std::size_t(i)];
    }
    face.owner = this;
    face.id = face.faceId;
  }
  // A separate loop, so that every record is filled in before the server is given the first one.
  for (int i = 0; i < n; i++) server->addPrimitive(thread, &faces[i], this, faces[i].faceId);
  return n * int(sizeof(MovingFurFace));
}

int MovingFurPrimitive::collapse(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int n = faceRecords;
  for (int i = 0; i < n; i++) {
    // Without a server nothing is unregistered, but the ids are still saved and the memory freed.
    if (server) server->removePrimitive(thread, &faces[i]);
    firstStrandIds[std::size_t(i)] = faces[i].firstStrandId;
    idCounts[std::size_t(i)] = faces[i].idCount;
  }
  faces.reset();
  faceRecords = 0;
  pool.freeAll();
  return n * int(sizeof(MovingFurFace));
}

void* MovingFurPrimitive::allocKnotBlock(int) { return pool.allocate(); }
void MovingFurPrimitive::freeKnotBlock(void* block, int) { pool.release(block); }

int MovingFurPrimitive::generateStrand(int faceId, int strand, int thread, const Vector corners[3],
                                       const Vector normals[3], Vector* knots, Vector* axisA, Vector* axisB) {
  return generateStrandAt(faceId, strand, thread, t0, corners, normals, knots, axisA, axisB);
}

// Only a time exactly equal to t1 selects the end's primitive; any other time selects the start's,
// as does an interval of zero length. Settings and maps come from the same primitive.
int MovingFurPrimitive::generateStrandAt(int faceId, int strand, int, float time, const Vector corners[3],
                                         const Vector normals[3], Vector* knots, Vector* axisA, Vector* axisB) {
  // The end's maps are read on the end's mesh, as the hair tree's end
  // strands are.
  StaticFurPrimitive& at = time == t1 && t1 != t0 ? end : start;
  return KaloFur::generateStrand(at.settings, at, faceId - firstId, strand, corners, normals, knots, axisA, axisB);
}

void MovingFurPrimitive::rootBarycentric(int faceId, int strand, float out[3]) {
  KaloFur::rootBarycentric(faceId - firstId, strand, out);
}

void MovingFurPrimitive::idsExhausted(int faceId, int requested, int granted) {
  start.reportIdsExhausted(faceId - firstId, requested, granted);
}

FurHit MovingFurPrimitive::hitData(const KUtils::RayRecord& hit) const {
  FurHit h;
  const auto* seg = dynamic_cast<const MovingHairSegmentLine*>(hit.hitPrim);
  if (!seg) return h;
  const MovingHairStrand& strand = seg->strand();
  const auto* face = dynamic_cast<const MovingFurFace*>(strand.owner);
  // The cast also succeeds for a face of another moving fur primitive, whose ids would be
  // meaningless against this firstId.
  if (!face || face->furOwner != this) return h;
  h.knots = strand.knotCount();
  // Ids become indices by subtracting the first of their run: segment id 42 with firstSegmentId 40
  // is segment 2.
  h.segment = seg->id - strand.firstSegmentId;
  h.t = hit.v < 0.0f ? 0.0f : (hit.v > 1.0f ? 1.0f : hit.v);
  h.strand = strand.id - face->firstStrandId;
  h.face = face->faceId - firstId;
  KaloFur::rootBarycentric(h.face, h.strand, h.root);
  // The knots are taken at the ray's time, so the tangent follows the motion. It is left at
  // segment length, not normalised.
  const KUtils::SegmentKnots kn = seg->knotsAt(hit.time);
  h.tangent = kn.p1 - kn.p0;
  h.valid = true;
  return h;
}

}  // namespace KaloFur

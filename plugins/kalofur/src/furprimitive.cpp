/*
 * Carries one node's fur from its measured faces to the hits on its strands. The settings must be
 * filled first; setup then picks the faces that carry fur and records the strand count and box of
 * each. From there the fur goes one of two ways: expansion gives the ray server a record per face,
 * or all strands are written into one table over which a static or moving tree primitive is made.
 * On both ways strands come from the same generation function, with this object answering its map
 * questions. Ids passed in by the faces are turned into face numbers by subtracting the first id,
 * which is therefore set to 0 while faces are measured or tabled under their plain numbers.
 */
#include "furprimitive.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "furshadecontext.h"
#include "kutils/exception.h"
#include "kutils/progress.h"
#include "max/shading/imtl.h"

namespace KaloFur {

using KUtils::RayRecord;
using KUtils::RayServer;
using KUtils::StaticFurFace;
using KUtils::StaticHairSegmentLine;
using KUtils::StaticHairStrand;

namespace {

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

StaticFurPrimitive::StaticFurPrimitive() { bounds.init(); }

StaticFurPrimitive::~StaticFurPrimitive() {
  // The pool is declared after the face records and would be destroyed before them. The records
  // hold knot blocks lent from it, so they are dropped by hand first.
  faces.reset();
  pool.freeAll();
}

void StaticFurPrimitive::warn(const char* format, ...) const {
  if (!progress) return;
  char text[KUtils::ProgressCallback::messageBufferSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Longer texts are dropped, as the render log does.
  if (n < 0 || n >= int(sizeof(text))) return;
  // The finished text goes in as an argument, so a percent sign in a node name is not read as a
  // format again.
  progress->message(0, KUtils::levelWarning, "%s", text);
}

void StaticFurPrimitive::faceCorners(int face, Vector corners[3], Vector normals[3]) const {
  for (int c = 0; c < 3; c++) {
    corners[c] = mesh->corner(face, c);
    normals[c] = mesh->cornerNormal(face, c);
  }
}

int StaticFurPrimitive::strandsOf(int face, const Vector corners[3]) {
  // The exchange returns the flag's old value, so exactly one caller sees 0 and warns, even when
  // several threads reach the same face together.
  const StrandCount c = strandsForFace(settings, meshFaces, corners, face);
  if (c.overflow && face >= 0 && face < meshFaces && !overflowLogged[face].exchange(1))
    warn("[%s] Maximum fur strand number exceeded! Number of strands per face set to 1.", node.c_str());
  return c.count;
}

// Starts the measurements from nothing, so it can run again with another mesh. The per-face lists
// it fills run parallel to the eligible list: entry i belongs to face eligible[i], not to face i.
// If faces 3 and 7 carry fur, the count for face 7 is at index 1.
void StaticFurPrimitive::setupStatic(const KUtils::StaticTransformedMesh* placed, KUtils::ProgressCallback* logTo,
                                     const std::string& nodeName, int visible) {
  mesh = placed;
  progress = logTo;
  node = nodeName;
  visibility = visible;
  firstId = -1;
  total = 0;
  bounds.init();
  eligible.clear();
  counts.clear();
  existing.clear();
  boxes.clear();
  const KUtils::StaticMeshInfo* info = mesh ? mesh->info : nullptr;
  meshFaces = info ? info->numFaces() : 0;
  overflowLogged.reset(new std::atomic<unsigned char>[std::size_t(meshFaces > 0 ? meshFaces : 1)]);
  for (int f = 0; f < meshFaces; f++) overflowLogged[f] = 0;
  for (int f = 0; f < meshFaces; f++) {
    if (settings.placement == 1 && !info->faceSelected(f)) continue;
    if (settings.placement == 2 && info->faceMtlId(f) != settings.materialIndex) continue;
    if (!faceHasArea(settings, meshFaces, f)) continue;
    eligible.push_back(f);
  }
  pool.init(settings.numKnots * 36);
  // Ids are not known yet: faces are measured under their face numbers.
  firstId = 0;
  // Calls that come back with a face id subtract the first id, so it has to be 0 in this loop;
  // left at -1, face 5 would be looked up as face 6.
  for (int f : eligible) {
    Vector corners[3], normals[3];
    faceCorners(f, corners, normals);
    const int n = strandsOf(f, corners);
    StaticFurFace face;
    face.init(n, corners, normals, this, f, visibility);
    counts.push_back(n);
    existing.push_back(face.generated);
    boxes.push_back(face.bounds);
    if (!face.bounds.isEmpty()) bounds += face.bounds;
    // Counted here once: expansions reuse what was measured.
    total = addToStrandTotal(total, face.generated, settings.numKnots);
  }
  // Back to -1, which tells the first expansion that it still has to reserve ids.
  firstId = -1;
  firstStrandIds.assign(eligible.size(), -1);
  idCounts.assign(eligible.size(), 0);
}

// Makes the face records from the stored measurements and returns their size in bytes. It can run
// again after a collapse: the face ids are reserved once and kept, and each face gets back the
// strand ids it had before.
int StaticFurPrimitive::expand(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  if (firstId == -1) {
    // One id is reserved for every mesh face, not just the eligible ones, so that id and face
    // number differ by a constant. With a first id of 500, face 7 has id 507 even if faces 0 to 6
    // carry no fur.
    firstId = server->reserveIds(meshFaces, thread, nullptr);
    // The last id is worked out in 64 bits because the sum itself could overflow an int. On
    // failure the first id returns to -1 and nothing is added.
    if (firstId < 0 || std::int64_t(firstId) + meshFaces - 1 > INT_MAX) {
      warn("[%s] Fur primitive ids exhausted: the fur is not rendered.", node.c_str());
      firstId = -1;
      return 0;
    }
  }
  const int n = int(eligible.size());
  faces.reset(new StaticFurFace[std::size_t(n > 0 ? n : 1)]);
  faceRecords = n;
  for (int i = 0; i < n; i++) {
    const int f = eligible[i];
    Vector corners[3], normals[3];
    faceCorners(f, corners, normals);
    StaticFurFace& face = faces[i];
    face.initMeasured(counts[i], corners, normals, this, firstId + f, visibility, boxes[i], existing[i]);
    if (firstStrandIds[i] != -1) {
      face.firstStrandId = firstStrandIds[i];
      face.idCount = idCounts[i];
    }
    face.owner = this;
    face.id = face.faceId;
  }
  // A loop of its own, so that every record is complete before the server is given the first. The
  // server gets addresses inside the array, which therefore has to stay in place until the
  // collapse.
  for (int i = 0; i < n; i++) server->addPrimitive(thread, &faces[i], this, faces[i].faceId);
  return n * int(sizeof(StaticFurFace));
}

// Undoes an expansion in a fixed order: each record is taken out of the server and its strand ids
// are saved, then the records are deleted, and only then does the pool give up the blocks they
// were lent. Without a server the records are dropped all the same.
int StaticFurPrimitive::collapse(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int n = faceRecords;
  for (int i = 0; i < n; i++) {
    if (server) server->removePrimitive(thread, &faces[i]);
    firstStrandIds[i] = faces[i].firstStrandId;
    idCounts[i] = faces[i].idCount;
  }
  faces.reset();
  faceRecords = 0;
  pool.freeAll();
  return n * int(sizeof(StaticFurFace));
}

void* StaticFurPrimitive::allocKnotBlock(int) { return pool.allocate(); }
void StaticFurPrimitive::freeKnotBlock(void* block, int) { pool.release(block); }

int StaticFurPrimitive::generateStrand(int faceId, int strand, int, const Vector corners[3], const Vector normals[3],
                                       Vector* knots, Vector* axisA, Vector* axisB) {
  // The qualified name picks the free function; an unqualified call would find this member
  // instead. Passing this object as the mapper brings the map questions back to the factor and
  // direction methods below.
  return KaloFur::generateStrand(settings, *this, faceId - firstId, strand, corners, normals, knots, axisA, axisB);
}

void StaticFurPrimitive::rootBarycentric(int faceId, int strand, float out[3]) {
  KaloFur::rootBarycentric(faceId - firstId, strand, out);
}

void StaticFurPrimitive::idsExhausted(int faceId, int requested, int granted) {
  reportIdsExhausted(faceId - firstId, requested, granted);
}

void StaticFurPrimitive::reportIdsExhausted(int face, int requested, int granted) const {
  warn("[%s] Fur primitive ids exhausted on face %d: %d of its %d strands are rendered.", node.c_str(), face, granted,
       requested);
}

// Writes the strands once; later calls return at the flag, so the settings and the mesh must be
// final before the first. The table is sized by the strands found to exist during setup, not by
// the slots, and each strand has a face number and three root weights stored beside it.
void StaticFurPrimitive::buildStrandTable() {
  if (tableBuilt) return;
  tableBuilt = true;
  const int k = settings.numKnots;
  const int c = total;
  table.knotCounts.create(c);
  table.positions.create(c * k);
  table.widths.create(c * k);
  strandFaces.assign(std::size_t(c), -1);
  roots.assign(std::size_t(c) * 3, 0.0f);
  KUtils::StrandTableWriter w;
  // The writer holds raw pointers into the two vectors, so they must not be resized before the
  // last face has been written.
  w.table = &table;
  w.faceIds = strandFaces.data();
  w.roots = roots.data();
  w.capacity = c;
  // Expansion may or may not have reserved ids by now, so the current value is put back
  // afterwards, whatever it is.
  const int saved = firstId;
  // Face ids in the table are face numbers.
  firstId = 0;
  for (std::size_t i = 0; i < eligible.size(); i++) {
    Vector corners[3], normals[3];
    faceCorners(eligible[i], corners, normals);
    StaticFurFace face;
    if (!face.emitToSample(counts[i], corners, normals, this, eligible[i], w)) break;
  }
  firstId = saved;
  // A table filled short of its size (strands refused the second time
  // cannot happen, but the guard costs nothing) keeps only what was
  // written.
  if (w.strands < c) {
    KUtils::HairStrandTable shorter;
    int* kc = shorter.knotCounts.create(w.strands);
    Vector* p = shorter.positions.create(int(w.knots));
    float* wd = shorter.widths.create(int(w.knots));
    for (int s = 0; s < w.strands; s++) kc[s] = table.knotCounts[s];
    for (std::int64_t j = 0; j < w.knots; j++) {
      p[j] = table.positions[int(j)];
      wd[j] = table.widths[int(j)];
    }
    table.knotCounts = shorter.knotCounts;
    table.positions = shorter.positions;
    table.widths = shorter.widths;
    strandFaces.resize(std::size_t(w.strands));
    roots.resize(std::size_t(w.strands) * 3);
  }
  // Comes after any shortening, since the offsets follow from the final knot counts. Hit lookup
  // uses them to find a strand's first knot.
  table.computeOffsets();
  sample.table = &table;
  sample.time = 0.0f;
  sample.computeTangents();
}

// The primitive is made on the first successful call and returned unchanged afterwards, so a later
// base id or global flag has no effect. If the server builds no tree, nothing is kept and the next
// call tries again.
KUtils::StaticHairTreePrimitive* StaticFurPrimitive::treePrimitive(KUtils::GeometryServer& server, int baseId,
                                                                   bool global) {
  buildStrandTable();
  if (!tree) {
    KUtils::StaticHairTree* built = global ? nullptr : server.buildStaticHairTree(&sample, 2, nullptr);
    if (!global && !built) return nullptr;
    tree.reset(new KUtils::StaticHairTreePrimitive(baseId, &sample, nullptr, built));
  }
  return tree.get();
}

void StaticFurPrimitive::setupFollowing(const StaticFurPrimitive& start, const KUtils::StaticTransformedMesh* placed) {
  settings = start.settings;
  cameraPosition = start.cameraPosition;
  surface = start.surface;
  mesh = placed;
  progress = nullptr;
  node = start.node;
  visibility = start.visibility;
  meshFaces = start.meshFaces;
  overflowLogged.reset(new std::atomic<unsigned char>[std::size_t(meshFaces > 0 ? meshFaces : 1)]);
  // Marks every face as already reported. The start primitive has the same faces and counts, so a
  // warning from here would only repeat its own.
  for (int f = 0; f < meshFaces; f++) overflowLogged[f] = 1;
  eligible = start.eligible;
  counts = start.counts;
  existing = start.existing;
  boxes = start.boxes;
  bounds = start.bounds;
  total = start.total;
  pool.init(settings.numKnots * 36);
  firstId = -1;
  firstStrandIds.assign(eligible.size(), -1);
  idCounts.assign(eligible.size(), 0);
}

KUtils::MovingHairTreePrimitive* StaticFurPrimitive::movingTreePrimitive(KUtils::GeometryServer& server, int baseId,
                                                                         StaticFurPrimitive& end, float time0,
                                                                         float time1, bool global) {
  if (movingTree) return movingTree.get();
  buildStrandTable();
  end.buildStrandTable();
  const KUtils::HairStrandTable& e = end.table;
  // The ends correspond strand by strand only when both wrote the same
  // strands (a density or distance map may keep a root at one end and
  // drop it at the other).
  if (e.numStrands() != table.numStrands() || end.strandFaces != strandFaces ||
      e.positions.count() != table.positions.count())
    return nullptr;
  // Equal totals are not enough: strands of 4 and 6 knots at one end and of 6 and 4 at the other
  // both add up to 10, yet their knots would be paired wrongly.
  for (int s = 0; s < table.numStrands(); s++)
    if (e.knotCounts[s] != table.knotCounts[s]) return nullptr;
  sample.time = time0;
  // The end sample uses the start's table for counts and offsets and differs only in its
  // positions, so one knot index serves both ends.
  endSample.table = &table;
  endSample.positions = e.positions;
  endSample.time = time1;
  endSample.computeTangents();
  KUtils::MovingHairTree* built = global ? nullptr : server.buildMovingHairTree(samples, time0, time1, 2);
  if (!global && !built) return nullptr;
  movingTree.reset(new KUtils::MovingHairTreePrimitive(baseId, &sample, &endSample, built));
  return movingTree.get();
}

bool StaticFurPrimitive::treeSegment(const RayRecord& hit, int& s, int& k, KUtils::HairSegment& knots,
                                     KUtils::HairSegment& tangents) const {
  int base;
  if (tree && hit.hitPrim == tree.get())
    base = tree->baseId;
  else if (movingTree && hit.hitPrim == movingTree.get())
    base = movingTree->baseId;
  else
    return false;
  s = KUtils::hitStrandIndex(base, hit);
  if (s < 0 || s >= table.numStrands()) return false;
  const int n = table.knotCounts[s];
  if (n < 2) return false;
  k = KUtils::hitSegmentIndex(hit);
  if (k < 0) k = 0;
  // A strand of n knots has n - 1 segments, so with 8 knots the last valid index is 6. The clamp
  // keeps the read of knot k + 1 inside the strand.
  if (k > n - 2) k = n - 2;
  const int o = table.firstKnots[s];
  const KUtils::PtrArray<Vector>& p = sample.knotPositions();
  const KUtils::PtrArray<Vector>& tg = sample.tangents;
  knots = KUtils::HairSegment{p[o + k], p[o + k + 1]};
  tangents = KUtils::HairSegment{tg[o + k], tg[o + k + 1]};
  if (hit.hitPrim == movingTree.get()) {
    // Where the tree had the segment at the ray's time.
    const float span = endSample.time - sample.time;
    // The ray's time becomes a fraction of the interval: from 0 to 0.5, a ray at 0.125 gives 0.25,
    // and each knot is three quarters its start and one quarter its end position. An interval of
    // no length uses the start.
    const float f = span != 0.0f ? (hit.time - sample.time) / span : 0.0f;
    const KUtils::PtrArray<Vector>& p1 = endSample.knotPositions();
    const KUtils::PtrArray<Vector>& t1 = endSample.tangents;
    knots.p0 = knots.p0 * (1.0f - f) + p1[o + k] * f;
    knots.p1 = knots.p1 * (1.0f - f) + p1[o + k + 1] * f;
    tangents.p0 = tangents.p0 * (1.0f - f) + t1[o + k] * f;
    tangents.p1 = tangents.p1 * (1.0f - f) + t1[o + k + 1] * f;
  }
  return true;
}

FurHit StaticFurPrimitive::hitData(const RayRecord& hit) const {
  FurHit h;
  int s = 0, k = 0;
  KUtils::HairSegment knots{}, tan{};
  if (treeSegment(hit, s, k, knots, tan)) {
    h.t = clamp01(KUtils::hitSegmentParameter(hit, knots));
    h.strand = s;
    h.segment = k;
    h.knots = table.knotCounts[s];
    h.face = strandFaces[std::size_t(s)];
    for (int i = 0; i < 3; i++) h.root[i] = roots[std::size_t(s) * 3 + std::size_t(i)];
    h.tangent = tan.p0 * (1.0f - h.t) + tan.p1 * h.t;
    h.valid = true;
    return h;
  }
  // A hit on one of the trees that has no usable segment ends here as invalid, since it cannot be
  // a segment line either.
  if ((tree && hit.hitPrim == tree.get()) || (movingTree && hit.hitPrim == movingTree.get())) return h;
  const auto* seg = dynamic_cast<const StaticHairSegmentLine*>(hit.hitPrim);
  if (!seg) return h;
  const StaticHairStrand& strand = seg->strand();
  const auto* face = dynamic_cast<const StaticFurFace*>(strand.owner);
  if (!face) return h;
  h.knots = strand.knotCount();
  h.segment = seg->id - strand.firstSegmentId;
  h.t = clamp01(hit.v);
  // Strand ids of a face run on from its first one, so id 1042 on a face starting at 1000 is
  // strand 42. This number restarts on each face, unlike the table index given for tree hits.
  h.strand = strand.id - face->firstStrandId;
  h.face = face->faceId - firstId;
  // No table holds the root on this path, so it is worked out again from the face and strand
  // numbers.
  KaloFur::rootBarycentric(h.face, h.strand, h.root);
  const KUtils::SegmentKnots kn = seg->knots();
  // The straight line between the two knots, the same along the whole segment, whereas tree hits
  // blend the tangents of both knots.
  h.tangent = kn.p1 - kn.p0;
  h.valid = true;
  return h;
}

// ---- maps ----

float StaticFurPrimitive::mono(Texmap* map, int face, const float bary[3]) {
  if (!map) return 1.0f;
  FurSCTex sc(mesh, face, bary);
  return map->EvalMono(sc);
}

Vector StaticFurPrimitive::direction(Texmap* map, int face, const float bary[3], const Vector& n,
                                     const Vector corners[3]) {
  if (!map) return n;
  FurSCTex sc(mesh, face, bary);
  const AColor c = map->EvalColor(sc);
  // A frame from the normal and the world's Z axis: for a normal of (1, 0, 0), u is (0, -1, 0) and
  // v is (0, 0, -1). It is handed on to be replaced by the texture's own frame when the face has
  // coordinates in the map channel.
  Vector u = KUtils::cross(n, Vector(0, 0, 1));
  u = u / u.length();
  Vector v = KUtils::cross(n, u);
  v = v / v.length();
  Vector uvw[3];
  if (mesh && mesh->info && mesh->info->getTexCoords(uvw, settings.mapChannel, face, 0))
    textureTangentFrame(uvw, corners, u, v);
  // Red and green lean the direction sideways by up to half a unit either way, and blue scales the
  // part along the normal. The colour (0.5, 0.5, 1) gives the normal itself; (1, 0.5, 1) gives the
  // normal plus half of u. The result is not normalised.
  return u * (c.r - 0.5f) + v * (c.g - 0.5f) + n * c.b;
}

float StaticFurPrimitive::lodDistance(int face, const float bary[3]) const {
  const Vector p = mesh ? mesh->getPoint(face, bary) : Vector(0, 0, 0);
  return (p - cameraPosition).length();
}

float StaticFurPrimitive::lengthFactor(int face, const float bary[3], const Vector&, const Vector&) {
  return mono(settings.lengthMap, face, bary);
}
Vector StaticFurPrimitive::growthDirection(int face, const float bary[3], const Vector&, const Vector& n,
                                           const Vector corners[3]) {
  return direction(settings.directionMap, face, bary, n, corners);
}
Vector StaticFurPrimitive::initialDirection(int face, const float bary[3], const Vector&, const Vector& n,
                                            const Vector corners[3]) {
  return direction(settings.initialDirectionMap, face, bary, n, corners);
}
float StaticFurPrimitive::bendFactor(int face, const float bary[3], const Vector&, const Vector&) {
  return mono(settings.bendMap, face, bary);
}
float StaticFurPrimitive::gravityFactor(int face, const float bary[3], const Vector&, const Vector&) {
  return mono(settings.gravityMap, face, bary);
}
float StaticFurPrimitive::densityFactor(int face, const float bary[3], const Vector&, const Vector&) {
  float d = mono(settings.densityMap, face, bary);
  if (settings.lodOn) {
    const float dist = lodDistance(face, bary);
    // Beyond the start distance strands thin out smoothly from a factor of 1. With start and rate
    // both 1000, a root at distance 2000 gets 1000 / 2000, or 0.5, and one at 4000 gets 0.25.
    if (dist > settings.lodStartDistance) d *= settings.lodRate / (settings.lodRate + dist - settings.lodStartDistance);
  }
  return d;
}
float StaticFurPrimitive::thicknessFactor(int face, const float bary[3], const Vector&, const Vector&) {
  float t = mono(settings.thicknessMap, face, bary);
  if (settings.lodOn) {
    const float dist = lodDistance(face, bary);
    // The exact inverse of the density factor: at distance 2000 with the same settings strands are
    // twice as thick while half as many are asked for. A change to one formula needs the same
    // change in the other to keep their product at 1.
    if (dist > settings.lodStartDistance) t *= (settings.lodRate + dist - settings.lodStartDistance) / settings.lodRate;
  }
  return t;
}
// Red and green are read as two separate factors and blue is ignored. A black map also gives two
// zeros, so only hasCurlMap tells it from no map.
void StaticFurPrimitive::curlFactors(int face, const float bary[3], const Vector&, const Vector&, float out[2]) {
  out[0] = out[1] = 0.0f;
  if (!settings.curlMap) return;
  FurSCTex sc(mesh, face, bary);
  const AColor c = settings.curlMap->EvalColor(sc);
  out[0] = c.r;
  out[1] = c.g;
}

}  // namespace KaloFur

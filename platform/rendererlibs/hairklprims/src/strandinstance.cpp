/*
 * Reads one hair system's strands from the hair data file at each frame and renders them as an
 * object of the scene. frameBegin fills the strand table, compileGeometry builds a hair tree over
 * it and places a primitive that holds the tree, and renderEnd takes both down. The primitive has
 * to go before the strands, since its tree was built over them. Shading starts from a ray and its
 * hit distance: normals, hair queries and texture coordinates find the strand again through hitAt,
 * which keeps its last answer per thread.
 */
#include "strandinstance.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "hairfur/drafile.h"
#include "hairtree/hairribbon.h"
#include "kalo/core.h"
#include "kalo/geometryserver.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kutils/progress.h"
#include "max/core/strings.h"
#include "max/scene/inode.h"

namespace HairPrims {

namespace {

// The first comparison fails for NaN, so NaN gives 0.
float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// This thread's last full hit, so that the normals and the shade data's
// queries of one shading point trace the strands once.
struct LastHit {
  std::uint64_t owner = 0;
  double origin[3] = {0, 0, 0};
  Vector dir{0, 0, 0};
  double dist = 0.0;
  float time = 0.0f;
  StrandHit hit;
};
thread_local LastHit lastHit;

bool sameRay(const LastHit& l, std::uint64_t owner, const double origin[3], const Vector& dir, double dist,
             float time) {
  // Exact equality is meant: a ray that differs in one bit is traced again. The owner is a serial,
  // not an address, so a primitive built where a freed one stood can't pick up the old one's hit.
  return l.owner == owner && l.origin[0] == origin[0] && l.origin[1] == origin[1] && l.origin[2] == origin[2] &&
         l.dir == dir && l.dist == dist && l.time == time;
}

// One number in [0, 1) a strand and seed (SplitMix64's finaliser).
float strandRandom(std::int64_t key) {
  std::uint64_t z = std::uint64_t(key) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 24 bits over 2^24: a float holds each such value exactly, and the largest, 16777215 /
  // 16777216, stays below 1.
  return float(z >> 40) * (1.0f / 16777216.0f);
}

// Fills the table from the file's hair system `index`; the fault, or empty.
std::string readStrands(int index, Strands& s) {
  HairFur::DraFile file;
  const std::string why = HairFur::readDra(MSTR(draFilePath().c_str()).ToUTF8(), file);
  if (!why.empty()) return why;
  if (index < 0 || index >= int(file.systems.size()))
    return "no hair system " + std::to_string(index) + " in the hair data file";
  const HairFur::HairSystem& h = file.systems[std::size_t(index)];
  const int n = h.numStrands(), total = h.numKnots();
  // No strands is no fault: the table stays empty and frameBegin then keeps no strands for the
  // frame.
  if (n == 0) return {};
  // The reader checks that the knots add up; strands of one knot stay out
  // of the tree, which skips them.
  int* counts = s.table.knotCounts.create(n);
  Vector* p = s.table.positions.create(total);
  float* w = s.table.widths.create(total);
  if (!counts || !p || !w) return "the hair data file's strands do not fit in memory";
  for (int i = 0; i < n; i++) counts[i] = h.knotCounts[std::size_t(i)];
  for (int k = 0; k < total; k++) {
    p[k] = Vector(h.positions[3 * std::size_t(k)], h.positions[3 * std::size_t(k) + 1],
                  h.positions[3 * std::size_t(k) + 2]);
    w[k] = h.widths[std::size_t(k)];
  }
  s.table.computeOffsets();
  // The sample points at the table inside the same Strands object, so that object must stay at its
  // address; frameBegin moves just the pointer that owns it.
  s.sample.table = &s.table;
  s.sample.computeTangents();
  return {};
}

}  // namespace

// True only for a strand with at least one segment whose knots lie within both positions and
// tangents, so callers may index knots first to first + count - 1. With first 10 and count 4, both
// arrays need 14 entries. The sums are 64-bit so that they can't overflow. On false, first and
// count may already be overwritten.
bool Strands::span(int s, int& first, int& count) const {
  if (s < 0 || s >= table.numStrands() || s >= table.firstKnots.count()) return false;
  first = table.firstKnots[s];
  count = table.knotCounts[s];
  return count >= 2 && first >= 0 && std::int64_t(first) + count <= table.positions.count() &&
         std::int64_t(first) + count <= sample.tangents.count();
}

// ---- the primitive

std::uint64_t StrandPrimitive::nextSerial() {
  // Counting from 1 leaves 0 to a LastHit that has not been filled yet.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

StrandPrimitive::~StrandPrimitive() { delete tree; }

int StrandPrimitive::intersectRay(RayRecord& ray) { return tree ? tree->treeIntersectRay(ray, baseId, 0, this) : 0; }

void StrandPrimitive::getBounds(KUtils::KaloBBox& box) {
  box = KUtils::KaloBBox();
  if (!tree) return;
  KUtils::StaticBox b;
  tree->treeBounds(b);
  for (int a = 0; a < 3; a++) {
    box.lo[a] = b.pmin[a];
    box.hi[a] = b.pmax[a];
  }
}

int StrandPrimitive::memoryUsage() {
  const std::int64_t bytes = tree ? tree->memoryBytes() : 0;
  return bytes > INT_MAX ? INT_MAX : int(bytes);
}

KUtils::KaloSurfaceProperties* StrandPrimitive::getSurfaceProperties() { return &owner.surfaceProperties; }

StrandHit StrandPrimitive::hitAt(const double origin[3], const Vector& dir, double dist, float time) const {
  // A miss is kept as well, so asking again for a ray that found nothing costs no second trace.
  if (sameRay(lastHit, serial, origin, dir, dist, time)) return lastHit.hit;
  StrandHit h;
  if (tree) {
    RayRecord r = KUtils::rayAround(origin, dir, dist, time);
    int first = 0, count = 0;
    if (tree->treeIntersectRay(r, baseId, 0, const_cast<StrandPrimitive*>(this)) &&
        owner.frameStrands()->span(r.strand, first, count)) {
      h.valid = true;
      h.strand = r.strand;
      // Held to 0..count - 2 so that the knots segment and segment + 1 both exist: with 4 knots, a
      // w of 3 becomes segment 2.
      h.segment = std::min(std::max(int(r.w), 0), count - 2);
      h.u = r.u;
      h.v = clamp01(r.v);
      h.e0 = Vector(r.startHalfWidth[0], r.startHalfWidth[1], r.startHalfWidth[2]);
      h.e1 = Vector(r.endHalfWidth[0], r.endHalfWidth[1], r.endHalfWidth[2]);
    }
  }
  lastHit.owner = serial;
  for (int i = 0; i < 3; i++) lastHit.origin[i] = origin[i];
  lastHit.dir = dir;
  lastHit.dist = dist;
  lastHit.time = time;
  lastHit.hit = h;
  return h;
}

Vector StrandPrimitive::geometricNormal(const RayRecord& hit) {
  const StrandHit h = hitAt(hit.origin, hit.dir, hit.hitDist, hit.time);
  int first = 0, count = 0;
  if (!h.valid || !owner.frameStrands()->span(h.strand, first, count)) return Vector(0, 0, 1);
  const auto& p = owner.frameStrands()->table.positions;
  // Across the segment, towards the ray.
  const Vector s = KUtils::ribbonNormalize(p[first + h.segment + 1] - p[first + h.segment]);
  // For unit s this is minus the part of the ray direction perpendicular to the segment: s =
  // (1,0,0) and dir = (0,0,-1) give (0,0,1). It is not normalized here, and it shrinks to zero as
  // the ray turns parallel to the segment.
  return cross(s, cross(s, hit.dir));
}

Vector StrandPrimitive::shadingNormal(const RayRecord& hit) {
  const StrandHit h = hitAt(hit.origin, hit.dir, hit.hitDist, hit.time);
  int first = 0, count = 0;
  if (!h.valid || !owner.frameStrands()->span(h.strand, first, count)) return Vector(0, 0, 1);
  const auto& t = owner.frameStrands()->sample.tangents;
  return KUtils::ribbonShadingNormal(t[first + h.segment], t[first + h.segment + 1], hit.dir, h.u, h.v, h.e0, h.e1,
                                     false);
}

// ---- shade data

KUtils::Color StrandHairData::getHairColor(const KaloContext&) { return KUtils::Color(0.5f, 0.5f, 0.5f); }
KUtils::Color StrandHairData::getHairColor2(const KaloContext&) { return KUtils::Color(0.0f, 0.0f, 0.0f); }
KUtils::Color StrandHairData::getHairTransparency(const KaloContext&) { return KUtils::Color(0.0f, 0.0f, 0.0f); }

void StrandHairData::getHairShadingRecord(const KaloContext& ctx, KUtils::HairShadingRecord& record) {
  // The same constants as getHairColor and getHairTransparency return; change them together.
  record.color = Vector(0.5f, 0.5f, 0.5f);
  record.transparency = Vector(0, 0, 0);
  record.direction = owner.directionOf(owner.hitOf(ctx));
}

float StrandHairData::getStrandCoordinate(const KaloContext& ctx) { return owner.coordinateOf(owner.hitOf(ctx)); }

float StrandHairData::getStrandRandom(const KaloContext& ctx, int seed) {
  // Strand 2 with seed 5 gives key 15843. Seeds 7919 apart meet on neighbouring strands: strand 0
  // with seed 7919 has the key of strand 1 with seed 0.
  return strandRandom(std::int64_t(owner.hitOf(ctx).strand) * 7919 + seed);
}

int StrandHairData::getStrandIndex(const KaloContext& ctx) { return owner.hitOf(ctx).strand; }
int StrandHairData::getSegmentIndex(const KaloContext& ctx) { return owner.hitOf(ctx).segment; }

void StrandHairData::getGlobalKnotPosition(const KaloContext& ctx, int& knot, float& fraction) {
  const StrandHit h = owner.hitOf(ctx);
  int first = 0, count = 0;
  knot = 0;
  fraction = 0.0f;
  if (!h.valid || !owner.frameStrands()->span(h.strand, first, count)) return;
  // An index into the whole table, not into the strand: segment 2 of a strand that starts at knot
  // 10 gives knot 12, and the fraction runs from there to knot 13.
  knot = first + h.segment;
  fraction = h.v;
}

PluginInterface* StrandShadeData::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kHairCommonShadeData) return &hair;
  return DefaultShadeData::getInterface(id);
}

int StrandShadeData::getFaceTexCoords(Vector corners[3], int, const KaloContext& ctx) const {
  const StrandHit h = owner.hitOf(ctx);
  const Vector uvw(owner.coordinateOf(h), h.valid ? strandRandom(h.strand) : 0.0f, 0.0f);
  // Equal corners make the interpolated coordinate the same wherever the hit lies in the face: u
  // runs along the strand, v is one random number per strand.
  for (int c = 0; c < 3; c++) corners[c] = uvw;
  return h.valid ? 1 : 0;
}

int StrandShadeData::getInstanceId(const KaloContext&) const { return owner.getInstanceID(); }

// ---- the instance

StrandInstance::StrandInstance(int index, const HairInstanceParams& p, int mtl, bool isMoving) {
  hairIndex = index;
  params = p;
  materialOverride = mtl;
  movingHair = isMoving;
}

StrandInstance::~StrandInstance() { dropGeometry(); }

// May be called again with nothing placed: the index is then -1 and the scene is left alone.
void StrandInstance::dropPrimitive() {
  // Out of the scene before anything it reads goes.
  if (placedIn && placedIndex >= 0) placedIn->removeObject(placedIndex);
  placedIn = nullptr;
  placedIndex = -1;
  primitive.reset();
}

void StrandInstance::dropGeometry() {
  dropPrimitive();
  strands.reset();
}

void StrandInstance::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KRenderInstance::frameBegin(t, core);
  dropGeometry();
  std::unique_ptr<Strands> s(new Strands);
  const std::string why = readStrands(hairIndex, *s);
  if (!why.empty()) {
    // Said once per instance: the frames after it would say the same.
    if (!told) {
      // Set even when there is no log to write to, so a later frame with a log stays silent too.
      told = true;
      KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
      if (log) log->error("[HairKlPrims] %s", why.c_str());
    }
    return;
  }
  if (s->numStrands() > 0) strands = std::move(s);
}

void StrandInstance::compileGeometry(KUtils::KaloCore*, KUtils::KaloScene& scene) {
  // Compiling again replaces the earlier primitive instead of placing a second one.
  dropPrimitive();
  if (!strands) return;
  KUtils::GeometryServer& server = scene.geometryServer();
  // Reserves a run of ids, one per strand, starting at base; the tree is later intersected with
  // the same base.
  const int base = server.newPrimitiveId(strands->numStrands());
  if (base < 0) return;
  KUtils::StaticHairTree* tree = server.buildStaticHairTree(&strands->sample, 2, nullptr);
  if (!tree) return;
  // The file holds the strands as they are at the frame: a moving instance
  // shows them so over the whole shutter.
  std::unique_ptr<StrandPrimitive> prim = StrandPrimitive::make(*this, tree, base);
  const KUtils::KaloObjectDesc desc = objectDesc(this, &shadeData);
  const int index = server.addStaticPrimitive(prim.get(), &desc, base);
  // Here prim still owns the tree and frees both on return. The placed fields are set only after
  // success, so dropPrimitive never removes an object that was not added.
  if (index < 0) return;
  placedIn = &scene;
  placedIndex = index;
  primitive = std::move(prim);
}

void StrandInstance::renderEnd(KUtils::KaloCore* core) {
  KRenderInstance::renderEnd(core);
  dropGeometry();
}

void StrandInstance::shade(KUtils::KaloInterface& ctx) {
  // Set before the material runs, so that its shader already sees a hair hit.
  ctx.hairFlags |= kHairHitFlag;
  ctx.mtlId = 0;
  if (shadeable) {
    shadeable->shade(ctx);
    return;
  }
  ctx.result.setOpaqueBlack();
}

StrandHit StrandInstance::hitOf(const KaloContext& ctx) const {
  if (!primitive) return StrandHit();
  // The context must carry the ray exactly as it was traced, or hitAt's cache doesn't match and
  // the strands are traced again.
  return primitive->hitAt(ctx.rayOrigin, ctx.rayDir, ctx.hitDist, ctx.time);
}

// The hit's place along the strand by length, not by knot count: for segments of length 1, 2 and
// 1, a hit halfway along the second gives (1 + 1) / 4 = 0.5. Without a hit, or on a strand of no
// length, it is 0.
float StrandInstance::coordinateOf(const StrandHit& h) const {
  int first = 0, count = 0;
  if (!h.valid || !strands || !strands->span(h.strand, first, count)) return 0.0f;
  const auto& p = strands->table.positions;
  double before = 0.0, total = 0.0;
  for (int k = 0; k + 1 < count; k++) {
    const double len = (p[first + k + 1] - p[first + k]).length();
    if (k < h.segment) before += len;
    if (k == h.segment) before += len * h.v;
    total += len;
  }
  return total > 0.0 ? clamp01(float(before / total)) : 0.0f;
}

Vector StrandInstance::directionOf(const StrandHit& h) const {
  int first = 0, count = 0;
  // No hit gives a zero vector here, whereas the primitive's normals fall back to (0, 0, 1).
  if (!h.valid || !strands || !strands->span(h.strand, first, count)) return Vector(0, 0, 0);
  const auto& p = strands->table.positions;
  return KUtils::ribbonNormalize(p[first + h.segment + 1] - p[first + h.segment]);
}

}  // namespace HairPrims

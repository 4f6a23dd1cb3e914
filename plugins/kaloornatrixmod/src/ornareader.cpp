/*
 * Copies hair strands into the framework's strand data from either of two sources, each wrapped as
 * a StrandSource so that one routine, readStrands, does the checking and copying. It first counts
 * and checks, then allocates, then fills knots, mapping and widths, and last the material ids,
 * since the sizes must be known before anything is written. Within a strand, width() has to come
 * before curve(), because it leaves the strand's curve in the source. The curve evaluation
 * function is found in a library that is already loaded and cached in an atomic shared by all
 * reads.
 */
#include "ornareader.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "hairmod/strandrefusal.h"
#include "kutils/progress.h"
#include "max/scene/mesh.h"
#include "max/shading/imtl.h"
#include "win32/module.h"

namespace KaloOrnatrix {

using KUtils::Vector;

namespace {

Matrix3 toMatrix(const float f[4][3]) {
  return Matrix3(Point3(f[0][0], f[0][1], f[0][2]), Point3(f[1][0], f[1][1], f[1][2]),
                 Point3(f[2][0], f[2][1], f[2][2]), Point3(f[3][0], f[3][1], f[3][2]));
}

// One strand's width source: the base width, the map and a curve factor.
struct StrandWidth {
  // While false, every knot of the strand gets width 1: neither base nor curve is consulted, and
  // no map has been set.
  bool settings = false;
  float base = 1.0f;
  Texmap* map = nullptr;
};

// What the reader asks of the hair, by either of Ornatrix's two ways.
class StrandSource {
 public:
  virtual ~StrandSource() = default;
  virtual int strandCount() = 0;
  virtual int totalKnots() = 0;
  virtual int knotCount(int strand) = 0;
  virtual Matrix3 frame(int strand) = 0;
  // The index runs through the knots of all strands in turn. A null answer makes readStrands
  // refuse the whole hair.
  virtual const float* knot(int knot) = 0;
  // Channels made, their sizes (total knots, or none), and the channel the
  // knots' coordinates go to and the width map reads.
  virtual int channelCount() = 0;
  virtual bool channelFilled(int c) = 0;
  // Unlike knot(), the knot number here starts again at 0 for each strand.
  virtual void mapping(float uvw[3], int strand, int knot, int channel) = 0;
  virtual int rootChannel() = 0;
  // Also selects the curve that curve() evaluates, so it must be called for a strand before
  // curve() is.
  virtual StrandWidth width(int strand) = 0;
  // The curve factor of the strand's settings at `position`; 1 without one.
  virtual float curve(float position) = 0;
  // The distribution mesh and the root face of each strand, when there are.
  virtual Mesh* rootMesh() = 0;
  virtual int rootFace(int strand) = 0;
};

class InterfaceSource final : public StrandSource {
 public:
  InterfaceSource(Ornatrix::HairInterface& h, Ornatrix::WidthInterface* w) : hair(h), widths(w) {}
  int strandCount() override { return hair.strandCount(); }
  int totalKnots() override { return hair.totalKnots(); }
  int knotCount(int strand) override { return hair.knotCount(strand); }
  Matrix3 frame(int strand) override {
    float f[4][3] = {};
    hair.strandFrame(f, strand);
    return toMatrix(f);
  }
  const float* knot(int k) override { return hair.knot(k); }
  int channelCount() override { return std::max(0, hair.mappingChannels()); }
  bool channelFilled(int) override { return true; }
  void mapping(float uvw[3], int strand, int knot, int channel) override { hair.mapping(uvw, strand, knot, channel); }
  int rootChannel() override { return 0; }
  StrandWidth width(int strand) override {
    // Cleared first, so that a strand without settings does not keep the curve of the strand
    // before it.
    curveNow = nullptr;
    StrandWidth sw;
    if (!widths) return sw;
    // Group 0 also serves hair without groups and strands whose root record is null.
    int group = 0;
    if (hair.hasGroups())
      if (const Ornatrix::RootRecord* r = hair.rootRecord(strand)) group = r->group;
    Ornatrix::WidthSettings* s = widths->settings(group);
    if (!s) return sw;
    sw.settings = true;
    sw.base = s->baseWidth();
    sw.map = s->widthMap();
    curveNow = s->widthCurve();
    return sw;
  }
  float curve(float position) override { return curveNow ? curveNow->eval(position) : 1.0f; }
  Mesh* rootMesh() override { return hair.hasRootFaces() ? hair.distributionMesh() : nullptr; }
  int rootFace(int strand) override {
    const Ornatrix::RootRecord* r = hair.rootRecord(strand);
    // No face has number -1, so a strand without a root record ends up with material id 0.
    return r ? r->face : -1;
  }

 private:
  Ornatrix::HairInterface& hair;
  Ornatrix::WidthInterface* widths;
  Ornatrix::WidthCurve* curveNow = nullptr;
};

class ObjectSource final : public StrandSource {
 public:
  // The evaluation function is looked up once per read. When it is null, curve() answers 1 and the
  // widths follow the base and the map alone.
  explicit ObjectSource(Ornatrix::OrnaHairObject& o) : object(o), eval(resolveCurveEval()) {}
  int strandCount() override { return object.strandCountOp(0); }
  int totalKnots() override { return object.totalKnotsOp(0); }
  int knotCount(int strand) override { return object.knotCountOp(strand, 0); }
  Matrix3 frame(int strand) override {
    float f[4][3] = {};
    object.strandFrameOp(f, strand, 0);
    return toMatrix(f);
  }
  const float* knot(int k) override { return object.knotPositionOp(k, 0); }
  // Ornatrix's objects give one set of coordinates, which the framework
  // finds in channel 1.
  int channelCount() override { return 2; }
  bool channelFilled(int c) override { return c == 1; }
  void mapping(float uvw[3], int strand, int knot, int) override { object.mappingOp(uvw, strand, knot, 0); }
  int rootChannel() override { return 1; }
  StrandWidth width(int strand) override {
    // Groups count from 1 here and the records from 0: group 1 reads groupWidths[0], while group 0
    // gives -1 and, like a group past the end, falls back to the default width.
    const int j = object.strandGroupOp(strand) - 1;
    const Ornatrix::WidthRecord& r =
        j >= 0 && std::size_t(j) < object.groupWidths.size() ? object.groupWidths[std::size_t(j)] : object.defaultWidth;
    curveNow = r.curve;
    StrandWidth sw;
    sw.settings = true;
    sw.base = r.base;
    sw.map = r.map;
    return sw;
  }
  float curve(float position) override { return curveNow && eval ? eval(curveNow, position) : 1.0f; }
  Mesh* rootMesh() override {
    // The mesh is read only when the class id is that of the rooted hair; for other classes the
    // answer is null and no material ids are made.
    return object.ClassID() == Ornatrix::kRootedHairObjectClassId ? object.rootMesh : nullptr;
  }
  int rootFace(int strand) override {
    return strand >= 0 && std::size_t(strand) < object.roots.size() ? object.roots[std::size_t(strand)].face : -1;
  }

 private:
  Ornatrix::OrnaHairObject& object;
  Ornatrix::CurveEvalFn eval;
  Ornatrix::OrnaCurveDiagramData* curveNow = nullptr;
};

// Resolved once found; a failed look-up is tried again next time. Frame
// preparation may run for several instances at once, so the address is
// atomic.
std::atomic<Ornatrix::CurveEvalFn> curveEvalCache{nullptr};

bool readStrands(StrandSource& src, const Matrix3& objToWorld, TimeValue t, KUtils::HairModStrandData& data,
                 KUtils::ProgressCallback* log, std::string* why) {
  data.release();
  const int n = src.strandCount();
  const int total = src.totalKnots();
  if (n < 0 || total < 0)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] The hair reports %d strands of %d knots", n, total);

  // Ornatrix numbers knots over all its strands, those taken or not; a
  // strand needs two knots to be taken.
  std::vector<int> reported(std::size_t(n), 0);
  // The sums are 64 bits wide so that adding int counts cannot overflow before the two checks
  // below.
  std::int64_t reportedSum = 0, takenSum = 0;
  for (int i = 0; i < n; i++) {
    const int k = src.knotCount(i);
    if (k < 0) return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Strand %d reports %d knots", i, k);
    reported[std::size_t(i)] = k;
    reportedSum += k;
    if (k >= 2) takenSum += k;
  }
  // Beyond this point the running index `o` would ask for knots past the total. A sum below the
  // total is accepted.
  if (reportedSum > total)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] The strands report %lld knots, the hair holds %d",
                                 static_cast<long long>(reportedSum), total);
  if (takenSum > INT_MAX)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] %lld knots are more than can be rendered",
                                 static_cast<long long>(takenSum));

  const int knots = int(takenSum);
  int* counts = data.sourceStrands.knotCounts.create(n);
  Vector* positions = data.strandSample.positions.create(knots);
  float* w = data.sourceStrands.widths.create(knots);
  const int channels = src.channelCount();
  data.uvwChannels.resize(std::size_t(channels));
  // A null buffer counts as a failure only when something was to be stored in it; hair without
  // strands or knots passes with empty arrays.
  bool allocated = (counts || n == 0) && ((positions && w) || knots == 0);
  for (int c = 0; c < channels; c++)
    if (src.channelFilled(c)) allocated = allocated && (data.uvwChannels[std::size_t(c)].create(knots) || knots == 0);
  if (!allocated)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Could not allocate %d strands of %d knots", n, knots);
  // A strand too short to draw keeps its place with a count of 0, so strand numbers stay the same
  // as in the source: reported counts 5, 1, 5 become 5, 0, 5 with 10 knots in all.
  for (int i = 0; i < n; i++) counts[i] = reported[std::size_t(i)] >= 2 ? reported[std::size_t(i)] : 0;
  data.sourceStrands.computeOffsets();

  const int rootChannel = src.rootChannel();
  const bool haveRootChannel = rootChannel < channels;
  OxShadeContext sc(t);
  // The two indexes part at the first strand left out: with counts 5, 1, 5 the third strand starts
  // at g = 5 and o = 6.
  int g = 0;  // this sample's knots
  int o = 0;  // Ornatrix's
  for (int i = 0; i < n; i++) {
    // Points are multiplied from the left, so the strand's own frame is applied first and the
    // object's transform after it.
    const Matrix3 W = src.frame(i) * objToWorld;
    const int k = counts[i];
    const int s = g;
    if (k == 0) {
      o += reported[std::size_t(i)];
      continue;
    }
    const StrandWidth sw = src.width(i);
    for (int m = 0; m < k; m++, g++, o++) {
      const float* p = src.knot(o);
      if (!p)
        return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Strand %d has no knot %d of the %d it reports", i,
                                     m, k);
      const Point3 world = Point3(p[0], p[1], p[2]) * W;
      positions[g] = Vector(world.x, world.y, world.z);
      for (int c = 0; c < channels; c++) {
        if (!src.channelFilled(c)) continue;
        float uvw[3] = {0.0f, 0.0f, 0.0f};
        src.mapping(uvw, i, m, c);
        data.uvwChannels[std::size_t(c)][g] = Vector(uvw[0], uvw[1], uvw[2]);
      }
      float width = 1.0f;
      // The curve's position runs from 0 at the root to 1 at the tip, for 5 knots 0, 0.25, 0.5,
      // 0.75 and 1. Taken strands have at least two knots, so k - 1 is never zero.
      if (sw.settings) width = sw.base * src.curve(float(m) / float(k - 1));
      // Widths under 1e-6 skip the map. The mapping loop has to run before this, because the
      // root's coordinate at `s` is written there while m is 0.
      if (sw.map && width >= 1e-6f && haveRootChannel) {
        // The root's coordinate: every knot of a strand gets the same factor.
        const Vector root = data.uvwChannels[std::size_t(rootChannel)][s];
        sc.uvw = Point3(root.x, root.y, root.z);
        sc.point = sc.uvw * 100.0f;
        width *= sw.map->EvalMono(sc);
      }
      w[g] = width;
    }
  }

  // Material ids from the root faces on the distribution mesh.
  Mesh* mesh = src.rootMesh();
  if (mesh && n > 0) {
    int* ids = data.materialIds.create(n);
    if (!ids) return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Could not allocate %d material ids", n);
    for (int i = 0; i < n; i++) {
      const int face = src.rootFace(i);
      // A face outside the mesh gives id 0 and does not make the read fail.
      ids[i] = (face >= 0 && face < mesh->getNumFaces()) ? int(mesh->getFaceMtlIndex(face)) : 0;
    }
  }
  // Set only when all went well; each refusal above returns before it.
  data.strandSample.table = &data.sourceStrands;
  return true;
}

}  // namespace

Ornatrix::CurveEvalFn resolveCurveEval() {
  if (Ornatrix::CurveEvalFn f = curveEvalCache.load(std::memory_order_acquire)) return f;
  // GetModuleHandleW neither loads the library nor adds a reference to it, so the lookup yields
  // null until something else has loaded it.
  HMODULE core = GetModuleHandleW(reinterpret_cast<LPCWSTR>(Ornatrix::kCoreLibrary));
  if (!core) return nullptr;
  auto f = reinterpret_cast<Ornatrix::CurveEvalFn>(GetProcAddress(core, Ornatrix::kCurveEvalName));
  // Threads that miss the cache together each look the function up and store the same address. The
  // release here pairs with the acquire above.
  if (f) curveEvalCache.store(f, std::memory_order_release);
  return f;
}

void forgetCurveEval() { curveEvalCache.store(nullptr, std::memory_order_release); }

bool readOrnatrixHair(Ornatrix::HairInterface& hair, Ornatrix::WidthInterface* widths, const Matrix3& objToWorld,
                      TimeValue t, KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why) {
  InterfaceSource src(hair, widths);
  return readStrands(src, objToWorld, t, data, log, why);
}

bool readOrnatrixObject(Ornatrix::OrnaHairObject& object, const Matrix3& objToWorld, TimeValue t,
                        KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why) {
  ObjectSource src(object);
  return readStrands(src, objToWorld, t, data, log, why);
}

}  // namespace KaloOrnatrix

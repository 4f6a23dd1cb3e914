/*
 * Collects stateless helpers for the render code: parameter keys for curves, a spline over two
 * axes, matrix and integer arithmetic, and guarded look-ups in lists, meshes and the renderer's
 * channels. Searches report a miss with null or -1, so callers must test the result before using
 * it. The spline is the one part with an order of calls: resize, then setKnot for the knots, then
 * computeCoefficients, and only then evaluate or derivative.
 */
#include "render/supportops.h"

#include <chrono>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/regionchannelcallback.h"
#include "max/scene/mesh.h"
#include "volumegrid/mesher/mesher.h"
#include "volumeshader/volumeshader.h"

namespace KaloVolumeGridPlugin {

namespace {

// Channel 1, 2, 3, 10 → t, s, v, f; -1 for any other.
int channelSlot(int channel) {
  switch (channel) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 10: return 3;
    default: return -1;
  }
}

// Anything but 0 and 1, negative values included, takes the last slot, so the result is always a
// valid index into the key tables.
int selectorSlot(int selector) { return selector == 0 ? 0 : selector == 1 ? 1 : 2; }

}  // namespace

// Curve 0 picks the first table and curve 2 the second; curve 1 has no power keys and gives null,
// as does an unknown channel. Curve 2, selector 1, channel 10 reads keys[1][3][1],
// "tpower_f.tpower_f_v". The strings are literals, not to be freed.
const char* powerCurveKey(int curve, int selector, int channel) {
  static const char* const keys[2][4][3] = {
      {{"epower_t.epower_t_p", "epower_t.epower_t_v", "epower_t.epower_t_i"},
       {"epower_s.epower_s_p", "epower_s.epower_s_v", "epower_s.epower_s_i"},
       {"epower_v.epower_v_p", "epower_v.epower_v_v", "epower_v.epower_v_i"},
       {"epower_f.epower_f_p", "epower_f.epower_f_v", "epower_f.epower_f_i"}},
      {{"tpower_t.tpower_t_p", "tpower_t.tpower_t_v", "tpower_t.tpower_t_i"},
       {"tpower_s.tpower_s_p", "tpower_s.tpower_s_v", "tpower_s.tpower_s_i"},
       {"tpower_v.tpower_v_p", "tpower_v.tpower_v_v", "tpower_v.tpower_v_i"},
       {"tpower_f.tpower_f_p", "tpower_f.tpower_f_v", "tpower_f.tpower_f_i"}},
  };
  const int k = channelSlot(channel);
  if (k < 0 || (curve != 0 && curve != 2)) return nullptr;
  return keys[curve == 0 ? 0 : 1][k][selectorSlot(selector)];
}

// Here the curve is the table index itself, so 0 and 1 are valid and 2 gives null, unlike in
// powerCurveKey. Curve 1, selector 2, channel 3 reads keys[1][2][2], "dcolor_v.dcolor_vi".
const char* colorCurveKey(int curve, int selector, int channel) {
  static const char* const keys[2][4][3] = {
      {{"ecolor_t.ecolor_tp", "ecolor_t.ecolor_tc", "ecolor_t.ecolor_ti"},
       {"ecolor_s.ecolor_sp", "ecolor_s.ecolor_sc", "ecolor_s.ecolor_si"},
       {"ecolor_v.ecolor_vp", "ecolor_v.ecolor_vc", "ecolor_v.ecolor_vi"},
       {"ecolor_f.ecolor_fp", "ecolor_f.ecolor_fc", "ecolor_f.ecolor_fi"}},
      {{"dcolor_t.dcolor_tp", "dcolor_t.dcolor_tc", "dcolor_t.dcolor_ti"},
       {"dcolor_s.dcolor_sp", "dcolor_s.dcolor_sc", "dcolor_s.dcolor_si"},
       {"dcolor_v.dcolor_vp", "dcolor_v.dcolor_vc", "dcolor_v.dcolor_vi"},
       {"dcolor_f.dcolor_fp", "dcolor_f.dcolor_fc", "dcolor_f.dcolor_fi"}},
  };
  const int k = channelSlot(channel);
  if (k < 0 || (curve != 0 && curve != 1)) return nullptr;
  return keys[curve][k][selectorSlot(selector)];
}

// The axes may point into the shared block, so they let go of it before it is deleted.
TwoAxisSpline::~TwoAxisSpline() {
  axis[0].clear();
  axis[1].clear();
  releaseShared();
}

void TwoAxisSpline::releaseShared() {
  delete[] shared_;
  shared_ = nullptr;
}

// Old knots are dropped, not carried over, and a count of 0 or less leaves the spline empty. With
// own set each axis allocates its knots; otherwise both use one block that this object frees.
void TwoAxisSpline::resize(int n, bool own) {
  axis[0].clear();
  axis[1].clear();
  releaseShared();
  if (n <= 0) return;
  if (own) {
    axis[0].resize(n);
    axis[1].resize(n);
    return;
  }
  // One zeroed block holds both axes back to back: for n = 4, axis 0 has knots 0 to 3 and axis 1
  // has 4 to 7. The size is computed as size_t so that doubling n cannot overflow an int.
  shared_ = new CSpline::Knot[2 * static_cast<size_t>(n)]();
  for (int a = 0; a < 2; a++) {
    axis[a].knots = shared_ + static_cast<size_t>(a) * static_cast<size_t>(n);
    axis[a].count = n;
    axis[a].capacity = -1;  // not the spline's to free
  }
}

// An index outside either axis is ignored. Only the values change here; the coefficients stay
// those of the old knots until computeCoefficients runs.
void TwoAxisSpline::setKnot(int i, const Vector2& p) {
  if (i < 0 || i >= axis[0].count || i >= axis[1].count) return;
  axis[0].knots[i].value = p.x;
  axis[1].knots[i].value = p.y;
}

void TwoAxisSpline::computeCoefficients() {
  axis[0].computeCoefficients();
  axis[1].computeCoefficients();
}

// Replaces the whole flags word of both axes, so bits set before are lost unless mode repeats
// them.
void TwoAxisSpline::setMode(std::uint32_t mode) { axis[0].flags = axis[1].flags = mode; }

Vector2 TwoAxisSpline::evaluate(float t) const { return {axis[0].eval(t), axis[1].eval(t)}; }

// Gives the rates of x and y against the parameter t, not the slope of y over x.
Vector2 TwoAxisSpline::derivative(float t) const { return {axis[0].slope(t), axis[1].slope(t)}; }

void initWindowRecords(DiagramView (&views)[3]) {
  for (DiagramView& v : views) {
    v.rect[0] = v.rect[1] = -1.0f;
    v.rect[2] = v.rect[3] = 512.0f;
    v.expanded = 0;
  }
}

// The pointer leads into the list's own storage, so it must not outlive that storage.
const ALight* emittedLightAt(const iArray<ALight, int, 0>& list, int i) {
  return i >= 0 && i < list.count && list.data ? list.data + i : nullptr;
}

int nameIndex(const std::vector<std::string>& list, const char* name) {
  // Comparing a std::string with a null pointer is undefined, so null is answered first. The match
  // is exact, case included, and the first of several equal names wins.
  if (!name) return -1;
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] == name) return int(i);
  return -1;
}

bool invertAffine(Matrix3& m) {
  double a[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) a[r][c] = m[r][c];
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // The second test catches NaN, which is unequal to itself. Returning before any row is written
  // keeps m intact for the caller to replace.
  if (det == 0.0 || !(det == det)) return false;
  double inv[3][3];
  // The cofactors of row 0 become column 0 of the inverse, as the inverse is the transposed
  // cofactor matrix over the determinant.
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  // Row vectors: p' = p A + t, so p = p' A^-1 - t A^-1.
  const double t[3] = {m[3][0], m[3][1], m[3][2]};
  for (int r = 0; r < 3; r++) m.SetRow(r, Point3(float(inv[r][0]), float(inv[r][1]), float(inv[r][2])));
  double nt[3];
  // With a scale of 2 and an offset of 10 the inverse has scale 0.5 and offset -(10 * 0.5) = -5: 3
  // maps to 16, and 16 * 0.5 - 5 is 3 again.
  for (int c = 0; c < 3; c++) nt[c] = -(t[0] * inv[0][c] + t[1] * inv[1][c] + t[2] * inv[2][c]);
  m.SetTrans(Point3(float(nt[0]), float(nt[1]), float(nt[2])));
  return true;
}

// Row 3, the translation, is left alone.
void scaleLinearPart(Matrix3& m, float s) {
  for (int r = 0; r < 3; r++) m.SetRow(r, m.GetRow(r) * s);
}

int squaredLength(const int v[3]) {
  // Wraps as 32-bit arithmetic does, without the overflow of signed ints.
  std::uint32_t sum = 0;
  // Negative components square correctly in unsigned arithmetic: (3, -4, 0) gives 25. Large ones
  // wrap: (65536, 0, 0) gives 0, and (46341, 0, 0) comes out negative.
  for (int i = 0; i < 3; i++) sum += std::uint32_t(v[i]) * std::uint32_t(v[i]);
  return int(sum);
}

std::uint32_t scrambleSeed(std::uint32_t n) { return Mesher::seedRandom(n); }

void setMapVertex(Mesh& mesh, int channel, int i, const Point3& p) {
  // The channel's range is tested before the mesh is asked about that channel; a refused channel
  // or vertex index changes nothing.
  if (channel < 0 || channel >= mesh.getNumMaps() || !mesh.mapSupport(channel)) return;
  if (i < 0 || i >= mesh.getNumMapVerts(channel)) return;
  mesh.setMapVert(channel, i, p);
}

float getRayTime(const KUtils::KaloInterface& context) { return context.time; }

// The steady clock never runs backwards but has no fixed starting point, so only differences mean
// anything: 1.5 seconds is 1500000000.
std::int64_t performanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int renderChannelIndex(const KUtils::KaloCore* core, int alias) {
  if (!core) return -1;
  // Running from the last channel down makes the highest index win when several share an alias;
  // null entries are skipped.
  for (int i = core->getRenderChannelCount() - 1; i >= 0; i--)
    if (const KUtils::RegionChannelCallback* cb = core->getRenderChannel(i); cb && cb->getAlias() == alias) return i;
  return -1;
}

}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {

// The index is not checked: i must lie within the records.
int presetRecordValue(const PresetRowRecord* records, int i) { return records[i].left; }

void initHalfRecord(HalfRecord& r) {
  r.id = 0;
  r.anchor = 0.5f;
  r.offset = 0;
}

void copyPairRecord(PairRecord& to, const PairRecord& from) {
  to.x = from.x;
  to.y = from.y;
  to.owner = from.owner;
}

// The pointer leads into the shader itself, so writing through it changes the shader's flags, and
// it must not outlive the shader.
std::uint8_t* shaderFlagsByte(VolumeShader& shader) { return &shader.modeFlags[1]; }

}  // namespace KaloVolumeGridPlugin

// The curve files: a BezierCurve's record and the Bezier curve file of a
// curve set (little-endian), and the Photoshop curves file (big-endian
// 16-bit). Every reader checks each read is whole and bounds each count by
// the bytes left before it allocates or loops.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfbcurves/beziercurve.h"
#include "kimage/pstream.h"

namespace {

// The readers compare the magics and the version for equality, so changing one makes existing
// files unreadable. kFileMagic opens a curve set and kRecordMagic opens each curve's record inside
// it.
constexpr std::uint32_t kFileMagic = 137531;
constexpr std::uint32_t kVersion = 0x00010000;
constexpr std::uint32_t kRecordMagic = 0x4E44CB31;
// Fixed sizes that bound the counts read from a file. 44 is magic, version, eight floats and the
// key count (4 + 4 + 32 + 4); 32 is six floats and two integers for one key. They must change
// together with writeRecord.
constexpr int kRecordHead = 44;
constexpr int kKeyBytes = 32;
constexpr int kMaxAcvPoints = 16;

// Shifting picks the bytes out, so the file is little-endian whatever the host's byte order:
// 137531 (0x0002193B) is written as 3B 19 02 00.
void put32(PStream& s, std::uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  int n = 0;
  s.write(b, 4, n);
}

// Stores the float's bits unchanged, so a value written here comes back from getFloat exactly
// equal.
void putFloat(PStream& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(s, v);
}

void put16be(PStream& s, std::uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  int n = 0;
  s.write(b, 2, n);
}

// A read that reports success but delivers fewer bytes fails too, so the callers below never use a
// half-filled buffer.
bool get(PStream& s, void* out, int size) {
  int n = 0;
  return s.read(out, size, n) == 0 && n == size;
}

bool get32(PStream& s, std::uint32_t& v) {
  unsigned char b[4];
  if (!get(s, b, 4)) return false;
  // Each byte is widened to unsigned before its shift; a top byte of 128 or more shifted by 24 as
  // a plain int would not fit one.
  v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  return true;
}

bool getFloat(PStream& s, float& f) {
  std::uint32_t v;
  if (!get32(s, v)) return false;
  std::memcpy(&f, &v, 4);
  return true;
}

bool get16be(PStream& s, std::uint16_t& v) {
  unsigned char b[2];
  if (!get(s, b, 2)) return false;
  v = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  return true;
}

// A position at or past the end gives 0, so the count checks refuse instead of comparing against a
// negative number.
std::int64_t bytesLeft(PStream& s) {
  const std::int64_t left = s.getSize() - s.tell();
  return left > 0 ? left : 0;
}

}  // namespace

// ---- The curve record.

bool BezierCurve::writeRecord(PStream& s) const {
  put32(s, kRecordMagic);
  put32(s, kVersion);
  // This order is the file layout: readRecord takes the same eight values as f[0] to f[7].
  for (float f : {step, xMin, yMin, xMax, yMax, pickRadius, scaleX, scaleY}) putFloat(s, f);
  put32(s, static_cast<std::uint32_t>(count()));
  for (const auto& p : points) {
    for (float f : {p->x, p->y, p->inHandle[0], p->inHandle[1], p->outHandle[0], p->outHandle[1]}) putFloat(s, f);
    put32(s, static_cast<std::uint32_t>(p->selectedPart));
    put32(s, static_cast<std::uint32_t>(p->type));
  }
  return true;
}

// Replaces this curve with the record at the stream's position. The old keys go first, so a
// refused record does not bring them back; a caller that must keep its curves reads into a new
// object, as readBezierFile does.
bool BezierCurve::readRecord(PStream& s) {
  clear();
  tableValid = false;
  stamp = 0;
  setTableRange(0.0f, xMin, xMax);
  const std::int64_t start = s.tell();
  // The one way out for a bad record: it drops the keys and puts the stream back where the record
  // began.
  const auto refuse = [&] {
    clear();
    s.seek(start);
    return false;
  };
  std::uint32_t magic = 0, version = 0, keys = 0;
  if (!get32(s, magic) || magic != kRecordMagic || !get32(s, version) || version != kVersion) return refuse();
  float f[8];
  for (float& v : f)
    if (!getFloat(s, v)) return refuse();
  if (!get32(s, keys)) return refuse();
  // A curve has its two end keys; a count beyond the bytes left is a
  // truncated or damaged file, refused before anything is allocated.
  if (keys < 2 || std::int64_t(keys) * kKeyBytes > bytesLeft(s)) return refuse();
  for (float v : f)
    if (!std::isfinite(v)) return refuse();
  // f follows writeRecord's order, so f[1] and f[3] are xMin and xMax. With a range of 0 to 1, a
  // step of 5e-5 asks for about 20000 table steps and passes, while 1e-7 asks for about ten
  // million and is refused.
  const float newStep = f[0];
  const float lo = f[1], hi = f[3];
  // The table the step asks for must be one the model would make itself.
  if (!(newStep > 0.0f) || !(lo < hi) || double(hi - lo) / double(newStep) > 1000001.0) return refuse();
  std::vector<std::unique_ptr<BezierPoint>> read;
  // Keys collect in a local list, so a record that fails halfway leaves none of them in the curve.
  // Two keys at the same x are accepted; a key left of its predecessor is not.
  for (std::uint32_t k = 0; k < keys; k++) {
    auto p = std::make_unique<BezierPoint>();
    std::uint32_t part = 0, type = 0;
    float v[6];
    for (float& c : v)
      if (!getFloat(s, c) || !std::isfinite(c)) return refuse();
    // Both numbers are checked while still unsigned, so a stored negative value shows up as a huge
    // one and is refused before the casts below.
    if (!get32(s, part) || !get32(s, type) || part > 3 || type > 2) return refuse();
    p->x = v[0], p->y = v[1], p->inHandle[0] = v[2], p->inHandle[1] = v[3], p->outHandle[0] = v[4];
    p->outHandle[1] = v[5], p->selectedPart = std::int32_t(part), p->type = std::int32_t(type);
    // Keys in order, the ends on the range: what every edit relies on.
    if (!read.empty() && p->x < read.back()->x) return refuse();
    read.push_back(std::move(p));
  }
  // Exact comparison works because the floats keep their bits in the file. At least two keys were
  // required above, so front and back exist.
  if (read.front()->x != lo || read.back()->x != hi) return refuse();
  points = std::move(read);
  step = newStep;
  // Not stored in the record, so it has to be derived again from the step.
  inverseStep = 1.0f / step;
  xMin = f[1], yMin = f[2], xMax = f[3], yMax = f[4], pickRadius = f[5], scaleX = f[6], scaleY = f[7];
  tableLo = xMin, tableHi = xMax;
  return true;
}

int writeBezierFile(PStream& s, const std::vector<const BezierCurve*>& curves) {
  put32(s, kFileMagic);
  put32(s, kVersion);
  put32(s, static_cast<std::uint32_t>(curves.size()));
  for (const BezierCurve* c : curves) c->writeRecord(s);
  return 1;
}

// Returns 1 with the set replaced, or 0 with the set untouched and the stream back at its start. A
// file with a count of 0 is valid and empties the set.
int readBezierFile(PStream& s, std::vector<std::unique_ptr<BezierCurve>>& set) {
  const std::int64_t start = s.tell();
  std::uint32_t magic = 0, version = 0, n = 0;
  // The smallest record is a head and two keys, 44 + 64 = 108 bytes, so a count of 10 needs at
  // least 1080 bytes left. The product is taken in 64 bits, where a 32-bit count cannot overflow
  // it.
  if (!get32(s, magic) || magic != kFileMagic || !get32(s, version) || version != kVersion || !get32(s, n) ||
      std::int64_t(n) * (kRecordHead + 2 * kKeyBytes) > bytesLeft(s)) {
    s.seek(start);
    return 0;
  }
  // Read whole before the set changes: a refused file keeps the curves.
  std::vector<std::unique_ptr<BezierCurve>> read;
  // An allocation that throws ends like a refused file: stream put back, set unchanged.
  try {
    for (std::uint32_t i = 0; i < n; i++) {
      read.push_back(std::make_unique<BezierCurve>());
      if (!read.back()->readRecord(s)) {
        s.seek(start);
        return 0;
      }
    }
  } catch (...) {
    s.seek(start);
    return 0;
  }
  set = std::move(read);
  return 1;
}

// ---- Photoshop curves.

bool BezierCurve::canExportAcv() const {
  // Six keys make five segments; at three samples each, plus the last key, that is the 16 points
  // the file can hold. The writers below do not call this check themselves, so it has to be asked
  // before them.
  if (count() > 6 || xMin < 0.0f || xMax > 1.0f) return false;
  for (const auto& p : points)
    if (!(p->y >= 0.0f && p->y <= 1.0f)) return false;
  return true;
}

// Spreads up to 16 samples over the segments by length. With keys at 0, 0.125 and 1, the short
// segment gets 3 samples and leaves 13 for a length of 0.875; the last key makes 17, so the long
// run is trimmed to 12.
std::vector<std::pair<float, float>> BezierCurve::acvSamples() const {
  std::vector<std::pair<float, float>> out;
  // Without this, the segment count would be -1 and the vectors would be asked for a huge size.
  if (points.empty()) return out;
  const int segments = count() - 1;
  std::vector<float> len(static_cast<std::size_t>(segments));
  float a = 16.0f, b = 1.0f;
  // Segments shorter than 3/16 get a fixed three samples; a and b keep the samples and the length
  // that remain for the longer ones. The start values assume a range one unit long.
  for (int i = 0; i < segments; i++) {
    len[std::size_t(i)] = key(i + 1).x - key(i).x;
    if (16.0f * len[std::size_t(i)] < 3.0f) a -= 3.0f, b -= len[std::size_t(i)];
  }
  std::vector<int> samples(static_cast<std::size_t>(segments));
  int total = 1;  // the last key
  for (int i = 0; i < segments; i++) {
    const float l = len[std::size_t(i)];
    int n = 3;
    if (16.0f * l >= 3.0f) {
      const float want = b > 0.0f ? l * a / b : 15.0f;
      n = want >= 15.0f ? 15 : (want > 0.0f ? static_cast<int>(want) : 0);
    }
    samples[std::size_t(i)] = n;
    total += n;
  }
  // The list holds 16 points: trim the longest runs first, a segment that
  // has points keeping at least one, so every key still starts a run.
  while (total > kMaxAcvPoints) {
    auto most = std::max_element(samples.begin(), samples.end());
    if (*most <= 1) break;
    (*most)--;
    total--;
  }
  for (int i = 0; i < segments && int(out.size()) < kMaxAcvPoints - 1; i++) {
    const int n = samples[std::size_t(i)];
    // A segment with no samples skips this loop, so the division by n never sees zero. The limit
    // of 15 keeps room for the last key, added after the loops.
    for (int j = 0; j < n && int(out.size()) < kMaxAcvPoints - 1; j++) {
      const float x = key(i).x + float(j) * len[std::size_t(i)] / float(n);
      out.emplace_back(x, eval(x));
    }
  }
  out.emplace_back(key(last()).x, key(last()).y);
  return out;
}

bool BezierCurve::writeAcvCurve(PStream& s) const {
  const std::vector<std::pair<float, float>> pts = acvSamples();
  put16be(s, static_cast<std::uint16_t>(pts.size()));
  for (const auto& [x, y] : pts) {
    // Truncated toward zero, the low 16 bits of what it gives.
    const double fy = std::trunc(255.0 * double(y)), fx = std::trunc(255.0 * double(x));
    // Converting a double outside the integer's range is undefined, so such values and non-finite
    // ones become 0. A y of 0.5 gives 127; -1 is stored as 0xFFFF.
    const auto low16 = [](double v) {
      if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return std::uint16_t(0);
      return static_cast<std::uint16_t>(static_cast<std::int32_t>(v) & 0xFFFF);
    };
    // Output before input: each pair in the file is y, then x, and readAcvCurve reads them in that
    // order.
    put16be(s, low16(fy));
    put16be(s, low16(fx));
  }
  return true;
}

// Turns the file's points into smooth keys whose handles follow a natural cubic spline. Keys are
// appended only after the last point has been read and checked, so a refusal adds none, but the
// old curve is already gone by then.
bool BezierCurve::readAcvCurve(PStream& s) {
  clear();
  const std::int64_t start = s.tell();
  tableValid = false;
  stamp = 0;
  setTableRange(0.0f, xMin, xMax);
  step = 5e-5f;
  inverseStep = 1.0f / step;
  xMin = 0.0f, yMin = -1e20f, xMax = 1.0f, yMax = 1e20f;
  pickRadius = 0.0222222f, scaleX = 1.0f, scaleY = 0.83335f;
  tableLo = 0.0f, tableHi = 1.0f;
  std::uint16_t count16 = 0;
  // Fewer than two points make no segment, more than 16 no Photoshop curve;
  // a count beyond the bytes left is a truncated file.
  if (!get16be(s, count16) || count16 > kMaxAcvPoints || count16 < 2 || std::int64_t(count16) * 4 > bytesLeft(s)) {
    s.seek(start);
    return false;
  }
  const int n = count16;
  float xs[kMaxAcvPoints], ys[kMaxAcvPoints];
  float loX = 512.0f, loY = 512.0f, hiX = -512.0f, hiY = -512.0f;
  for (int k = 0; k < n; k++) {
    std::uint16_t out = 0, in = 0;
    if (!get16be(s, out) || !get16be(s, in)) {
      s.seek(start);
      return false;
    }
    xs[k] = float(in), ys[k] = float(out);
    // Inputs rise: two points at one input would be a segment of no width.
    if (k > 0 && !(xs[k] > xs[k - 1])) {
      s.seek(start);
      return false;
    }
    loX = std::min(loX, xs[k]), hiX = std::max(hiX, xs[k]);
    loY = std::min(loY, ys[k]), hiY = std::max(hiY, ys[k]);
  }
  xMin = loX / 255.0f, yMin = loY / 255.0f, xMax = hiX / 255.0f, yMax = hiY / 255.0f;
  // Natural cubic spline through the points, in file units.
  float h[kMaxAcvPoints + 1], d[kMaxAcvPoints] = {}, r[kMaxAcvPoints] = {}, m[kMaxAcvPoints] = {}, sl[kMaxAcvPoints];
  // h[k] is the width of the segment ending at point k. The two extra entries repeat the end
  // widths, so the end keys get an outer handle too.
  for (int k = 1; k < n; k++) h[k] = xs[k] - xs[k - 1];
  h[0] = h[1];
  h[n] = h[n - 1];
  // One equation for each inner point, with the second derivatives m as unknowns: d is the
  // diagonal, r the right side. With two points there are none and the curve is a straight line.
  for (int k = 1; k <= n - 2; k++) {
    d[k] = 2.0f * (xs[k + 1] - xs[k - 1]);
    r[k] = 6.0f * ((ys[k + 1] - ys[k]) / h[k + 1] - (ys[k] - ys[k - 1]) / h[k]);
  }
  // Forward elimination; the loop further down solves from the last inner point back, so both must
  // keep their direction. Rising inputs keep each d above zero.
  for (int k = 1; k <= n - 3; k++) {
    r[k + 1] -= r[k] * h[k + 1] / d[k];
    d[k + 1] -= h[k + 1] * h[k + 1] / d[k];
  }
  // Zero curvature at both ends is what makes the spline natural.
  m[0] = 0.0f, m[n - 1] = 0.0f;
  for (int k = n - 2; k >= 1; k--) m[k] = (r[k] - h[k + 1] * m[k + 1]) / d[k];
  for (int k = 0; k <= n - 2; k++) sl[k] = (ys[k + 1] - ys[k]) / h[k + 1] - h[k + 1] / 6.0f * (2.0f * m[k] + m[k + 1]);
  sl[n - 1] = (ys[n - 1] - ys[n - 2]) / h[n - 1] + h[n - 1] / 6.0f * m[n - 2];
  // A handle reaches a third of its segment, which makes the Bezier segment equal the spline's
  // cubic; 765 is 3 * 255 and scales to curve units as well. For points (0, 0) and (255, 255) the
  // slope is 1 and the handles are 1/3 long.
  for (int k = 0; k < n; k++) {
    auto p = std::make_unique<BezierPoint>();
    p->x = xs[k] / 255.0f, p->y = ys[k] / 255.0f, p->type = 2;
    p->inHandle[0] = -h[k] / 765.0f, p->inHandle[1] = -h[k] * sl[k] / 765.0f;
    p->outHandle[0] = h[k + 1] / 765.0f, p->outHandle[1] = h[k + 1] * sl[k] / 765.0f;
    points.push_back(std::move(p));
  }
  return true;
}

int writeAcvFile(PStream& s, const BezierCurve& curve) {
  put16be(s, 4);
  put16be(s, 5);
  curve.writeAcvCurve(s);
  // The header announces five curves: the one above and these four straight lines from (0, 0) to
  // (255, 255).
  for (int i = 0; i < 4; i++) {
    put16be(s, 2);
    for (std::uint16_t v : {0, 0, 255, 255}) put16be(s, v);
  }
  return 1;
}

// Takes only the first curve of the file, as a set of one, and leaves the stream right behind it.
// A refused file keeps the caller's set.
int readAcvFile(PStream& s, std::vector<std::unique_ptr<BezierCurve>>& set) {
  const std::int64_t start = s.tell();
  unsigned char version[2];
  std::uint16_t curves = 0;
  if (!get(s, version, 2) || version[0] != 0 || version[1] != 4 || !get16be(s, curves)) {
    s.seek(start);
    return 0;
  }
  try {
    auto curve = std::make_unique<BezierCurve>();
    if (!curve->readAcvCurve(s)) {
      s.seek(start);
      return 0;
    }
    set.clear();
    set.push_back(std::move(curve));
  } catch (...) {
    s.seek(start);
    return 0;
  }
  return 1;
}

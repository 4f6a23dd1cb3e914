/*
 * Reads values out of a holder's arrays: it averages and interpolates colour images, sorts and
 * searches lists of points, and turns directions into weighted table entries. Interval search
 * needs the order that sorting leaves. A table lookup maps the direction to a grid cell, takes
 * that cell's run of entries and either lists them all or draws one; it counts on the cell starts
 * having passed the soundness check.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/hashing.h"
#include "scanned/dataholder.h"

namespace MatScanned {

Color Img::averageColor() const {
  const std::size_t n = std::size_t(width > 0 ? width : 0) * std::size_t(height > 0 ? height : 0);
  if (n == 0 || !data) return Color(0.0f);
  Color total(0.0f), partial(0.0f);
  for (std::size_t i = 0; i < n; i++) {
    partial += at(i);
    // Folding every 65,536 pixels keeps large images from losing the small
    // addends of a single running float sum.
    if ((i & 0xFFFF) == 0) {
      total += partial;
      partial.makeZero();
    }
  }
  // partial still holds the pixels since the last fold.
  return (total + partial) / float(n);
}

namespace {
inline int wrapIndex(int i, int n) {
  i %= n;
  return i < 0 ? i + n : i;
}
}  // namespace

// The image repeats in both directions: at width 4, x = -0.5 mixes columns 3 and 0 equally.
Color sampleWrapped(const Img& f, float x, float y) {
  if (f.width <= 0 || f.height <= 0 || !f.data) return Color(0.0f);
  if (!std::isfinite(x)) x = 0.0f;
  if (!std::isfinite(y)) y = 0.0f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  // Coordinates far outside the field wrap through a double remainder
  // before they become indexes.
  int ix = int(std::fmod(double(fx), double(f.width)));
  int iy = int(std::fmod(double(fy), double(f.height)));
  ix = wrapIndex(ix, f.width);
  iy = wrapIndex(iy, f.height);
  const int ix1 = ix + 1 == f.width ? 0 : ix + 1;
  const int iy1 = iy + 1 == f.height ? 0 : iy + 1;
  const std::size_t w = std::size_t(f.width);
  return (1 - tx) * (1 - ty) * f.at(ix + w * iy) + tx * (1 - ty) * f.at(ix1 + w * iy) +
         (1 - tx) * ty * f.at(ix + w * iy1) + tx * ty * f.at(ix1 + w * iy1);
}

Color sampleClamped(const Img& f, float x, float y) {
  if (f.width < 2 || f.height < 2 || !f.data) return Color(0.0f);
  // Directions of a damaged file may be no numbers.
  if (!(x == x)) x = 0.0f;
  if (!(y == y)) y = 0.0f;
  // Leaves room for the neighbour ix + 1: at width 4 the limit is 2.9999, so ix is 2 and the
  // neighbour 3. Edges hold their colour here instead of wrapping.
  const float fx = std::min(std::max(x, 0.0f), float(f.width) - 1.0001f);
  const float fy = std::min(std::max(y, 0.0f), float(f.height) - 1.0001f);
  const int ix = int(fx), iy = int(fy);
  const float tx = fx - float(ix), ty = fy - float(iy);
  const std::size_t w = std::size_t(f.width);
  const Color* c = f.data;
  return (1 - tx) * (1 - ty) * c[ix + w * iy] + tx * (1 - ty) * c[ix + 1 + w * iy] +
         (1 - tx) * ty * c[ix + w * (iy + 1)] + tx * ty * c[ix + 1 + w * (iy + 1)];
}

namespace {
// Merge sort with plain exchanges for up to 6 elements. tmp needs room for n elements and is
// shared by both halves, as each is copied back before the next merge.
void sortRange(Complex* p, int n, Complex* tmp) {
  if (n <= 6) {
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++)
        if (CCS::greater(p[i], p[j])) std::swap(p[i], p[j]);
    return;
  }
  const int h = n / 2;
  sortRange(p, h, tmp);
  sortRange(p + h, n - h, tmp);
  int a = 0, b = h, k = 0;
  while (a < h && b < n) tmp[k++] = CCS::greater(p[a], p[b]) ? p[b++] : p[a++];
  while (a < h) tmp[k++] = p[a++];
  while (b < n) tmp[k++] = p[b++];
  for (int i = 0; i < n; i++) p[i] = tmp[i];
}
inline bool same(const Complex& a, const Complex& b) { return a.re == b.re && a.im == b.im; }
}  // namespace

void CCS::sortByX() {
  if (count < 2) return;
  std::vector<Complex> tmp(static_cast<std::size_t>(count));
  sortRange(data, count, tmp.data());
}

// With exact, finds the point equal in both parts, or -1. Otherwise returns the start of the
// interval around key.re: for 0, 1, 3 a key of 2 gives 1, one above 3 gives 2 and one below 0
// gives -1.
int CCS::findInterval(const Complex& key, bool exact) const {
  const int n = count;
  if (n == 0) return -1;
  if (key.re < data[0].re) return exact && same(key, data[0]) ? 0 : -1;
  if (data[n - 1].re < key.re) return exact ? -1 : n - 1;
  int lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (same(data[mid], key)) return mid;
    if (data[mid].re < key.re)
      lo = mid;
    else
      hi = mid;
  }
  if (!exact) return lo;
  if (same(data[lo], key)) return lo;
  if (same(data[hi], key)) return hi;
  return -1;
}

void WeightTable::reset() {
  // No room is reserved ahead: every list of a file is read into storage of
  // exactly its count, so a reservation would only hold memory.
  entries.freeMem();
  cellStart.freeMem();
  // Scales the integer weights, so 65000 counts as 1.
  scale = 1.0f / 65000.0f;
}

bool WeightTable::isSound() const {
  int previous = 0;
  for (int c = 0; c < cellStart.count; c++) {
    const int s = cellStart[c];
    if (s < previous || s > entries.count) return false;
    // The last cell runs to the end of the entries. An end before its start passes here and fails
    // in the next round.
    const int end = c + 1 < cellStart.count ? cellStart[c + 1] : entries.count;
    if (end >= s && end - s > kMaxCellEntries) return false;
    previous = s;
  }
  return true;
}

// With indices, fills both arrays, which need room for kMaxCellEntries, and returns the count.
// Without, it draws one entry by values[0] and returns its index. A direction below the horizon
// gives 0 either way.
int WeightTable::lookup(const Vector& d0, int* indices, float* values, int flags, float jitter) const {
  if (d0.z < 0.0f || cellStart.count == 0) return 0;
  Vector d = d0;
  if (jitter > 0.0f) {
    // Picks the axis where d is smallest, so the cross product cannot vanish for a nonzero d.
    int k = std::fabs(d.y) < std::fabs(d.x) ? 1 : 0;
    if (std::fabs(d[k]) > std::fabs(d.z)) k = 2;
    Vector e(0.0f, 0.0f, 0.0f);
    e[k] = 1.0f;
    const Vector t2 = safeNormalize(cross(d, e));
    const Vector t1 = safeNormalize(cross(t2, d));
    std::uint32_t h = 0;
    const float words[3] = {d.x, d.y, d.z};
    // The offsets derive from the direction itself, so equal directions get equal jitter.
    hashWords(h, words, 12, 1);
    const std::uint32_t r1 = h * 1103515245u + 12345u;
    const std::uint32_t r2 = r1 * 1103515245u + 12345u;
    const float o1 = float(jitter * (2.0 * r1 / 4294967295.0 - 1.0));
    const float o2 = float(jitter * (2.0 * r2 / 4294967295.0 - 1.0));
    d = d + o1 * t1 + o2 * t2;
  }
  float s = scale;
  // Fades linearly towards the horizon: z = 0.075 halves the weights.
  if ((flags & 1) && d0.z < 0.15f) s = scale * d0.z / 0.15f;
  const float len = d.length();
  const int cell = len > 0.0f ? directionToCell(d / len) : directionToCell(Vector(0, 0, 1));
  int first = 0, end = 0;
  cellRange(cell, first, end);
  int n = end - first;
  if (n < 0) n = 0;
  if (indices) {
    // The tables are checked at load to hold no more per cell.
    if (n > kMaxCellEntries) n = kMaxCellEntries;
    for (int i = 0; i < n; i++) {
      const WTBL e = entries[first + i];
      indices[i] = int(e.index());
      values[i] = float(e.weight()) * s;
    }
    return n;
  }
  // Nothing to draw, so values[0] stays whole for the caller's next choice.
  if (n == 1) {
    const WTBL e = entries[first];
    if (flags & 2) values[1] = s * float(e.weight());
    return int(e.index());
  }
  std::int64_t total = 0;
  // Flag 4 draws against the table's nominal total, not the sum of this cell.
  if (flags & 4) {
    // The count 1/scale - 1 as the 32-bit field keeps it; a scale so small
    // (or no number) that the count leaves a 64-bit integer stands for none.
    const double count = 1.0 / double(scale) - 1.0;
    total = std::fabs(count) < 9.2e18 ? std::int64_t(std::uint32_t(std::int64_t(count))) : 0;
  } else {
    for (int i = 0; i < n; i++) total += entries[first + i].weight();
  }
  if (flags & 2) values[1] = s * float(total);
  // The factor just below 1 keeps the target under the total. Weights 100 and 300 with values[0] =
  // 0.5 give target 199: the second entry is chosen and values[0] becomes 99/300.
  const std::int64_t target = std::int64_t(0.99999 * double(total) * double(values[0]));
  std::int64_t sum = 0;
  for (int i = 0; i < n; i++) {
    const WTBL e = entries[first + i];
    const std::int64_t before = sum;
    sum += e.weight();
    if (sum >= target) {
      values[0] = e.weight() ? float(double(target - before) / double(e.weight())) : 0.0f;
      return int(e.index());
    }
  }
  // Reached for an empty cell, or when flag 4 sets a target above the cell's sum.
  return 0;
}

}  // namespace MatScanned

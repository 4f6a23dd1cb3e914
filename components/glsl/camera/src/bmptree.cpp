// The two-level luminance table: rows built in parallel, then the row
// distribution, the coarse tables and the sampling search.
#include "physcamera/bmptree.h"

#include <cmath>
#include <cstring>

#include "kutils/atomics.h"
#include "kutils/multithreadedfor.h"
#include "kutils/progress.h"

namespace KUtils {

namespace {

// All exponent bits set: infinite or NaN, whatever the build's float mode.
bool notFinite(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b & 0x7f800000u) == 0x7f800000u;
}

// Raised to 0 when negative; NaN stays NaN.
float notNegative(float v) { return v < 0.0f ? 0.0f : v; }

}  // namespace

// One row per index; every row is written by the worker that takes it.
struct BmpTreeRowLoop final : MultiThreadedForOf<BmpTreeRowLoop> {
  BmpTree* tree = nullptr;
  BmpSampler* image = nullptr;
  std::int32_t bad = 0;
  void process(int index, int*, int threadIndex, int) {
    int rowBad = 0;
    tree->buildRow(index, *image, threadIndex, rowBad);
    // Several workers may store here at once; they all write 1, and build() reads the flag after
    // the loop.
    if (rowBad) interlockedStore32(&bad, 1);
  }
};

void BmpTree::clear() {
  // Swapping with an empty vector gives the memory back, which clearing the vector need not do.
  std::vector<Row>().swap(rows);
  std::vector<float>().swap(rowDistribution);
  total = 0.0;
  n = m = 0;
  sampler = nullptr;
}

void BmpTree::buildRow(int i, BmpSampler& image, int threadIndex, int& bad) {
  Row& row = rows[std::size_t(i)];
  double sum = 0.0;
  const float v = (float(i) + 0.5f) / float(m);
  for (int j = 0; j < n; j++) {
    const AColor c = image.sampleColor((float(j) + 0.5f) / float(n), v, 0.0f, 0.0f, threadIndex);
    Pixel& p = row.pixels[std::size_t(j)];
    p = Pixel{notNegative(c.r), notNegative(c.g), notNegative(c.b), c.a, 0.0f};
    // The sum before column j is stored, so entry j is where that pixel's share starts and entry n
    // is the row's total: luminances 1 and 3 give 0, 1, 4.
    row.running[std::size_t(j)] = sum;
    const float l = (p.r + p.g + p.b) * 0.33333334f;
    // One such value would spoil the running sum and so the row's whole distribution. It adds
    // nothing, while the pixel's colour stays in the table.
    if (notFinite(l))
      bad = 1;
    else
      sum += double(l);
  }
  row.running[std::size_t(n)] = sum;
  row.pixels[std::size_t(n)].cdf = 1.0f;
  row.cdf[std::size_t(n)] = 1.0f;
  row.sum = sum;
  // A black row keeps the zeros build() assigned, closed by the 1 at the end, and avoids a
  // division by zero.
  if (sum > 0.0) {
    for (int j = 0; j < n; j++) {
      double& r = row.running[std::size_t(j)];
      // A mix of 1 follows the luminance and 0 is uniform. For luminances 1 and 3 with mix 0.5,
      // entry 1 becomes 0.5 * 2 + 0.5 * 1 = 1.5, a cdf of 0.375 instead of 0.25.
      r = (1.0 - double(mix)) * (double(j) * sum / double(n)) + double(mix) * r;
      const float c = float(r / sum);
      row.pixels[std::size_t(j)].cdf = c;
      row.cdf[std::size_t(j)] = c;
    }
  }
  coarse(row.cdf.data(), n, row.coarse);
}

float BmpTree::build(BmpSampler& image, int columns, int rowsWanted, float e, ThreadManager* threads, int threadCount,
                     ProgressCallback* log) {
  clear();
  if (columns < 1 || rowsWanted < 1) return 0.0f;
  n = columns;
  m = rowsWanted;
  mix = e;
  sampler = &image;
  // The extra row holds no pixels; it closes the list with the total and a normalised start of 1.
  rows.resize(std::size_t(m) + 1);
  for (int i = 0; i < m; i++) {
    rows[std::size_t(i)].pixels.assign(std::size_t(n) + 1, Pixel{0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    rows[std::size_t(i)].running.assign(std::size_t(n) + 1, 0.0);
    rows[std::size_t(i)].cdf.assign(std::size_t(n) + 1, 0.0f);
  }
  // The coarse entries come first and the m + 1 row starts follow, so search() is handed two
  // pointers into one array.
  rowDistribution.assign(std::size_t(m) + 1 + kCoarse, 0.0f);

  BmpTreeRowLoop loop;
  loop.tree = this;
  loop.image = &image;
  runMultiThreadedFor(&loop, threads, m, threads ? threadCount : 1, nullptr, 0);

  if (log && interlockedLoad32(&loop.bad)) {
    const char* own = nullptr;
    const char* source = nullptr;
    if (image.names(own, source) && own && source)
      log->message(0, 19998, "Bitmap sampler \"%s\" found INF and/or NaN pixels while sampling \"%s\"", own, source);
  }

  // A row's start needs the sums of the rows before it, so this runs serially after the parallel
  // loop.
  double running = 0.0;
  for (int i = 0; i < m; i++) {
    rows[std::size_t(i)].start = running;
    running += rows[std::size_t(i)].sum;
  }
  total = running;
  rows[std::size_t(m)].start = total;
  rows[std::size_t(m)].normalisedStart = 1.0f;
  rowDistribution[std::size_t(kCoarse + m)] = 1.0f;
  for (int i = 0; i < m; i++) {
    Row& row = rows[std::size_t(i)];
    row.start = (1.0 - double(mix)) * (double(i) * total / double(m)) + double(mix) * row.start;
    const float h = total > 0.0 ? float(row.start / total) : 0.0f;
    row.normalisedStart = h;
    rowDistribution[std::size_t(kCoarse + i)] = h;
  }
  coarse(rowDistribution.data() + kCoarse, m, rowDistribution.data());
  return float(total / (double(n) * double(m)));
}

// Coarse entries run downward: K[k] is the fine table at (kCoarse - k) / kCoarse of its length,
// and K[0] is the last start. The product is taken in 64 bits so that a long table cannot overflow
// it.
void BmpTree::coarse(const float* c, int L, float K[kCoarse]) {
  K[0] = c[L - 1];
  for (int k = 1; k < kCoarse; k++) K[k] = c[std::size_t((kCoarse - k) * std::int64_t(L) / kCoarse)];
}

// Finds an entry c[index] <= rho < c[index + 1] for an ascending c: the coarse table picks a
// block, then bisection works inside it. c must hold L + 1 values, because the width reads one
// past the last index.
int BmpTree::search(const float* c, const float* K, int L, float rho, float& fraction, float& width) {
  rho = rho < 0.0f ? 0.0f : rho;
  int index;
  if (K[0] < rho) {
    index = L - 1;
  } else {
    int k = 1;
    while (k < kCoarse && !(K[k] <= rho)) k++;
    const int base = int((kCoarse - k) * std::int64_t(L) / kCoarse);
    int lo = 0, hi = int((kCoarse + 1 - k) * std::int64_t(L) / kCoarse) - base - 1;
    int found = -2;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const float v = c[base + mid];
      if (rho < v)
        hi = mid - 1;
      else if (rho > v)
        lo = mid + 1;
      else {
        found = mid;
        break;
      }
    }
    // After a miss, hi is the last entry not above rho; the 0 covers an empty block, where hi is
    // -1.
    if (found == -2) found = hi < 0 ? 0 : hi;
    index = base + found;
  }
  width = c[index + 1] - c[index];
  // An exact hit among equal entries can land on a zero-width one, hence the guard.
  fraction = width != 0.0f ? (rho - c[index]) / width : 0.0f;
  return index;
}

void BmpTree::sample(float a, float b, float& x, float& y, float& reciprocal, Color& colour) const {
  if (rows.empty()) {
    x = y = 0.5f;
    reciprocal = 0.0f;
    colour = Color(0.0f);
    return;
  }
  float g, rowWidth, phi, columnWidth;
  const int d = search(rowDistribution.data() + kCoarse, rowDistribution.data(), m, b, g, rowWidth);
  const float f = total != 0.0 ? rowWidth * float(m) : 0.0f;
  const Row& row = rows[std::size_t(d)];
  const int c = search(row.cdf.data(), row.coarse, n, a, phi, columnWidth);
  const float t = row.sum != 0.0 ? columnWidth * float(n) : 0.0f;
  // For one row with luminances 1 and 3 and mix 1, a = 0.625 falls in column 1 (0.25 to 1) at
  // fraction 0.5, so x = 0.75. The density is 0.75 * 2 = 1.5 and the reciprocal 0.667.
  x = (float(c) + phi) / float(n);
  y = (float(d) + g) / float(m);
  const float density = f * t;
  reciprocal = density >= 1e-12f ? 1.0f / density : 0.0f;
  const Pixel& p = row.pixels[std::size_t(c)];
  colour = Color(p.r, p.g, p.b);
}

}  // namespace KUtils

// The in-memory pieces of a measured material: two-dimensional fields
// (colour images, optionally palettised; height, enlargement and horizon
// maps; the noise field), piecewise-linear curves and the sparse tables that
// map direction cells to weighted entries.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "controls/iarray.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace MatScanned {

using KUtils::Color;
using KUtils::Vector;

struct Complex {
  float re, im;
};

// A row-major field of width x height elements that owns its storage.
template <class T>
class R2Field {
 public:
  int width = 0, height = 0;
  T* data = nullptr;

  R2Field() = default;
  R2Field(const R2Field&) = delete;
  R2Field& operator=(const R2Field&) = delete;
  ~R2Field() { clear(); }

  // Frees the samples; the size stays.
  void clear() {
    std::free(data);
    data = nullptr;
  }
  bool hasData() const { return data != nullptr && width > 0 && height > 0; }
  // Frees, stores the size and allocates (contents unset); false and no
  // storage when the size is negative or cannot be had.
  bool setSize(int w, int h) {
    clear();
    width = w;
    height = h;
    if (w < 0 || h < 0) return false;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (n == 0) return true;
    data = static_cast<T*>(std::malloc(n * sizeof(T)));
    return data != nullptr;
  }
  T& at(std::size_t i) { return data[i]; }
  const T& at(std::size_t i) const { return data[i]; }
};

// A colour image. With `indices`, `data` is a palette of 256 colours and
// each pixel is a byte naming its entry.
class Img : public R2Field<Color> {
 public:
  std::uint8_t* indices = nullptr;

  ~Img() { clear(); }
  // Both blocks freed, size and pointers zero.
  void clear() {
    R2Field<Color>::clear();
    std::free(indices);
    indices = nullptr;
    width = height = 0;
  }
  bool hasPixels() const { return data != nullptr && width > 0 && height > 0; }
  const Color& at(std::size_t i) const { return indices ? data[indices[i]] : data[i]; }
  // The mean of every pixel, summed in blocks of 65,536 pixels.
  Color averageColor() const;
};

// The height field of the sample, shifted so that its lowest height is 0.
class FImg : public R2Field<float> {
 public:
  float minValue = 0.0f, maxValue = 0.0f;
};

// The enlargement map: each element packs a position in the sample (bits
// 0-15 u, 16-31 v, in 65,536ths).
class WMAP : public R2Field<int> {};

// Bilinear, wrapped lookup through `at` (palette-aware); black when empty.
Color sampleWrapped(const Img& field, float x, float y);
// Bilinear, clamped lookup of the plain colour block (at least 2 x 2).
Color sampleClamped(const Img& field, float x, float y);

// A piecewise-linear curve of (x, y) points.
class CCS : public iArray<Complex, int, 0> {
 public:
  static bool greater(const Complex& a, const Complex& b) { return b.re < a.re; }
  // Stable sort by ascending x.
  void sortByX();
  // The interval whose start is at or below key.x; see the implementation.
  int findInterval(const Complex& key, bool exact) const;
};

// One entry of a light shot's direction distribution.
struct PAIR {
  float weight;
  std::int32_t cell;
};

// One table entry: 16-bit weight, 8-bit index (a shot or an image).
struct WTBL {
  std::uint32_t bits;
  unsigned weight() const { return bits & 0xFFFFu; }
  unsigned index() const { return (bits >> 16) & 0xFFu; }
  static WTBL make(unsigned weight, unsigned index) { return WTBL{(weight & 0xFFFFu) | ((index & 0xFFu) << 16)}; }
};

// Direction cells: 256 elevation bands of 1,024 azimuth sectors.
constexpr int kCellCount = 262144;
// Entries of one cell that an evaluation collects at most; a file whose
// tables hold more in one cell is refused.
constexpr int kMaxCellEntries = 40;

class WeightTable {
 public:
  float scale = 1.0f / 65000.0f;
  iArray<WTBL, int, 0> entries;
  iArray<int, int, 0> cellStart;

  // Emptied and freed, scale 1/65,000.
  void reset();
  bool hasCells() const { return cellStart.count > 0; }
  // The entries of cell c: [first, end). Empty for a cell the table does
  // not list.
  void cellRange(int c, int& first, int& end) const {
    if (c < 0 || c >= cellStart.count) {
      first = end = 0;
      return;
    }
    first = cellStart[c];
    end = c + 1 < cellStart.count ? cellStart[c + 1] : entries.count;
  }
  // List mode (indices given): the n entries of d's cell; returns n.
  // Pick mode (no indices): picks an entry with values[0], rescales it and
  // returns the entry's index; flag bit 1 writes the coverage to values[1].
  // 0 at once when d.z < 0 or the table has no cells.
  int lookup(const Vector& d, int* indices, float* values, int flags, float jitter) const;
  // Cell starts that run inside the entries and never decrease, and no
  // cell with more than kMaxCellEntries entries.
  bool isSound() const;
};

}  // namespace MatScanned

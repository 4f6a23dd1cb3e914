#pragma once
// Level storage: a two-dimensional texel array of one pixel type, kept in
// chunks of whole rows of about 1 MB, so that no allocation is huge and a row
// pointer can be walked across the whole row. The array is an ImgBuffer, the
// target every image loader fills, and a Resource, the base of what the
// renderer's resource cache holds (only tiled arrays use that part).
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "kbitmaps/resource.h"
#include "kimage/imgbuffer.h"
#include "kutils/color.h"

namespace KUtils {

// Widens [lo, hi] per channel to take in `c`; a NaN channel changes
// neither.
inline void extendColorRange(AColor& lo, AColor& hi, const AColor& c) {
  const float* in = &c.r;
  float* l = &lo.r;
  float* h = &hi.r;
  for (int i = 0; i < 4; ++i) {
    if (in[i] < l[i]) l[i] = in[i];
    if (in[i] > h[i]) h[i] = in[i];
  }
}

// The typed texel interface shared by the in-memory and the tiled arrays.
template <class T>
class ImgBufferEx : public ImgBuffer, public Resource {
 public:
  // Per channel: the smaller and larger of the range and the colour; a NaN
  // channel changes neither.
  virtual void extendRange(const AColor& c) = 0;
  virtual void getRange(AColor& min, AColor& max) const = 0;
  virtual int isEmpty() const = 0;
  // x and y are not tested: they must lie inside an allocated array.
  virtual T* texel(int x, int y) const = 0;
  virtual T* row(int y) const = 0;
};

template <class T, int N = 1048576>
class Array2D final : public ImgBufferEx<T> {
 public:
  // Texels per chunk before rounding up to whole rows.
  static constexpr std::uint32_t kChunkTarget = static_cast<std::uint32_t>(N / sizeof(T));

  Array2D() = default;
  ~Array2D() override { freePixels(); }
  Array2D(const Array2D&) = delete;
  Array2D& operator=(const Array2D&) = delete;

  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  // Zero-filled chunks of whole rows; 1 on success, 0 (and nothing held)
  // when memory runs out or the size cannot be addressed. A size with no
  // texels holds nothing and succeeds. No page is touched until a texel on
  // it is written, so a level that stays empty costs address space only
  // (its full size still counts as held).
  int allocate() override;
  void freePixels() override;
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float k = 0.003921569f;  // 1/255
    const AColor c(((packed >> 16) & 0xFF) * k, ((packed >> 8) & 0xFF) * k, (packed & 0xFF) * k,
                   ((packed >> 24) & 0xFF) * k);
    setTexel(x, y, c);
  }
  void setPixel(int x, int y, const float color[4]) override {
    setTexel(x, y, AColor(color[0], color[1], color[2], color[3]));
  }
  void setTexel(int x, int y, const AColor& c) {
    T::fromColor(*texel(x, y), c);
    extendRange(c);
  }

  void extendRange(const AColor& c) override { extendColorRange(minColor, maxColor, c); }
  void getRange(AColor& min, AColor& max) const override {
    min = minColor;
    max = maxColor;
  }
  int isEmpty() const override { return chunks == nullptr; }
  T* texel(int x, int y) const override {
    const std::uint32_t i =
        static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(width) + static_cast<std::uint32_t>(x);
    // Most arrays are one chunk: no division for them.
    if (chunkCount == 1) return chunks[0] + i;
    return chunks[i / chunkTexels] + i % chunkTexels;
  }
  T* row(int y) const override { return texel(0, y); }

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getChunkCount() const { return chunkCount; }
  std::uint32_t getChunkTexels() const { return chunkTexels; }

 private:
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "chunks are handed out as zero bytes");
  // Chunks this large come from fresh anonymous mappings: the allocator's
  // own zeroing (calloc) clears recycled heap memory page by page once its
  // mapping threshold has grown past the chunk size.
  static constexpr std::uint64_t kMappedBytes = 65536;
  static T* newChunk(std::uint64_t n);
  static void deleteChunk(T* chunk, std::uint64_t n);
  // Texels of chunk i (of what allocate took: the size may have been set
  // anew since).
  std::uint64_t chunkSize(int i) const {
    const std::uint64_t start = static_cast<std::uint64_t>(i) * chunkTexels;
    return heldTexels - start < chunkTexels ? heldTexels - start : chunkTexels;
  }

  int width = 0;
  int height = 0;
  int chunkCount = 0;
  std::uint32_t chunkTexels = 0;
  std::uint64_t heldTexels = 0;
  T** chunks = nullptr;
  AColor minColor{0.0f, 0.0f, 0.0f, 0.0f};
  AColor maxColor{0.0f, 0.0f, 0.0f, 0.0f};
};

template <class T, int N>
T* Array2D<T, N>::newChunk(std::uint64_t n) {
  const std::uint64_t bytes = n * sizeof(T);
  if (bytes < kMappedBytes) return static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
  void* p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<T*>(p);
}

template <class T, int N>
void Array2D<T, N>::deleteChunk(T* chunk, std::uint64_t n) {
  if (!chunk) return;
  const std::uint64_t bytes = n * sizeof(T);
  if (bytes < kMappedBytes)
    std::free(chunk);
  else
    munmap(chunk, static_cast<std::size_t>(bytes));
}

template <class T, int N>
int Array2D<T, N>::allocate() {
  freePixels();
  if (width <= 0 || height <= 0) {
    // Nothing to hold; the row count of a chunk needs a width.
    chunkTexels = width > 0 ? width * ((kChunkTarget + width - 1) / width) : 0;
    return 1;
  }
  // The texel index is a 32-bit number: larger images cannot be addressed.
  const std::uint64_t total = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (total > 0xFFFFFFFFull) return 0;
  const std::uint64_t rows = (static_cast<std::uint64_t>(width) + kChunkTarget - 1) / width;
  const std::uint64_t chunk = static_cast<std::uint64_t>(width) * rows;
  chunkTexels = static_cast<std::uint32_t>(chunk < total ? chunk : total);
  const std::uint64_t count = (total + chunkTexels - 1) / chunkTexels;
  chunks = new (std::nothrow) T*[count]();
  if (!chunks) return 0;
  chunkCount = static_cast<int>(count);
  heldTexels = total;
  std::uint64_t left = total;
  for (int i = 0; i < chunkCount; ++i) {
    const std::uint64_t n = left < chunkTexels ? left : chunkTexels;
    chunks[i] = newChunk(n);
    if (!chunks[i]) {
      freePixels();
      return 0;
    }
    left -= n;
  }
  const float big = 1e18f;
  minColor = AColor(big, big, big, big);
  maxColor = AColor(-big, -big, -big, -big);
  return 1;
}

template <class T, int N>
void Array2D<T, N>::freePixels() {
  if (chunks) {
    for (int i = 0; i < chunkCount; ++i) deleteChunk(chunks[i], chunkSize(i));
    delete[] chunks;
  }
  chunks = nullptr;
  chunkCount = 0;
  chunkTexels = 0;
  heldTexels = 0;
}

}  // namespace KUtils

#pragma once
// What the image loader targets share: a pixel buffer that holds every
// loader to the size it asked for, and C streams over the input bytes.
#include <cstdio>
#include <vector>

#include "kalofuzz.h"
#include "kimage/imgbuffer.h"

namespace imagefuzz {

// Takes every size the real buffers take (up to 2^32 pixels, as the level
// arrays), so that the loaders' own checks are what stands between a header
// and memory. Every pixel is checked against the size; the values are kept
// only when asked for (`Buffer(true)`) and the picture has at most 4
// million pixels, since clearing a large picture at every execution is most
// of a target's time. A pixel outside the size is a finding.
class Buffer : public ImgBuffer {
 public:
  static constexpr long long kKeptPixels = 1LL << 22;

  explicit Buffer(bool keepValues = false) : keep(keepValues) {}
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    if (width < 0 || height < 0 || static_cast<long long>(width) * height > 0xFFFFFFFFLL) return 0;
    const long long n = static_cast<long long>(width) * height;
    if (keep && n <= kKeptPixels)
      pixels.assign(static_cast<std::size_t>(n) * 4, 0.0f);
    else
      pixels.clear();
    allocated = true;
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t p) override {
    const float c[4] = {static_cast<float>((p >> 16) & 255), static_cast<float>((p >> 8) & 255),
                        static_cast<float>(p & 255), static_cast<float>(p >> 24)};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float c[4]) override {
    kalofuzz::check(allocated, "a pixel stored before the buffer was allocated");
    kalofuzz::check(x >= 0 && y >= 0 && x < width && y < height, "a pixel outside the image");
    if (pixels.empty()) return;
    for (int k = 0; k < 4; k++) pixels[(static_cast<std::size_t>(y) * width + x) * 4 + k] = c[k];
  }

  int width = -1, height = -1;
  bool allocated = false;
  std::vector<float> pixels;

 private:
  bool keep;
};

// A read-only C stream over the bytes (an empty input reads as an empty
// file).
class MemFile {
 public:
  MemFile(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {
    f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) kalofuzz::fail("cannot open a stream over the input");
  }
  ~MemFile() { std::fclose(f); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  FILE* get() const { return f; }

 private:
  std::vector<unsigned char> bytes;
  FILE* f;
};

// What a writer put into a memory stream.
template <class Write>
kalofuzz::Bytes written(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) kalofuzz::fail("cannot open a memory stream");
  write(f);
  std::fclose(f);
  kalofuzz::Bytes out(data, data + size);
  std::free(data);
  return out;
}

// Every tile of the first three levels of a mip-mapped tile loader whose
// header was read, each level into a buffer of its own size; levels too
// large for a fuzz run end the walk.
template <class TileLoaderParams>
void loadEveryTile(TileLoaderParams& params) {
  for (int level = 0; level < params.getLevelCount() && level < 3; level++) {
    const auto* l = params.getLevel(level);
    if (static_cast<long long>(l->width) * l->height > (1 << 20) || l->tilesX * static_cast<long long>(l->tilesY) > 256)
      break;
    Buffer img;
    img.setSize(l->width, l->height);
    if (!img.allocate()) break;
    for (int ty = 0; ty < l->tilesY; ty++)
      for (int tx = 0; tx < l->tilesX; tx++) params.loadTile(tx, ty, level, img);
  }
}

}  // namespace imagefuzz

// Shared pieces of the image file tests: an image buffer that records what
// the loaders store, and temporary files made by the tests themselves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kimage/imgbuffer.h"

namespace imagetest {

using Bytes = std::vector<unsigned char>;

inline std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/kalo_imagefile_" + std::to_string(getpid()) + "_" + name;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes written by a function given a C stream.
template <class F>
Bytes written(F f) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  f(out);
  std::fclose(out);
  Bytes b(data, data + size);
  std::free(data);
  return b;
}

// A C stream over bytes in memory (fmemopen keeps the data alive while open).
struct MemFile {
  explicit MemFile(const Bytes& b) : data(b) {
    if (data.empty()) data.push_back(0), empty = true;
    f = fmemopen(data.data(), empty ? 0 : data.size(), "rb");
    if (empty && !f) f = fopen("/dev/null", "rb");
  }
  ~MemFile() {
    if (f) fclose(f);
  }
  Bytes data;
  bool empty = false;
  FILE* f = nullptr;
};

// Stores every pixel as four floats; refuses sizes no test needs, as a real
// buffer refuses what it cannot allocate.
class RecordingBuffer : public ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    if (width < 0 || height < 0 || static_cast<long long>(width) * height > (1LL << 24)) return 0;
    pixels.assign(static_cast<std::size_t>(width) * height * 4, -7.0f);
    allocated = true;
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t p) override {
    const float c[4] = {((p >> 16) & 255) / 255.0f, ((p >> 8) & 255) / 255.0f, (p & 255) / 255.0f, (p >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float c[4]) override {
    ASSERT_TRUE(x >= 0 && y >= 0 && x < width && y < height) << x << "," << y;
    for (int k = 0; k < 4; k++) pixels[(static_cast<std::size_t>(y) * width + x) * 4 + k] = c[k];
    stores++;
  }
  const float* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }

  int width = -1, height = -1;
  bool allocated = false;
  int stores = 0;
  std::vector<float> pixels;
};

}  // namespace imagetest

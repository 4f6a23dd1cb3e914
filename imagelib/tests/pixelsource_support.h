// A pixel source for the saver tests: a colour channel (float RGBA per
// pixel), an alpha channel and an integer channel, converted to the asked
// format by the utility library's own conversions. It records how it was
// read and can refuse a row.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kalotest/tempfolder.h"
#include "kplugin/pluginbase.h"
#include "kutils/pixelbuffer.h"

namespace imagetest {

class TestPixelSource : public PluginBase, public KUtils::PixelBufferInterface2 {
 public:
  enum { kColor = 0, kAlpha = 1, kInteger = 2 };

  TestPixelSource(int w, int h)
      : w(w), h(h), rgba(static_cast<std::size_t>(w) * h * 4), ids(static_cast<std::size_t>(w) * h) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float* p = pixel(x, y);
        p[0] = w > 1 ? static_cast<float>(x) / static_cast<float>(w - 1) : 0.5f;
        p[1] = h > 1 ? static_cast<float>(y) / static_cast<float>(h - 1) : 0.5f;
        p[2] = static_cast<float>((x * 7 + y * 3) % 17) / 16.0f;
        p[3] = static_cast<float>((x + y) % 5) / 4.0f;
        ids[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint32_t>(x * 1000 + y);
      }
  }

  float* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4; }

  // ---- PluginBase
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == KUtils::PixelBufferInterface2::kInterfaceID && offerSecond)
      return static_cast<KUtils::PixelBufferInterface2*>(this);
    return PluginBase::getInterface(id);
  }

  // ---- PixelBufferInterface(2)
  PluginBase* getPlugin() override { return this; }
  int getWidth() override { return w; }
  int getHeight() override { return h; }
  int getPixels(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int byteOrder,
                int, KUtils::PixelMapper**) override {
    firstCalls++;
    return fill(channel, alpha, r, format, size, dst, byteOrder, -1);
  }
  int getPixels2(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int, KUtils::PixelMapper**, int mode) override {
    secondCalls++;
    return fill(channel, alpha, r, format, size, dst, byteOrder, mode);
  }
  int getChannelCount() override { return 3; }
  int getChannelInfo(int index, KUtils::PixelChannelInfo* out) override {
    static const KUtils::PixelChannelInfo infos[3] = {{2, "RGB color", 126}, {2, "Alpha", 125}, {4, "Render ID", 6}};
    if (index < 0 || index > 2) return 0;
    *out = infos[index];
    return 1;
  }
  int findChannelByAlias(int) override { return -1; }

  // The bytes the source gives for row y (what a file must hold).
  std::vector<unsigned char> row(int y, int format, int alpha, int byteOrder) {
    std::vector<unsigned char> out(static_cast<std::size_t>(KUtils::pixelFormatSize(format)) * w);
    KUtils::RegionRect r{0, y, w, y + 1, 0, 0};
    const int saved = failRow;
    failRow = -1;
    fill(kColor, alpha, &r, format, static_cast<int>(out.size()), out.data(), byteOrder, 0);
    failRow = saved;
    return out;
  }

  int w, h;
  std::vector<float> rgba;
  std::vector<std::uint32_t> ids;
  bool offerSecond = true;
  int failRow = -1;
  int firstCalls = 0, secondCalls = 0;
  int lastByteOrder = -1, lastMode = -2, lastFormat = 0, lastAlpha = -9;

 private:
  int fill(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int byteOrder,
           int mode) {
    lastByteOrder = byteOrder;
    lastMode = mode;
    lastFormat = format;
    lastAlpha = alpha;
    if (!r || r->y0 == failRow) return 0;
    const int n = r->x1 - r->x0;
    if (size < KUtils::pixelFormatSize(format) * n) return 0;
    for (int x = r->x0; x < r->x1; x++) {
      const std::int64_t i = x - r->x0;
      if (channel == kInteger) {
        KUtils::convertInteger(static_cast<std::int32_t>(ids[static_cast<std::size_t>(r->y0) * w + x]), 1.0f, dst,
                               format, i, byteOrder);
        continue;
      }
      float c[4];
      const float* p = pixel(x, r->y0);
      for (int k = 0; k < 4; k++) c[k] = p[k];
      if (alpha < 0) c[3] = 1.0f;
      KUtils::convertAColor(c, dst, format, i, byteOrder);
    }
    return 1;
  }
};

// A fresh folder for one test, removed with its files (one level) at the end.
// A folder of the test's own (KaloTest::TempFolder), named after the test.
struct TempFolder : KaloTest::TempFolder {
  explicit TempFolder(const std::string& name) : KaloTest::TempFolder("kalo_savers_" + name) {}
  std::string operator/(const std::string& file) const { return path + "/" + file; }
  // Names in the folder (one level), sorted.
  std::vector<std::string> list(const std::string& sub = "") const {
    std::vector<std::string> names;
    if (DIR* d = opendir((sub.empty() ? path : path + "/" + sub).c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace imagetest

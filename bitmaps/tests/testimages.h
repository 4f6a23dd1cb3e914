#pragma once
// Image files for the bitmap-manager and raw-image tests.
#include <ImfRgbaFile.h>
#include <ImfStringAttribute.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kimage/imagesavers.h"

namespace BitmapTest {

// An 8-bit RGBA PNG; colour(x, y) answers 0xAARRGGBB, row 0 at the top.
inline bool writePNG(const std::string& name, int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
  IMGINFO info;
  info.width = w;
  info.height = h;
  std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = colour(x, y);
  return KImage::SavePNGFile(name.c_str(), info, px.data()).getCode() == 0;
}

inline bool writeSolidPNG(const std::string& name, int w, int h, std::uint32_t colour) {
  return writePNG(name, w, h, [&](int, int) { return colour; });
}

// A half-float EXR of one grey value whose comment carries a content
// identifier ("SHA-1=<id>"), as asset pipelines write it.
inline void writeTaggedEXR(const std::string& name, int w, int h, float grey, const std::string& id) {
  Imf::Header header(w, h);
  if (!id.empty()) header.insert("comments", Imf::StringAttribute("texture SHA-1=" + id));
  Imf::RgbaOutputFile file(name.c_str(), header, Imf::WRITE_RGBA);
  std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h, Imf::Rgba(grey, grey, grey, 1.0f));
  file.setFrameBuffer(px.data(), 1, w);
  file.writePixels(h);
}

}  // namespace BitmapTest

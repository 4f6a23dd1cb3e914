// Radiance RGBE images from a stream: the header, then every scan line,
// run-length and flat, as floats and as packed words.
#include <cstdlib>

#include "imagefiles.h"
#include "kimage/rgbe.h"

using namespace KImage;

void kalofuzz::seeds(std::vector<Seed>& out) {
  // The format's run-length lines need a width of at least 8, so 7 lies below that limit, while
  // 300 no longer fits in one byte.
  for (const auto& size : {std::pair{40, 4}, std::pair{7, 3}, std::pair{300, 2}}) {
    const int w = size.first, h = size.second;
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    // The values step from 0 to 3.0 and start again every 13 floats; 13 is no multiple of 3, so
    // the colours shift from pixel to pixel.
    for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<float>(i % 13) * 0.25f;
    RGBEHeaderInfo info;
    info.valid = RGBEHeaderInfo::HasGamma | RGBEHeaderInfo::HasExposure;
    info.gamma = 2.2f;
    out.push_back({"hdr_rle_" + std::to_string(w), imagefuzz::written([&](FILE* f) {
                     WriteRGBEHeader(f, w, h, &info);
                     WriteRGBEPixelsRLE(f, rgb.data(), w, h);
                   })});
    // The flat writer takes a pixel count, 160 for the 40 by 4 image, where the run-length writer
    // takes width and height.
    out.push_back({"hdr_flat_" + std::to_string(w), imagefuzz::written([&](FILE* f) {
                     WriteRGBEHeader(f, w, h, nullptr);
                     WriteRGBEPixels(f, rgb.data(), w * h);
                   })});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int mode = 0; mode < 3; mode++) {
    // Each mode opens the bytes afresh, because reading moves the stream and the pixels follow the
    // header.
    imagefuzz::MemFile m(data, size);
    int w = 0, h = 0;
    RGBEHeaderInfo info;
    if (ReadRGBEHeader(m.get(), &w, &h, &info) != 0) return 0;
    // The product is taken in 64 bits, since two large int sizes would overflow; above 4194304
    // pixels nothing is read.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1LL << 22)) continue;
    // Line by line, each into a buffer of exactly one line.
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(w));
    for (int y = 0; y < h; y++) {
      int r = 0;
      if (mode == 0) r = ReadRGBEPixelsRLE(m.get(), row.data(), w, 1, 1);
      if (mode == 1) r = ReadRGBEPixels(m.get(), row.data(), w, 0);
      if (mode == 2) r = ReadRGBEWordsRLE(m.get(), words.data(), w, 1);
      // After a failed line the stream no longer stands at the start of a line, so the remaining
      // ones are not tried.
      if (r != 0) break;
    }
  }
  return 0;
}

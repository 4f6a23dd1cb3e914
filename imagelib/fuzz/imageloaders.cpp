// The loaders of PNG, JPEG, BMP, TGA, SGI, Softimage PIC and Radiance files,
// their header loaders and the memory forms, and the loading entry point
// with its content detection. The first byte of the input picks the loader;
// the rest is the file.
#include <cmath>

#include "imagefiles.h"
#include "kimage/imageload.h"
#include "kimage/imageloaders.h"
#include "kimage/rgbe.h"
#include "loader_fixtures.h"

using namespace KImage;

namespace {

using FileLoader = KUtils::ErrorCode (*)(const char*, ImgBuffer&, IMGINFO*);
using HeaderLoader = KUtils::ErrorCode (*)(const char*, IMGINFO*);

struct Format {
  FileLoader file;
  HeaderLoader header;
};
// The order is part of the input format: the seeds below carry these positions as their first
// byte, and the switch over the memory forms repeats the first three. Moving an entry makes both
// feed the wrong loader.
const Format kFormats[] = {{LoadPNGFile, LoadPNGHeader}, {LoadJPGFile, LoadJPGHeader},    {LoadBMPFile, LoadBMPHeader},
                           {LoadTGAFile, LoadTGAHeader}, {LoadSGIFile, LoadSGIHeader},    {LoadPICFile, LoadPICHeader},
                           {LoadHDRFile, LoadHDRHeader}, {LoadImageFile, LoadImageHeader}};
// Used as the modulus, so each first byte picks an entry: with eight entries, 10 picks index 2,
// the BMP loaders.
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// The copy taken by value is changed and returned. The seeds' formats stay below the entry count,
// so the modulus gives back the same index.
kalofuzz::Bytes tagged(int format, kalofuzz::Bytes b) {
  b.insert(b.begin(), static_cast<unsigned char>(format));
  return b;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  using namespace loaderfixtures;
  const auto px = [](int x, int y, unsigned char* p) {
    for (int k = 0; k < 3; k++) p[k] = static_cast<unsigned char>(sampleAt(x, y, k, 255));
  };
  out.push_back({"png_rgba", tagged(0, pngBytes(9, 5, PNG_COLOR_TYPE_RGBA, 8))});
  out.push_back({"png_palette", tagged(0, pngBytes(9, 5, PNG_COLOR_TYPE_PALETTE, 2, true))});
  out.push_back({"png_grey16", tagged(0, pngBytes(9, 5, PNG_COLOR_TYPE_GRAY, 16))});
  out.push_back({"jpg_rgb", tagged(1, jpegBytes(16, 8, 3, false, px))});
  out.push_back({"jpg_cmyk", tagged(1, jpegBytes(8, 8, 4, true, [](int x, int, unsigned char* p) {
                                      p[0] = p[1] = p[2] = p[3] = static_cast<unsigned char>(x * 30);
                                    }))});
  out.push_back({"bmp_4", tagged(2, bmpBytes(7, 3, 4, {0x112233, 0x445566}, [](int x, int) { return x % 2u; }))});
  out.push_back({"bmp_32", tagged(2, bmpBytes(3, -2, 32, {}, [](int x, int y) { return x * 0x01020304u + y; }))});
  Bytes tga = tgaHeader(10, 4, 2, 16, 0x21);
  tga.insert(tga.end(), {0x83, 0x1F, 0x80, 0x01, 0xE0, 0x03, 0x00, 0x7C, 0x81, 0xFF, 0xFF});
  out.push_back({"tga_16_rle", tagged(3, tga)});
  const auto v = [](int x, int y, int c) { return static_cast<unsigned>(x * 3 + y * 7 + c * 11); };
  out.push_back({"sgi_rle", tagged(4, sgiBytes(12, 3, 4, 1, true, v))});
  out.push_back({"sgi_16", tagged(4, sgiBytes(12, 3, 2, 2, false, v))});
  out.push_back({"pic_rgba", tagged(5, picBytes(6, 2, {{8, 0, 0xE0}, {8, 0, 0x10}}, v))});
  std::vector<float> rgb(20 * 2 * 3);
  for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<float>(i % 5);
  out.push_back({"hdr_rle", tagged(6, imagefuzz::written([&](FILE* f) {
                                     WriteRGBEHeader(f, 20, 2, nullptr);
                                     WriteRGBEPixelsRLE(f, rgb.data(), 20, 2);
                                   }))});
  // Tagged with the content-detecting entry, so the PNG signature and not the first byte has to
  // lead to the PNG loader.
  out.push_back({"any_png", tagged(7, pngBytes(5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8))});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no loader to pick, and size - 1 would wrap.
  if (size < 1) return 0;
  const Format& f = kFormats[data[0] % kFormatCount];
  const char* path = kalofuzz::asFile(data + 1, size - 1);
  IMGINFO info;
  // The result is ignored: the full loader has to cope with a file whose header was refused as
  // well.
  f.header(path, &info);
  // Values are kept so the NaN loop below has something to read. Above Buffer's kept-pixel limit
  // the vector stays empty and the loop checks nothing, while the bounds checks in setPixel still
  // apply.
  imagefuzz::Buffer img(true);
  if (f.file(path, img, &info).getCode() == 0) {
    kalofuzz::check(img.allocated, "success without a picture");
    for (float c : img.pixels) kalofuzz::check(!std::isnan(c), "a pixel that is not a number");
  }
  // The memory forms over the same bytes.
  imagefuzz::Buffer mem;
  // Reached whether or not the file loader succeeded. mem keeps no values, so these loads are held
  // to the allocation and bounds checks in setPixel but not to the NaN check.
  switch (data[0] % kFormatCount) {
    case 0: LoadPNGArrayHeader(data + 1, size - 1, &info), LoadPNGArray(data + 1, size - 1, mem, &info); break;
    case 1: LoadJPGArrayHeader(data + 1, size - 1, &info), LoadJPGArray(data + 1, size - 1, mem, &info); break;
    case 2: LoadBMPArrayHeader(data + 1, size - 1, &info), LoadBMPArray(data + 1, size - 1, mem, &info); break;
    default: break;
  }
  return 0;
}

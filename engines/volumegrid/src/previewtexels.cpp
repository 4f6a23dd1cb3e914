#include "volumegrid/previewtexels.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "kutils/replacingfile.h"
#include "volumegrid/fastexp.h"

namespace TorvinPreview {

std::uint16_t unitWord(float v) {
  const float w = v * 65535.0f + 0.5f;
  if (!(w > 0)) return 0;
  if (w >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(w);
}

void packGridTexels(const float* emission, const float* density, const int res[3], std::uint16_t* out, size_t rowPitch,
                    size_t slicePitch) {
  if (!density || !out) return;
  size_t c = 0;
  for (int z = 0; z < res[2]; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        std::uint16_t* t =
            out + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch + size_t(x) * 4;
        t[0] = unitWord(emission ? emission[c] : 0.0f);
        t[2] = unitWord(density[c]);
      }
}

void packSelfIllumTexels(const float* colours, const int res[3], std::uint16_t* out, size_t rowPitch,
                         size_t slicePitch) {
  if (!colours || !out) return;
  size_t c = 0;
  for (int z = 0; z < res[2]; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        float rgb[3] = {colours[c * 3], colours[c * 3 + 1], colours[c * 3 + 2]};
        const float m = std::max({rgb[0], rgb[1], rgb[2]});
        float a = 0.001f;
        if (m > 1) {
          for (float& v : rgb) v /= m;
          a = std::min(1.0f, 0.001f * m);
        }
        std::uint16_t* t =
            out + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch + size_t(x) * 4;
        for (int k = 0; k < 3; k++) t[k] = unitWord(rgb[k]);
        t[3] = unitWord(a);
      }
}

void fillTransferTables(const TransferInput& in, int width, float* table, float* emissionTable) {
  if (!table || width <= 0 || in.n <= 0) return;
  for (int i = 0; i < width; i++) {
    const float x = static_cast<float>(i) / static_cast<float>(width);
    const int s = std::min(static_cast<int>(static_cast<float>(in.n) * x), in.n - 1);
    float* t = table + size_t(i) * 4;
    for (int k = 0; k < 3; k++) {
      float v = in.emissionColours ? std::max(in.emissionColours[size_t(s) * 3 + k], 0.0f) : 0.0f;
      if (in.fireFullAlpha && !in.emissionOpacity) v *= in.step;
      t[k] = v;
    }
    const float o = in.opacityValues ? in.opacityValues[s] : x * in.opacityScale;
    t[3] = fastExp(o * in.step * in.reduction);
    if (in.emissionOpacity && emissionTable) {
      const float e = fastExp(in.emissionOpacity[s] * in.step * in.reduction);
      for (int k = 0; k < 4; k++) emissionTable[size_t(i) * 4 + k] = e;
    }
  }
  // Row 1 repeats row 0.
  std::memcpy(table + size_t(width) * 4, table, sizeof(float) * size_t(width) * 4);
  if (in.emissionOpacity && emissionTable)
    std::memcpy(emissionTable + size_t(width) * 4, emissionTable, sizeof(float) * size_t(width) * 4);
}

std::string writeSurfacePng(const std::string& path, const std::uint8_t* bgra, int width, int height, size_t pitch,
                            bool keepAlpha) {
  if (!bgra || width <= 0 || height <= 0 || pitch < size_t(width) * 4) return "no surface to write";
  KUtils::ReplacingFile out;
  if (!out.create(path.c_str())) return "cannot write " + path + ": " + std::strerror(errno);
  FILE* f = out.stream();
  if (!f) return "cannot write " + path;
  // The library's own version: a writer made for another refuses to start.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return "cannot write " + path + ": no PNG writer";
  }
  std::vector<std::uint8_t> row(size_t(width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.abandon();
    return "cannot write " + path + ": the PNG library failed";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    std::memcpy(row.data(), bgra + size_t(y) * pitch, row.size());
    if (!keepAlpha)
      for (int x = 0; x < width; x++) row[size_t(x) * 4 + 3] = 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (!out.commit()) return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace TorvinPreview

/*
 * Turns voxel grids, transfer curves and rendered surfaces into buffers that a preview can use or
 * save. The packers walk x fastest, then y, then z, and accept a slice range, so separate calls
 * can fill disjoint slices of one volume; source and destination are both addressed from slice 0,
 * whatever the range. unitWord quantises plain values, while packVolumeTexels stores table
 * coordinates made by tableWord. The remaining functions prepare exponential tables, box geometry
 * and inverse transforms, and write a PNG.
 */
#include "volumegrid/previewtexels.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "kutils/replacingfile.h"
#include "volumegrid/fastexp.h"

namespace TorvinPreview {

// Rounds to the nearest of 65536 levels: 0.5 becomes 32768. The negated test sends NaN as well as
// negatives to 0, and the range checks precede the cast because converting an out-of-range float
// is undefined.
std::uint16_t unitWord(float v) {
  const float w = v * 65535.0f + 0.5f;
  if (!(w > 0)) return 0;
  if (w >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(w);
}

// Pitches count 16-bit words, not bytes. Words 1 and 3 of a texel keep whatever they held.
void packGridTexels(const float* emission, const float* density, const int res[3], std::uint16_t* out, size_t rowPitch,
                    size_t slicePitch, int zBegin, int zEnd) {
  if (!density || !out) return;
  // A negative zEnd means up to the last slice.
  const int z1 = zEnd < 0 ? res[2] : std::min(zEnd, res[2]);
  size_t c = size_t(std::max(zBegin, 0)) * size_t(res[0]) * size_t(res[1]);
  for (int z = std::max(zBegin, 0); z < z1; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        std::uint16_t* t =
            out + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch + size_t(x) * 4;
        t[0] = unitWord(emission ? emission[c] : 0.0f);
        t[2] = unitWord(density[c]);
      }
}

void packSelfIllumTexels(const float* colours, const int res[3], std::uint16_t* out, size_t rowPitch, size_t slicePitch,
                         int zBegin, int zEnd) {
  if (!colours || !out) return;
  const int z1 = zEnd < 0 ? res[2] : std::min(zEnd, res[2]);
  size_t c = size_t(std::max(zBegin, 0)) * size_t(res[0]) * size_t(res[1]);
  for (int z = std::max(zBegin, 0); z < z1; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        float rgb[3] = {colours[c * 3], colours[c * 3 + 1], colours[c * 3 + 2]};
        const float m = std::max({rgb[0], rgb[1], rgb[2]});
        float a = 0.001f;
        // Colours brighter than 1 are divided by their largest component and the factor moves into
        // alpha in thousandths: (4, 2, 1) is stored as (1, 0.5, 0.25) with alpha 0.004. Above a
        // factor of 1000 alpha stays at 1 and the extra brightness is lost.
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

// table must hold two rows of width four-float texels, and so must emissionTable, which is filled
// only when emissionOpacity is given.
void fillTransferTables(const TransferInput& in, int width, float* table, float* emissionTable) {
  if (!table || width <= 0 || in.n <= 0) return;
  for (int i = 0; i < width; i++) {
    const float x = static_cast<float>(i) / static_cast<float>(width);
    // Takes the sample at or below the position: with n = 8000 and width 256, texel 128 reads
    // sample 4000. The cap keeps float rounding from reaching n.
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

// Returns an empty string on success, otherwise a message. pitch is in bytes and may exceed width
// * 4.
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
  // Built before setjmp so that the jump back from a libpng error does not skip its destructor.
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
    // Copied because bgra is const and the alpha bytes may be overwritten.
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

namespace TorvinPreview {

// Here the pitches are in bytes, and memcpy means out needs no 16-bit alignment. Colours above 1
// saturate instead of being rescaled.
void packIllumTexels(const float* colours, const int res[3], std::uint8_t* out, size_t rowPitch, size_t slicePitch,
                     int zBegin, int zEnd) {
  if (!colours || !out) return;
  const int z1 = zEnd < 0 ? res[2] : std::min(zEnd, res[2]);
  size_t c = size_t(std::max(zBegin, 0)) * size_t(res[0]) * size_t(res[1]);
  for (int z = std::max(zBegin, 0); z < z1; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        const std::uint16_t w[4] = {unitWord(colours[c * 3]), unitWord(colours[c * 3 + 1]),
                                    unitWord(colours[c * 3 + 2]), 0};
        std::memcpy(out + size_t(z) * slicePitch + size_t(y) * rowPitch + size_t(x) * 8, w, sizeof w);
      }
}

namespace {
std::uint16_t tableWord(float v, int n) {
  const float nf = static_cast<float>(n);
  // For v = 0.5 and n = 4 this gives 2/6 + 1/4 = 0.583, stored as 38228 because the word is
  // truncated, not rounded. An n of 0 or less yields 0.
  const float coord = n > 0 ? v * nf / (nf + 2.0f) + 1.0f / nf : 0.0f;
  const float w = coord * 65535.0f;
  if (!(w > 0)) return 0;
  if (w >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(w);
}
}  // namespace

void packVolumeTexels(const float* density, const float* emission, const int res[3], int nT, int nE, std::uint8_t* out,
                      size_t rowPitch, size_t slicePitch, int zBegin, int zEnd) {
  if (!out) return;
  const int z1 = zEnd < 0 ? res[2] : std::min(zEnd, res[2]);
  size_t c = size_t(std::max(zBegin, 0)) * size_t(res[0]) * size_t(res[1]);
  for (int z = std::max(zBegin, 0); z < z1; z++)
    for (int y = 0; y < res[1]; y++)
      for (int x = 0; x < res[0]; x++, c++) {
        float d = density ? density[c] : 0.0f, e = emission ? emission[c] : 0.0f;
        const int at[3] = {x, y, z};
        bool boundary = false;
        // Cells on the outer faces are emptied. An axis with fewer than three cells is exempt,
        // since all its cells lie at an end and the whole grid would vanish.
        for (int k = 0; k < 3; k++)
          if (res[k] >= 3 && (at[k] == 0 || at[k] == res[k] - 1)) boundary = true;
        if (boundary) {
          d = e = 0;
        } else {
          d = std::clamp(d, 0.0f, 1.0f);
          e = std::clamp(e, 0.0f, 1.0f);
        }
        const std::uint16_t w[4] = {0, 0, tableWord(e, nE), tableWord(d, nT)};
        std::memcpy(out + size_t(z) * slicePitch + size_t(y) * rowPitch + size_t(x) * 8, w, sizeof w);
      }
}

// Two triangles per box face, wound so that their normals point outward. Bits 0, 1 and 2 of a
// corner number select the far end in x, y and z, as in boxCorners.
const std::uint16_t kBoxIndices[36] = {0, 1, 5, 0, 5, 4, 1, 0, 2, 1, 2, 3, 0, 4, 6, 0, 6, 2,
                                       1, 3, 7, 1, 7, 5, 2, 6, 7, 2, 7, 3, 4, 5, 7, 4, 7, 6};

void boxCorners(const int res[3], const float m[12], float out[8][3]) {
  const float det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  for (int i = 0; i < 8; i++) {
    float c[3] = {(i & 1) ? float(res[0]) : 0.0f, (i & 2) ? float(res[1]) : 0.0f, (i & 4) ? float(res[2]) : 0.0f};
    // A mirroring matrix would turn the faces inside out. Swapping each corner for its opposite
    // reverses the winding again, while the set of eight positions stays the same.
    if (det < 0)
      for (int k = 0; k < 3; k++) c[k] = float(res[k]) - c[k];
    for (int k = 0; k < 3; k++) out[i][k] = c[0] * m[k] + c[1] * m[3 + k] + c[2] * m[6 + k] + m[9 + k];
  }
}

std::vector<float> fastExpTable(const float* values, int n, float scale) {
  if (!values || n <= 0) return {};
  // One copy of each end value pads the table: three inputs give e0, e0, e1, e2, e2.
  std::vector<float> t(size_t(n) + 2);
  for (int i = 0; i < n; i++) t[size_t(i) + 1] = fastExp(scale * values[i]);
  t[0] = t[1];
  t[size_t(n) + 1] = t[size_t(n)];
  return t;
}

// out must not be the same array as m, because the last loop reads m[9..11] while writing
// out[9..11]. On failure out is left untouched.
bool invertTransform(const float m[12], float out[12]) {
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // The negated test also rejects a NaN determinant.
  if (!(std::fabs(det) > 1e-30f)) return false;
  const float r = 1.0f / det;
  // Row vectors: p' = p M + t, so p = (p' - t) M^-1.
  out[0] = (e * i - f * h) * r;
  out[1] = (c * h - b * i) * r;
  out[2] = (b * f - c * e) * r;
  out[3] = (f * g - d * i) * r;
  out[4] = (a * i - c * g) * r;
  out[5] = (c * d - a * f) * r;
  out[6] = (d * h - e * g) * r;
  out[7] = (b * g - a * h) * r;
  out[8] = (a * e - b * d) * r;
  for (int k = 0; k < 3; k++) out[9 + k] = -(m[9] * out[k] + m[10] * out[3 + k] + m[11] * out[6 + k]);
  return true;
}

}  // namespace TorvinPreview

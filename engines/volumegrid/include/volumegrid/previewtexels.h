#pragma once
// What the Direct3D 9 volume preview uploads, as the device's texels: the
// grid's emission and density words, the self-illumination map, the two
// transfer tables, and the PNG snapshot of a B, G, R, A surface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TorvinPreview {

// One 16-bit word of a normalised value (truncate(v x 65535 + 0.5),
// clamped).
std::uint16_t unitWord(float v);

// Per cell (x + rx (y + ry z)) of four 16-bit words: word 0 emission,
// word 2 density (emission may be null: 0); words 1 and 3 untouched.
// Pitches in 16-bit units.
// Each packer fills the slices [zBegin, zEnd) of the whole texture (zEnd
// -1: to the last), so that jobs can share one upload.
void packGridTexels(const float* emission, const float* density, const int res[3], std::uint16_t* out, size_t rowPitch,
                    size_t slicePitch, int zBegin = 0, int zEnd = -1);

// Per cell r, g, b and a scale word: a colour brighter than 1 is divided by
// its largest component, a = min(1, 0.001 x m); else a = 0.001. The
// caller's colours are left as they are.
void packSelfIllumTexels(const float* colours, const int res[3], std::uint16_t* out, size_t rowPitch, size_t slicePitch,
                         int zBegin = 0, int zEnd = -1);

// The W-texel rows of the transfer tables: rgb the emission colour (at
// least 0; times step under full-alpha fire without an emission opacity),
// a the smoke transparency of a step; the second table (when emissionOpacity
// is given) the emission transparency in all four channels.
struct TransferInput {
  int n = 8000;
  const float* emissionColours = nullptr;  // 3 a entry
  const float* opacityValues = nullptr;    // may be null: the ramp x * opacityScale
  const float* emissionOpacity = nullptr;  // may be null
  float opacityScale = 0, step = 0.5f, reduction = 1;
  bool fireFullAlpha = false;
};
void fillTransferTables(const TransferInput& in, int width, float* table, float* emissionTable);

// The surface (B, G, R, A bytes, rows `pitch` bytes apart) as an 8-bit RGBA
// PNG; alpha 255 unless keepAlpha. Written beside the path and renamed;
// empty on success, else why not.
std::string writeSurfacePng(const std::string& path, const std::uint8_t* bgra, int width, int height, size_t pitch,
                            bool keepAlpha);

}  // namespace TorvinPreview

namespace TorvinPreview {

// The light map's texels: r, g, b words of each cell's colour (three
// floats a cell), the fourth word 0. Pitches in bytes.
void packIllumTexels(const float* colours, const int res[3], std::uint8_t* out, size_t rowPitch, size_t slicePitch,
                     int zBegin = 0, int zEnd = -1);

// The viewport grid's texels: words 0 and 1 zero, word 2 the emission and
// word 3 the density as table coordinates of nE and nT entries (the tables
// carry one repeated texel at each end). On every axis of 3 cells or more
// the first and last layers are empty. Pitches in bytes.
void packVolumeTexels(const float* density, const float* emission, const int res[3], int nT, int nE, std::uint8_t* out,
                      size_t rowPitch, size_t slicePitch, int zBegin = 0, int zEnd = -1);

// The 8 box corners in cell units (x fastest), flipped through the box
// when the cell-to-object matrix mirrors, then carried by it. `toObject` is
// three axis rows and a translation row.
void boxCorners(const int res[3], const float toObject[12], float out[8][3]);
// The 36 indices of the box's 12 triangles.
extern const std::uint16_t kBoxIndices[36];

// A table of n + 2 texels: texel i + 1 = fastExp(scale x value[i]), the
// ends repeated.
std::vector<float> fastExpTable(const float* values, int n, float scale);

// The inverse of a 3 x 4 transform (axis rows, translation row); false
// when singular.
bool invertTransform(const float m[12], float out[12]);

}  // namespace TorvinPreview

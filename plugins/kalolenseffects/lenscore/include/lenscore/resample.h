#pragma once
// Separable resizing of float planes and colour images: rows first, then
// columns; along an axis that grows or keeps its length, linear
// interpolation; along one that shrinks, a three-lobe Lanczos filter read
// from a table, L(d / c) for a source-to-target ratio c and a distance d
// between pixel centres in source pixels.
namespace KaloLens {

// The filter table: entry i is L(i / 1000), i = 0 .. 3000. Made once, by
// the first caller of either resampler.
const float* lanczosTable();
constexpr int kLanczosEntries = 3001;

// src: sw x sh floats; dst: dw x dh floats, provided by the caller.
void resampleChannel(const float* src, int sw, int sh, float* dst, int dw, int dh);
// Four floats a pixel; red, green and blue are resampled, the alpha of the
// result carries no meaning (0).
void resampleRGBA(const float* src, int sw, int sh, float* dst, int dw, int dh);

}  // namespace KaloLens

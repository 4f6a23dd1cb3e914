#pragma once
// How an image and a kernel are laid into the transform arrays so that the
// circular convolution is the image convolution: the image at (x + kw/2,
// y + kh/2) of a W x H array, the kernel wrapped with its centre pixel
// (kw/2, kh/2) at element (0, 0), scaled to sum to N (the forward transform
// leaves 1/N), and the border around the image filled with the image's own
// edge, cut at the level the exposure maps to 1.
//
// Bloom packing: A = (red, green), B = (blue, kernel). Glare packing: R, G,
// B each (channel, that channel's kernel).
#include <vector>

#include "lenscore/fft.h"

namespace KaloLens {

// A kernel image: four floats a pixel (red, green, blue, alpha), row-major.
struct KernelImage {
  int width = 0, height = 0;
  std::vector<float> pixels;
  KernelImage() = default;
  KernelImage(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4u, 0.0f) {}
  float* pixel(int x, int y) { return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4u]; }
  const float* pixel(int x, int y) const {
    return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4u];
  }
  bool empty() const { return width <= 0 || height <= 0; }
};

// Writes the k x k kernel (row-major) into the imaginary parts of b. Only
// the first 2*(k/2) columns and rows are placed.
void placeKernel(const float* kernel, int k, Complex* b, int width, int height);
// Red, green and blue of the kernel image into the imaginary parts of r, g
// and b.
void placeKernelRGB(const KernelImage& kernel, Complex* r, Complex* g, Complex* b, int width, int height);

// Scales the imaginary parts of b so that they sum to n; a sum of at most
// 1e-6 is left alone.
void normalizeKernel(Complex* b, int n);
// One factor for all three, from 0.3333 (r + g) + 0.3334 b.
void normalizeKernelRGB(Complex* r, Complex* g, Complex* b, int n);

// Fills the border of the bloom packing (A's both parts, B's real parts)
// with the nearest image pixel, each channel at most 1 / exposure (1 where
// the exposure is at most 1e-12).
void fillEdges(Complex* a, Complex* b, int imgW, int imgH, int kw, int kh, int width, const float exposure[3]);
// The same for the real parts of the glare packing.
void fillEdgesRGB(Complex* r, Complex* g, Complex* b, int imgW, int imgH, int kw, int kh, int width,
                  const float exposure[3]);

// Multiplies green and blue so that their sums equal red's. A channel that
// sums to 0 (a pure red image) is left as it is: it has nothing to scale.
void balanceKernelChannels(KernelImage& kernel);

}  // namespace KaloLens

#pragma once
// Small in-memory images for the buffer tests.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kbitmaps/mipmapbmpbuf.h"

namespace BitmapTest {

using namespace KUtils;

template <class T>
std::unique_ptr<MipMapBmpBuf<T>> makeImage(int w, int h, const std::function<AColor(int, int)>& colour) {
  auto b = std::make_unique<MipMapBmpBuf<T>>();
  b->setSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->setPixel(x, y, colour(x, y));
  return b;
}

template <class T>
std::unique_ptr<MipMapBmpBuf<T>> constantImage(int w, int h, const AColor& c) {
  return makeImage<T>(w, h, [&](int, int) { return c; });
}

inline AColor grey(float v) { return AColor(v, v, v, 1.0f); }

// The buffers of a set as the set lookups take them.
template <class T>
std::vector<MipMapBmpBuf<T>*> pointers(const std::vector<std::unique_ptr<MipMapBmpBuf<T>>>& set) {
  std::vector<MipMapBmpBuf<T>*> p;
  for (const auto& b : set) p.push_back(b.get());
  return p;
}

// Colours equal to the bit (+0 and -0 apart, NaNs by their payload).
inline bool sameBits(const AColor& a, const AColor& b) { return std::memcmp(&a, &b, sizeof(AColor)) == 0; }

}  // namespace BitmapTest

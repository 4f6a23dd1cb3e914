#pragma once
// Small in-memory images for the buffer tests.
#include <functional>
#include <memory>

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

}  // namespace BitmapTest

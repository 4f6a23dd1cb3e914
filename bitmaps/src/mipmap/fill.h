// Filling level 0: from the caller's packed texels or channel planes, and
// from an image file through the image library.
#pragma once
#include <cstring>
#include <limits>
#include <type_traits>

#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

namespace FillDetail {

// The type of one channel of the planes, and the colour elements' size.
template <class T>
struct Planes;
template <class Value, int Elements>
struct PlanesOf {
  using Component = Value;
  static constexpr int kElements = Elements;
  static float unit() {
    if constexpr (std::is_same_v<Value, float>)
      return 1.0f;
    else if constexpr (std::is_same_v<Value, Imath::half>)
      return 1.0f;
    else
      return static_cast<float>(std::numeric_limits<Value>::max());
  }
  // A component as the colour value it stands for.
  static float scaled(Value c) {
    if constexpr (std::is_same_v<Value, std::uint8_t>)
      return c * PixelConst::k255;
    else if constexpr (std::is_same_v<Value, std::int8_t>)
      return c * PixelConst::k127;
    else if constexpr (std::is_same_v<Value, std::uint16_t>)
      return c * PixelConst::k65535;
    else if constexpr (std::is_same_v<Value, std::int16_t>)
      return c * PixelConst::k32767;
    else
      return static_cast<float>(c);
  }
};
template <MonoKind K, bool M>
struct Planes<MonoBmp<K, M>> : PlanesOf<typename MonoBmp<K, M>::Value, 1> {};
template <>
struct Planes<HalfBmp> : PlanesOf<Imath::half, 4> {};
template <>
struct Planes<AColorBmp> : PlanesOf<float, 3> {};
template <bool M>
struct Planes<RGB24BmpT<M>> : PlanesOf<std::uint8_t, 3> {};
template <bool M>
struct Planes<RGB24BmpSignedT<M>> : PlanesOf<std::int8_t, 3> {};
template <>
struct Planes<RGB32Bmp> : PlanesOf<std::uint8_t, 4> {};
template <>
struct Planes<RGB32BmpSigned> : PlanesOf<std::int8_t, 4> {};
template <>
struct Planes<RGB64Bmp> : PlanesOf<std::uint16_t, 4> {};
template <>
struct Planes<RGB64BmpSigned> : PlanesOf<std::int16_t, 4> {};
template <int M>
struct Planes<RGBE32Bmp<M>> : PlanesOf<std::uint8_t, 4> {};

template <class T>
constexpr bool isRGBE = std::is_same_v<T, RGBE32Bmp<0>> || std::is_same_v<T, RGBE32Bmp<1>>;

// The colour of one colour element; red first, except the RGBE elements,
// whose first byte is blue.
template <class T>
AColor elementColor(const typename Planes<T>::Component* e, float alpha) {
  using P = Planes<T>;
  if constexpr (isRGBE<T>) {
    RGBE32Bmp<std::is_same_v<T, RGBE32Bmp<1>> ? 1 : 0> t{{e[2], e[1], e[0], e[3]}};
    return T::toColor(t);
  } else if constexpr (P::kElements == 1) {
    const float v = P::scaled(e[0]);
    return AColor(v, v, v, alpha);
  } else {
    return AColor(P::scaled(e[0]), P::scaled(e[1]), P::scaled(e[2]), alpha);
  }
}

}  // namespace FillDetail

template <class T>
ErrorCode MipMapBmpBuf<T>::initFromPixels(const void* data, int w, int h) {
  using P = FillDetail::Planes<T>;
  using Component = typename P::Component;
  // Everything is checked before the old image goes, so a refused call
  // leaves the buffer readable as it was.
  if (!data || w <= 0 || h < 0) return makeImgError(IMGERR_FORMAT);
  const ChannelPlanes* planes = inputLayout != 0 ? static_cast<const ChannelPlanes*>(data) : nullptr;
  if (planes && !planes->colorPlane) return makeImgError(IMGERR_FORMAT);
  freeData();
  baseLevel.setSize(w, h);
  if (!baseLevel.allocate()) {
    freeData();
    return makeImgError(IMGERR_MEMORY);
  }
  if (!planes) {
    // Packed texels are the buffer's own layout: copied as they are, so
    // nothing is quantised twice.
    const T* in = static_cast<const T*>(data);
    for (int y = 0; y < h; ++y) {
      std::memcpy(static_cast<void*>(baseLevel.row(y)), in, sizeof(T) * static_cast<std::size_t>(w));
      for (int x = 0; x < w; ++x) baseLevel.extendRange(T::toColor(in[x]));
      in += w;
    }
  } else {
    const Component* color = static_cast<const Component*>(planes->colorPlane);
    const Component* alpha = static_cast<const Component*>(planes->alphaPlane);
    const float unit = P::scaled(static_cast<Component>(P::unit()));
    const float single = (inputLayout == 1 && alpha) ? P::scaled(alpha[0]) : unit;
    const bool perPixel = inputLayout != 1 && alpha;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float a = perPixel ? P::scaled(*alpha++) : single;
        baseLevel.setTexel(x, y, FillDetail::elementColor<T>(color, a));
        color += P::kElements;
      }
    }
  }
  width = w;
  height = h;
  colorDivisor = 1.0f;
  placement = PlacementWindow{0, 0, w, h, 0, 0, w, h};
  resetLevels();
  return ErrorCode();
}

}  // namespace KUtils

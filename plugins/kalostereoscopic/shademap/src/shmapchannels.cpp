/*
 * Converts channel values between the bytes of a stored fragment and plain floats or ints, for
 * halves, floats and 32-bit ints. The setup() of the input and the output channel class turns a
 * type and a byte size into a set of function pointers, so callers reach a value without testing
 * its storage each time. A pair that matches no case keeps defaults that read constants or write
 * nothing, so the pointers can be called after any setup(). The functions expect the address of
 * the value itself; offset is merely stored here, and the caller has to add it.
 */
#include "shademap/shmapchannels.h"

#include <cmath>
#include <cstring>

namespace Shmap {

float halfToFloat(std::uint16_t h) {
  const std::uint32_t u = static_cast<std::uint32_t>(h) << 16;
  // Shifting by 3 lines the half's exponent and mantissa up with the float's, the mask drops the
  // shifted sign, and the addition raises the exponent bias by 112. Half 0x3C00 becomes 0x07800000
  // and then 0x3F800000, which is 1.0.
  std::uint32_t r = ((u & 0x80000000u) | ((u >> 3) & 0x0FFFFFFFu)) + 0x38000000u;
  const std::uint32_t exponent = u & 0x7C000000u;
  // An exponent of zero covers zero and half denormals alike, so denormals read as zero with their
  // sign kept. The all-ones exponent is widened to the float's, and the mantissa still tells
  // infinity from NaN.
  if (exponent == 0)
    r = u & 0x80000000u;
  else if (exponent == 0x7C000000u)
    r |= 0x7F800000u;
  float f;
  std::memcpy(&f, &r, 4);
  return f;
}

std::uint16_t floatToHalf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  // Bit 12 is the highest bit a half drops, so this rounds to nearest, ties away from zero, and a
  // carry may run into the exponent. It has to come before the range tests: 65520 rounds to 65536
  // and ends as infinity, while 65519 ends as 65504. A NaN whose carry would reach the sign bit is
  // left as it was.
  if (b & 0x1000u) {
    const std::uint32_t t = (b & 0x7FFFF000u) + 0x1000u;
    if (!(t & 0x80000000u)) b = (b & 0x80000000u) | t;
  }
  const std::uint32_t sign = b & 0x80000000u;
  const std::uint32_t e = b & 0x7F800000u;
  const std::uint32_t r = sign | ((b * 8u - 0x40000000u) & 0x7FFFFFFFu);
  std::uint32_t result;
  // Magnitudes below 2^-14 become signed zero, so no half denormal is written. 0x47000000 is the
  // exponent of 32768, the largest a finite half has. A NaN with payload only in the dropped bits
  // gets the lowest mantissa bit set, or it would turn into infinity.
  if (e < 0x38800000u)
    result = sign;
  else if (e <= 0x47000000u)
    result = r;
  else if (e == 0x7F800000u)
    result = r | 0x7C000000u | ((r & 0xFFFFu) ? 0x10000u : 0u);
  else
    result = sign | 0x7C000000u;
  return static_cast<std::uint16_t>(result >> 16);
}

// Neighbouring floats of one sign differ by 1 as bit patterns, so a step up adds 1 for positive
// values and subtracts 1 for negative ones. Both zeros go to the smallest denormal, the largest
// finite float goes to infinity, and NaN and infinity come back unchanged.
float nextFloatAbove(float v) {
  if (std::isnan(v) || v == INFINITY) return v;
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  if (v == 0.0f)
    b = 1;
  else if (v > 0.0f)
    ++b;
  else
    --b;
  std::memcpy(&v, &b, 4);
  return v;
}

}  // namespace Shmap

namespace {

using Shmap::floatToHalf;
using Shmap::halfToFloat;

// The index counts elements, not bytes. Copying with memcpy lets a value lie at any address, since
// channels are packed without padding.
float loadHalf(const void* p, int i) {
  std::uint16_t h;
  std::memcpy(&h, static_cast<const unsigned char*>(p) + 2 * i, 2);
  return halfToFloat(h);
}
float loadFloat(const void* p, int i) {
  float f;
  std::memcpy(&f, static_cast<const unsigned char*>(p) + 4 * i, 4);
  return f;
}
std::int32_t loadInt(const void* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void storeHalf(void* p, int i, float v) {
  const std::uint16_t h = floatToHalf(v);
  std::memcpy(static_cast<unsigned char*>(p) + 2 * i, &h, 2);
}
void storeFloat(void* p, int i, float v) { std::memcpy(static_cast<unsigned char*>(p) + 4 * i, &v, 4); }
void storeInt(void* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Defaults.
float zeroScalar(const void*) { return 0.0f; }
float zeroComponent(const void*, int) { return 0.0f; }
float oneScalar(const void*) { return 1.0f; }
float oneComponent(const void*, int) { return 1.0f; }
void zero3(const void*, float out[3]) { out[0] = out[1] = out[2] = 0.0f; }
void one3(const void*, float out[3]) { out[0] = out[1] = out[2] = 1.0f; }
void zero2(const void*, float out[2]) { out[0] = out[1] = 0.0f; }
std::int32_t zeroInt(const void*) { return 0; }
// Leaves the output untouched, so a caller that needs a defined value from an unmatched channel
// must set it beforehand.
void noValue(const void*, void*) {}

// Reads by component count N and storage (half or float).
template <bool Half>
float scalarOf(const void* p) {
  return Half ? loadHalf(p, 0) : loadFloat(p, 0);
}
// The index is ignored: every component of a scalar is the scalar itself.
template <bool Half>
float scalarComponent(const void* p, int) {
  return scalarOf<Half>(p);
}
template <bool Half>
float componentOf(const void* p, int i) {
  return Half ? loadHalf(p, i) : loadFloat(p, i);
}
template <bool Half, int N>
void vectorOf(const void* p, float* out) {
  for (int i = 0; i < N; ++i) out[i] = Half ? loadHalf(p, i) : loadFloat(p, i);
}
// The output is N floats whatever the storage, so three halves in 6 bytes come out as 12 bytes.
template <bool Half, int N>
void valueOf(const void* p, void* out) {
  float v[4];
  vectorOf<Half, N>(p, v);
  std::memcpy(out, v, 4 * N);
}
// Floats hold integers exactly up to 2^24 only, so 16777217 reads as 16777216. Use getInt or
// getValue where the exact number matters.
float intScalar(const void* p) { return static_cast<float>(loadInt(p)); }
float intComponent(const void* p, int) { return intScalar(p); }
void intValue(const void* p, void* out) { std::memcpy(out, p, 4); }

// Writes.
void setNothingF(void*, float) {}
void setNothingC(void*, int, float) {}
void setNothingV(void*, const float*) {}
void setNothingI(void*, std::int32_t) {}
void setNothingValue(const void*, void*) {}
void setNothingScaled(float, const void*, void*) {}

template <bool Half>
void setScalar(void* p, float v) {
  if (Half)
    storeHalf(p, 0, v);
  else
    storeFloat(p, 0, v);
}
template <bool Half>
void setScalarComponent(void* p, int, float v) {
  setScalar<Half>(p, v);
}
template <bool Half>
void setScalarInt(void* p, std::int32_t v) {
  setScalar<Half>(p, static_cast<float>(v));
}
template <bool Half>
void setComponentOf(void* p, int i, float v) {
  if (Half)
    storeHalf(p, i, v);
  else
    storeFloat(p, i, v);
}
template <bool Half, int N>
void setVector(void* p, const float* in) {
  for (int i = 0; i < N; ++i) setComponentOf<Half>(p, i, in[i]);
}
// The source comes first and the destination second, the reverse of the setters above. The input
// is N floats even when halves are stored.
template <bool Half, int N>
void setValueOf(const void* in, void* p) {
  float v[4];
  std::memcpy(v, in, 4 * N);
  setVector<Half, N>(p, v);
}
template <bool Half, int N>
void setScaledOf(float w, const void* in, void* p) {
  float v[4];
  std::memcpy(v, in, 4 * N);
  for (int i = 0; i < N; ++i) v[i] = v[i] * w;
  setVector<Half, N>(p, v);
}
// Truncates toward zero; NaN and values beyond the integer range (which a
// plain cast leaves undefined) saturate.
void setIntFromFloat(void* p, float v) {
  std::int32_t i = 0;
  // 2147483520 is the largest float below 2^31, and it too is stored as 2147483647. NaN fails all
  // three tests, the last because it differs from itself, and leaves 0.
  if (v >= 2147483520.0f)
    i = 2147483647;
  else if (v <= -2147483648.0f)
    i = -2147483647 - 1;
  else if (v == v)
    i = static_cast<std::int32_t>(v);
  storeInt(p, i);
}
void setIntComponent(void* p, int, float v) { setIntFromFloat(p, v); }
void setIntValue(const void* in, void* p) { std::memcpy(p, in, 4); }
// The weight is ignored, so an int channel gets the source number unscaled.
void setIntScaled(float, const void* in, void* p) { std::memcpy(p, in, 4); }

}  // namespace

ShmapChannelInfo::ShmapChannelInfo() { setup("", 0, 0, 0, 0); }

void ShmapChannelInfo::setup(const char* channelName, int newAlias, int newType, int newSize, int newOffset,
                             bool ones) {
  name = channelName ? channelName : "";
  alias = newAlias;
  type = newType;
  size = newSize;
  offset = newOffset;
  // The ones flag changes the scalar, component and colour defaults; the vec2, vec3 and int
  // defaults stay zero.
  getScalar = ones ? oneScalar : zeroScalar;
  getComponent = ones ? oneComponent : zeroComponent;
  getColor = ones ? one3 : zero3;
  getVec2 = zero2;
  getInt = zeroInt;
  getVec3 = zero3;
  getValue = noValue;
  // Judges the type alone: type 1 with size 3 counts as usable yet keeps the default functions.
  usable = type >= 1 && type <= 6;
  // The key is the type in the hundreds and the size below, so type 2 with 12 bytes is 212.
  // Checking both ranges first keeps the product from overflowing and a size from spilling into
  // the type digits.
  switch (usable && size >= 0 && size <= 16 ? type * 100 + size : 0) {
    case 102: getScalar = scalarOf<true>, getComponent = scalarComponent<true>, getValue = valueOf<true, 1>; break;
    case 104: getScalar = scalarOf<false>, getComponent = scalarComponent<false>, getValue = valueOf<false, 1>; break;
    case 206: getComponent = componentOf<true>, getColor = vectorOf<true, 3>, getValue = valueOf<true, 3>; break;
    case 212: getComponent = componentOf<false>, getColor = vectorOf<false, 3>, getValue = valueOf<false, 3>; break;
    case 304: getComponent = componentOf<true>, getVec2 = vectorOf<true, 2>, getValue = valueOf<true, 2>; break;
    case 308: getComponent = componentOf<false>, getVec2 = vectorOf<false, 2>, getValue = valueOf<false, 2>; break;
    case 404: getScalar = intScalar, getComponent = intComponent, getInt = loadInt, getValue = intValue; break;
    case 506: getComponent = componentOf<true>, getVec3 = vectorOf<true, 3>, getValue = valueOf<true, 3>; break;
    case 512: getComponent = componentOf<false>, getVec3 = vectorOf<false, 3>, getValue = valueOf<false, 3>; break;
    // Four components have no vector getter of their own and are reached by component or by value.
    case 608: getComponent = componentOf<true>, getValue = valueOf<true, 4>; break;
    case 616: getComponent = componentOf<false>, getValue = valueOf<false, 4>; break;
    default: break;
  }
}

const ShmapChannelInfo& zeroChannel() {
  static const ShmapChannelInfo channel;
  return channel;
}

const ShmapChannelInfo& oneChannel() {
  // Built on the first call by a lambda, because the constructor can only make the zero variant;
  // initialisation of a function static is thread-safe.
  static const ShmapChannelInfo channel = [] {
    ShmapChannelInfo c;
    c.setup("", 0, 0, 0, 0, true);
    return c;
  }();
  return channel;
}

ShmapOutChannel::ShmapOutChannel() { setup("", 0, 0, 0, 0); }

void ShmapOutChannel::setup(const char* channelName, int newAlias, int newType, int newSize, int newOffset) {
  name = channelName ? channelName : "";
  alias = newAlias;
  type = newType;
  size = newSize;
  offset = newOffset;
  // Every setter is reset first, so a second setup() with another type leaves none of the earlier
  // functions behind.
  setFloat = setNothingF;
  setComponent = setNothingC;
  setColor = setNothingV;
  setVec2 = setNothingV;
  setInt = setNothingI;
  setVec3 = setNothingV;
  setValue = setNothingValue;
  setScaled = setNothingScaled;
  switch (type >= 1 && type <= 6 && size >= 0 && size <= 16 ? type * 100 + size : 0) {
    case 102:
      setFloat = setScalar<true>, setComponent = setScalarComponent<true>, setInt = setScalarInt<true>;
      setValue = setValueOf<true, 1>, setScaled = setScaledOf<true, 1>;
      break;
    case 104:
      setFloat = setScalar<false>, setComponent = setScalarComponent<false>, setInt = setScalarInt<false>;
      setValue = setValueOf<false, 1>, setScaled = setScaledOf<false, 1>;
      break;
    case 206:
      setComponent = setComponentOf<true>, setColor = setVector<true, 3>;
      setValue = setValueOf<true, 3>, setScaled = setScaledOf<true, 3>;
      break;
    case 212:
      setComponent = setComponentOf<false>, setColor = setVector<false, 3>;
      setValue = setValueOf<false, 3>, setScaled = setScaledOf<false, 3>;
      break;
    case 304:
      setComponent = setComponentOf<true>, setVec2 = setVector<true, 2>;
      setValue = setValueOf<true, 2>, setScaled = setScaledOf<true, 2>;
      break;
    case 308:
      setComponent = setComponentOf<false>, setVec2 = setVector<false, 2>;
      setValue = setValueOf<false, 2>, setScaled = setScaledOf<false, 2>;
      break;
    case 404:
      // Here setValue copies the bits of an int, where the other types expect floats as input.
      setFloat = setIntFromFloat, setComponent = setIntComponent, setInt = storeInt;
      setValue = setIntValue, setScaled = setIntScaled;
      break;
    case 506:
      setComponent = setComponentOf<true>, setVec3 = setVector<true, 3>;
      setValue = setValueOf<true, 3>, setScaled = setScaledOf<true, 3>;
      break;
    case 512:
      setComponent = setComponentOf<false>, setVec3 = setVector<false, 3>;
      setValue = setValueOf<false, 3>, setScaled = setScaledOf<false, 3>;
      break;
    case 608:
      setComponent = setComponentOf<true>, setValue = setValueOf<true, 4>, setScaled = setScaledOf<true, 4>;
      break;
    case 616:
      setComponent = setComponentOf<false>, setValue = setValueOf<false, 4>, setScaled = setScaledOf<false, 4>;
      break;
    default: break;
  }
}

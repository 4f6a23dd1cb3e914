#include "glslexec/randomsample.h"

#include <cstring>

#include "kalo/context.h"

namespace KUtils {

namespace {

// Words of the state: 0 the run's first sample number, 1 the index, 2 and
// 3 the point's sampler key, 4 the pixel sample's index, 5 its count, 6 the
// pattern.
void setWord(ShaderCallRecord& r, int w, std::uint32_t v) { std::memcpy(r.sampleState + 4 * w, &v, 4); }

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Radical inverse of n in a prime base, in [0, 1).
double radicalInverse(std::uint32_t n, std::uint32_t base) {
  double inv = 1.0 / base, f = inv, r = 0.0;
  while (n > 0) {
    r += f * (n % base);
    n /= base;
    f *= inv;
  }
  return r;
}

// Dimension d of sample n, rotated by the point's own offset so that
// neighbouring points do not share their values.
float value(const ShaderCallRecord& r, int d) {
  static const std::uint32_t bases[3] = {2, 3, 5};
  const std::uint32_t n = builtins::sampleWord(r, 0) + builtins::sampleWord(r, 1);
  const std::uint32_t key = mix(builtins::sampleWord(r, 2) ^
                                mix(builtins::sampleWord(r, 3) ^ mix(builtins::sampleWord(r, 6) + std::uint32_t(d))));
  double v = radicalInverse(n, bases[d]) + double(key) * (1.0 / 4294967296.0);
  if (v >= 1.0) v -= 1.0;
  const float f = float(v);
  return f < 1.0f ? f : 0.99999994f;
}

}  // namespace

namespace builtins {

std::uint32_t sampleWord(const ShaderCallRecord& r, int w) {
  std::uint32_t v;
  std::memcpy(&v, r.sampleState + 4 * w, 4);
  return v;
}

void randomSample(ShaderCallRecord& r, int index, int count, float result[4]) {
  if (!r.sampleStateReady) {
    const KaloContext* rc = r.context;
    const std::uint64_t key =
        rc ? rc->dmcKey ^ (std::uint64_t(std::uint32_t(rc->pixelX)) << 32) ^ std::uint32_t(rc->pixelY) * 0x9e3779b9u
           : 0;
    std::memset(r.sampleState, 0, sizeof r.sampleState);
    setWord(r, 2, std::uint32_t(key));
    setWord(r, 3, std::uint32_t(key >> 32));
    setWord(r, 4, rc ? std::uint32_t(rc->sampleIndex) : 0u);
    setWord(r, 5, rc ? std::uint32_t(rc->sampleCount) : 1u);
    setWord(r, 6, kRandomSamplePattern);
    setWord(r, 0, sampleWord(r, 4) * std::uint32_t(count));
    r.sampleStateReady = 1;
  }
  setWord(r, 1, std::uint32_t(index));
  result[0] = value(r, 0);
  result[1] = value(r, 1);
  result[2] = value(r, 2);
  result[3] = 1.0f;
}

}  // namespace builtins
}  // namespace KUtils

GlslNativeVec4 max_callback_kl_randomSample(int index, int count, KUtils::ShaderCallRecord* record) {
  GlslNativeVec4 v{0, 0, 0, 1};
  if (record) KUtils::builtins::randomSample(*record, index, count, &v.x);
  return v;
}

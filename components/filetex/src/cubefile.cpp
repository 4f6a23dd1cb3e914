#include "filetex/cubefile.h"

#include <cmath>
#include <cstring>

namespace KaloFileTex {

namespace {

float bitsToFloat(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

}  // namespace

float cubeLogShape(float c) {
  static const float kScale = bitsToFloat(0x433DF0E3u), kOffset = bitsToFloat(0x4004B14Du),
                     kDivisor = bitsToFloat(0x405A3D71u);
  return std::log10(c * kScale + kOffset) / kDivisor;
}

void cubeLookup(const KUtils::CubeTable& t, float rgb[3]) {
  if (t.empty()) return;
  const int n = t.n;
  int cell[3];
  float frac[3];
  for (int k = 0; k < 3; k++) {
    float c = rgb[k];
    if (!(c >= t.domainMin)) c = t.domainMin;
    if (c > t.domainMax) c = t.domainMax;
    const float p = (c - t.domainMin) / (t.domainMax - t.domainMin) * float(n - 1);
    int i = int(p);
    if (i < 0) i = 0;
    if (i > n - 2) i = n - 2;
    cell[k] = i;
    frac[k] = p - float(i);
  }
  if (!t.threeD) {
    for (int k = 0; k < 3; k++)
      rgb[k] = (1.0f - frac[k]) * t.data[std::size_t(cell[k]) * 3 + std::size_t(k)] +
               frac[k] * t.data[std::size_t(cell[k] + 1) * 3 + std::size_t(k)];
    return;
  }
  float out[3] = {0.0f, 0.0f, 0.0f};
  float total = 0.0f;
  const std::size_t N = std::size_t(n);
  for (int db = 0; db < 2; db++)
    for (int dg = 0; dg < 2; dg++)
      for (int dr = 0; dr < 2; dr++) {
        const float w =
            (dr ? frac[0] : 1.0f - frac[0]) * (dg ? frac[1] : 1.0f - frac[1]) * (db ? frac[2] : 1.0f - frac[2]);
        const std::size_t e =
            std::size_t(cell[0] + dr) + N * std::size_t(cell[1] + dg) + N * N * std::size_t(cell[2] + db);
        for (int k = 0; k < 3; k++) out[k] += w * t.data[e * 3 + std::size_t(k)];
        total += w;
      }
  for (int k = 0; k < 3; k++) rgb[k] = total != 0.0f ? out[k] / total : out[k];
}

}  // namespace KaloFileTex

// What the volume shader's tests share: an in-memory grid whose channels a
// shader points at, an illuminator whose light depends only on the
// position, the albedo and the sample seed, and a shader set up on a grid.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "volumeshader/volumeshader.h"

namespace ShaderTest {

struct Grid {
  int n[3];
  std::vector<float> ch[7];  // fire, smoke colour, opacity, surface, r, g, b
  Grid(int nx, int ny, int nz) : n{nx, ny, nz} {}
  long long cells() const { return (long long)n[0] * n[1] * n[2]; }
  void fill(int slot, const std::function<float(int, int, int)>& f) {
    ch[slot].assign(size_t(cells()), 0.0f);
    for (int z = 0; z < n[2]; z++)
      for (int y = 0; y < n[1]; y++)
        for (int x = 0; x < n[0]; x++) ch[slot][size_t(x + n[0] * (y + (long long)n[1] * z))] = f(x, y, z);
  }
  void fill(int slot, float v) {
    fill(slot, [v](int, int, int) { return v; });
  }
  // Points the shader at the channels and starts the grid.
  void attach(VolumeShader& s) {
    for (int i = 0; i < 7; i++) s.channels[i] = ch[i].empty() ? nullptr : ch[i].data();
    s.InitVolume(n);
  }
};

class Illuminator : public VolumeShader::Illuminator {
 public:
  explicit Illuminator(std::uint64_t seed = 1) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  KUtils::Color light{0.5f, 0.75f, 1.0f};
  // A light that changes over the grid and with the seed, so that a cache
  // entry computed with another seed or at another point shows.
  bool varies = false;
  KUtils::Color illuminate(const KUtils::Vector& p, const KUtils::Color& albedo, KUtils::Vector*) override {
    calls++;
    lastAlbedo = albedo;
    KUtils::Color l = light;
    if (varies) l *= 1.0f + 0.25f * std::sin(p.x * 0.7f + p.y * 0.3f) + float(sampleSeed & 255u) / 1024.0f;
    l *= albedo;
    return l;
  }
  float nextRandom() override {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return float(state >> 40) / 16777216.0f;
  }
  void setShader(VolumeShader* s, int) override { lastShader = s; }
  int rayDepth() override { return depth; }
  std::uint64_t state;
  int calls = 0;
  int depth = 0;
  KUtils::Color lastAlbedo{0, 0, 0};
  VolumeShader* lastShader = nullptr;
};

// A smoke-only shader over a grid: the opacity argument is the channel
// value, the extinction sigma per cell.
inline void smokeShader(VolumeShader& s, float sigma) {
  s.setMode(0, 1, true);   // smoke on
  s.setMode(0, 4, true);   // volumetric
  s.setMode(1, 2, false);  // no light cache unless a test asks
  s.setMode(1, 3, false);  // no jitter unless a test asks
  s.smokeExtinction = sigma;
  s.stopTransparency = 0.0f;
  s.meanSmokeColour = KUtils::Color(1, 1, 1);
}

}  // namespace ShaderTest

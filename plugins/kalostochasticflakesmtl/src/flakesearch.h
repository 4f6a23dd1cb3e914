// The stochastic flake field: texture space (scaled) cut into unit cells,
// each holding exactly N^2 mirror flakes placed and turned by a random
// process keyed by the cell and the seed, so that every thread and every
// shading point sees the same flakes without any being stored. A shading
// point gathers the flakes inside its pixel's footprint by a quadtree
// descent that splits each node's count among its quadrants and skips
// quadrants outside the footprint whole.
#pragma once

#include <cstdint>

#include "kutils/color.h"
#include "kutils/table.h"
#include "kutils/vector.h"
#include "microfacet.h"

namespace KUtils {
class KaloContext;
}

namespace KaloFlakes {

using KUtils::Color;
using KUtils::Vector;

constexpr int kColourTableSize = 64;
constexpr int kMaxLevels = 15;
constexpr int kLeafCount = 16;

struct FlakeDistribution {
  std::int32_t flakesPerCell = 0;
  float coneCos = 1.0f;
  float alpha = 0.01f;
  std::uint64_t seed = 0;
  Color averageColour{1.0f, 1.0f, 1.0f};
  Color colours[kColourTableSize];
  float blendMin = 0.0f, blendMax = 0.0f;
  const MicrofacetFunctions* functions = nullptr;
};

struct UV {
  float u, v;
};

struct TextureFootprint {
  UV corners[4];      // o + e1, o, o + e2, o + e1 + e2
  UV edgeNormals[2];  // nA, nB
  float minU = 1e20f, minV = 1e20f, maxU = -1e20f, maxV = -1e20f;
  float area = 0.0f;
};

struct FlakeNode {
  std::int32_t counts[4];
  UV origin;
  std::uint64_t seed;
};

template <class T>
struct FlakeWeights;
template <>
struct FlakeWeights<float> {
  float w[4];
};
template <>
struct FlakeWeights<Color> {
  float w[3][4];
};

template <class T>
struct FlakeBatch {
  float r[3][4];  // reflected directions, rows x, y, z
  FlakeWeights<T> weights;
};

template <class T>
struct FlakeQuery {
  FlakeNode nodes[kMaxLevels];
  KUtils::Table<FlakeBatch<T>> batches{64};
  std::int32_t flakeCount = 0;
  KUtils::Table<float> cdf{256};
  Vector wo{0, 0, -1}, lastLight{0, 0, 1};
  std::int32_t flakesOn = 0;
  float alpha = 0.01f;
  float expected = 0.0f;
  TextureFootprint footprint;
  std::int32_t cellCount = 0;
  std::int32_t cellI[4] = {}, cellJ[4] = {};
  std::uint64_t cellSeeds[4] = {};
  const FlakeDistribution* distribution = nullptr;

  float totalWeight() const { return cdf.count() ? cdf[cdf.count() - 1] : 0.0f; }
};

// ---- random process
inline std::uint64_t xorshiftStep(std::uint64_t x) {
  x ^= x >> 20;
  x ^= x << 41;
  x ^= x >> 5;
  return x;
}
constexpr std::uint64_t kM0 = 0x6a5d39eae116586dull;
inline float fraction23(std::uint64_t v) { return float(v & 0x7fffff) * 1.1920929e-7f; }
inline float secondFraction23(std::uint64_t v) { return float((v >> 23) & 0x7fffff) * 1.1920929e-7f; }
inline double fraction32(std::uint64_t v) { return double(v & 0xffffffffu) * 2.3283064365386963e-10; }
inline double upperFraction32(std::uint64_t v) { return double(v >> 32) * 2.3283064365386963e-10; }

std::uint64_t distributionSeed(int seedParameter);
std::uint64_t cellSeed(const FlakeDistribution& d, int i, int j);
std::uint64_t childSeed(std::uint64_t parent, int k);

// Divides n flakes among the four children of `node` (each expects n/4);
// the counts always add up to n. `state` is the running random state.
void splitFlakeCount(std::int32_t n, FlakeNode& node, std::uint64_t& state);

// The per-material set-up. `colours` is null without coloured flakes.
void initFlakeDistribution(FlakeDistribution& d, int n, float alpha, float coneAngle, int brdfType, int seed,
                           float blendMin, float blendMax, const Color* colours, bool whiteAverage);

// The pixel's footprint in scaled texture space; zero area when the
// derivatives are missing or not finite.
TextureFootprint computeFootprint(KUtils::KaloContext& rc, int mappingType, int channel, float scale);
// The same from a texture point and its two derivatives (already scaled
// texture space is not assumed: scale is applied here).
TextureFootprint footprintFrom(UV uv, UV a, UV b, float scale);

// The cells holding a corner of the query's footprint, their seeds, and
// the footprint moved to the first cell's local coordinates.
template <class T>
void findCells(FlakeQuery<T>& q);

// Fills the query's batches and cdf; true when flakes are off or the total
// weight exceeds 1e-6.
template <class T>
bool gatherFlakes(FlakeQuery<T>& q);

template <class T>
void storeFlakeBatch(FlakeQuery<T>& q, const std::uint64_t v[4]);

// The sum of the weights of the flakes whose reflected direction lies in
// the query cone about l.
template <class T>
T sumFlakesInCone(const FlakeQuery<T>& q, const Vector& l);

// The flake whose cdf interval holds u x total.
template <class T>
int pickFlake(const FlakeQuery<T>& q, float u);

template <class T>
Vector flakeDirection(const FlakeQuery<T>& q, int f) {
  const FlakeBatch<T>& b = q.batches[f >> 2];
  const int k = f & 3;
  return Vector(b.r[0][k], b.r[1][k], b.r[2][k]);
}

// The square's relation to the footprint: 0 outside, 1 partly, 2 inside.
int squareTest(const TextureFootprint& fp, float x0, float y0, float h);
bool pointInside(const TextureFootprint& fp, float x, float y);

}  // namespace KaloFlakes

// One loaded measured-material data file: the photographs of a sample under
// many light directions from several camera directions, the tables that say
// which shots and images cover a direction, and what is derived from them
// after loading. Read-only once loaded; render threads read it without
// locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "scanned/fields.h"

namespace MatScanned {

// Evaluation flags.
constexpr int BTF_BASE_SHOT = 1;
constexpr int BTF_WIDE_MAP = 2;
constexpr int BTF_MEAN_COLORS = 4;
constexpr int BTF_VIEW_COLORS = 8;

// Regular shots a direction's distribution holds at most; a file with more
// (plus its base shot) is refused.
constexpr int kMaxRegularShots = 200;

// Everything captured under one light direction.
class LightShot {
 public:
  LightShot() = default;
  LightShot(const LightShot&) = delete;
  LightShot& operator=(const LightShot&) = delete;
  iArray<Img, int, 0> images;
  iArray<Color, int, 0> meanColors;
  iArray<Color, int, 0> viewColors;
  iArray<PAIR, int, 0> pairs;
  float pairsNorm = 0.0f;
};

// The 16 preset values of a file.
union PresetValue {
  float f;
  std::int32_t i;
};

class DataHolder {
 public:
  DataHolder();
  virtual ~DataHolder();
  DataHolder(const DataHolder&) = delete;
  DataHolder& operator=(const DataHolder&) = delete;

  // A tag the loader does not handle ends the reading.
  virtual bool readExtraTag(int tag, void* file) {
    (void)tag;
    (void)file;
    return false;
  }

  // Fields back to their defaults (positions, elevations, offsets,
  // azimuthSteps, shotWeights, grazingFlag and fileVersion stay).
  void reset();

  int positionCount() const { return positions.count / 2; }
  int shotCount() const { return shots.count; }
  // Both shots and view directions present.
  bool usable() const { return shots.count > 0 && viewDirections.count > 0; }
  // The size of image 0 of shot 0 (0 when absent).
  int sampleWidth() const;
  int sampleHeight() const;

  // The direction of light position i.
  Vector imageDirection(int i, bool withElevation, int* signedIndexOut = nullptr) const;

  float shadowScale() const { return preset[13].f; }
  float shadowSoftness() const { return preset[14].f; }
  int grainCellSize() const { return preset[15].i; }

  // Reflected colour at (u, v) for a local light and view direction,
  // blending every listed shot and image.
  Color evalBTF(Color& out, float u, float v, const Vector& light, const Vector& view, int flags) const;
  // The same with one shot and one image picked by `random` in [0, 1).
  Color sampleBTF(Color& out, float u, float v, const Vector& light, const Vector& view, int flags, float random) const;
  // Cumulative distribution over the regular shots for direction d; returns
  // S - 1, or 0 with cdf = (1, 0, ...).
  int shotWeightsFor(const Vector& d, float cdf[kMaxRegularShots]) const;
  // The per-cell shot distributions and the shots' pairs, on the worker
  // pool.
  void BuildInverse();

  std::int32_t refCount = 1;
  WMAP wideMap;
  R2Field<unsigned char> horizonMaps[16];
  std::int32_t grazingFlag = 0;
  WeightTable viewTable;
  WeightTable lightTable;
  std::int32_t azimuthSteps = 0;
  iArray<Vector, int, 0> viewDirections;
  iArray<LightShot, int, 0> shots;
  iArray<unsigned short, int, 0> shotWeights;
  char fileName[512] = {};
  char keyBlock[512] = {};
  int keyLength = 0;
  Color diffuse{0.0f, 0.0f, 0.0f};
  float diffuseMult = 1.0f;
  iArray<int, int, 0> positions;
  iArray<float, int, 0> elevations;
  iArray<float, int, 0> azimuthOffsets;
  float sampleSpacing = 0.0066f;
  R2Field<Complex> noiseField;
  CCS spectrumCurve;
  CCS secondCurve;
  FImg heightField;
  PresetValue preset[16];
  std::int32_t fileVersion = 0;
  std::int32_t previewShot = 0;
  Img colorImage;

  static void defaultPreset(PresetValue out[16]);
};

// Cell number (sector + 1,024 x band) of a unit direction.
int directionToCell(const Vector& d);
// A frame (first, second, third = n) from a normal and a hint.
void frameFromNormal(const Vector& n, const Vector& h, Vector frame[3]);
// The lower-corner direction of a cell and its share of the hemisphere.
void cellDirection(int cell, Vector* direction, float* share);

// One 32-bit linear congruential step, as a number in [0, 1].
inline double lcgRandom(std::uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return double(state) / 4294967295.0;
}

// The horizon test of the 16 horizon maps for a light direction.
float horizonShadow(const R2Field<unsigned char> maps[16], float u, float v, const Vector& light, float strength,
                    float softness);

}  // namespace MatScanned

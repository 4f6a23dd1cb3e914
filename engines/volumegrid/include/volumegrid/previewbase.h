#pragma once
// What the grid's two GPU previews share: the shader-variant flags, the
// ray-march settings, the lights and diffuse colour, the reduced preview
// resolution, the change stamp that tells when the light map is stale, and
// the CPU light transport that turns density and lights into a per-cell
// illumination grid, slice by slice away from each light.
#include <cstdint>
#include <vector>

#include "controls/iarray.h"

namespace KUtils {
class ThreadManager;
}

namespace TorvinPreview {

// The shader variant bits; the shader texts name bit i "@i".
struct Flags {
  enum : std::uint8_t {
    PERSPECTIVE = 1 << 0,
    LIGHTING = 1 << 1,
    FIREFULLALPHA = 1 << 2,
    EMISSIVE = 1 << 3,
    ILLUMMAP = 1 << 4,
    FIREOWNALPHA = 1 << 5,
  };
};

// A directional light: colour times intensity, and the direction from the
// grid towards the light in the grid's cell space.
struct PrvLightProps {
  float color[3] = {0, 0, 0};
  float dir[3] = {0, 0, 0};
};
static_assert(sizeof(PrvLightProps) == 24);

constexpr int kOpticalTableSize = 8000;

class MTTransportLightToSlice;
// The derived previews' upload of the illumination grid (their own job).
class MTLoadIllumToGPU {
 public:
  virtual ~MTLoadIllumToGPU() = default;
};

class TorvinPreviewRendererBase {
 public:
  // Without a thread manager the transport runs on the process-wide one.
  explicit TorvinPreviewRendererBase(KUtils::ThreadManager* threads = nullptr);
  virtual ~TorvinPreviewRendererBase();
  TorvinPreviewRendererBase(const TorvinPreviewRendererBase&) = delete;
  TorvinPreviewRendererBase& operator=(const TorvinPreviewRendererBase&) = delete;

  void SetLighting(bool enabled, const float ambient[3], float extinctionDivisor, bool scatter,
                   const PrvLightProps* lights, int count);
  // Takes ownership of rgbGrid (three floats a cell, allocated with new[];
  // may be null).
  void SetDiffuse(const float colour[3], float* rgbGrid);
  void SetRenderSettings(float step, const float* background, float opacityScale, int jitter, float gamma);
  void SetEmissionMode(int emissionChannel, int fireOpacityMode);
  // The preview grid `factor` times coarser: its resolution and the
  // transform (three axis rows and a translation row, into cells) scaled to
  // its cells, or to [0, 1] with `normalise`.
  void ReduceResolution(const int resolution[3], const float gridTransform[12], int factor, bool normalise,
                        int outResolution[3], float outTransform[12]);
  std::int64_t GetChangeStamp() const;
  // Adds each light's transported colour to outColours (three floats a
  // cell, zero on entry), then applies ambient and diffuse.
  void CalcLightMap(const int resolution[3], const float* density, const float* opticalTable, float* outColours);
  // The same with another parallel loop for the slices: `runner` calls
  // row(context, r) once for every r in [0, rows), from any threads, and
  // returns when all are done (null: the worker pool's jobs).
  using RowFunction = void (*)(void* context, int r);
  using RowRunner = void (*)(void* runnerData, int rows, void* context, RowFunction row);
  void CalcLightMap(const int resolution[3], const float* density, const float* opticalTable, float* outColours,
                    RowRunner runner, void* runnerData);

  std::uint8_t flags = 0;
  std::uint32_t options = 0;  // bit 0 scattering, bit 1 an RGB grid
  std::uint8_t state = 0;
  float background[4] = {0, 0, 0, 0};
  int jitter = 1;
  float step = 0.5f;
  float opacityScale = 0;
  float ambient[3] = {0, 0, 0};
  float diffuse[3] = {0, 0, 0};
  float inverseGamma[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float reduction = 0;
  float extinctionDivisor = 0;
  iArray<PrvLightProps> lights{0, 4};
  float* rgbGrid = nullptr;
  MTTransportLightToSlice* transportJob = nullptr;
  MTLoadIllumToGPU* illumUploadJob = nullptr;
  // Jobs of the transport when it is made (-1: one per processor).
  int transportThreads = -1;

 protected:
  KUtils::ThreadManager* threads_ = nullptr;
};

}  // namespace TorvinPreview

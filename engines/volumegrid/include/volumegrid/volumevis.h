#pragma once
// The grid's preview in a window of its own: a device on the window, the
// grid's 3D texture, two transfer-table rows, the light map from the CPU
// light transport, an optional self-illumination map, and one pixel-shader
// variant for every combination of the flag bits its text names "@n".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "volumegrid/previewbase.h"
#include "volumegrid/previewdevice.h"
#include "volumegrid/slicejob.h"

namespace TorvinPreview {

// Writes '0' or '1' (bit k of `bits` for the k-th position) over the '@' at
// each position and blanks the digits after it; false when a position does
// not hold an "@digit" placeholder.
bool ReplaceShaderStringFlags(std::string& text, const std::vector<size_t>& positions, unsigned bits);
// The positions of the "@digit" placeholders of a shader text, in order.
std::vector<size_t> shaderPlaceholders(const std::string& text);

class VolumeVis : public TorvinPreviewRendererBase {
 public:
  // The factory makes the device for Init and after a lost device; the
  // shader text stands for the plug-in's shader resource.
  VolumeVis(PreviewDeviceFactory* factory, std::string shaderText, KUtils::ThreadManager* threads = nullptr);
  ~VolumeVis() override;

  bool Init(void* window, int width, int height);
  void Draw(bool drawVolume);
  void Resize(int width, int height);
  // Three axis rows and a translation row.
  void SetWorld(const float transform[12]);
  void SetCamera(const float position[3]);
  bool UploadGrid(const float* emissionColours, const float* opacityValues, const float* emissionOpacity, int n,
                  const float* emission, const float* density, const int resolution[3]);
  bool UploadIllumMap(const float* colours, const int resolution[3]);
  void ReleaseIllumMap();
  void ReleaseGrid();
  // Empty on success, else why not.
  std::string SaveToPNG(const std::string& path, bool keepAlpha);
  void ReleaseDevice();

  PreviewDevice* device() const { return device_; }
  // State bits: 0 light map out of date, 1 drawn, 2 device lost, 3 grid
  // larger than the device's volume extent.
  int gridTexture = 0, tableTexture = 0, emissionOpacityTexture = 0, lightTexture = 0, selfIllumTexture = 0;
  std::vector<int> pixelShaders;
  int gridResolution[3] = {0, 0, 0};
  int selfIllumResolution[3] = {0, 0, 0};
  std::uint32_t dataToken = 0;
  int tableWidth = 0, maxTextures = 0;
  bool mirrored = false;
  float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float cameraPosition[3] = {0, 0, 0};
  std::vector<float> densityCopy, opticalTable;
  // Jobs of the uploads when they are made (-1: one per processor).
  int uploadThreads = -1;
  std::vector<std::string> log;  // assembler messages, "PS ERROR: \n...\n"

 private:
  bool createDevice();
  void buildShaders();
  void updateLightMap();
  void releaseAll();

  MTSliceJob& job(std::unique_ptr<MTSliceJob>& slot, const char* jobName);
  std::unique_ptr<MTSliceJob> gridJob_, lightJob_, selfIllumJob_;
  PreviewDeviceFactory* factory_;
  std::string shaderText_;
  PreviewDevice* device_ = nullptr;
  void* window_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace TorvinPreview

#pragma once
// The grid in the host's viewports: a box over the grid whose effect
// marches a 3D texture of the grid, looks density and emission up in 1D
// tables and adds the light map of the CPU light transport. The owner fills
// the arrays and sets dataChanged; every draw realizes what changed, then
// displays.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "volumegrid/previewbase.h"
#include "volumegrid/previewdevice.h"
#include "volumegrid/slicejob.h"

namespace TorvinPreview {

class TorvinViewportRenderer : public TorvinPreviewRendererBase {
 public:
  // `effectText` stands for the effect resource of the viewport's feature
  // level; `refreshLights` is the owner's light refresh of a draw.
  TorvinViewportRenderer(PreviewDevice* device, std::string effectText, std::function<void()> refreshLights = {},
                         KUtils::ThreadManager* threads = nullptr);
  ~TorvinViewportRenderer() override;

  void Realize();
  void Display();
  int GetPrimitiveCount() const { return 12; }

  int dataChanged = 0;
  int resolution[3] = {0, 0, 0};
  float gridTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<float> density, emission, illumColours, opacityValues, emissionColours, emissionOpacity;
  int builtFlags = -1;

  int volumeTexture = 0, illumTexture = 0, tableT = 0, tableE = 0, tableET = 0, material = 0;
  float vertices[8][3] = {};
  bool haveVertices = false;
  // What each realize rebuilt, for the owner's log and the tests.
  int effectBuilds = 0, volumeUploads = 0, lightMapBuilds = 0;
  // Jobs of the uploads when they are made (-1: one per processor).
  int uploadThreads = -1;

 private:
  void buildEffect();
  int floatTable(const std::vector<float>& values);
  void release(int& texture);

  MTSliceJob& job(std::unique_ptr<MTSliceJob>& slot, const char* jobName);
  std::unique_ptr<MTSliceJob> volumeJob_, illumJob_;
  PreviewDevice* device_;
  std::string effectText_;
  std::function<void()> refreshLights_;
};

}  // namespace TorvinPreview

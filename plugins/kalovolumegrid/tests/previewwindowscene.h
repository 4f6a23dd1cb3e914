// What the GPU preview's tests share: a selected grid with a 16^3 smoke
// frame in a scene whose preview window opens in place of a viewport, and
// host lights placed in it.
#pragma once

#include <memory>
#include <vector>

#include "gpupreview.h"
#include "max/scene/light.h"
#include "max/ui/viewexp.h"
#include "previewscene.h"

namespace KaloVolumeGridPlugin {
namespace testing_previews {

inline void resizeClient(HWND w, int width, int height) { MoveWindow(w, 0, 0, width, height, FALSE); }

// A light of the host at `at`, of the colour and intensity given.
inline INode* omniLight(const Point3& at, const Point3& colour, float intensity) {
  auto* light = static_cast<GenLight*>(GetCOREInterface()->CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
  if (!light) return nullptr;
  light->SetRGBColor(0, colour);
  light->SetIntensity(0, intensity);
  INode* node = placeObject(light, "Omni");
  Matrix3 tm;
  tm.SetTrans(at);
  node->SetNodeTM(0, tm);
  return node;
}

class GpuPreviewScene : public ::testing::Test {
 protected:
  void SetUp() override {
    node = placeGrid(grid, "Smoke");
    c = grid->component;
    auto held = std::make_unique<HeldFrameLoader>();
    loader = held.get();
    c->frameLoader = std::move(held);
    constexpr int n = 16;
    loader->frame.setResolution(n, n, n);
    std::vector<float> smoke(n * n * n, 0.0f);
    for (int z = 4; z < 12; z++)
      for (int y = 4; y < 12; y++)
        for (int x = 4; x < 12; x++) smoke[size_t((z * n + y) * n + x)] = 1.0f;
    loader->frame.storeChannel(2, smoke);
    Interface* ip = GetCOREInterface();
    ip->ClearNodeSelection(FALSE);
    ip->SelectNode(node);
    parent = ip->GetMAXHWnd();
    viewport = ip->GetActiveViewExp().GetHWnd();
    RECT r{};
    GetClientRect(viewport, &r);
    viewportSize[0] = r.right - r.left;
    viewportSize[1] = r.bottom - r.top;
  }
  void TearDown() override {
    GPUPreview& p = gpuPreview();
    if (p.previewWindow) p.DestroyViewWindow(p.previewWindow);
    resizeClient(viewport, viewportSize[0], viewportSize[1]);
    GetCOREInterface()->ClearNodeSelection(FALSE);
    removeGrid(grid, node);
  }
  HWND open() {
    GPUPreview& p = gpuPreview();
    return p.CreateViewWindow(parent, 0, 0, 400, 300);
  }
  KaloVolumeGrid* grid = nullptr;
  INode* node = nullptr;
  RendComponentMax* c = nullptr;
  HeldFrameLoader* loader = nullptr;
  HWND parent = nullptr, viewport = nullptr;
  int viewportSize[2] = {0, 0};
};

}  // namespace testing_previews
}  // namespace KaloVolumeGridPlugin

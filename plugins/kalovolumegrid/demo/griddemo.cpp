// A grid rendered from its cache in volumetric-geometry mode: the render
// component loads frame 1 of FOLDER/ball_<frame04>.zfc through the cache's
// frame loader at render begin, its frame set-up configures the grid's
// shader and runs the pre-passes, and the renderer core renders the grid
// through the bridge over a floor lit by the fire's emitted lights and a
// point light: OUT/volumegrid.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "render/shader.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "volumegrid/previewtexels.h"
#include "volumegridobject.h"

using namespace KaloVolumeGridPlugin;

namespace {

// Stands in as the host's current renderer: it reports the renderer superclass and the first entry
// of kKaloRendererIds as its class. Create returns null, so no renderer instance can come from it;
// RenderSetup in main does the rendering.
class KaloRendererDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Kalo"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kKaloRendererIds[0]; }
  const MCHAR* Category() override { return u""; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CACHE_FOLDER OUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string cache = argv[1], folder = argv[2];
  KaloRendererDesc kalo;
  Interface* ip = GetCOREInterface();
  ip->SetCurrentRendererClassDesc(&kalo);
  ip->SetQuietMode(TRUE);

  auto* grid = new KaloVolumeGrid(true);
  RendComponentMax* c = grid->component;
  INode* node = ip->CreateObjectNode(grid);
  grid->bindNode(node);
  c->setValue("rendinput", 0, (cache + "/ball_<frame04>.zfc").c_str());
  c->setValue("rendMode", 0, 1);
  // applyRenderMode takes no argument, so the mode has to be in its parameter before this call.
  c->applyRenderMode();
  c->setValue("earg", 0, 1);
  c->setValue("al_enable", 0, 1);
  // The time is in ticks: one frame's worth of them is frame 1, so the pattern names
  // ball_0001.zfc.
  c->renderBegin(ip->GetTicksPerFrame(), 0);
  if (!c->frame) {
    std::fprintf(stderr, "the cache frame could not be loaded from %s\n", cache.c_str());
    return 1;
  }
  CKaloBridge& bridge = c->shader->volume;

  KUtils::testing::RenderSetup f(1);
  f.core.getSettings().giOn = 0;
  KUtils::testing::TestLambertMtl floor;
  floor.color = KUtils::Color(0.6f, 0.6f, 0.58f);
  // The quad runs from -8 to 8 in x and z at y = -1.05, just under the box [-1, 1]^3 of the cached
  // grid. The edges go z first, then x, so their cross product points up.
  f.addMesh(
      KUtils::testing::makeQuad(KUtils::Vector(-8, -1.05f, -8), KUtils::Vector(0, 0, 16), KUtils::Vector(16, 0, 0)),
      &floor);
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &bridge;
  f.scene.addPrimitive(&bridge, desc);
  KUtils::KaloPointLight sun;
  sun.position = KUtils::Vector(-4, 6, -5);
  sun.intensity = 20.0f;
  f.scene.addLight(&sun);
  int emitted = 0;
  if (c->gridLight && c->gridLight->renderObject) {
    GridLight::RendObj* lights = c->gridLight->renderObject;
    // hardware_concurrency may return 0 when the count is unknown; the maximum then falls back on
    // the core's own number. With 4 core threads on a 16-thread machine the lights are prepared
    // for 16.
    lights->prepareThreads(std::max(f.core.getNumThreads(), int(std::thread::hardware_concurrency())));
    f.scene.addLight(static_cast<TorvinEmLights*>(lights));
    emitted = lights->lights.count;
  }
  f.scene.setBackground(KUtils::Color(0.05f, 0.06f, 0.08f));
  const int w = 160;
  f.scene.camera.setup(KUtils::Vector(0, 1.2f, -5.5f), KUtils::Vector(0, -0.25f, 1), KUtils::Vector(0, 1, 0), 0.7f, w,
                       w);
  // The bridge's begin events come before the render and its end event after it. The component
  // ends last, because bridge is a reference into its shader.
  bridge.onRenderEvent(CKaloBridge::kRenderBegin, &f.core);
  bridge.onRenderEvent(CKaloBridge::kFrameBegin, &f.core);
  const std::vector<float> rgba = f.render(w, w);
  bridge.onRenderEvent(CKaloBridge::kRenderEnd, &f.core);
  c->renderEnd();
  if (rgba.size() != size_t(w) * w * 4) {
    std::fprintf(stderr, "the frame did not render\n");
    return 1;
  }
  std::vector<std::uint8_t> bgra(size_t(w) * w * 4);
  for (size_t i = 0; i < size_t(w) * w; i++) {
    for (int k = 0; k < 3; k++) {
      // Clamping comes first, since a negative base would make pow return NaN and a value above 1
      // would not fit the byte. A value of 0.5 becomes about 0.73 and is stored as 186.
      const float v = std::pow(std::fmin(1.0f, std::fmax(0.0f, rgba[i * 4 + size_t(k)])), 1.0f / 2.2f);
      // The index 2 - k turns RGB into BGR: red, k = 0, lands in byte 2 and blue in byte 0.
      bgra[i * 4 + size_t(2 - k)] = std::uint8_t(v * 255.0f + 0.5f);
    }
    bgra[i * 4 + 3] = 255;
  }
  const std::string path = folder + "/volumegrid.png";
  const std::string error = TorvinPreview::writeSurfacePng(path, bgra.data(), w, w, size_t(w) * 4, false);
  // The grid lets go of the node before the node is deleted, so it is not left bound to a dead
  // one.
  grid->bindNode(nullptr);
  node->Delete(0, 0);
  ip->SetCurrentRendererClassDesc(nullptr);
  // The write's error text is looked at only after the clean-up, so a failed write still releases
  // the node and the descriptor.
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s (%d emitted lights)\n", path.c_str(), emitted);
  return 0;
}

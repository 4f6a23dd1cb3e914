// A fire ball of the grid demo's cache (CACHE_FOLDER/ball_<frame04>.zfc)
// rendered in mode 0 through the grids' atmospheric, over a grey floor lit
// by one point light and the lights the frame set-up's light pass found in
// the fire (through the grid light's descriptor):
// OUT/volumegrid_atmos.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "krender/hostatmosphere.h"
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

class KaloRendererDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Kalo"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kKaloRendererIds[0]; }
  const MCHAR* Category() override { return u""; }
};

constexpr float kSize = 2.4f;  // the grid's side in the world
const KUtils::Vector kCentre(0.0f, 0.0f, 1.5f);

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  KaloRendererDesc kalo;
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);

  // The grid and its render component in mode 0, its frame from the cache
  // when a cache folder is given (the grid demo's frames), else made here.
  const std::string cache = argc > 2 ? argv[2] : "";
  auto* grid = new KaloVolumeGrid(true);
  RendComponentMax* component = grid->component;
  INode* node = GetCOREInterface()->CreateObjectNode(grid);
  grid->bindNode(node);
  blockSetInt(component->renderBlock, u"rendMode", 0);
  component->applyRenderMode();
  blockSetInt(component->renderBlock, u"selfshadow", 1);
  blockSetInt(component->renderBlock, u"subdivs", 2);
  component->setValue("earg", 0, 1);
  component->setValue("al_enable", 0, 1);
  component->setValue("rendinput", 0, (cache + "/ball_<frame04>.zfc").c_str());
  // The grid placed over the floor.
  Matrix3 place(true);
  place.SetRow(0, Point3(0.5f * kSize, 0.0f, 0.0f));
  place.SetRow(1, Point3(0.0f, 0.5f * kSize, 0.0f));
  place.SetRow(2, Point3(0.0f, 0.0f, 0.5f * kSize));
  place.SetRow(3, Point3(kCentre.x, kCentre.y, kCentre.z));
  node->SetNodeTM(0, place);
  // The frame set-up at render begin loads the frame, configures the
  // shader, runs the light pass and hands its lights to the grid light.
  GetCOREInterface()->SetQuietMode(TRUE);
  component->renderBegin(0, 0);
  if (!component->frame || !component->gridLight || !component->gridLight->renderObject) {
    std::fprintf(stderr, "the cache frame or the grid's light is missing (%s)\n", cache.c_str());
    return 1;
  }
  auto* lights = component->gridLight->renderObject;
  const int emittedCount = lights->lights.count;

  // The scene-wide atmospheric with the grid registered.
  auto* atmos = new GridAtmos();
  atmos->registerComponent(component);

  KUtils::testing::RenderSetup f(1);
  f.core.getSettings().giOn = 0;
  lights->prepareThreads(std::max(f.core.getNumThreads(), int(std::thread::hardware_concurrency())));
  KUtils::testing::TestLambertMtl floor;
  floor.color = KUtils::Color(0.6f, 0.6f, 0.58f);
  f.addMesh(KUtils::testing::makeQuad(KUtils::Vector(-8, -8, 0), KUtils::Vector(16, 0, 0), KUtils::Vector(0, 16, 0)),
            &floor);
  f.scene.addLight(static_cast<TorvinEmLights*>(lights));
  KUtils::KaloPointLight sun;
  sun.position = KUtils::Vector(-4, -5, 7);
  sun.intensity = 25.0f;
  f.scene.addLight(&sun);
  f.scene.setBackground(KUtils::Color(0.05f, 0.06f, 0.08f));
  const int w = 160;
  f.scene.camera.setup(KUtils::Vector(0, -7, 2.6f), KUtils::Vector(0, 7, -1.2f), KUtils::Vector(0, 0, 1), 0.6f, w, w);
  KUtils::KaloHostAtmosphere host(atmos);
  const std::vector<float> rgba = f.renderWithAtmosphere(*atmos, &host, w);
  if (rgba.size() != size_t(w) * w * 4) {
    std::fprintf(stderr, "the frame did not render\n");
    return 1;
  }
  std::vector<std::uint8_t> bgra(size_t(w) * w * 4);
  for (size_t i = 0; i < size_t(w) * w; i++) {
    for (int c = 0; c < 3; c++) {
      const float v = std::pow(std::fmin(1.0f, std::fmax(0.0f, rgba[i * 4 + size_t(c)])), 1.0f / 2.2f);
      bgra[i * 4 + size_t(2 - c)] = std::uint8_t(v * 255.0f + 0.5f);
    }
    bgra[i * 4 + 3] = 255;
  }
  const std::string path = folder + "/volumegrid_atmos.png";
  const std::string error = TorvinPreview::writeSurfacePng(path, bgra.data(), w, w, size_t(w) * 4, false);
  component->renderEnd();
  atmos->DeleteMe();
  grid->bindNode(nullptr);
  node->Delete(0, 0);
  GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s (%d emitted lights)\n", path.c_str(), emittedCount);
  return 0;
}

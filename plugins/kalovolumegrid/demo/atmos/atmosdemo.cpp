// A fire ball rendered in mode 0 through the grids' atmospheric, over a
// grey floor lit by the fire's emitted lights (through the grid light's
// descriptor) and one point light: out/volumegrid_atmos.png.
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

constexpr int kN = 40;
constexpr float kSize = 2.4f;  // the grid's side in the world
const KUtils::Vector kCentre(0.0f, 0.0f, 1.5f);

float fireAt(int x, int y, int z) {
  const float dx = (x + 0.5f) / kN - 0.5f, dy = (y + 0.5f) / kN - 0.5f, dz = (z + 0.5f) / kN - 0.5f;
  const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
  return r < 0.22f ? (0.22f - r) / 0.22f : 0.0f;
}

KUtils::Color rampAt(float v) { return KUtils::Color(10.0f * v, 4.0f * v * v, 1.0f * v * v * v); }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  KaloRendererDesc kalo;
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);

  std::vector<float> smoke(size_t(kN) * kN * kN), fire(smoke.size());
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++) {
        const float dx = (x + 0.5f) / kN - 0.5f, dy = (y + 0.5f) / kN - 0.5f, dz = (z + 0.5f) / kN - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float lumps = 0.75f + 0.25f * std::sin(x * 0.6f) * std::cos(y * 0.45f + z * 0.3f);
        const size_t i = size_t(x + kN * (y + size_t(kN) * z));
        smoke[i] = r < 0.45f ? lumps * (0.45f - r) / 0.45f : 0.0f;
        fire[i] = fireAt(x, y, z);
      }
  std::vector<KUtils::Color> ramp(8000);
  for (int i = 0; i < 8000; i++) ramp[size_t(i)] = rampAt(float(i) / 8000.0f);

  // The grid and its render component in mode 0.
  auto* grid = new KaloVolumeGrid(true);
  RendComponentMax* component = grid->component;
  blockSetInt(component->renderBlock, u"rendMode", 0);
  blockSetInt(component->renderBlock, u"selfshadow", 1);
  VolumeShader& s = component->shader->volume;
  s.setMode(0, 0, true);
  s.setMode(0, 1, true);
  s.setMode(0, 4, true);
  s.setMode(1, 2, false);
  s.setMode(1, 3, false);
  s.smokeExtinction = -0.3f;
  s.stopTransparency = 0.0f;
  s.fireGradient = ramp.data();
  s.shadedRequestBits = 1;
  s.meanSmokeColour = KUtils::Color(0.7f, 0.7f, 0.75f);
  s.channels[0] = fire.data();
  s.channels[2] = smoke.data();
  const int dims[3] = {kN, kN, kN};
  s.InitVolume(dims);
  const float k = kSize / kN;
  for (int a = 0; a < 3; a++) {
    s.inverseStart.m.at(a, a) = k;
    s.inverseStart.offs[a] = kCentre[a] - 0.5f * kSize;
    s.transformStart.m.at(a, a) = 1.0f / k;
    s.transformStart.offs[a] = -(kCentre[a] - 0.5f * kSize) / k;
  }

  // The scene-wide atmospheric with the grid registered.
  auto* atmos = new GridAtmos();
  atmos->registerComponent(component);

  // The grid light and its descriptor's emitted lights: one light a block
  // of 4^3 cells that burns.
  GridLight light;
  light.component = component;
  component->gridLight = &light;
  auto* lights = static_cast<GridLight::RendObj*>(light.CreateLightDesc(nullptr));
  std::vector<ALight> emitted;
  for (int z = 0; z < kN; z += 4)
    for (int y = 0; y < kN; y += 4)
      for (int x = 0; x < kN; x += 4) {
        float sum = 0;
        for (int c = 0; c < 64; c++) sum += fireAt(x + c % 4, y + (c / 4) % 4, z + c / 16);
        if (sum <= 0.0f) continue;
        ALight l;
        l.color = rampAt(sum / 64.0f) * 0.4f;
        l.position =
            KUtils::Vector(kCentre.x + ((x + 2.0f) / kN - 0.5f) * kSize, kCentre.y + ((y + 2.0f) / kN - 0.5f) * kSize,
                           kCentre.z + ((z + 2.0f) / kN - 0.5f) * kSize);
        l.radius = 4.0f * k;
        emitted.push_back(l);
      }
  blockSetInt(component->renderBlock, u"subdivs", 2);
  if (!lights->setEmittedLights(emitted.data(), int(emitted.size()), 0.0)) {
    std::fprintf(stderr, "the emitted lights could not be stored\n");
    return 1;
  }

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
  component->gridLight = nullptr;
  lights->DeleteThis();
  atmos->DeleteMe();
  grid->DeleteMe();
  GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s (%zu emitted lights)\n", path.c_str(), emitted.size());
  return 0;
}

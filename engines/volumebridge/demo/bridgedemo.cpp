// A fire in a smoke ball rendered by the renderer core through the bridge,
// lit by one point light in front of a grey background:
// out/volumebridge.png.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "kutils/klregiondata.h"
#include "volumebridge/kalobridge.h"
#include "volumegrid/previewtexels.h"

// Everything the bridge borrows is a local of main declared before the bridge, so the grid and
// ramp storage outlives the render. Each failure returns 1 after a message on stderr.
int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  constexpr int n = 48;
  std::vector<float> smoke(size_t(n) * n * n), fire(smoke.size());
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        // Cell centres relative to the grid's middle, in fractions of its width: x = 0 gives 0.5 /
        // 48 - 0.5, about -0.49.
        const float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f, dz = (z + 0.5f) / n - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float lumps = 0.75f + 0.25f * std::sin(x * 0.6f) * std::cos(y * 0.45f + z * 0.3f);
        // x runs fastest, then y, then z: cell (1, 2, 3) is 1 + 48 * (2 + 48 * 3) = 7009.
        const size_t i = size_t(x + n * (y + size_t(n) * z));
        // The density reaches zero at radius 0.45, short of the box faces at 0.5, so the ball is
        // not cut flat. The fire ends at 0.2 and lies wholly inside it.
        smoke[i] = r < 0.45f ? lumps * (0.45f - r) / 0.45f : 0.0f;
        fire[i] = r < 0.2f ? (0.2f - r) / 0.2f : 0.0f;
      }
  std::vector<KUtils::Color> ramp(8000);
  for (int i = 0; i < 8000; i++) {
    const float v = float(i) / 8000.0f;
    ramp[size_t(i)] = KUtils::Color(12.0f * v, 5.0f * v * v, 1.2f * v * v * v);
  }
  CKaloBridge bridge;
  VolumeShader& s = bridge;
  s.setMode(0, 0, true);
  s.setMode(0, 1, true);
  s.setMode(0, 4, true);
  s.setMode(1, 2, false);
  s.setMode(1, 3, false);
  s.smokeExtinction = -0.35f;
  s.stopTransparency = 0.0f;
  // A raw pointer into the ramp, as the channel pointers below are into their grids: none of these
  // vectors may be resized or freed before the frame is done.
  s.fireGradient = ramp.data();
  s.shadedRequestBits = 1;
  s.meanSmokeColour = KUtils::Color(0.7f, 0.7f, 0.75f);
  s.channels[0] = fire.data();
  s.channels[2] = smoke.data();
  const int dims[3] = {n, n, n};
  s.InitVolume(dims);
  // The grid centred on the origin, 2 units across.
  const float k = 2.0f / n;
  // Grid to world is w = g * 2 / 48 - 1, so cell coordinate 24 lands on 0 and 48 on 1. The
  // transform beside it is the exact opposite, g = 24 * w + 24; the two must be changed together.
  s.inverseStart = KUtils::Transform::identity();
  s.transformStart = KUtils::Transform::identity();
  for (int a = 0; a < 3; a++) {
    s.inverseStart.m.at(a, a) = k;
    s.inverseStart.offs[a] = -1.0f;
    s.transformStart.m.at(a, a) = 1.0f / k;
    s.transformStart.offs[a] = 1.0f / k;
  }
  // Takes the box's corners through the placement, so it has to come after the transforms are set.
  bridge.computeBBox();

  KUtils::KaloCore core;
  core.getSettings().giOn = 0;
  KUtils::KaloScene scene;
  KUtils::KaloObjectDesc desc;
  desc.shadeable = &bridge;
  scene.addPrimitive(&bridge, desc);
  KUtils::KaloPointLight light;
  light.position = KUtils::Vector(-3, 3, -4);
  light.intensity = 15.0f;
  scene.addLight(&light);
  scene.setBackground(KUtils::Color(0.18f, 0.2f, 0.24f));
  const int w = 200;
  // At distance 5 half the view spans 5 * tan(0.275), about 1.41, which leaves a margin around the
  // box's half width of 1.
  scene.camera.setup(KUtils::Vector(0, 0, -5), KUtils::Vector(0, 0, 1), KUtils::Vector(0, 1, 0), 0.55f, w, w);
  // Render begin makes the per-thread ray tables and BRDF pools. Without the tables no hit record
  // is kept, and shade returns without writing a result.
  bridge.onRenderEvent(CKaloBridge::kRenderBegin, &core);
  bridge.onRenderEvent(CKaloBridge::kFrameBegin, &core);
  if (core.renderFrame(scene, w, w) != 1) {
    std::fprintf(stderr, "the frame did not render\n");
    return 1;
  }
  bridge.onRenderEvent(CKaloBridge::kRenderEnd, &core);
  KUtils::KLRegionData* img = core.getImage();
  const int channel = img ? img->findChannelByAlias(126) : -1;
  std::vector<float> rgba(size_t(w) * w * 4);
  KUtils::RegionRect r{0, 0, w, w, w, w};
  // A missing image also leaves the channel at -1, so the first test keeps img from being
  // dereferenced when null. The size is in bytes: 200 * 200 * 4 * 4 = 640000.
  if (channel < 0 || img->getPixels2(channel, -1, &r, 303, int(rgba.size() * 4), rgba.data(), 0, 0, nullptr, 1) != 1) {
    std::fprintf(stderr, "the frame has no colour\n");
    return 1;
  }
  std::vector<std::uint8_t> bgra(size_t(w) * w * 4);
  for (size_t i = 0; i < size_t(w) * w; i++) {
    for (int c = 0; c < 3; c++) {
      // Clamped before the gamma curve, since fire can exceed 1; 0.5 becomes about 0.73 and is
      // stored as 186.
      const float v = std::pow(std::fmin(1.0f, std::fmax(0.0f, rgba[i * 4 + size_t(c)])), 1.0f / 2.2f);
      bgra[i * 4 + size_t(2 - c)] = std::uint8_t(v * 255.0f + 0.5f);
    }
    bgra[i * 4 + 3] = 255;
  }
  const std::string path = folder + "/volumebridge.png";
  const std::string error = TorvinPreview::writeSurfacePng(path, bgra.data(), w, w, size_t(w) * 4, false);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

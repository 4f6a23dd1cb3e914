// The preview's light transport on a small procedural grid (a lumpy smoke
// ball lit from the upper left), ray-marched front to back on the CPU and
// written as the preview's snapshot: out/volumegrid_preview.png; and the
// same grid uploaded to the window preview on the recording device, drawn
// and saved as its snapshot: out/volumegrid_gpu_preview.png.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "volumegrid/fastexp.h"
#include "volumegrid/previewbase.h"
#include "volumegrid/previewtexels.h"
#include "volumegrid/volumevis.h"

using namespace TorvinPreview;

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  constexpr int n = 64;
  const int res[3] = {n, n, n};
  std::vector<float> density(size_t(n) * n * n);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const float px = (x + 0.5f) / n - 0.5f, py = (y + 0.5f) / n - 0.5f, pz = (z + 0.5f) / n - 0.5f;
        const float r = std::sqrt(px * px + py * py + pz * pz);
        const float lumps = 0.06f * std::sin(px * 23.0f) * std::sin(py * 19.0f + 1.0f) * std::sin(pz * 17.0f + 2.0f);
        const float d = 0.38f + lumps - r;
        density[size_t(x) + size_t(n) * (y + size_t(n) * z)] = d > 0 ? std::fmin(1.0f, d * 8.0f) : 0.0f;
      }
  std::vector<float> table(kOpticalTableSize);
  for (int i = 0; i < kOpticalTableSize; i++) table[i] = -0.35f * float(i) / kOpticalTableSize;

  TorvinPreviewRendererBase base;
  const float diffuse[3] = {0.9f, 0.85f, 0.8f}, ambient[3] = {0.05f, 0.06f, 0.09f};
  PrvLightProps light;
  light.color[0] = 1.6f;
  light.color[1] = 1.5f;
  light.color[2] = 1.3f;
  light.dir[0] = -0.6f;
  light.dir[1] = 0.7f;
  light.dir[2] = -0.4f;
  base.SetDiffuse(diffuse, nullptr);
  base.SetLighting(true, ambient, 1.0f, true, &light, 1);
  base.reduction = 1;
  std::vector<float> lit(density.size() * 3, 0.0f);
  base.CalcLightMap(res, density.data(), table.data(), lit.data());

  // Looking down -z: front to back, the smoke's transmittance per cell.
  constexpr int scale = 4, w = n * scale;
  std::vector<std::uint8_t> bgra(size_t(w) * w * 4);
  for (int py = 0; py < w; py++)
    for (int px = 0; px < w; px++) {
      const int x = px / scale, y = n - 1 - py / scale;
      float colour[3] = {0, 0, 0}, t = 1;
      for (int z = n - 1; z >= 0 && t > 1e-3f; z--) {
        const size_t c = size_t(x) + size_t(n) * (y + size_t(n) * z);
        const int i = std::min(int(density[c] * 8000.0f), kOpticalTableSize - 1);
        const float a = fastExp(table[i] * 6.0f);
        for (int k = 0; k < 3; k++) colour[k] += t * (1 - a) * lit[c * 3 + k];
        t *= a;
      }
      const float bg[3] = {0.18f, 0.2f, 0.24f};
      std::uint8_t* p = bgra.data() + (size_t(py) * w + px) * 4;
      for (int k = 0; k < 3; k++) {
        const float v = std::pow(std::fmin(1.0f, colour[k] + t * bg[k]), 1.0f / 2.2f);
        p[2 - k] = std::uint8_t(v * 255.0f + 0.5f);
      }
      p[3] = 0;
    }
  const std::string path = folder + "/volumegrid_preview.png";
  const std::string error = writeSurfacePng(path, bgra.data(), w, w, size_t(w) * 4, false);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());

  struct Factory : PreviewDeviceFactory {
    PreviewDevice* createDevice(void*, int width, int height) override { return new RecordingDevice(width, height); }
  } factory;
  VolumeVis vis(&factory, "ps_2_x ; @0 @1 @2 @3 @4 @5");
  int window = 0;
  if (!vis.Init(&window, w, w)) {
    std::fprintf(stderr, "no preview device\n");
    return 1;
  }
  const float background[3] = {0.18f, 0.2f, 0.24f};
  vis.SetDiffuse(diffuse, nullptr);
  vis.SetLighting(true, ambient, 1.0f, true, &light, 1);
  vis.SetRenderSettings(0.5f, background, 1, 0, 2.2f);
  vis.reduction = 1;
  std::vector<float> gpuTable(kOpticalTableSize), colours(size_t(kOpticalTableSize) * 3, 0.0f);
  for (int i = 0; i < kOpticalTableSize; i++) gpuTable[size_t(i)] = -12.0f * float(i) / kOpticalTableSize;
  if (!vis.UploadGrid(colours.data(), gpuTable.data(), nullptr, kOpticalTableSize, nullptr, density.data(), res)) {
    std::fprintf(stderr, "the grid did not upload\n");
    return 1;
  }
  vis.Draw(true);
  const std::string gpuPath = folder + "/volumegrid_gpu_preview.png";
  const std::string gpuError = vis.SaveToPNG(gpuPath, false);
  if (!gpuError.empty()) {
    std::fprintf(stderr, "%s\n", gpuError.c_str());
    return 1;
  }
  std::printf("wrote %s\n", gpuPath.c_str());
  return 0;
}

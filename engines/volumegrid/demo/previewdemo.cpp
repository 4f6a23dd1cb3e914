// The preview's light transport on a small procedural grid (a lumpy smoke
// ball lit from the upper left), ray-marched front to back on the CPU and
// written as the preview's snapshot: out/volumegrid_preview.png; and the
// same grid uploaded to the window preview on the recording device, drawn
// and saved as its snapshot: out/volumegrid_gpu_preview.png; then the
// grid's voxel preview (one point per shown voxel, seen down -z) as
// out/volumegrid_voxel_preview.png and two section frames saved by pattern,
// out/volumegrid_section_0001.png and _0002.png.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "volumegrid/fastexp.h"
#include "volumegrid/framedata.h"
#include "volumegrid/previewbase.h"
#include "volumegrid/previewframes.h"
#include "volumegrid/previewgather.h"
#include "volumegrid/previewtexels.h"
#include "volumegrid/volumevis.h"

using namespace TorvinPreview;

// Builds one density grid and carries it through three renderings in turn: a CPU ray march, the
// window preview on a recording device, and the voxel preview with its two section frames. The
// light, diffuse and ambient values set for the march are reused for the window preview, and one
// splat image serves both the voxel picture and the sections. The first step that fails prints its
// reason to stderr and returns 1, so pictures already written stay and later ones are not
// attempted.
int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  constexpr int n = 64;
  const int res[3] = {n, n, n};
  std::vector<float> density(size_t(n) * n * n);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        // Cell centres in a unit box around the origin: x = 0 gives 0.5 / 64 - 0.5 = -0.492.
        const float px = (x + 0.5f) / n - 0.5f, py = (y + 0.5f) / n - 0.5f, pz = (z + 0.5f) / n - 0.5f;
        const float r = std::sqrt(px * px + py * py + pz * pz);
        // The lumps move the radius by at most 0.06 either way, so the ball ends between 0.32 and
        // 0.44 and stays clear of the box sides near 0.5.
        const float lumps = 0.06f * std::sin(px * 23.0f) * std::sin(py * 19.0f + 1.0f) * std::sin(pz * 17.0f + 2.0f);
        const float d = 0.38f + lumps - r;
        // Density ramps from 0 at the ball's surface to 1 at a depth of 0.125; a depth of 0.05
        // gives 0.4. Outside it is exactly 0, which the temperature fill further down tests for. x
        // runs fastest in the index, then y, then z.
        density[size_t(x) + size_t(n) * (y + size_t(n) * z)] = d > 0 ? std::fmin(1.0f, d * 8.0f) : 0.0f;
      }
  std::vector<float> table(kOpticalTableSize);
  // Exponents for the transmittance, from 0 down to just above -0.35. Entry 0 is 0, so an empty
  // cell dims nothing.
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
  // Three floats per cell, read back by the march as lit[c * 3 + k].
  std::vector<float> lit(density.size() * 3, 0.0f);
  base.CalcLightMap(res, density.data(), table.data(), lit.data());

  // Looking down -z: front to back, the smoke's transmittance per cell.
  constexpr int scale = 4, w = n * scale;
  std::vector<std::uint8_t> bgra(size_t(w) * w * 4);
  for (int py = 0; py < w; py++)
    for (int px = 0; px < w; px++) {
      // Image rows run downwards and the grid's y upwards, hence the flip: rows 0 to 3 show y =
      // 63. Each cell covers 4 by 4 pixels.
      const int x = px / scale, y = n - 1 - py / scale;
      float colour[3] = {0, 0, 0}, t = 1;
      // Starts at the cell nearest the viewer and stops once less than a thousandth of the light
      // behind could still get through.
      for (int z = n - 1; z >= 0 && t > 1e-3f; z--) {
        const size_t c = size_t(x) + size_t(n) * (y + size_t(n) * z);
        // Density 1 asks for entry 8000; the cap keeps the index inside the table whatever its
        // size.
        const int i = std::min(int(density[c] * 8000.0f), kOpticalTableSize - 1);
        const float a = fastExp(table[i] * 6.0f);
        // Uses t before this cell dims it, so the weights and the remaining t add up to 1. With a
        // = 0.5 twice, the cells weigh 0.5 and 0.25 and the background gets 0.25.
        for (int k = 0; k < 3; k++) colour[k] += t * (1 - a) * lit[c * 3 + k];
        t *= a;
      }
      const float bg[3] = {0.18f, 0.2f, 0.24f};
      std::uint8_t* p = bgra.data() + (size_t(py) * w + px) * 4;
      for (int k = 0; k < 3; k++) {
        // The clamp comes before the gamma curve so that the rounded value cannot pass 255 and
        // wrap in the byte.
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
  // The pixel shader the preview ships: its flags tell the device what to
  // draw (lit smoke here).
  std::ifstream shaderFile(std::string(KALO_VOLUMEGRID_SHADERS) + "/volume.psh", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened also ends up as an empty string, so one test covers
  // both cases.
  const std::string shader((std::istreambuf_iterator<char>(shaderFile)), std::istreambuf_iterator<char>());
  if (shader.empty()) {
    std::fprintf(stderr, "%s/volume.psh: cannot read the preview's pixel shader\n", KALO_VOLUMEGRID_SHADERS);
    return 1;
  }
  VolumeVis vis(&factory, shader);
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
  // Far steeper than the march's table: it falls towards -12, where the march reaches about -2.1
  // after its factor of 6.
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

  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(n, n, n);
  std::vector<float> kelvin(density.size());
  // Empty cells get 0 and filled ones 300 to 1800; density 0.5 gives 1050.
  for (size_t i = 0; i < density.size(); i++) kelvin[i] = density[i] > 0 ? 300.0f + 1500.0f * density[i] : 0.0f;
  frame.storeChannel(1, kelvin);
  frame.storeChannel(2, density);
  // Points splatted down -z, the nearest one kept per pixel.
  struct Splat : KaloVolumeGrid::PreviewVoxelDrawer {
    int size, dot = 8;
    std::vector<std::uint8_t> image;
    std::vector<float> depth;
    explicit Splat(int size) : size(size) { clear(); }
    void clear() {
      image.assign(size_t(size) * size * 4, 40);
      // Lower than any z in this grid, so the first point on a pixel passes the depth test.
      depth.assign(size_t(size) * size, -1e30f);
    }
    void begin(const KaloVolumeGrid::PreviewVoxelSettings&, const float*) override {}
    void drawPoints(const KaloVolumeGrid::PreviewPointRecord* r, int count) override {
      for (int i = 0; i < count; i++) {
        // Turns y upside down and leaves 8 pixels for the dot: y = 0 starts at row 248 of 256.
        const int x = int(r[i].pos[0] * scale), y = size - scale * 2 - int(r[i].pos[1] * scale);
        // A dot that would cross an edge is dropped whole, which keeps every pixel index below in
        // range.
        if (x < 0 || y < 0 || x + dot > size || y + dot > size) continue;
        for (int dy = 0; dy < dot; dy++)
          for (int dx = 0; dx < dot; dx++) {
            const size_t c = size_t(y + dy) * size + size_t(x + dx);
            // Larger z is nearer. At equal depth the later point wins.
            if (r[i].pos[2] < depth[c]) continue;
            depth[c] = r[i].pos[2];
            // The packed colour has red in its low byte, while the image stores blue first.
            image[c * 4 + 0] = std::uint8_t(r[i].colour >> 16);
            image[c * 4 + 1] = std::uint8_t(r[i].colour >> 8);
            image[c * 4 + 2] = std::uint8_t(r[i].colour);
          }
      }
    }
    void drawArrows(const KaloVolumeGrid::PreviewArrowRecord*, int) override {}
    void end() override {}
  } splat(w);
  KaloVolumeGrid::PreviewVoxelSettings voxels;
  voxels.prv_uvw = 0;
  voxels.prv_smoke_color[0] = 0.85f;
  voxels.prv_smoke_color[1] = 0.85f;
  voxels.prv_smoke_color[2] = 0.9f;
  voxels.prv_smoke_color2[0] = 0.2f;
  voxels.prv_smoke_color2[1] = 0.3f;
  voxels.prv_smoke_color2[2] = 0.8f;
  voxels.prv_dwnsmp = 1;
  voxels.prv_autoreduct = 0;  // the same picture however busy the machine is
  KaloVolumeGrid::MTGatherPreviewVoxels gatherer(nullptr, 1);
  KaloVolumeGrid::PreviewBufferHolder holder;
  if (KaloVolumeGrid::updatePreview(voxels, 0, frame, holder, splat, &gatherer) != KaloVolumeGrid::kPreviewDrawn) {
    std::fprintf(stderr, "the voxel preview was not gathered\n");
    return 1;
  }
  const std::string voxelPath = folder + "/volumegrid_voxel_preview.png";
  const std::string voxelError = writeSurfacePng(voxelPath, splat.image.data(), w, w, size_t(w) * 4, false);
  if (!voxelError.empty()) {
    std::fprintf(stderr, "%s\n", voxelError.c_str());
    return 1;
  }
  std::printf("wrote %s\n", voxelPath.c_str());
  int written = 0;
  const std::string framesError = savePreviewFrames(
      folder + "/<grid>_section_####.png", folder, "volumegrid", 1, 2,
      [&](int f, PreviewFrameImage& img) {
        KaloVolumeGrid::PreviewVoxelSettings section = voxels;
        section.sectionAxis = 2;
        // Frame 1 cuts through the middle at 32, frame 2 at 44.
        section.prv_sect_lvl = f == 1 ? n / 2 : n / 2 + 12;
        section.prv_dwnsmp = 0;
        // Needed because the splat is shared: nearer points left from the previous picture would
        // otherwise win the depth test and hide the section.
        splat.clear();
        // One cell wide, 4 pixels, where the voxel picture used dots of 8.
        splat.dot = scale;
        if (KaloVolumeGrid::updatePreview(section, f, frame, holder, splat, &gatherer) != 0) return false;
        img.width = img.height = w;
        // A copy, so clearing the splat for the next frame leaves this image alone.
        img.bgra = splat.image;
        return true;
      },
      false, &written);
  if (!framesError.empty()) {
    std::fprintf(stderr, "%s\n", framesError.c_str());
    return 1;
  }
  std::printf("wrote %d section frames\n", written);
  return 0;
}

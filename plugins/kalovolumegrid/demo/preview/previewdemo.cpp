// kalo_volumegrid_preview_demo FRAMES OUTDIR: a volume grid in the scene
// reading the grid demo's cache frames (FRAMES/ball_####.zfc) through its
// own loader, its GPU preview opened the way the host opens a view window,
// and frames 0 to 2 saved by the preview's frame saving as
// OUTDIR/volumegrid_gpu_0000.png to _0002.png; then the grid's viewport
// voxel preview of frame 2 drawn through the viewport's delegator and
// splatted, seen down -z, as OUTDIR/volumegrid_grid_voxels.png.
#include <cstdio>
#include <string>
#include <vector>

#include "component.h"
#include "gpupreview.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/viewexp.h"
#include "max/ui/viewwindow.h"
#include "previewsettings.h"
#include "volumegrid/framedata.h"
#include "volumegrid/previewtexels.h"
#include "volumegridobject.h"

namespace {

using namespace KaloVolumeGridPlugin;

// Triangles of the particles, each point's colour splatted at its cell down
// -z (the nearest kept).
struct Splat : ViewportDrawDelegator {
  static constexpr int kScale = 8;
  explicit Splat(int cells) : size(cells * kScale) {
    image.assign(size_t(size) * size * 4, 40);
    depth.assign(size_t(size) * size, -1e30f);
  }
  void beginParticles(float, const float*) override {}
  void drawParticles(const void* points, int count) override {
    const auto* r = static_cast<const ::KaloVolumeGrid::PreviewPointRecord*>(points);
    for (int i = 0; i < count; i++) {
      const int x = int(r[i].pos[0] * kScale), y = size - kScale - int(r[i].pos[1] * kScale);
      for (int dy = 0; dy < kScale; dy++)
        for (int dx = 0; dx < kScale; dx++) {
          if (x + dx < 0 || y + dy < 0 || x + dx >= size || y + dy >= size) continue;
          const size_t c = size_t(y + dy) * size + size_t(x + dx);
          if (r[i].pos[2] < depth[c]) continue;
          depth[c] = r[i].pos[2];
          image[c * 4 + 0] = std::uint8_t(r[i].colour >> 16);
          image[c * 4 + 1] = std::uint8_t(r[i].colour >> 8);
          image[c * 4 + 2] = std::uint8_t(r[i].colour);
        }
    }
  }
  void drawVelocities(const void*, int) override {}
  void drawBox(const float*, const float*, const float*, const Point3&, int) override {}
  void endParticles() override {}
  int size;
  std::vector<std::uint8_t> image;
  std::vector<float> depth;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kalo_volumegrid_preview_demo FRAMES OUTDIR\n");
    return 2;
  }
  const std::string frames = argv[1], out = argv[2];
  Interface* ip = GetCOREInterface();
  auto* grid = new KaloVolumeGridPlugin::KaloVolumeGrid(true);
  INode* node = ip->CreateObjectNode(grid);
  node->SetName(u"volumegrid");
  grid->bindNode(node);
  RendComponentMax* c = grid->component;
  c->setValue("rendinput", 0.0, (frames + "/ball_####.zfc").c_str());
  c->setValue("earg", 0.0, 1);
  ip->SelectNode(node);

  registerGpuPreview();
  ViewWindow* type = FindViewWindow(u"TorvinFD GPU Preview");
  HWND window = type ? OpenViewWindow(type, ip->GetMAXHWnd(), 0, 0, 320, 240) : nullptr;
  if (!window) {
    std::fprintf(stderr, "the GPU preview window could not be opened\n");
    return 1;
  }
  MoveWindow(window, 0, 0, 320, 240, FALSE);
  int written = 0;
  const std::string pattern = out + "/volumegrid_gpu_####.png";
  const std::string why = saveGPUPreviewFrames(*c, 0, 3, false, &written, pattern.c_str());
  if (!why.empty() || written != 3) {
    std::fprintf(stderr, "the GPU preview frames were not saved: %s\n", why.c_str());
    return 1;
  }
  std::printf("wrote %d GPU preview frames, %s\n", written, pattern.c_str());

  // The voxel preview of the last frame: fire and smoke, every cell.
  c->setValue("prv_temperature", 0.0, 1);
  c->setValue("prv_smoke", 0.0, 1);
  c->setValue("prv_uvw", 0.0, 0);
  c->setValue("prv_dwnsmp", 0.0, 0);
  c->setValue("prv_autoreduct", 0.0, 0);  // the same picture however busy the machine is
  const TimeValue last = TimeValue(2 * ip->GetTicksPerFrame());
  c->loadFrameAtTime(last, 0);
  if (!c->frame) {
    std::fprintf(stderr, "no cache frame at frame 2\n");
    return 1;
  }
  Splat splat(c->frame->res[0]);
  ::KaloVolumeGrid::MTGatherPreviewVoxels gatherer(nullptr, 1);
  updateVoxelPreview(*c, last, splat, &gatherer);
  const std::string voxels = out + "/volumegrid_grid_voxels.png";
  const std::string error =
      TorvinPreview::writeSurfacePng(voxels, splat.image.data(), splat.size, splat.size, size_t(splat.size) * 4, false);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", voxels.c_str());
  type->DestroyViewWindow(window);
  unregisterGpuPreview();
  grid->bindNode(nullptr);
  node->Delete(0, 0);
  return 0;
}

// kalo_volumegrid_preview_demo FRAMES OUTDIR: a volume grid in the scene
// reading the grid demo's cache frames (FRAMES/ball_####.zfc) through its
// own loader, its GPU preview opened the way the host opens a view window,
// and frames 0 to 2 saved by the preview's frame saving as
// OUTDIR/volumegrid_gpu_0000.png to _0002.png; then the grid's viewport
// voxel preview of frame 2, its section through the middle, drawn through
// the viewport's delegator and splatted as OUTDIR/volumegrid_grid_voxels.png.
// Between them the grid in the viewport's GPU preview, its fire through the
// viewport's effect: OUTDIR/volumegrid_viewport_fire.png.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "component.h"
#include "gpupreview.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/ui/viewexp.h"
#include "max/ui/viewwindow.h"
#include "previewsettings.h"
#include "previewstate.h"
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
  // The points come in object space; the grid transform takes them to cells.
  void beginParticles(float, const float* gridTransform) override { std::copy_n(gridTransform, 12, toCells); }
  float cell(const float p[3], int axis) const {
    return p[0] * toCells[axis] + p[1] * toCells[3 + axis] + p[2] * toCells[6 + axis] + toCells[9 + axis];
  }
  void drawParticles(const void* points, int count) override {
    const auto* r = static_cast<const ::KaloVolumeGrid::PreviewPointRecord*>(points);
    for (int i = 0; i < count; i++) {
      const float depthInCells = cell(r[i].pos, 2);
      const int x = int(cell(r[i].pos, 0) * kScale), y = size - kScale - int(cell(r[i].pos, 1) * kScale);
      for (int dy = 0; dy < kScale; dy++)
        for (int dx = 0; dx < kScale; dx++) {
          if (x + dx < 0 || y + dy < 0 || x + dx >= size || y + dy >= size) continue;
          const size_t c = size_t(y + dy) * size + size_t(x + dx);
          if (depthInCells < depth[c]) continue;
          depth[c] = depthInCells;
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
  float toCells[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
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
  // Lit from the upper left by a light of the scene, without alpha.
  auto* lamp = static_cast<GenLight*>(ip->CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
  INode* lampNode = lamp ? ip->CreateObjectNode(lamp) : nullptr;
  if (lampNode) {
    lamp->SetRGBColor(0, Point3(1.0f, 0.95f, 0.85f));
    lamp->SetIntensity(0, 1.5f);
    Matrix3 tm;
    tm.SetTrans(Point3(-40.0f, 60.0f, 50.0f));
    lampNode->SetNodeTM(0, tm);
    c->setCount("gpu_lightnodes", 0);
    c->append("gpu_lightnodes", 1, &lampNode);
  }
  c->setValue("gpu_lighting", 0.0, 1);
  c->setValue("darg", 0.0, 2);
  c->setValue("gpu_ambient", 0.0, Point3(0.08f, 0.09f, 0.12f));
  c->setValue("prv_gpu_color", 0.0, Point3(0.9f, 0.85f, 0.8f));
  c->setValue("gpu_alpha", 0.0, 0);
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

  // The grid in the viewport (the host's viewport GPU preview) at frame 2:
  // its fire through the viewport's effect, over a dark background.
  {
    c->setValue("gpu_viewport", 0.0, 1);
    c->setValue("gpu_gamma", 0.0, 2.2f);
    const TimeValue at = TimeValue(2 * ip->GetTicksPerFrame());
    c->uiFlags |= RendComponentMax::kFlagPreviewRebuild;
    updateViewportPreview(*c, at);
    RendComponentMax::PreviewState* st = previewStateOf(*c, false);
    auto* device = st ? dynamic_cast<TorvinPreview::RecordingDevice*>(st->device.get()) : nullptr;
    if (!device || !st->renderer) {
      std::fprintf(stderr, "the viewport GPU preview was not made\n");
      return 1;
    }
    device->resize(160, 160);
    st->renderer->Realize();
    device->clear(20, 22, 28, 255);
    st->renderer->Display();
    TorvinPreview::LockedBox box;
    int w = 0, h = 0;
    device->lockBackBuffer(box, w, h);
    const std::string fire = out + "/volumegrid_viewport_fire.png";
    const std::string why =
        TorvinPreview::writeSurfacePng(fire, static_cast<const std::uint8_t*>(box.data), w, h, box.rowPitch, false);
    device->unlockBackBuffer();
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    std::printf("wrote %s\n", fire.c_str());
    c->setValue("gpu_viewport", 0.0, 0);
  }

  // The voxel preview of the last frame: fire and smoke, every cell of the
  // section.
  c->setValue("prv_temperature", 0.0, 1);
  c->setValue("prv_smoke", 0.0, 1);
  c->setValue("prv_uvw", 0.0, 0);
  c->setValue("prv_smoke_color", 0.0, Point3(0.85f, 0.85f, 0.9f));
  c->setValue("prv_smoke_color2", 0.0, Point3(0.2f, 0.3f, 0.8f));
  c->setValue("prv_dwnsmp", 0.0, 0);
  // The section through the middle, where the fire is.
  c->setValue("prv_sect", 0.0, 1);
  c->setValue("prv_sect_axis", 0.0, 2);
  c->setValue("prv_sect_lvl", 0.0, 0);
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
  if (lampNode) lampNode->Delete(0, 0);
  return 0;
}

// Writes the few cache frames of the grid demo through the cache's own
// exporter, two sets:
// - FOLDER/ball_0000.zfc to ball_0002.zfc: a fire ball (temperature,
//   kelvin) in a smoke ball that grows a little from frame to frame and
//   moves along x (its velocity channels, what motion blur of the grid's
//   mesh follows);
// - FOLDER/ocean_0000.zfc to ocean_0002.zfc: a liquid body (channel 1)
//   filling the grid up to 30 % of its height, the level the ocean scene
//   sets, so the ocean sheet outside the grid meets the liquid's surface at
//   the walls; a round bump on it travels along x, its surface's vertical
//   speed in the velocity channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "volumegrid/framedata.h"

namespace {

constexpr int n = 40;

// The object's box [-1, 1]^3 over the grid's cells.
KUtils::Transform boxTransform() {
  KUtils::Transform tm = KUtils::Transform::identity();
  for (int a = 0; a < 3; a++) {
    tm.m.at(a, a) = n / 2.0f;
    tm.offs[a] = n / 2.0f;
  }
  return tm;
}

size_t cell(int x, int y, int z) { return size_t(x + n * (y + size_t(n) * z)); }

bool write(TorvinFrame::TorvinFrameData& f, const std::string& path) {
  const int code = f.ExportZfc(path.c_str(), f.channelMask);
  if (code != 0) std::fprintf(stderr, "%s: the frame could not be written (code %d)\n", path.c_str(), code);
  return code == 0;
}

bool ballFrame(const std::string& folder, int frame) {
  TorvinFrame::TorvinFrameData f;
  f.setResolution(n, n, n);
  f.frameNumber = frame;
  std::vector<float> fire(size_t(n) * n * n), smoke(fire.size());
  const float grow = 1.0f + 0.1f * float(frame);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f, dz = (z + 0.5f) / n - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz) / grow;
        const float lumps = 0.75f + 0.25f * std::sin(x * 0.6f) * std::cos(y * 0.45f + z * 0.3f);
        const size_t i = cell(x, y, z);
        fire[i] = r < 0.22f ? 2600.0f * (0.22f - r) / 0.22f : 0.0f;
        smoke[i] = r < 0.42f ? lumps * (0.42f - r) / 0.42f : 0.0f;
      }
  f.gridTransform = boxTransform();
  // 240 cells a second: 8 cells over a frame's shutter, a quarter of the
  // ball's width.
  std::vector<float> vx(fire.size(), 240.0f), vy(fire.size(), 0.0f), vz(fire.size(), 0.0f);
  if (!f.storeChannel(1, std::move(fire)) || !f.storeChannel(2, std::move(smoke)) ||
      !f.storeChannel(TorvinFrame::kVelocityX, std::move(vx)) ||
      !f.storeChannel(TorvinFrame::kVelocityY, std::move(vy)) ||
      !f.storeChannel(TorvinFrame::kVelocityZ, std::move(vz))) {
    std::fprintf(stderr, "the channels could not be stored\n");
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/ball_%04d.zfc", frame);
  return write(f, folder + name);
}

bool oceanFrame(const std::string& folder, int frame) {
  TorvinFrame::TorvinFrameData f;
  f.setResolution(n, n, n);
  f.frameNumber = frame;
  // The ocean level of the scene in cells: the outer layer below it is
  // liquid, so the grid's liquid takes the same level at its walls.
  const float level = 0.30f * n;
  // A bump 9 cells high, 5 cells wide, whose crest goes 4 cells along x a
  // frame: 120 cells a second.
  const float height = 9.0f, width = 5.0f, speed = 120.0f;
  const float cx = 16.0f + 4.0f * float(frame), cy = 18.0f;
  std::vector<float> liquid(size_t(n) * n * n), vx(liquid.size(), 0.0f), vy(liquid.size(), 0.0f),
      vz(liquid.size(), 0.0f);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      const float bump = height * std::exp(-(dx * dx + dy * dy) / (2.0f * width * width));
      const float surface = level + bump;
      // A travelling shape h(x - ct) rises at -c dh/dx where it stands.
      const float rise = speed * dx / (width * width) * bump;
      for (int z = 0; z < n; z++) {
        // The fill fraction crosses one half at the surface over a cell.
        liquid[cell(x, y, z)] = std::clamp(0.5f + (surface - float(z)), 0.0f, 1.0f);
        vz[cell(x, y, z)] = rise;
      }
    }
  f.gridTransform = boxTransform();
  if (!f.storeChannel(1, std::move(liquid)) || !f.storeChannel(TorvinFrame::kVelocityX, std::move(vx)) ||
      !f.storeChannel(TorvinFrame::kVelocityY, std::move(vy)) ||
      !f.storeChannel(TorvinFrame::kVelocityZ, std::move(vz))) {
    std::fprintf(stderr, "the channels could not be stored\n");
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/ocean_%04d.zfc", frame);
  return write(f, folder + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (int frame = 0; frame < 3; frame++)
    if (!ballFrame(folder, frame) || !oceanFrame(folder, frame)) return 1;
  return 0;
}

// Writes the few cache frames of the grid demo through the cache's own
// exporter: a fire ball (temperature, kelvin) in a smoke ball that grows a
// little from frame to frame and moves along x (its velocity channels, what
// motion blur of the grid's mesh follows), FOLDER/ball_0000.zfc to
// ball_0002.zfc.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "volumegrid/framedata.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  constexpr int n = 40;
  for (int frame = 0; frame < 3; frame++) {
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
          const size_t i = size_t(x + n * (y + size_t(n) * z));
          fire[i] = r < 0.22f ? 2600.0f * (0.22f - r) / 0.22f : 0.0f;
          smoke[i] = r < 0.42f ? lumps * (0.42f - r) / 0.42f : 0.0f;
        }
    // The object's box [-1, 1]^3 over the grid's cells.
    f.gridTransform = KUtils::Transform::identity();
    for (int a = 0; a < 3; a++) {
      f.gridTransform.m.at(a, a) = n / 2.0f;
      f.gridTransform.offs[a] = n / 2.0f;
    }
    // 240 cells a second: 8 cells over a frame's shutter, a quarter of the
    // ball's width.
    std::vector<float> vx(fire.size(), 240.0f), vy(fire.size(), 0.0f), vz(fire.size(), 0.0f);
    if (!f.storeChannel(1, std::move(fire)) || !f.storeChannel(2, std::move(smoke)) ||
        !f.storeChannel(TorvinFrame::kVelocityX, std::move(vx)) ||
        !f.storeChannel(TorvinFrame::kVelocityY, std::move(vy)) ||
        !f.storeChannel(TorvinFrame::kVelocityZ, std::move(vz))) {
      std::fprintf(stderr, "the channels could not be stored\n");
      return 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/ball_%04d.zfc", frame);
    const std::string path = folder + name;
    const int code = f.ExportZfc(path.c_str(), f.channelMask);
    if (code != 0) {
      std::fprintf(stderr, "%s: the frame could not be written (code %d)\n", path.c_str(), code);
      return 1;
    }
  }
  return 0;
}

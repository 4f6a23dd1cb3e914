// The viewport image of the scanned material: the colour its preview
// texture draws at a UVW position, from the bound file's preview shot.
#pragma once

#include <string>

#include "scanned/dataholder.h"

namespace KaloScanned {

struct PreviewState {
  int wide = 0;             // read the image through the file's wide map
  int showUV = 0;           // draw tile borders
  float brightness = 1.0f;  // 1 / channel sum of the image's average colour
  float offset[3] = {0, 0, 0};
  const MatScanned::Img* image = nullptr;  // null in the plain modes
  KUtils::Color constant{0, 0, 0};
  KUtils::Color filter{1, 1, 1};
};

// Fills the state from the holder for `plain` (false when the file lacks
// the preview shot's image and colours).
bool buildPreview(const MatScanned::DataHolder& h, int plain, bool wide, int showUV, PreviewState& out);
// The colour at (u, v) (alpha 1).
KUtils::Color previewColor(const MatScanned::DataHolder& h, const PreviewState& s, float u, float v);
// The viewport image's key: file, wide flag, borders, transform hash, mode.
std::string previewKey(const std::string& file, int wide, int showUV, unsigned transformHash, int plain);

}  // namespace KaloScanned

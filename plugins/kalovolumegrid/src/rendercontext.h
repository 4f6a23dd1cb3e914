// The viewport preview's render context: defaults, then what the
// renderer's host plug-in of this build's own year answers (looked up at
// run time, so the preview works without the renderer and never reads
// another year's plug-in).
#pragma once

#include <string>
#include <vector>

#include "max/core/interval.h"
#include "max/core/maths.h"

namespace KaloVolumeGridPlugin {

struct RenderContextRecord {
  Matrix3 transforms[4];
  Box3 box;
  std::string name = "TorvinFD";
  float quads[6][4] = {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
  Interval validity = FOREVER;
  float halves[3] = {0.5f, 0.5f, 0.5f};
  float one = 1.0f;
  int flags[4] = {1, 1, 1, 1};
  // The context's 8-byte entries (its lights).
  std::vector<const void*> entries;
  int frame = 0;
};

// "libkrender<year>.so" of this build's host year.
std::string renderContextModuleName();
// 1 when the renderer's plug-in gave a context (the record filled from it),
// 0 when the module, its export or a context is missing (defaults kept).
int initRenderContext(RenderContextRecord& record, TimeValue t);

}  // namespace KaloVolumeGridPlugin

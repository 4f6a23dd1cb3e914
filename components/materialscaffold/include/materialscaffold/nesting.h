// The depth limit of material graphs. A material that builds its
// sub-materials' BSDFs opens a NestedBuild around the requests: past
// kMaxMaterialDepth open builds at one context the request is refused (the
// sub-material shades as missing) and the renderer's log hears of it once
// per material and render, naming the material.
#pragma once

#include <atomic>

#include "kalo/context.h"

class Mtl;

namespace KaloMaterials {

constexpr int kMaxMaterialDepth = 64;

class NestedBuild {
 public:
  // `reported` is the material's own flag (cleared at render begin).
  NestedBuild(KUtils::KaloContext& ctx, Mtl* material, std::atomic<int>& reported);
  ~NestedBuild() { ctx.materialDepth--; }
  NestedBuild(const NestedBuild&) = delete;
  NestedBuild& operator=(const NestedBuild&) = delete;

  // False past the limit: build nothing below.
  bool allowed() const { return ok; }

 private:
  KUtils::KaloContext& ctx;
  bool ok;
};

}  // namespace KaloMaterials

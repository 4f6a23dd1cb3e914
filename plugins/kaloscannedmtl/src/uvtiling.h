// The measurement behind "Adjust UV tilling to an object": from the mesh
// face under a picked ray, how long one unit of u and of v is in the scene,
// and the UV tiling that gives one repeat of the sample its real size.
#pragma once

#include <functional>
#include <string>

#include "kutils/vector.h"
#include "max/scene/mesh.h"

namespace KaloScanned {

struct TilingRequest {
  // The pick ray in object space.
  double origin[3] = {0, 0, 0};
  KUtils::Vector direction{0, 0, -1};
  bool perspective = true;
  // The object transform's 3 x 3 part (rows: the images of x, y and z).
  KUtils::Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Texels of the sample, centimetres per texel and per scene unit.
  int texelsU = 0, texelsV = 0;
  float spacing = 0.0066f;
  float unitScale = 1.0f;
};

struct TilingResult {
  enum Status { kMeasured, kNoIntersection, kNoTextureFaces, kDegenerate, kDeclined };
  Status status = kNoIntersection;
  int face = -1;
  float uTiling = 0, vTiling = 0;
  float angle = 90;  // between the u and v directions, degrees
};

// The question asked when u and v are more than 2 degrees off a right
// angle; `ask` answers whether to go on.
std::string orthogonalityQuestion(float angle);
TilingResult measureTiling(const Mesh& mesh, const TilingRequest& request,
                           const std::function<bool(const std::string& question)>& ask);

}  // namespace KaloScanned

// Geometry and scene helpers for tests and benchmarks: quads, boxes, tessellated
// spheres, and a render of a scene read back as float RGBA.
#pragma once

#include <vector>

#include "kalo/scene.h"
#include "krender/primitives.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloCore;

namespace testing {

// A quad with corner c and edges e1, e2 (two triangles, front side along
// e1 x e2), with per-vertex normals and UVs in channel 1.
KaloMeshDesc makeQuad(const Vector& c, const Vector& e1, const Vector& e2);
// An axis-aligned box; inward: the faces look into the box.
KaloMeshDesc makeBox(const Vector& lo, const Vector& hi, bool inward);

// The colour and alpha of the core's last image as RGBA floats.
std::vector<float> imageRGBA(KaloCore& core);
// One render channel of the last image (by alias) as RGBA floats; empty when
// the image has no such channel.
std::vector<float> channelRGBA(KaloCore& core, int alias);
// Pixel (x, y) of such an image.
inline Color pixelAt(const std::vector<float>& rgba, int width, int x, int y) {
  const float* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  return Color(p[0], p[1], p[2]);
}

}  // namespace testing
}  // namespace KUtils

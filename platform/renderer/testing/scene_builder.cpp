/*
 * Makes test geometry through the renderer's primitives and copies the core's image into a float
 * vector, four floats per pixel. A missing image, a missing colour channel and a failed read all
 * give an empty vector.
 */
#include "scene_builder.h"

#include <cmath>

#include "kalo/core.h"
#include "krender/primitives.h"
#include "kutils/klregiondata.h"

namespace KUtils {
namespace testing {

KaloMeshDesc makeQuad(const Vector& c, const Vector& e1, const Vector& e2) { return makeQuadMesh(c, e1, e2); }
KaloMeshDesc makeBox(const Vector& lo, const Vector& hi, bool inward) { return makeBoxMesh(lo, hi, inward); }

namespace {
std::vector<float> readRGBA(KaloCore& core, int alias, int alphaAlias) {
  std::vector<float> rgba;
  KLRegionData* img = core.getImage();
  if (!img) return rgba;
  const int channel = img->findChannelByAlias(alias);
  if (channel < 0) return rgba;
  int w = img->getWidth(), h = img->getHeight();
  rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0.0f);
  RegionRect r{0, 0, w, h, w, h};
  const int alpha = alphaAlias < 0 ? -1 : img->findChannelByAlias(alphaAlias);
  // The size is passed in bytes: an 8 x 4 image has 128 floats, so 512. On failure the zeros are
  // dropped, lest they pass for a black image.
  if (img->getPixels2(channel, alpha, &r, 303, int(rgba.size() * 4), rgba.data(), 0, 0, nullptr, 1) != 1) rgba.clear();
  return rgba;
}
}  // namespace

std::vector<float> imageRGBA(KaloCore& core) { return readRGBA(core, 126, 125); }
std::vector<float> channelRGBA(KaloCore& core, int alias) { return readRGBA(core, alias, -1); }

}  // namespace testing
}  // namespace KUtils

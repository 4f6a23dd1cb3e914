#include "scene_builder.h"

#include <cmath>

#include "kalo/core.h"
#include "krender/primitives.h"
#include "kutils/klregiondata.h"

namespace KUtils {
namespace testing {

KaloMeshDesc makeQuad(const Vector &c, const Vector &e1, const Vector &e2) { return makeQuadMesh(c, e1, e2); }
KaloMeshDesc makeBox(const Vector &lo, const Vector &hi, bool inward) { return makeBoxMesh(lo, hi, inward); }

std::vector<float> imageRGBA(KaloCore &core) {
	std::vector<float> rgba;
	KLRegionData *img = core.getImage();
	if (!img) return rgba;
	int w = img->getWidth(), h = img->getHeight();
	rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0.0f);
	RegionRect r{0, 0, w, h, w, h};
	img->getPixels2(img->findChannelByAlias(126), img->findChannelByAlias(125), &r, 303, int(rgba.size() * 4),
	                rgba.data(), 0, 0, nullptr, 1);
	return rgba;
}

} // namespace testing
} // namespace KUtils

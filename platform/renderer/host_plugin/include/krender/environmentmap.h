// The render parameters' environment map as the core's texture: the host
// map evaluated at the context's host shade context, where a ray that left
// the scene is the view.
#pragma once

#include <memory>

#include "kalo/texture.h"
#include "krender/api.h"

class Texmap;

namespace KUtils {

KRENDER_API std::unique_ptr<TextureInterface> makeEnvironmentTexture(Texmap* map);

}  // namespace KUtils

// Whether a built-in light's samples at a shading point trace shadow rays,
// and what a shadow ray's first-surface query leaves.
#pragma once

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/settings.h"
#include "kalo/shade.h"
#include "kutils/color.h"
#include "render/scene_impl.h"
#include "tracer/tracer.h"

namespace KUtils {

// A light's own surface in the scene (an area light's): shading it for a
// shadow ray leaves full transparency, and its light's own shadow rays end
// short of it. It does not keep shadow queries from ending at the first
// surface they meet (everyShadowCasterOpaque): the rare shadow ray of
// another light that meets it first is walked on from it, as any surface
// that is not opaque for shadows.
struct LightSurfaceShadeable : Shadeable {
 protected:
  ~LightSurfaceShadeable() = default;
};

// The light's own switch, the render's, and the point's shading flags.
// (Shadows on is the common way, laid out straight.)
inline bool lightShadowsOn(const KaloContext& rc, int castShadows) {
  if (!castShadows || !rc.getSettings().globalShadows) [[unlikely]]
    return false;
  return !(rc.shadeFlags & shadeflags::kNoShadows);
}

// The light a shadow ray's first-surface query (shadowsEndAtFirst) leaves
// where it met surface `first`: none at a surface opaque for shadows, else
// what walk(answered) gives, the judged walk from that surface (answered
// null where the surface is no object's).
template <class Walk>
KUtils::Color firstSurfaceLight(const KaloScene::Impl& scene, const tracer::SurfaceId& first, const Walk& walk) {
  // The walk would have judged this surface first and stopped there when it
  // is opaque; otherwise it walks on from it as it would have.
  const SceneObject* obj = scene.objectOfGeom(first.geomId);
  Shadeable* s = obj ? obj->desc.shadeable : nullptr;
  if (s && s->isOpaqueForShadows()) [[likely]]
    return KUtils::Color(0.0f);
  return walk(obj ? &first : nullptr);
}

}  // namespace KUtils

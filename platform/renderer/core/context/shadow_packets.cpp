// The shadow rays of a light loop's samples traced together, in packets.
// Only where no occluder needs shading for its transparency: there a ray's
// light is all or nothing, whatever order its surfaces are met in, so each
// ray's answer, counts included, is the one it gets on its own.
#include <algorithm>

#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/shade.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "tracer/tracer.h"

namespace KUtils {

bool everyShadowCasterOpaque(const KaloScene::Impl& scene) {
  for (const SceneObject& o : scene.objects) {
    if (o.removed || !o.desc.castShadows) continue;
    if (!o.desc.shadeable || !o.desc.shadeable->isOpaqueForShadows()) return false;
  }
  return true;
}

bool everyObjectCastsShadows(const KaloScene::Impl& scene) {
  for (const SceneObject& o : scene.objects)
    if (!o.removed && !o.desc.castShadows) return false;
  return true;
}

namespace {

// Judges each lane's occluders as the one-by-one walk does; a surface that
// would have to be shaded ends its lane, which then walks on its own.
struct PacketWalk {
  const ShadingContext* ray;
  const KaloScene::Impl* scene;
  bool* deferred;

  static bool stops(void* user, int lane, const tracer::TraceHit& h) {
    PacketWalk& w = *static_cast<PacketWalk*>(user);
    const SceneObject* obj = w.scene->objectOfGeom(h.geomId);
    if (!obj) return false;
    if (!obj->desc.castShadows || !w.ray->castsShadow(obj->desc.node)) return false;
    Shadeable* s = obj->desc.shadeable;
    if (!(s && s->isOpaqueForShadows())) w.deferred[lane] = true;
    return true;
  }
  // The same judgement of the one surface a query stopped at, where every
  // surface casts its shadow.
  void judgeFirst(int lane, const tracer::SurfaceId& first) const {
    const SceneObject* obj = scene->objectOfGeom(first.geomId);
    Shadeable* s = obj ? obj->desc.shadeable : nullptr;
    if (!(s && s->isOpaqueForShadows())) deferred[lane] = true;
  }
};

}  // namespace

bool ShadingContext::shadowPacketsApply() const { return frame && frame->opaqueShadowCasters && !getShadowMedium(); }

bool ShadingContext::shadowsEndAtFirst() const {
  return frame->opaqueShadowCasters && frame->everyObjectCastsShadows && !hasShadowExclusion();
}

void ShadingContext::traceShadows(int n, const Vector* dirs, const double* tmaxes, KUtils::Color* through,
                                  bool* walkAlone) {
  for (int i = 0; i < n; i++) walkAlone[i] = false;
  // A point on an object that receives no shadows sees every light
  // unblocked.
  if (parent && (parent->surfaceFlags & surfaceflags::kNoReceiveShadows)) {
    for (int i = 0; i < n; i++) through[i] = KUtils::Color(1.0f);
    return;
  }
  const KaloScene::Impl& scene = frame->scene->impl();
  tracer::TraceRay rays[tracer::kMaxPacket];
  bool blocked[tracer::kMaxPacket];
  const tracer::TraceRay start = traceRayOf(*this);
  const bool endAtFirst = shadowsEndAtFirst();
  for (int first = 0; first < n; first += tracer::kMaxPacket) {
    const int m = std::min(n - first, tracer::kMaxPacket);
    for (int i = 0; i < m; i++) {
      rays[i] = start;
      rays[i].dir[0] = dirs[first + i].x;
      rays[i].dir[1] = dirs[first + i].y;
      rays[i].dir[2] = dirs[first + i].z;
      rays[i].tmax = tmaxes[first + i];
    }
    PacketWalk walk{this, &scene, walkAlone + first};
    if (endAtFirst) {
      tracer::SurfaceId met[tracer::kMaxPacket];
      scene.tracer.occludedPacket(rays, m, nullptr, nullptr, blocked, met);
      for (int i = 0; i < m; i++)
        if (blocked[i]) walk.judgeFirst(i, met[i]);
    } else {
      scene.tracer.occludedPacket(rays, m, &PacketWalk::stops, &walk, blocked);
    }
    for (int i = 0; i < m; i++) {
      if (walkAlone[first + i]) continue;
      coreThread->shadowRays++;
      coreThread->rays++;
      KUtils::Color& t = through[first + i];
      t = KUtils::Color(1.0f);
      if (blocked[i]) t.makeZero();
    }
  }
}

}  // namespace KUtils

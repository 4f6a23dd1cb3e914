// The shadow rays of a light loop's samples traced together, in packets.
// Only where no occluder needs shading for its transparency: there a ray's
// light is all or nothing, whatever order its surfaces are met in, so each
// ray's answer, counts included, is the one it gets on its own.
#include "context/shading_context.h"
#include "kalo/flags.h"
#include "kalo/shade.h"
#include "lights/light_shadows.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"
#include "tracer/tracer.h"

namespace KUtils {

bool everyShadowCasterOpaque(const KaloScene::Impl& scene) {
  for (const SceneObject& o : scene.objects) {
    if (o.removed || !o.desc.castShadows) continue;
    // (Lights' own surfaces let shadow rays through and are seldom met.)
    if (dynamic_cast<const LightSurfaceShadeable*>(o.desc.shadeable)) continue;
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
  std::uint64_t deferred = 0;

  static bool stops(void* user, int lane, const tracer::TraceHit& h) {
    PacketWalk& w = *static_cast<PacketWalk*>(user);
    const SceneObject* obj = w.scene->objectOfGeom(h.geomId);
    if (!obj) return false;
    if (!obj->desc.castShadows || !w.ray->castsShadow(obj->desc.node)) return false;
    Shadeable* s = obj->desc.shadeable;
    if (!(s && s->isOpaqueForShadows())) w.deferred |= std::uint64_t(1) << lane;
    return true;
  }
  // The same judgement of the one surface a query stopped at, where every
  // surface casts its shadow. Neighbouring rays mostly stop on the same
  // geometry: its shading is looked up again only when the geometry
  // changes (it is still asked for each ray).
  int lastGeom = -1;
  Shadeable* lastShadeable = nullptr;
  void judgeFirst(int lane, const tracer::SurfaceId& first) {
    if (first.geomId != lastGeom || first.geomId < 0) {
      const SceneObject* obj = scene->objectOfGeom(first.geomId);
      lastShadeable = obj ? obj->desc.shadeable : nullptr;
      lastGeom = first.geomId;
    }
    if (!(lastShadeable && lastShadeable->isOpaqueForShadows())) deferred |= std::uint64_t(1) << lane;
  }
};

}  // namespace

std::uint64_t ShadingContext::traceShadows(tracer::RayFan& fan, int n, std::uint64_t& walkAlone) {
  walkAlone = 0;
  // A point on an object that receives no shadows sees every light
  // unblocked.
  if (parent && (parent->surfaceFlags & surfaceflags::kNoReceiveShadows)) [[unlikely]]
    return 0;
  const KaloScene::Impl& scene = frame->scene->impl();
  // (Written in place, field by field: through a returned ray the copy's
  // wide loads would wait for its narrow stores.)
  traceRayOf(*this, fan.from);
  // Lanes the tracer cannot take (a light placed or aimed at extremes) let
  // no light through and are not traced: a zero-length ray stands in.
  const std::uint64_t all = n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
  const std::uint64_t refused = tracer::untraceableLanes(fan, n);
  if (refused) [[unlikely]] {
    for (std::uint64_t b = refused; b; b &= b - 1) {
      const int i = __builtin_ctzll(b);
      fan.dirX[i] = 0.0f;
      fan.dirY[i] = 0.0f;
      fan.dirZ[i] = 1.0f;
      fan.tfar[i] = 0.0f;
    }
    refuseRay(*frame, "light");
    if (refused == all) return all;
  }
  PacketWalk walk{this, &scene};
  std::uint64_t blocked;
  // Shadow queries reach user primitives without a context of their own.
  TracingScope untraced(nullptr);
  if (shadowsEndAtFirst()) [[likely]] {
    tracer::SurfaceId met[tracer::kMaxPacket];
    blocked = scene.tracer.occludedFan(fan, n, nullptr, nullptr, met);
    for (std::uint64_t b = blocked; b; b &= b - 1) {
      const int i = __builtin_ctzll(b);
      walk.judgeFirst(i, met[i]);
    }
  } else {
    blocked = scene.tracer.occludedFan(fan, n, &PacketWalk::stops, &walk);
  }
  blocked |= refused;
  walk.deferred &= ~refused;
  walkAlone = walk.deferred;
  // The lanes left to walk count when they are walked (seldom any).
  const int traced = walkAlone ? n - __builtin_popcountll(walkAlone) : n;
  coreThread->shadowRays += std::uint64_t(traced);
  coreThread->rays += std::uint64_t(traced);
  return blocked;
}

}  // namespace KUtils

#pragma once
// Embree's ray-and-hit record for one of our rays (an origin of three
// doubles and a float direction), set up the way rtcIntersect1 wants it:
// from distance 0 to `tfar`, every mask bit, no hit and no instance yet.
#include <embree3/rtcore.h>

namespace KaloEmbreeTesting {

template <class Ray>
RTCRayHit embreeRayHit(const Ray& r, float tfar) {
  RTCRayHit rh;
  rh.ray.org_x = float(r.origin[0]);
  rh.ray.org_y = float(r.origin[1]);
  rh.ray.org_z = float(r.origin[2]);
  rh.ray.dir_x = r.dir.x;
  rh.ray.dir_y = r.dir.y;
  rh.ray.dir_z = r.dir.z;
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = tfar;
  rh.ray.time = 0.0f;
  rh.ray.mask = ~0u;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  return rh;
}

// How many of `rays` hit something of `scene`, each traced alone.
template <class Rays>
int countSingleRayHits(RTCScene scene, const Rays& rays) {
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  int hits = 0;
  for (const auto& r : rays) {
    RTCRayHit rh = embreeRayHit(r, 1e30f);
    rtcIntersect1(scene, &ctx, &rh);
    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
  }
  return hits;
}

}  // namespace KaloEmbreeTesting

/*
 * Lets a texture map modify the metaball field at a point. applyFieldTexture clamps the field,
 * shifts the point by the system's origin and has evalFieldTexture sample the map there through a
 * TextureSampler. The sampler fixes its coordinates at construction, and PObjRelBox derives the
 * box-relative position from them on request.
 */
#include "kmetaball/fieldtexture.h"

#include "kalo/context.h"
#include "kmetaball/texturesampler.h"
#include "max/shading/imtl.h"

namespace KMetaball {

float applyFieldTexture(KUtils::KaloContext* sc, const MetaballSystemParams& params, const KUtils::Vector& point,
                        float value) {
  // The clamp comes before the texture, so the result can still pass the level: value 1.5, level
  // 1, f 0.5 and multiplier 2 add up to 2.
  const float clamped = params.clampField && value > params.clampLevel ? params.clampLevel : value;
  const KUtils::Vector world(static_cast<float>(point.x + params.origin[0]),
                             static_cast<float>(point.y + params.origin[1]),
                             static_cast<float>(point.z + params.origin[2]));
  const float f = evalFieldTexture(params.textureData, sc, world, 0.0);
  switch (params.operation) {
    case 0: return clamped * f * params.textureMultiplier;
    case 1: return clamped + f * params.textureMultiplier;
    // Any other operation returns the field unclamped.
    default: return value;
  }
}

float evalFieldTexture(const MetaballTextureRef* record, KUtils::KaloContext* sc, const KUtils::Vector& point,
                       double time) {
  // With no map the sample is 0, so operation 0 wipes out the field while operation 1 leaves it at
  // its clamped value.
  if (!record || !record->map) return 0.0f;
  TextureSampler sampler(*record, sc, Point3(point.x, point.y, point.z), static_cast<TimeValue>(time));
  return record->map->EvalMono(sampler);
}

TextureSampler::TextureSampler(const MetaballTextureRef& record, KUtils::KaloContext* sc, const Point3& p, TimeValue t)
    : world(p), time(t) {
  if (sc) normal = Point3(sc->normal.x, sc->normal.y, sc->normal.z);
  // Without a node, object space coincides with the space of the given point.
  if (record.hasNode) {
    const KUtils::Vector q = record.inverse.transformPoint(KUtils::Vector(p.x, p.y, p.z));
    object = Point3(q.x, q.y, q.z);
  } else {
    object = p;
  }
  const KUtils::Box& b = record.objectBox;
  box = Box3(Point3(b.pmin.x, b.pmin.y, b.pmin.z), Point3(b.pmax.x, b.pmax.y, b.pmax.z));
  if (sc) {
    // The renderer places a camera sample at its image position: that is
    // where the point is seen from this ray.
    screen = Point2(sc->imageX, sc->imageY);
    pixel = IPoint2(sc->pixelX, sc->pixelY);
  }
}

Point3 TextureSampler::PObjRelBox() {
  Point3 r;
  const float q[3] = {object.x, object.y, object.z};
  const float mn[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
  const float mx[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
  float o[3];
  for (int a = 0; a < 3; a++) {
    const float ext = mx[a] - mn[a];
    // The box spans -1 to 1 on each axis, and points outside go beyond: 5 in a box from 2 to 6
    // gives 0.5. A flat axis gives 0, avoiding a division by zero.
    o[a] = ext != 0.0f ? 2.0f * (q[a] - mn[a]) / ext - 1.0f : 0.0f;
  }
  r = Point3(o[0], o[1], o[2]);
  return r;
}

}  // namespace KMetaball

/*
 * Answers a texture lookup away from any surface by posing as the host's shading context.
 * sampleTexture builds a fresh sampler on the stack, loads it with setSample and hands it to the
 * map, which then asks it for coordinates and position.
 */
#include "render/texturesampler.h"

#include "max/scene/inode.h"
#include "max/shading/imtl.h"

namespace KaloVolumeGridPlugin {

TextureSampler::TextureSampler() {
  doMaps = TRUE;
  filterMaps = TRUE;
  mtlNum = 0;
}

void TextureSampler::setSample(const Point3& u, const Point3& p, TimeValue t, const Matrix3* w, const Matrix3* o,
                               const Point3* box) {
  uvw = u;
  point = p;
  time = t;
  toWorld = w;
  toObject = o;
  if (box) {
    boxMin = box[0];
    boxMax = box[1];
  }
}

int TextureSampler::NodeID() { return node ? int(node->GetRenderID()) : -1; }

Point3 TextureSampler::PObjRelBox() {
  // Both are differences of points, so VectorTransform suffices: a translation would cancel out.
  Point3 d = point - boxMin, s = boxMax - boxMin;
  if (toObject) {
    d = toObject->VectorTransform(d);
    s = toObject->VectorTransform(s);
  }
  Point3 r;
  // A flat box has no extent to map on that axis: its points sit at the
  // centre.
  for (int a = 0; a < 3; a++) r[a] = s[a] != 0.0f ? 2.0f * d[a] / s[a] - 1.0f : 0.0f;
  return r;
}

AColor sampleTexture(const TextureLookupContext& c) {
  if (!c.map) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  TextureSampler s;
  const Point3 box[2] = {c.boxMin, c.boxMax};
  s.setSample(c.p0, c.p1, c.time, c.gridToWorld, c.gridToObject, box);
  return c.map->EvalColor(s);
}

}  // namespace KaloVolumeGridPlugin

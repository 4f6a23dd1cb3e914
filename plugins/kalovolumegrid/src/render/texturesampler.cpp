#include "render/texturesampler.h"

#include "max/scene/inode.h"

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

}  // namespace KaloVolumeGridPlugin

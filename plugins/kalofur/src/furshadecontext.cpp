#include "furshadecontext.h"

namespace KaloFur {

FurSCTex::FurSCTex(const KUtils::StaticTransformedMesh* m, int f, const float b[3]) : mesh(m), face(f) {
  for (int i = 0; i < 3; i++) bary[i] = b[i];
  const KUtils::Vector p = mesh ? mesh->getPoint(face, bary) : KUtils::Vector(0, 0, 0);
  point = Point3(p.x, p.y, p.z);
  doMaps = TRUE;
  filterMaps = FALSE;
  shadow = FALSE;
  backFace = FALSE;
  mtlNum = 0;
  out.Reset(-1);
}

Box3 FurSCTex::ObjectBox() {
  Box3 b;
  if (!mesh) return b;
  const KUtils::Box k = mesh->getBBox();
  if (k.isEmpty()) return b;
  b.pmin = Point3(k.pmin.x, k.pmin.y, k.pmin.z);
  b.pmax = Point3(k.pmax.x, k.pmax.y, k.pmax.z);
  return b;
}

Point3 FurSCTex::PObjRelBox() {
  // An axis along which the mesh is flat (a plane) has no extent to be
  // relative to: the point lies at its middle there.
  Point3 r(0, 0, 0);
  if (!mesh) return r;
  const KUtils::Box k = mesh->getBBox();
  if (k.isEmpty()) return r;
  for (int a = 0; a < 3; a++) {
    const float extent = k.pmax[a] - k.pmin[a];
    r[a] = extent > 0.0f ? 2.0f * (point[a] - k.pmin[a]) / extent - 1.0f : 0.0f;
  }
  return r;
}

Point3 FurSCTex::UVW(int channel) {
  KUtils::Vector c[3];
  if (!mesh || !mesh->info || !mesh->info->getTexCoords(c, channel, face, 0)) return Point3(0, 0, 0);
  const KUtils::Vector u = c[0] * bary[0] + c[1] * bary[1] + c[2] * bary[2];
  return Point3(u.x, u.y, u.z);
}

}  // namespace KaloFur

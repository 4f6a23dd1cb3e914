// The context in which the fog evaluates its maps at a point in space: the
// point in world space and in the space of the gizmo it lies in (with that
// gizmo's box), a view and a normal, and the frame's time. World space is
// the internal space: PointTo and the like hand their argument back.
#pragma once

#include "max/shading/shadecontext.h"

namespace KaloFog {

class TextureSampler final : public ShadeContext {
 public:
  TextureSampler(const Matrix3* worldToGizmo, const Box3* localBox, TimeValue t);
  // Re-initialised to a new sampler's values for another gizmo or time.
  void reset(const Matrix3* worldToGizmo, const Box3* localBox, TimeValue t);

  TimeValue CurTime() override { return time; }
  Point3 P() override { return point; }
  Point3 PObj() override;
  Box3 ObjectBox() override { return box ? *box : Box3(); }
  Point3 PObjRelBox() override;
  Point3 Normal() override { return normal; }
  Point3 OrigNormal() override { return normal; }
  Point3 GNormal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 V() override { return view; }
  Point3 OrigView() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, 1); }
  float GetIOR() override { return 1.0f; }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 UVW(int) override { return uvw; }
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }

  Point3 normal{0, 0, 1}, view{0, 0, -1}, uvw{0, 0, 0};
  Point3 point{0, 0, 0};  // world space
  const Matrix3* worldToGizmo = nullptr;
  const Box3* box = nullptr;
  TimeValue time = 0;
};

}  // namespace KaloFog

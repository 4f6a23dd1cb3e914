#pragma once
// A shading context whose every answer is settable: what tests (and the
// headless host) shade materials and maps with. Not part of the real host.
#include "max/shading/shadecontext.h"

class KMAX_API TestShadeContext : public ShadeContext {
 public:
  Class_ID classID{0, 0};
  BOOL inMtlEditor = FALSE;
  TimeValue time = 0;
  int nodeID = -1;
  Point3 normal{0, 0, 1}, gnormal{0, 0, 1}, view{0, 0, -1}, point, pointObj, camPos;
  Point3 dp, uvw, duvw;
  int faceNumber = 0;
  // The node being shaded: Node(), its render id (when nodeID is -1) and
  // its object transform at `time` for object space. Shading happens in
  // camera space, placed in the world by camToWorld.
  INode* node = nullptr;
  Matrix3 camToWorld;

  Class_ID ClassID() override { return classID; }
  BOOL InMtlEditor() override { return inMtlEditor; }
  TimeValue CurTime() override { return time; }
  int NodeID() override;
  INode* Node() override { return node; }
  int FaceNumber() override { return faceNumber; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 GNormal() override { return gnormal; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 ReflectVector() override { return view - normal * (2.0f * DotProd(view, normal)); }
  Point3 CamPos() override { return camPos; }
  Point3 P() override { return point; }
  Point3 DP() override { return dp; }
  Point3 PObj() override { return pointObj; }
  Point3 UVW(int) override { return uvw; }
  Point3 DUVW(int) override { return duvw; }
  Point3 PointTo(const Point3& p, RefFrame ito) override;
  Point3 PointFrom(const Point3& p, RefFrame ifrom) override;
  Point3 VectorTo(const Point3& v, RefFrame ito) override;
  Point3 VectorFrom(const Point3& v, RefFrame ifrom) override;

 private:
  // Camera space to `frame`.
  Matrix3 toFrame(RefFrame frame);
};

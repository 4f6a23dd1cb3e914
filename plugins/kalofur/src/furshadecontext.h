// A host shading context placed at a point of the fur's source mesh, where
// no ray hit exists: texture maps are evaluated against it at every strand
// root. Built on the stack for each evaluation, so threads share nothing.
#pragma once

#include "krender/staticmesh.h"
#include "max/shading/shadecontext.h"

namespace KaloFur {

class FurSCTex final : public ShadeContext {
 public:
  FurSCTex(const KUtils::StaticTransformedMesh* mesh, int face, const float bary[3]);

  Class_ID ClassID() override { return Class_ID(0, 0); }
  BOOL InMtlEditor() override { return FALSE; }
  int Antialias() override { return 0; }
  int ProjType() override { return 1; }
  LightDesc* Light(int) override { return nullptr; }
  TimeValue CurTime() override { return time; }
  int NodeID() override { return -1; }
  INode* Node() override { return nullptr; }
  Object* GetEvalObject() override { return nullptr; }
  // The host's own answers are a hit's; here there is none.
  Point3 BarycentricCoords() override { return Point3(0, 0, 0); }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 OrigNormal() override { return normal; }
  Point3 GNormal() override { return normal; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 OrigView() override { return view; }
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, 1); }
  float GetIOR() override { return 1.0f; }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 P() override { return point; }
  void DP(Point3&, Point3&) override {}
  Point3 DP() override { return dp; }
  Point3 PObj() override { return point; }
  Point3 DPObj() override { return dp; }
  Box3 ObjectBox() override;
  Point3 PObjRelBox() override;
  Point3 DPObjRelBox() override { return Point3(0, 0, 0); }
  Point3 UVW(int channel = 0) override;
  Point3 DUVW(int) override { return duvw; }
  void DPdUVW(Point3 d[3], int) override { d[0] = d[1] = d[2] = Point3(0, 0, 0); }
  Point3 UVWNormal(int) override { return Point3(0, 0, 1); }
  float GetSampleSizeScale() override { return 1.0f; }
  float RayDiam() override { return dp.Length(); }
  AColor EvalEnvironMap(Texmap*, Point3) override { return AColor(0.0f, 0.0f, 0.0f, 1.0f); }
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }

  const KUtils::StaticTransformedMesh* mesh;
  int face;
  float bary[3];
  Point3 duvw{0.001f, 0.001f, 0.001f};
  Point3 normal{0, 0, 1};
  Point3 view{0, 0, -1};
  Point3 point;
  Point3 dp{0, 0, 0};
  TimeValue time = 0;
};

}  // namespace KaloFur

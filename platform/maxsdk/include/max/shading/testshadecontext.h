#pragma once
// A shading context whose every answer is settable: what tests (and the
// headless host) shade materials and maps with. Not part of the real host.
#include "max/shading/shadecontext.h"

class KMAX_API TestShadeContext : public ShadeContext {
 public:
  Class_ID classID{0, 0};
  BOOL inMtlEditor = FALSE;
  int nodeID = -1;
  Point3 normal{0, 0, 1}, gnormal{0, 0, 1}, view{0, 0, -1}, point, pointObj, camPos;
  Point3 dp, uvw, duvw;
  int faceNumber = 0;
  Object* evalObject = nullptr;
  // The node, the time and camera space in the world are the base's
  // (SetNode, SetCurTime, SetCamToWorld); nodeID, when not -1, answers
  // NodeID in place of the node's render id.

  Class_ID ClassID() override { return classID; }
  BOOL InMtlEditor() override { return inMtlEditor; }
  int NodeID() override;
  int FaceNumber() override { return faceNumber; }
  Object* GetEvalObject() override { return evalObject; }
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
};

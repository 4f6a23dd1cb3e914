// A host shading context that answers every question about the shading
// point with the answer of another context, the one it was made from. A
// context that changes a few answers (other texture coordinates, another
// frame) derives from it and overrides only those. What is the context's
// own and not the point's stays its own: the G-buffer id it is given, the
// texture caches, the debug file and the host's private calls.
#pragma once

#include "max/shading/shadecontext.h"

namespace KaloShading {

class ForwardingShadeContext : public ShadeContext {
 public:
  ShadeContext* wrapped() const { return inner; }

  Class_ID ClassID() override { return inner->ClassID(); }
  BOOL InMtlEditor() override { return inner->InMtlEditor(); }
  int Antialias() override { return inner->Antialias(); }
  int ProjType() override { return inner->ProjType(); }
  LightDesc* Light(int n) override { return inner->Light(n); }
  TimeValue CurTime() override { return inner->CurTime(); }
  int NodeID() override { return inner->NodeID(); }
  INode* Node() override { return inner->Node(); }
  Object* GetEvalObject() override { return inner->GetEvalObject(); }
  Point3 BarycentricCoords() override { return inner->BarycentricCoords(); }
  int FaceNumber() override { return inner->FaceNumber(); }
  Point3 Normal() override { return inner->Normal(); }
  void SetNormal(Point3 n) override { inner->SetNormal(n); }
  Point3 OrigNormal() override { return inner->OrigNormal(); }
  Point3 GNormal() override { return inner->GNormal(); }
  float Curve() override { return inner->Curve(); }
  Point3 V() override { return inner->V(); }
  void SetView(Point3 v) override { inner->SetView(v); }
  Point3 OrigView() override { return inner->OrigView(); }
  Point3 ReflectVector() override { return inner->ReflectVector(); }
  Point3 RefractVector(float ior) override { return inner->RefractVector(ior); }
  void SetIOR(float ior) override { inner->SetIOR(ior); }
  float GetIOR() override { return inner->GetIOR(); }
  Point3 CamPos() override { return inner->CamPos(); }
  Point3 P() override { return inner->P(); }
  void DP(Point3& dx, Point3& dy) override { inner->DP(dx, dy); }
  Point3 DP() override { return inner->DP(); }
  Point3 PObj() override { return inner->PObj(); }
  Point3 DPObj() override { return inner->DPObj(); }
  Box3 ObjectBox() override { return inner->ObjectBox(); }
  Point3 PObjRelBox() override { return inner->PObjRelBox(); }
  Point3 DPObjRelBox() override { return inner->DPObjRelBox(); }
  void ScreenUV(Point2& uv, Point2& duv) override { inner->ScreenUV(uv, duv); }
  IPoint2 ScreenCoord() override { return inner->ScreenCoord(); }
  Point2 SurfacePtScreen() override { return inner->SurfacePtScreen(); }
  Point3 UVW(int channel = 0) override { return inner->UVW(channel); }
  Point3 DUVW(int channel = 0) override { return inner->DUVW(channel); }
  void DPdUVW(Point3 dP[3], int channel = 0) override { inner->DPdUVW(dP, channel); }
  int BumpBasisVectors(Point3 dP[2], int axis, int channel = 0) override {
    return inner->BumpBasisVectors(dP, axis, channel);
  }
  BOOL IsSuperSampleOn() override { return inner->IsSuperSampleOn(); }
  BOOL IsTextureSuperSampleOn() override { return inner->IsTextureSuperSampleOn(); }
  int GetNSuperSample() override { return inner->GetNSuperSample(); }
  float GetSampleSizeScale() override { return inner->GetSampleSizeScale(); }
  Point3 UVWNormal(int channel = 0) override { return inner->UVWNormal(channel); }
  float RayDiam() override { return inner->RayDiam(); }
  float RayConeAngle() override { return inner->RayConeAngle(); }
  AColor EvalEnvironMap(Texmap* map, Point3 dir) override { return inner->EvalEnvironMap(map, dir); }
  void GetBGColor(Color& bg, Color& transp, BOOL fogBG = TRUE) override { inner->GetBGColor(bg, transp, fogBG); }
  float CamNearRange() override { return inner->CamNearRange(); }
  float CamFarRange() override { return inner->CamFarRange(); }
  Point3 PointTo(const Point3& p, RefFrame f) override { return inner->PointTo(p, f); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return inner->PointFrom(p, f); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return inner->VectorTo(p, f); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return inner->VectorFrom(p, f); }
  Point3 VectorToNoScale(const Point3& p, RefFrame f) override { return inner->VectorToNoScale(p, f); }
  Point3 VectorFromNoScale(const Point3& p, RefFrame f) override { return inner->VectorFromNoScale(p, f); }
  AColor EvalGlobalEnvironMap(Point3 dir) override { return inner->EvalGlobalEnvironMap(dir); }
  int NRenderElements() override { return inner->NRenderElements(); }
  IRenderElement* GetRenderElement(int n) override { return inner->GetRenderElement(n); }
  Color DiffuseIllum() override { return inner->DiffuseIllum(); }

 protected:
  // With a copy of the wrapped context's own state (mode, flags, lights,
  // ray level, output).
  explicit ForwardingShadeContext(ShadeContext& wrapped) : ShadeContext(wrapped), inner(&wrapped) {}
  // With the host's fresh state; the derived context copies what it keeps.
  struct FreshState {};
  ForwardingShadeContext(ShadeContext& wrapped, FreshState) : inner(&wrapped) {}

  ShadeContext* inner;
};

}  // namespace KaloShading

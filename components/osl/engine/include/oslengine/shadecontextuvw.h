// The host shade context's counterpart of the renderer context's UVW
// adapter: a copy of a host shading context that reports chosen
// coordinates from UVW and forwards every question about the shading point
// to the context it was made from.
#pragma once

#include "glslexec/uvwadjustable.h"
#include "max/shading/shadecontext.h"

namespace KUtils {

template <>
class UVWAdjustable<ShadeContext> final : public ShadeContext {
 public:
  UVWAdjustable(ShadeContext& wrapped, float u, float v, float w)
      : ShadeContext(wrapped), inner(&wrapped), uvw(u, v, w) {}
  // With the coordinates' own footprint, reported by DUVW in place of the
  // wrapped context's.
  UVWAdjustable(ShadeContext& wrapped, float u, float v, float w, const Point3& duvw)
      : UVWAdjustable(wrapped, u, v, w) {
    footprint = duvw;
    ownFootprint = true;
  }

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
  Point3 UVW(int) override { return uvw; }
  Point3 DUVW(int channel) override { return ownFootprint ? footprint : inner->DUVW(channel); }
  void DPdUVW(Point3 dP[3], int channel) override { inner->DPdUVW(dP, channel); }
  int BumpBasisVectors(Point3 dP[2], int axis, int channel) override {
    return inner->BumpBasisVectors(dP, axis, channel);
  }
  BOOL IsSuperSampleOn() override { return inner->IsSuperSampleOn(); }
  BOOL IsTextureSuperSampleOn() override { return inner->IsTextureSuperSampleOn(); }
  int GetNSuperSample() override { return inner->GetNSuperSample(); }
  float GetSampleSizeScale() override { return inner->GetSampleSizeScale(); }
  Point3 UVWNormal(int channel) override { return inner->UVWNormal(channel); }
  float RayDiam() override { return inner->RayDiam(); }
  float RayConeAngle() override { return inner->RayConeAngle(); }
  ::AColor EvalEnvironMap(Texmap* map, Point3 dir) override { return inner->EvalEnvironMap(map, dir); }
  void GetBGColor(::Color& bg, ::Color& transp, BOOL fogBG) override { inner->GetBGColor(bg, transp, fogBG); }
  float CamNearRange() override { return inner->CamNearRange(); }
  float CamFarRange() override { return inner->CamFarRange(); }
  Point3 PointTo(const Point3& p, RefFrame f) override { return inner->PointTo(p, f); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return inner->PointFrom(p, f); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return inner->VectorTo(p, f); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return inner->VectorFrom(p, f); }
  Point3 VectorToNoScale(const Point3& p, RefFrame f) override { return inner->VectorToNoScale(p, f); }
  Point3 VectorFromNoScale(const Point3& p, RefFrame f) override { return inner->VectorFromNoScale(p, f); }
  ::AColor EvalGlobalEnvironMap(Point3 dir) override { return inner->EvalGlobalEnvironMap(dir); }
  int NRenderElements() override { return inner->NRenderElements(); }
  IRenderElement* GetRenderElement(int n) override { return inner->GetRenderElement(n); }
  ::Color DiffuseIllum() override { return inner->DiffuseIllum(); }

  ShadeContext* wrapped() const { return inner; }

 private:
  ShadeContext* inner;
  Point3 uvw;
  Point3 footprint{0.0f, 0.0f, 0.0f};
  bool ownFootprint = false;
};

}  // namespace KUtils

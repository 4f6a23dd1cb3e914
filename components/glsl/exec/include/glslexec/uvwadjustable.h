// A copy of the shading context that reports the shader's own coordinates
// from UVW (on every mapping channel) and passes every other question to
// the context it was made from, so that a host texture map sampled by a
// shader sees the real shading point with the shader's coordinates. Lives
// on the stack for one evaluation.
#pragma once

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "max/shading/imtl.h"

namespace KUtils {

// Set in the copy's ray flags: the GLSL texture map neither reads nor fills
// its per-point cache for such a context.
constexpr std::uint32_t kAdjustedUVWRayFlag = rayflags::kTextureLookupCopy;

template <class Base>
class UVWAdjustable;

template <>
class UVWAdjustable<KaloInterface> final : public KaloInterface {
 public:
  UVWAdjustable(KaloInterface& wrapped, float u, float v, float w)
      : KaloInterface(wrapped), inner(&wrapped), uvw(u, v, w) {
    rayFlags |= kAdjustedUVWRayFlag;
  }
  // With the footprint of the coordinates (their change over the pixel,
  // as the renderer reports DUVW): a map filters by it instead of by the
  // surface's own.
  UVWAdjustable(KaloInterface& wrapped, float u, float v, float w, const Point3& duvw)
      : UVWAdjustable(wrapped, u, v, w) {
    footprint = duvw;
    ownFootprint = true;
  }
  ~UVWAdjustable() override = default;

  // The core's operations without a body of their own.
  void releaseContext() override { inner->releaseContext(); }
  KaloContext* newSameContext(int mode) override { return inner->newSameContext(mode); }
  KaloContext* newSpawnContext(int kind, const Color& weight, std::uint32_t flags, const Vector& n) override {
    return inner->newSpawnContext(kind, weight, flags, n);
  }
  Color evalLight(BRDFSampler& brdf) override { return inner->evalLight(brdf); }
  void evalBSDF(BSDFSampler* bsdf, int doDiffuse) override { inner->evalBSDF(bsdf, doDiffuse); }
  int traceAndShade() override { return inner->traceAndShade(); }
  Color traceShadow() override { return inner->traceShadow(); }
  int findNearest(std::int64_t skip, KaloHitRecord* hit) override { return inner->findNearest(skip, hit); }
  Color traceDir(const Vector& dir, const Color& filter, std::uint32_t flags, int mode, double maxDist) override {
    return inner->traceDir(dir, filter, flags, mode, maxDist);
  }
  void evalEnvironment() override { inner->evalEnvironment(); }
  float getDMCValue() override { return inner->getDMCValue(); }

  // The host face: forwarded, apart from UVW and what the SDK answers
  // itself.
  Class_ID ClassID() override { return inner->ClassID(); }
  BOOL InMtlEditor() override { return inner->InMtlEditor(); }
  int ProjType() override { return inner->ProjType(); }
  LightDesc* Light(int n) override { return inner->Light(n); }
  TimeValue CurTime() override { return inner->CurTime(); }
  int NodeID() override { return inner->NodeID(); }
  INode* Node() override { return inner->Node(); }
  int FaceNumber() override { return inner->FaceNumber(); }
  Point3 Normal() override { return inner->Normal(); }
  void SetNormal(Point3 n) override { inner->SetNormal(n); }
  Point3 OrigNormal() override { return Normal(); }
  Point3 GNormal() override { return inner->GNormal(); }
  Point3 V() override { return inner->V(); }
  void SetView(Point3 v) override { inner->SetView(v); }
  Point3 OrigView() override { return V(); }
  Point3 ReflectVector() override { return inner->ReflectVector(); }
  Point3 RefractVector(float ior) override { return inner->RefractVector(ior); }
  Point3 CamPos() override { return inner->CamPos(); }
  Point3 P() override { return inner->P(); }
  Point3 DP() override { return inner->DP(); }
  Point3 PObj() override { return inner->PObj(); }
  Point3 DPObj() override { return inner->DPObj(); }
  Box3 ObjectBox() override { return inner->ObjectBox(); }
  Point3 PObjRelBox() override { return inner->PObjRelBox(); }
  Point3 DPObjRelBox() override { return inner->DPObjRelBox(); }
  void ScreenUV(Point2& uv, Point2& duv) override { inner->ScreenUV(uv, duv); }
  IPoint2 ScreenCoord() override { return inner->ScreenCoord(); }
  Point3 UVW(int) override { return uvw; }
  Point3 DUVW(int channel) override { return ownFootprint ? footprint : inner->DUVW(channel); }
  void DPdUVW(Point3 dP[3], int channel) override { inner->DPdUVW(dP, channel); }
  ::AColor EvalEnvironMap(Texmap* map, Point3 dir) override { return inner->EvalEnvironMap(map, dir); }
  void GetBGColor(::Color& bg, ::Color& transp, BOOL fogBG) override { inner->GetBGColor(bg, transp, fogBG); }
  Point3 PointTo(const Point3& p, RefFrame f) override { return inner->PointTo(p, f); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return inner->PointFrom(p, f); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return inner->VectorTo(p, f); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return inner->VectorFrom(p, f); }

  KaloInterface* wrapped() const { return inner; }

 private:
  KaloInterface* inner;
  Point3 uvw;
  Point3 footprint{0.0f, 0.0f, 0.0f};
  bool ownFootprint = false;
};

// The map's colour at (u, v, w) of the shading point.
inline ::AColor evalTexmapAtUVW(KaloInterface& rc, Texmap& map, float u, float v, float w) {
  UVWAdjustable<KaloInterface> adjusted(rc, u, v, w);
  return map.EvalColor(adjusted);
}

}  // namespace KUtils

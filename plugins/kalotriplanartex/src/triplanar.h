// The triplanar texture: the shading point projected along the three axes
// of the object's frame, a reference node's or the world's; each axis's map
// is evaluated with planar coordinates through an adapter shade context
// and the three results are blended with weights from the normal.
#pragma once

#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"
#include "shadecontexts/forwarding.h"

namespace KaloTriplanar {

enum Param : ParamID {
  kTexture = 0,
  kScale = 1,
  kBlend = 2,
  kFrameOffset = 3,
  kTextureRotation = 4,
  kSpace = 5,
  kReferenceNode = 6,
  kRandomTextureOffset = 7,
  kRandomTextureRotation = 8,
  kRandomMode = 9,
  kTextureMode = 10,
  kTextureY = 11,
  kTextureZ = 12,
  kRandomAxis = 13,
  kRandomFrameRotation = 14,
};

class KaloTriplanarTex;

// The shade context the axis maps see: planar coordinates of the current
// axis; a plain host context (class id (0, 0)) that keeps the host's own
// answers where the maps must not take the wrapped point's; every other
// query goes to the wrapped context.
class SCTex : public KaloShading::ForwardingShadeContext {
 public:
  SCTex(ShadeContext& wrapped, const KaloTriplanarTex& tex, std::int64_t seed);

  // Makes slot i's axis current and answers its blend weight.
  float selectSlot(int i);

  Class_ID ClassID() override { return Class_ID(0, 0); }
  Point3 UVW(int channel = 0) override;
  Point3 DUVW(int channel = 0) override;
  void DPdUVW(Point3 dP[3], int channel = 0) override;
  int BumpBasisVectors(Point3[2], int, int = 0) override { return 0; }
  int Antialias() override { return 0; }
  BOOL IsSuperSampleOn() override { return FALSE; }
  BOOL IsTextureSuperSampleOn() override { return FALSE; }
  int GetNSuperSample() override { return 0; }
  float GetSampleSizeScale() override { return 1.0f; }
  float GetIOR() override { return 1.0f; }
  float Curve() override { return 0.0f; }
  float RayConeAngle() override { return 0.0f; }
  float CamNearRange() override { return 0.0f; }
  float CamFarRange() override { return 0.0f; }
  int NodeID() override { return -1; }
  Point2 SurfacePtScreen() override { return Point2(0.0f, 0.0f); }
  AColor EvalGlobalEnvironMap(Point3) override { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }
  void SetGBufferID(int id) override { out.gbufId = id; }
  // A plain context's answers: the axis maps neither change the wrapped
  // point nor see its footprint, screen position or render elements.
  void SetNormal(Point3 n) override { ShadeContext::SetNormal(n); }
  void SetView(Point3 v) override { ShadeContext::SetView(v); }
  void SetIOR(float ior) override { ShadeContext::SetIOR(ior); }
  void ScreenUV(Point2& uv, Point2& duv) override { ShadeContext::ScreenUV(uv, duv); }
  Point3 UVWNormal(int channel = 0) override { return ShadeContext::UVWNormal(channel); }
  float RayDiam() override { return ShadeContext::RayDiam(); }
  Point3 VectorToNoScale(const Point3& p, RefFrame f) override { return ShadeContext::VectorToNoScale(p, f); }
  Point3 VectorFromNoScale(const Point3& p, RefFrame f) override { return ShadeContext::VectorFromNoScale(p, f); }
  int NRenderElements() override { return ShadeContext::NRenderElements(); }
  IRenderElement* GetRenderElement(int n) override { return ShadeContext::GetRenderElement(n); }
  Color DiffuseIllum() override { return ShadeContext::DiffuseIllum(); }

  int axis() const { return g; }
  float sign() const { return s; }
  const int* permutation() const { return perm; }

 private:
  // A point or vector of the wrapped context in the projection frame.
  Point3 toFrame(const Point3& v, bool isPoint);
  Point3 fromFrame(const Point3& v);

  const KaloTriplanarTex& tex;
  int g = 0;
  float s = 1.0f;
  float cosA[3], sinA[3];
  float offU[3] = {0, 0, 0}, offV[3] = {0, 0, 0};
  int perm[3] = {0, 1, 2};
  Matrix3 frameRot;
  Matrix3 frameRotInv;
  bool inverseMade = false;
};

class KaloTriplanarTex : public KaloMaps::MapOf<KaloTriplanarTex> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloTriplanarTex";
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x75b161a8, 0x67ef4886};
  static constexpr bool kAnyRenderer = false;

  KaloTriplanarTex();
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override {
    return i == 0 ? static_cast<Animatable*>(pblock) : i == 1 ? GetSubTexmap(0) : nullptr;
  }
  MSTR SubAnimName(int i) override { return MSTR(i == 0 ? u"KaloTriplanarTex Parameters" : i == 1 ? u"Texture" : u""); }
  int NumSubTexmaps() override { return 3; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void updateControls();

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // The seed of sc's object, face, particle or instance by `random_mode`
  // (0 when no random toggle is set).
  std::int64_t seedOf(ShadeContext& sc) const;

  Texmap* axisMap[3] = {nullptr, nullptr, nullptr};
  float scale = 0.01f, blend = 0.1f;
  Point3 frameOffset{0, 0, 0}, rotationDeg{0, 0, 0};
  int space = 0, textureMode = 0, randomMode = 1;
  int randomOffset = 0, randomRotation = 0, randomFrame = 0, randomAxis = 0;
  INode* referenceNode = nullptr;
  Matrix3 refTm, refTmInv;
};

ClassDesc2* triplanarClassDesc();

}  // namespace KaloTriplanar

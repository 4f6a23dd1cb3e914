// The triplanar texture: the shading point projected along the three axes
// of the object's frame, a reference node's or the world's; each axis's map
// is evaluated with planar coordinates through an adapter shade context
// and the three results are blended with weights from the normal.
#pragma once

#include "mapscaffold/mapbase.h"
#include "mapscaffold/mapclassdesc.h"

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
// axis; a plain host context (class id (0, 0)); every other query goes to
// the wrapped context.
class SCTex : public ShadeContext {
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

  BOOL InMtlEditor() override { return sc.InMtlEditor(); }
  int ProjType() override { return sc.ProjType(); }
  LightDesc* Light(int n) override { return sc.Light(n); }
  TimeValue CurTime() override { return sc.CurTime(); }
  INode* Node() override { return sc.Node(); }
  Object* GetEvalObject() override { return sc.GetEvalObject(); }
  Point3 BarycentricCoords() override { return sc.BarycentricCoords(); }
  int FaceNumber() override { return sc.FaceNumber(); }
  Point3 Normal() override { return sc.Normal(); }
  Point3 OrigNormal() override { return sc.OrigNormal(); }
  Point3 GNormal() override { return sc.GNormal(); }
  Point3 V() override { return sc.V(); }
  Point3 OrigView() override { return sc.OrigView(); }
  Point3 ReflectVector() override { return sc.ReflectVector(); }
  Point3 RefractVector(float ior) override { return sc.RefractVector(ior); }
  Point3 CamPos() override { return sc.CamPos(); }
  Point3 P() override { return sc.P(); }
  void DP(Point3& dx, Point3& dy) override { sc.DP(dx, dy); }
  Point3 DP() override { return sc.DP(); }
  Point3 PObj() override { return sc.PObj(); }
  Point3 DPObj() override { return sc.DPObj(); }
  Box3 ObjectBox() override { return sc.ObjectBox(); }
  Point3 PObjRelBox() override { return sc.PObjRelBox(); }
  Point3 DPObjRelBox() override { return sc.DPObjRelBox(); }
  IPoint2 ScreenCoord() override { return sc.ScreenCoord(); }
  AColor EvalEnvironMap(Texmap* map, Point3 v) override { return sc.EvalEnvironMap(map, v); }
  void GetBGColor(Color& bg, Color& transp, BOOL fogBG = TRUE) override { sc.GetBGColor(bg, transp, fogBG); }
  Point3 PointTo(const Point3& p, RefFrame f) override { return sc.PointTo(p, f); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return sc.PointFrom(p, f); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return sc.VectorTo(p, f); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return sc.VectorFrom(p, f); }

  int axis() const { return g; }
  float sign() const { return s; }
  const int* permutation() const { return perm; }

 private:
  // A point or vector of the wrapped context in the projection frame.
  Point3 toFrame(const Point3& v, bool isPoint);
  Point3 fromFrame(const Point3& v);

  ShadeContext& sc;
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

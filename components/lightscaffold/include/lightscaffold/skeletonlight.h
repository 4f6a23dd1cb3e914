// The host side every light of the suite shares (the IES light, the
// texture light, the sun). Self names the light: Self::kClassName (also its
// class and node name) and Self::kClassID; Light tells where its block
// keeps its switches and what kind of light it is to the host. The settings
// live in one parameter block, reference 0; the host light's own colour and
// intensity are fixed answers, as the renderer reads the block. Its class
// descriptor is KaloHostEntry::SkeletonClassDesc<Self>, in the create
// panel's "Kalo" category.
//
// SkeletonRenderLight is the render light made for each node of such a
// light: the renderer's light interface, of the renderer's kind Kind
// (queryInt), and the render channels given to it. A render light that
// lights points both ways declares its operations with
// KALO_RENDER_LIGHT_OPERATIONS.
#pragma once

#include <vector>

#include "hostentry/oneblock.h"
#include "krender/krenderlight.h"
#include "krender/krenderlightinterface.h"
#include "max/params/iparamb2.h"
#include "max/scene/light.h"
#include "max/shading/lightdesc.h"

namespace KaloLights {

// A light's block parameters and kind. A light without a ray bias or
// diffuse and specular switches (-1) has no bias and lights diffusely only.
struct LightBlock {
  ParamID enabled;
  int rayBias = -1;
  int affectDiffuse = -1;
  int affectSpecular = -1;
  bool directional = false;   // else a point light
  bool castsShadows = false;  // the renderer's own shadows
};

template <class Self, LightBlock Light>
class SkeletonLight : public KaloHostEntry::OneBlock<KUtils::KRenderLightInterface> {
 public:
  static constexpr SClass_ID kSuperClassID = LIGHT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";

  explicit SkeletonLight(ClassDesc* desc) : OneBlock<KUtils::KRenderLightInterface>(desc) {}

  Class_ID ClassID() override { return Self::kClassID; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = Self::kClassName; }
  void InitNodeName(MSTR& s) override { s = Self::kClassName; }

  void SetUseLight(int onOff) override { setSwitch<Light.enabled>(onOff); }
  BOOL GetUseLight() override { return getSwitch<Light.enabled>(TRUE); }
  void SetRGBColor(TimeValue, Point3) override {}
  Point3 GetRGBColor(TimeValue, Interval&) override { return Point3(1, 1, 1); }
  void SetIntensity(TimeValue, float) override {}
  float GetIntensity(TimeValue, Interval&) override { return 1.0f; }
  GenLight* NewLight(int) override { return new Self(); }

  int Type() override { return Light.directional ? DIR_LIGHT : OMNI_LIGHT; }
  BOOL IsSpot() override { return FALSE; }
  BOOL IsDir() override { return Light.directional ? TRUE : FALSE; }
  int GetSpotShape() override { return Light.directional ? 1 : 0; }
  int GetOvershoot() override { return Light.directional ? 1 : 0; }
  int GetShadow() override { return Light.castsShadows ? 1 : 0; }
  // The renderer's own shadows, none of the host's kinds.
  int GetShadowType() override { return Light.castsShadows ? 0xffff : 0; }

  void SetRayBias(TimeValue t, float f) override {
    if constexpr (Light.rayBias >= 0)
      if (pblock) pblock->SetValue(ParamID(Light.rayBias), t, f);
  }
  float GetRayBias(TimeValue t, Interval&) override {
    if constexpr (Light.rayBias >= 0)
      return pblock ? pblock->GetFloat(ParamID(Light.rayBias), t) : 0.0f;
    else
      return 0.0f;
  }
  void SetAffectDiffuse(BOOL on) override { setSwitch<Light.affectDiffuse>(on); }
  BOOL GetAffectDiffuse() override { return getSwitch<Light.affectDiffuse>(TRUE); }
  void SetAffectSpecular(BOOL on) override { setSwitch<Light.affectSpecular>(on); }
  BOOL GetAffectSpecular() override { return getSwitch<Light.affectSpecular>(FALSE); }

 private:
  // Switch Param of the block, on for any non-zero value, on where there
  // is no block yet; a light without the parameter (-1) ignores the host's
  // setting and answers `fixed`.
  template <int Param>
  void setSwitch(BOOL on) {
    if constexpr (Param >= 0)
      if (pblock) pblock->SetValue(ParamID(Param), 0, on ? TRUE : FALSE);
  }
  template <int Param>
  BOOL getSwitch(BOOL fixed) {
    if constexpr (Param >= 0)
      return pblock ? pblock->GetInt(ParamID(Param), 0) : TRUE;
    else
      return fixed;
  }
};

template <class Light, int Kind>
class SkeletonRenderLight : public ObjLightDesc, public KUtils::KRenderLightWithChannels {
 public:
  SkeletonRenderLight(INode* n, Light* l) : ObjLightDesc(n), light(l) {}

  int queryInt() override { return Kind; }

  // The renderer asks for its light interface by id; everything else is
  // the host's.
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == KUtils::KRENDER_LIGHT_INTERFACE_ID) return static_cast<KUtils::KRenderLight*>(this);
    return ObjLightDesc::GetInterface(id);
  }
  ExclList* GetExclList() override { return light ? &light->exclList : nullptr; }
  // Negative ids are refused; the others are kept, in order, also in
  // `registered`.
  void addRenderChannel(int id) override {
    KRenderLightWithChannels::addRenderChannel(id);
    if (id >= 0) registered.push_back(id);
  }

  Light* light;
  std::vector<int> registered;
};

}  // namespace KaloLights

// What a render light defines that lights points both through the host's
// shading path (its frame's update, Illuminate) and for the renderer (the
// light at a point through a BRDF, light rays, their densities, its pooled
// soft-shadow samplers).
#define KALO_RENDER_LIGHT_OPERATIONS                                                                                \
  int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows, BOOL shadowGeomChanged)    \
      override;                                                                                                     \
  BOOL Illuminate(ShadeContext& sc, Point3& normal, ::Color& color, Point3& dir, float& dot_nl, float& diffuseCoef) \
      override;                                                                                                     \
  KUtils::Color getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void* data, float lightScale)  \
      override;                                                                                                     \
  void emitParticle(KUtils::KaloContext& ctx, float power) override;                                                \
  void getDensities(KUtils::KaloContext& ctx, float& lightDensity, float& areaDensity) override;                    \
  void getAreaDensity(KUtils::KaloContext& ctx, int unused, float& density) override;                               \
  KUtils::LightSampler* newLightSampler(KUtils::KaloContext& ctx) override;                                         \
  void releaseLightSampler(KUtils::KaloContext& ctx, KUtils::LightSampler* s) override;

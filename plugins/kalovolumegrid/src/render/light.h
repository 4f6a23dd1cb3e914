// The hidden light through which a glowing grid lights the scene: one light
// object a render, one descriptor for it, which is at once the host's light
// descriptor, the renderer's render light and the grid's emitted lights.
#pragma once

#include "krender/krenderlight.h"
#include "max/scene/light.h"
#include "max/shading/lightdesc.h"
#include "volumelights/emlights.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax;

class GridLight : public LightObject {
 public:
  // The render descriptor: host descriptor, render light and emitted
  // lights of the owning component's grid.
  class RendObj : public ObjLightDesc, public KUtils::KRenderLight, public TorvinEmLights {
   public:
    RendObj(INode* node, RendComponentMax* owner);
    ~RendObj() override;
    BaseInterface* GetInterface(Interface_ID id) override;
    ExclList* GetExclList() override { return nullptr; }
    INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) override { return 0; }
    // The host's shading asks the light here: through the renderer's own
    // shade context only (any other gets no light).
    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                    float& diffuseCoef) override;
    // The frame's state; the per-thread samplers for the render's threads
    // (made the first time, grown when a frame reports more).
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
               BOOL shadowGeomChanged) override;
    void prepareThreads(int threads) { TorvinEmLights::prepareThreads(threads); }

    // The render light, forwarded to the emitted lights.
    KUtils::Color getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void* ptr,
                                  float lightScale) override;
    void emitParticle(KUtils::KaloContext& ctx, float power) override { emitPhoton(ctx, power); }
    KUtils::LightSampler* newLightSampler(KUtils::KaloContext& ctx) override {
      return TorvinEmLights::newLightSampler(ctx);
    }
    void releaseLightSampler(KUtils::KaloContext& ctx, KUtils::LightSampler* s) override {
      TorvinEmLights::releaseLightSampler(ctx, s);
    }
    void addRenderChannel(int id) override { TorvinEmLights::addRenderChannel(id); }
    int getRenderChannelsCount() override { return TorvinEmLights::getRenderChannelsCount(); }
    int getRenderChannel(int i) override { return TorvinEmLights::getRenderChannel(i); }
    int queryInt() override { return 0; }

    // The frame's emitted lights from the grid's light pass and the
    // component's settings at `time`: radii times "radmult", the two
    // multipliers over radmult squared (both 0: the light is disabled and
    // keeps its last lights), packs, falloff "al_decay", "subdivs",
    // "csubdivs", "selfshadow", "al_cutoff" and the selection table.
    // False when the lights could not be stored (the light is disabled).
    bool setEmittedLights(const ALight* from, int count, double time);

    bool appliesAt(const KUtils::KaloContext& rc) override;
    VolumeShader* getEmittingShader() override;
    LightDesc* hostLight() override { return this; }

    RendComponentMax* owner;
    // Set when both of the grid's light multipliers are 0.
    bool disabled = false;
  };

  GridLight() = default;
  Class_ID ClassID() override;
  void GetClassName(MSTR& s) override { s = u"KaloVolumeGrid Light"; }
  // A white omni of intensity 1 that casts shadows, over all time.
  RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
  // One descriptor a light: a second call answers null.
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;
  void SetUseLight(int) override {}
  BOOL GetUseLight() override { return TRUE; }
  void SetHotspot(TimeValue, float) override {}
  float GetHotspot(TimeValue, Interval&) override { return 0.0f; }
  void SetFallsize(TimeValue, float) override {}
  float GetFallsize(TimeValue, Interval&) override { return 0.0f; }
  void SetAtten(TimeValue, int, float) override {}
  float GetAtten(TimeValue, int, Interval&) override { return 0.0f; }
  void SetTDist(TimeValue, float) override {}
  float GetTDist(TimeValue, Interval&) override { return 0.0f; }
  void SetRGBColor(TimeValue, Point3) override {}
  Point3 GetRGBColor(TimeValue, Interval&) override { return Point3(1, 1, 1); }
  void SetIntensity(TimeValue, float) override {}
  float GetIntensity(TimeValue, Interval&) override { return 1.0f; }
  void SetAspect(TimeValue, float) override {}
  float GetAspect(TimeValue, Interval&) override { return 1.0f; }
  void SetConeDisplay(int, int) override {}
  BOOL GetConeDisplay() override { return FALSE; }
  void SetUseAtten(int) override {}
  BOOL GetUseAtten() override { return FALSE; }
  int NumRefs() override { return 0; }
  RefTargetHandle GetReference(int) override { return nullptr; }
  void SetReference(int, RefTargetHandle) override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

  RendComponentMax* component = nullptr;
  // Handed out by CreateLightDesc; the host owns and deletes it.
  RendObj* renderObject = nullptr;
};

}  // namespace KaloVolumeGridPlugin

// The sphere fade: surfaces seen from the camera keep their colour inside
// the gizmos (the host's sphere, box and cylinder gizmos), blend towards the
// empty colour across a falloff band at the borders and show only the empty
// colour outside; camera rays that hit nothing show the empty colour.
// Secondary rays never fade.
#pragma once

#include <vector>

#include "atmosscaffold/skeletonatmos.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"

namespace KaloSphereFadeFx {

constexpr Class_ID kSphereFadeClassId(0x4b1f04ba, 0x3b8422c6);

enum FadeParam : ParamID {
  gizmos = 0,
  falloff = 1,
  color = 2,
  affect_alpha = 3,
  falloff_type = 4,
  falloff_absolute = 5
};
enum FalloffType { kMinDimension = 0, kMaxDimension = 1, kAbsolute = 2 };

struct FadeGizmoRecord {
  int kind = 1;        // 1 sphere, 2 box, 4 cylinder
  float scale = 1.0f;  // the falloff band's measure of the gizmo (1 when absolute)
  Matrix3 worldToGizmo;
  float a = 0, b = 0, c = 0;  // sphere: radius; box: length, width, height; cylinder: radius, height
};

// The scale of a gizmo by falloff type.
float gizmoScale(const FadeGizmoRecord& g, int falloffType);

// The empty colour as the camera's exposure leaves it seen: divided by the
// exposure's multiplier in each channel (a multiplier of 0 divides nothing).
Color exposedEmpty(const Color& empty, int exposureOn, const float exposure[3]);

// The fade weight at world point p: each gizmo contributes 1 deeper than the
// band f inside it, depth / f within the band, 0 outside; the sum is
// clamped to [0, 1]. f = 0 gives a hard border.
float fadeWeight(const std::vector<FadeGizmoRecord>& gizmos, float f, const Point3& p);

class SkeletonAtmospheric;

// What the fade installs in the renderer for a render: its intersection
// shader (a pre-shade that gives points outside every gizmo the empty
// colour without shading them, and an after-shade that blends the points
// in a band towards it), appended to the lists of the sequence's interface
// kIntersectionShaderRegistry, or, for a sequence without them, put in its
// intersection-shader slot in front of the shader that was there.
class SettingsObject final : public KUtils::KRenderSettings,
                             public KUtils::KaloIntersectionShader2,
                             public KUtils::KaloAfterShadeCallback {
 public:
  explicit SettingsObject(SkeletonAtmospheric& effect) : fx(effect) {}
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData&) override {}
  void shade(KUtils::KaloContext& rc) override;
  int preShade(KUtils::KaloContext& rc) override;
  void afterShade(KUtils::KaloContext& rc) override;
  KUtils::KaloIntersectionShader* previousShader() const { return previous; }

 private:
  SkeletonAtmospheric& fx;
  KUtils::KaloIntersectionShader* previous = nullptr;
};

class SkeletonAtmospheric final : public KaloAtmos::SkeletonAtmosBase {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSphereFade";
  static constexpr Class_ID kClassID = kSphereFadeClassId;
  SkeletonAtmospheric();
  void GetClassName(MSTR& s) override { s = u"KaloSphereFade"; }
  Class_ID ClassID() override { return kSphereFadeClassId; }
  MSTR GetName() override { return u"KaloSphereFade"; }
  RefTargetHandle Clone(RemapDir& remap) override;
  int RenderBegin(TimeValue, ULONG) override {
    fadeRendering = true;
    return 1;
  }
  int RenderEnd(TimeValue) override {
    fadeRendering = false;
    return 1;
  }
  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG) override;

  int NumGizmos() override;
  INode* GetGizmo(int i) override;
  void DeleteGizmo(int i) override;
  void InsertGizmo(int i, INode* node) override;
  void AppendGizmo(INode* node) override;
  BOOL OKGizmo(INode* node) override;

  const std::vector<FadeGizmoRecord>& frameGizmos() const { return records; }
  // The renderer takes the settings object for a render
  // (kIdRenderSettingsHook).
  void* GetInterface(ULONG id) override;
  SettingsObject& settingsObject() { return settings; }

 private:
  friend class SettingsObject;
  // The fade weight at a context's hit point.
  float weightAt(const KUtils::KaloContext& rc) const;
  SettingsObject settings{*this};
  std::vector<FadeGizmoRecord> records;
  float band = 0.2f;
  Color emptyColor{0.5f, 0.5f, 0.5f};
  bool affectAlpha = false;
  bool fadeRendering = false;
};

ClassDesc2* fadeClassDesc();

}  // namespace KaloSphereFadeFx

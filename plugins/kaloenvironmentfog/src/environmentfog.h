// The environment fog: a host atmospheric effect filling its gizmos (or,
// without gizmos, everything below fog_height) with a homogeneous medium.
#pragma once

#include <memory>
#include <vector>

#include "fogscatter.h"
#include "fogsegments.h"
#include "fogshading.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"

class Object;

namespace KaloFog {

constexpr Class_ID kFogClassId(0x4d0f78a2, 0x1694416f);
// The host's atmospheric apparatus objects: sphere, cylinder and box gizmos.
constexpr Class_ID kSphereGizmoClassId(0x3bc31904, 0x67d74ec7);
constexpr Class_ID kCylinderGizmoClassId(0x3bc31904, 0x67d74ec8);
constexpr Class_ID kBoxGizmoClassId(0x3bc31904, 0x67d74ec9);

enum MainParam : ParamID {
  fog_color = 0,
  scatter_bounces = 1,
  fog_height = 3,
  subdivs = 4,
  scatter_gi = 7,
  fog_distance = 9,
  texmap_fog_color = 10,
  texmap_fog_color_on = 11,
  texmap_fog_color_multiplier = 12,
  fog_emission = 13,
  texmap_fog_emission = 14,
  texmap_fog_emission_on = 15,
  texmap_fog_emission_multiplier = 16,
  texmap_fog_density = 17,
  texmap_fog_density_on = 18,
  texmap_fog_density_multiplier = 19,
  step_size = 22,
  texture_samples = 23,
  cutoff_threshold = 24,
  max_steps = 25,
  simplify_textures_for_gi = 26,
  gizmo_falloff_radius = 27,
  affect_background = 28,
  gizmo_falloff_mode = 29,
  gizmo_merge_mode = 33,
  affect_reflections = 35,
  affect_refractions = 36,
  affect_shadows = 37,
  affect_GI = 38,
  affect_camera = 39,
  spherical_particles = 41,
  deep_output = 42,
};
enum NodeParam : ParamID {
  gizmos = 5,
  use_all_lights = 20,
  lights = 21,
  per_gizmo_fadeout_enable = 30,
  per_gizmo_fadeout = 32,
};

class KaloEnvironmentFog final : public Atmospheric {
 public:
  static constexpr const MCHAR* kClassName = u"KaloEnvironmentFog";
  static constexpr Class_ID kClassID = kFogClassId;
  static constexpr SClass_ID kSuperClassID = ATMOSPHERIC_CLASS_ID;
  KaloEnvironmentFog();
  ~KaloEnvironmentFog() override;
  void DeleteThis() override { delete this; }
  void GetClassName(MSTR& s) override { s = u"KaloEnvironmentFog"; }
  Class_ID ClassID() override { return kFogClassId; }
  MSTR GetName() override { return u"KaloEnvironmentFog"; }
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  // Keeps the open rollouts in step with the blocks.
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override;
  SFXParamDlg* CreateParamDialog(IRendParams* ip) override;
  RefTargetHandle Clone(RemapDir& remap) override;

  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;
  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG) override;

  int NumGizmos() override;
  INode* GetGizmo(int i) override;
  void DeleteGizmo(int i) override;
  void AppendGizmo(INode* node) override;
  BOOL OKGizmo(INode* node) override;
  void InsertGizmo(int i, INode* node) override;

  // Own fade-out of gizmo i (the caller's values stay beyond the table).
  int getGizmoFadeout(int gizmoIndex, int& enabled, float& radius);

  // The frame's settings and shapes (the per-frame update's).
  const FogFrameSettings& frameSettings() const { return settings; }
  const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& frameGizmos() const { return shapes; }
  // The lights that light the fog this frame; null while every light of
  // the render does (use_all_lights).
  const FogLightList* frameLights() const { return useAllLights ? nullptr : &fogLights; }

  IParamBlock2* mainBlock = nullptr;
  IParamBlock2* nodeBlock = nullptr;

 private:
  FogFrameSettings settings;
  float cachedFalloffRadius = 0.0f;
  std::vector<std::unique_ptr<KEFGizmoInfoBase>> shapes;
  bool useAllLights = true;
  FogLightList fogLights;
  // Every particle of the node's particle system at t as a sphere gizmo.
  void addParticleSpheres(INode* node, int nodeIndex, TimeValue t);
  void gatherLights();
  // A sphere, box or cylinder at the shutter's opening and close.
  void placeOverShutter(KEFGizmoInfoBase& g, INode* node, Object* obj);
  bool motionBlur = false;
  TimeValue shutterOpen = 0, shutterClose = 0;
  GizmoBoxTree boxTree;  // over the shapes' world boxes, built at the update
  FogThreadPools pools;  // one per render thread, from the first shading to render end
};

ClassDesc2* fogClassDesc();

}  // namespace KaloFog

// The render component of a volume grid: what the grid object owns and
// calls for its parameters, curves, frames and render notifications, and
// the grid's atmospheric and light. The render-time work (shader, light
// transport) builds on this later; here is what the object needs now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/iarray.h"
#include "max/core/maxtypes.h"
#include "max/core/notify.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/scene/light.h"
#include "render/frameloading.h"
#include "render/supportops.h"
#include "render/torvinparamsmax.h"
#include "volumegrid/presets.h"
#include "volumegrid/torvinparams.h"
#include "volumeshader/alight.h"

class INode;
class Interface;
class IParamMap2;
class ParamMap2UserDlgProc;
class ITorvinFD;
namespace TorvinFrame {
class TorvinFrameData;
}
namespace KUtils {
class KaloCore;
class KRenderInstance;
class KRenderObject;
struct KaloSequenceSettings;
}  // namespace KUtils

namespace KaloVolumeGridPlugin {

constexpr Class_ID kGridClassId(0x7A100FAC, 0x92FB1BCC);
constexpr Class_ID kAtmosClassId(0x4A722CAF, 0x9F0FA035);
constexpr Class_ID kLightClassId(0x42E83FDA, 0x94136AD4);
constexpr Class_ID kKaloRendererIds[2] = {Class_ID(0x73BAB286, 0x77F8FD0C), Class_ID(0x698A4B98, 0x4EDD05F5)};
// The host's scanline renderer, whose omni lights for a grid cast through a
// shadow generator of the host's class below (super class 0x10D0).
constexpr Class_ID kScanlineRendererId(0x05B120FC, 0x1C48538E);
constexpr Class_ID kScanlineShadowClassId(0x20016D4E, 0x58AB60F8);
// The tone-operator core interface the physical scale is read through.
constexpr Interface_ID kToneOperatorInterfaceId(0x1563269c, 0x7ec41d84);

// Named access to one block's parameters (null or unknown names answer the
// fallback and set nothing).
ParamID paramIdByName(IParamBlock2* pb, const MCHAR* name);
int blockInt(IParamBlock2* pb, const MCHAR* name, TimeValue t = 0, int fallback = 0, int tabIndex = 0);
float blockFloat(IParamBlock2* pb, const MCHAR* name, TimeValue t = 0, float fallback = 0.0f, int tabIndex = 0);
int blockCount(IParamBlock2* pb, const MCHAR* name);
void blockSetInt(IParamBlock2* pb, const MCHAR* name, int v, TimeValue t = 0, int tabIndex = 0);
void blockSetFloat(IParamBlock2* pb, const MCHAR* name, float v, TimeValue t = 0, int tabIndex = 0);
void blockSetPoint3(IParamBlock2* pb, const MCHAR* name, const Point3& v, TimeValue t = 0, int tabIndex = 0);
void blockSetCount(IParamBlock2* pb, const MCHAR* name, int n);

// The names of a curve's lists: rollout 0 fire (power or colour), 1 smoke
// colour, 2 smoke opacity; argument value 1, 2, 3 or 10; list 0 positions,
// 1 values or colours, 2 point kinds. Empty for anything else.
// `colour` picks the colour curve of rollout 0.
std::string powerCurveListName(int rollout, int argValue, int list);
std::string colourCurveListName(int rollout, int argValue, int list);

// The validator of the mesh-node parameters: nodes whose object can become
// a triangle mesh.
PBValidator* meshNodeValidator();

class MeshTree;
class GridLight;
class BlockParamLogger;
class DisplFadeMax;

// The component's parameters by internal name: the render block first,
// then the preview block.
class RendComponentMax : public TorvinParamsMax {
 public:
  class Shader;
  class MeshCache;
  class TorvinParticleBase;
  class ZFCparticleSystem;
  class DummyPFSystem;
  class DummyPFParticleGroup;
  class DummyPFActionList;
  explicit RendComponentMax(ITorvinFD* owner);
  ~RendComponentMax() override;
  RendComponentMax(const RendComponentMax&) = delete;
  RendComponentMax& operator=(const RendComponentMax&) = delete;

  // What a grid's own component answers.
  virtual Class_ID sceneEffectClass() { return Class_ID(0, 0); }
  virtual void readPreviewSettings(TimeValue) {}

  IParamBlock2* renderBlock = nullptr;
  IParamBlock2* previewBlock = nullptr;
  INode* node = nullptr;
  ITorvinFD* owner = nullptr;
  // The grid object itself, stored by it after construction.
  ReferenceTarget* gridObject = nullptr;
  Mesh* mesh = nullptr;
  // 0x1 the floating volumetric-settings window is open; 0x2, 0x4, 0x8
  // its fire, smoke colour, smoke opacity rollouts were open; 0x10 the GPU
  // preview must upload the volume again; 0x20 the viewport preview must
  // be rebuilt; 0x40 the render mesh matches the loaded frame; 0x80 a
  // render is in progress; 0x100 it is a material-editor render; 0x200
  // the preview panel is copying values; 0x400 a mesh rebuild is running.
  std::uint16_t uiFlags = 0;
  static constexpr unsigned kFlagVolumetricOpen = 0x01, kFlagGpuUpload = 0x10, kFlagPreviewRebuild = 0x20,
                            kFlagMeshCurrent = 0x40, kFlagRendering = 0x80, kFlagEditorRender = 0x100,
                            kFlagPanelCopying = 0x200, kFlagMeshRebuilding = 0x400;
  // The time of the loaded frame; kNoTime makes the next update load again.
  static constexpr TimeValue kNoTime = TimeValue(0x80000000u);
  TimeValue loadedTime = kNoTime;

  // The host's change message from one of the two blocks: the parameter's
  // id picks the action (whichever block sent it). Any other message or
  // sender succeeds at once.
  RefResult handleBlockChange(RefTargetHandle sender, RefMessage message);
  // The particle group the Preview rollup selects (-1: none), and whether
  // the component itself is filling the particle face parameters.
  int selectedParticleGroup = -1;
  bool fillingParticleFaces = false;
  // What the frame data smooths with: per channel (t, s, uvw, f, vel) the
  // toggle and the triple, the frame blending and ticks per frame.
  struct Smoothing {
    bool on[5] = {false, false, false, false, false};
    Point3 amount[5];
    int frameBlend = 0;
    int ticksPerFrame = 0;
    bool operator==(const Smoothing& o) const;
  };
  Smoothing smoothing;
  // The panels' reactions, for the rollups that come with the render side.
  virtual void dropSliceShading() { sliceShadingDrops++; }
  virtual void updateRenderingControls() { renderingControlUpdates++; }
  virtual void enablePlaybackControls() { playbackControlUpdates++; }
  virtual void updatePreviewThresholds() { previewThresholdUpdates++; }
  virtual void redrawInputRollup() { inputRedraws++; }
  // Rollout 0 fire, 1 smoke colour, 2 smoke opacity: redrawn when open.
  virtual void redrawCurveRollup(int rollout) { curveRedraws[rollout]++; }
  int sliceShadingDrops = 0, renderingControlUpdates = 0, playbackControlUpdates = 0, previewThresholdUpdates = 0,
      inputRedraws = 0, curveRedraws[3] = {0, 0, 0};
  // Controls 1379 and 1228 of the Preview rollup: on exactly when
  // "gpu_lighting" and "gpu_viewport" are both on.
  bool gpuLightControlsEnabled = false;

  // The component's parameter maps, in the slots the render side indexes:
  // the object creates the first four (in the order Frame Info, Input,
  // Preview, Rendering), the floating volumetric-settings window the last.
  enum MapSlot { kMapFrameInfo = 0, kMapPreview = 1, kMapInput = 2, kMapRendering = 3, kMapVolumetric = 4 };
  IParamMap2* maps[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  // The input rollout's dialog procedure, while that rollout is open.
  ParamMap2UserDlgProc* inputPanel = nullptr;
  // The preview rollout's dialog procedure (previewpanel.h), likewise.
  ParamMap2UserDlgProc* previewPanel = nullptr;
  // Creates the command-panel rollups whose dialog templates the module
  // holds, each closed at first.
  void openRollouts(Interface* ip);
  void closeRollouts();
  // Has the open command-panel rollouts read their values again, in the
  // order they were opened: every one, or with animatedOnly only those
  // whose parameter block is animated (a change of time changes no other).
  void invalidateParamMaps(int animatedOnly);

  // Curves: variant 0..3 (t, s, v, f) or -1 for all (which also resets the
  // group's other settings); another value changes nothing.
  void resetFireCurves(int variant);
  void resetSmokeColorCurves(int variant);
  void resetSmokeOpacityCurves(int variant);
  void resetAllCurves();
  // The variants of every fire-curve reset, in order (the post-load steps
  // are told apart by it).
  std::vector<int> fireResets;
  // Option 0 the render block, 2 the preview block; with perParam every
  // parameter outside the preset exclusion list is reset (else the whole
  // block), and option 0 restores the default curves.
  void resetRenderParameters(int option, bool perParam) override;
  // The four default particle preview groups, each only when missing.
  void addDefaultParticleGroups();
  // "geommode", "mesher", "ocean", "heathaze" and "rendsolid" from
  // "rendMode".
  void applyRenderMode();
  // One conversion step of an older scene (to `version`): upgradeStep.
  virtual void migrateToVersion(int version);
  int migrationSteps = 0;
  // Converts the parameters saved before format version v
  // (render/upgrade.cpp); versions that need nothing return at once.
  void upgradeStep(int v);
  // Rewrites a legacy curve table of (x, y, -) points as in-handle, key
  // and out-handle triplets: flags 0x4 monotone clamped splines, 0x20 flat
  // end handles, 0x40 handles from averaged differences.
  void convertLegacyCurve(const char* tableName, unsigned flags);

  // 3 / (sum of the current frame's cell axis lengths); 1 without a frame.
  float cellFactor() override;
  // The tone operator's physical unit at the time rounded to a tick; 1500
  // without one.
  float physicalScale(double time) override;

  // The first of the two blocks that declares the name, and the id there.
  ParamID lookupParam(const char* name, IParamBlock2*& block) override;
  // 1 for a name render presets carry (not one of the exclusions; case
  // matters).
  int isRenderPresetParam(const char* name) override;
  float getEmissionScale(double time) { return physicalScale(time); }
  float getInverseCellSize() { return cellFactor(); }

  PresetManager presets;
  // The cache frame loaded for the component (not owned: the frame loader
  // keeps it), null while none is.
  TorvinFrame::TorvinFrameData* frame = nullptr;
  // The names of the particle groups of the frame of t (loaded for it).
  std::vector<std::string> particleGroupNames(TimeValue t);
  // Loads the frame of t and, in the mesh modes, rebuilds the mesh;
  // non-zero when something changed. Re-entered, answers 0 at once.
  int updateAtTime(TimeValue t);

  // The render notifications' work on a registered component.
  // Before a render: the grid's light on a scene node of its own (one per
  // render, taken away by releaseRenderState), when the grid's fire lights
  // the scene under this suite's renderer.
  virtual void prepareForRender(TimeValue t);
  virtual void releaseRenderState();
  virtual void freeFrameArrays() { frameArraysFreed++; }
  // The atmospheric's per-frame checks of a registered component.
  virtual void updateAtmosphere(TimeValue) {
    atmosphereUpdates++;
    checkFrame();
  }
  int renderPrepared = 0, renderReleased = 0, frameArraysFreed = 0, atmosphereUpdates = 0;
  // The grid's light of the current render (null when it emits none).
  GridLight* gridLight = nullptr;

  // Render begin and end from the object (flags bit 1: a material-editor
  // render, which loads no frame and does not tell the owner).
  void renderBegin(TimeValue time, unsigned renderFlags);
  void renderEnd();
  // The shader's render instance for the volumetric modes (1 to 3); null
  // in the others.
  KUtils::KRenderInstance* newRenderInstance(KUtils::KRenderObject* object, INode* node, KUtils::KaloCore* core,
                                             int renderID);
  // A message the user can mute through the "dontshow" bit messageId:
  // kind 2 error, 1 warning, else information. 2 when muted (only the log
  // hears of it).
  int showMutableMessage(const char* text, int messageId, int kind, const char* helpText = nullptr,
                         const char* helpFormat = nullptr);
  // Reference 0: the shader's gizmo mesh tree.
  RefTargetHandle GetReference(int i);
  void SetReference(int i, RefTargetHandle target);

  // The frame for a scene time: see render/frameloading.h.
  LoadFrameResult loadFrameAtTime(TimeValue time, int type);
  int timeToCacheTime(double time, int playbackOn);
  // The frame's render set-up at t: the shader configured from the loaded
  // frame and the parameters (grid placement at t); with runPasses and a
  // light of the grid's, the pre-passes (self-illumination, additional
  // lights) and then the grid light's emitted lights from them. 1 when a
  // pass was aborted (the render is aborted through the renderer's
  // progress callback and the list emptied), else 0.
  int frameSetup(TimeValue t, unsigned flags, bool runPasses);
  // The render frame's motion blur (the renderer's shutter): the volume's
  // transforms at the shutter's opening and close, message 3 when the
  // frame has no velocity; off outside a render or without a frame.
  void setupMotionBlur(TimeValue t);
  // frameSetup's flag: the frame of an active render, whose render
  // settings are checked (warnings, the light cache, the fire opacity).
  static constexpr unsigned kSetupRenderChecks = 0x1;
  // The pre-render-evaluation's set-up of the frame of t: `b` non-zero or a
  // preview render prepares for a preview, mode bit 0x2 loads with load
  // type 1; `active` the atmospheric's. 0 without a node or when the frame
  // of t was set up already (prepare once per time), else 1.
  int beginRenderFrame(TimeValue t, int b, unsigned mode, bool active);
  // The atmospheric's per-frame checks: the motion-blur pass under the
  // render's motion blur, the empty-cell pass of a grid over 15,000,000
  // voxels. Answers the kChecked bits of what ran.
  static constexpr int kCheckedMotionBlur = 0x1, kCheckedTransparency = 0x2;
  int checkFrame();
  // The settings' warnings and fall-backs of an active render's frame.
  void renderChecks(TimeValue t);
  // The render gizmo of a render frame: its mesh brought to t, message 10
  // for open edges, its placement for the clipping.
  void prepareGizmo(TimeValue t);
  // The grid's light render instance of the frame, if any, let go.
  void releaseLightInstance();
  bool isMeshMode();
  // After the frame's set-up: whether its volume shader renders the frame
  // through the atmospheric (a volume of a visible node while the
  // atmospheric is active, with a grid, an emission texture or a
  // transparency or surface texture to march).
  bool joinsAtmosphere(bool active);
  bool isNodeRenderable();
  bool isMessageMuted(int n);
  // The renderer's settings of the current render (the render data the
  // frame set-up took), null outside a render.
  const KUtils::KaloSequenceSettings* renderSettings();
  // Whether the gizmo clips: the toggle under either of its two spellings.
  bool usesGizmo(double time);
  // The render mesh for t (the mesh modes' mesh cache builds it); the last
  // requested time goes to lastMeshTimes[0].
  virtual void buildMesh(TimeValue t);
  int meshBuilds = 0;
  // The render mesh for t (render/buildmesh.cpp): 1 when it was rebuilt or
  // emptied, 0 when nothing changed or nothing could be built. Not
  // re-entered (callers hold kFlagMeshRebuilding around it).
  int buildRenderMesh(TimeValue t);
  // The render mesh's motion blur, per sub-frame time of a render.
  std::unique_ptr<MeshCache> meshCache;
  // Post-render: the render data forgotten, the volume's buffers freed, the
  // gizmo tree released and the mesh built again for the loaded frame's
  // time whenever the last mesh time is another (a sub-frame, or none).
  void finishRender();
  // The grid's parameter log: the frame set-up writes the node's parameters
  // of each frame to it once it has a file (never elsewhere).
  std::unique_ptr<BlockParamLogger> paramLog;
  // The displacement fade the mesh build brings up to date and asks.
  std::unique_ptr<DisplFadeMax> displFade;
  std::string nodeName();
  // The lights of the frame's additional-lights pass.
  iArray<ALight, int, 0> frameLights{0, 4};
  // At render begin, when "al_enable" is on, "earg" is set, "rendMode" is
  // 0 or 1 and the grid renders (or "persistlights" is on): the grid's
  // light with its render descriptor, kept in gridLight until the render
  // ends. Nothing when one is there already.
  void createGridLight();
  void releaseGridLight();
  // Under another renderer the fire's light is "lights" host omni lights
  // on nodes of the grid's (made at the pre-render, placed on the frame's
  // emitted lights: colour times "lightsmult" / "radmult"^2, decay radius
  // times "radmult", off past the emitters or for a negative radius).
  void makeOmniLights(double time);
  void placeOmniLights(TimeValue t, const iArray<ALight, int, 0>& lights);
  // Set while gridLight is the component's own.
  bool ownsGridLight = false;
  // The floating rollouts' curve editors take their ranges from the frame.
  virtual void refreshCurveRanges();
  int curveRangeRefreshes = 0;
  // Loads and blends the frames: the grid cache's loader (a test may put
  // its own in).
  std::unique_ptr<RenderFrameLoader> frameLoader = std::make_unique<CacheFrameLoader>();
  TimeValue lastLoadTime = 0;
  TimeValue lastMeshTimes[2] = {TIME_NegInfinity, TIME_NegInfinity};
  // The performance counter when a load last brought a new frame.
  std::int64_t frameStamp = 0;
  // The floating volumetric settings window (render/floatdlg.cpp): opened
  // once (nothing when open), closed keeping bit 0x1 so that the panels
  // open it again; the rollouts' open states go to bits 0x2, 0x4, 0x8.
  void OpenRendDlg();
  void CloseRendDlg();
  HWND renderSettingsWindow = nullptr;
  IParamMap2* floatingMaps[3] = {nullptr, nullptr, nullptr};
  class FloatDlg;
  FloatDlg* floatDialog = nullptr;
  // The rendering rollout's dialog procedure while that rollout is open.
  ParamMap2UserDlgProc* renderingPanel = nullptr;
  // Screen place of the floating window and the curve editors' views.
  int renderSettingsPos[2] = {200, 200};
  using DiagramView = KaloVolumeGridPlugin::DiagramView;
  DiagramView diagramViews[3];
  // Where the user left the last preset-load result window.
  KaloVolumeGridPlugin::PairRecord presetResultPlace;
  std::unique_ptr<Shader> shader;
  // The loaded frame's particles as a host particle system, and what the
  // grid answers for Particle Flow (render/particles.h, render/pfdummies.h).
  std::unique_ptr<ZFCparticleSystem> particleSystem;
  std::unique_ptr<DummyPFSystem> pfSystem;
  std::unique_ptr<DummyPFParticleGroup> pfGroup;
  std::unique_ptr<DummyPFActionList> pfActionList;
  // The viewport previews' state (previewstate.h): the voxel preview's
  // gathered points and the viewport GPU preview's renderer.
  struct PreviewState;
  std::unique_ptr<PreviewState, void (*)(PreviewState*)> previews{nullptr, nullptr};

  // Set while the host renders (its pre- and post-render notifications).
  static int renderingInProgress;
  static void onPreRender(void* param, NotifyInfo* info);
  static void onPostRender(void* param, NotifyInfo* info);

 private:
  void fireVariant(int k);
  void smokeColourVariant(int k);
  void smokeOpacityVariant(int k);
  void resetNamed(const char* const* names, size_t count);
  bool updating_ = false;
  int updateCount_ = 0;
};

}  // namespace KaloVolumeGridPlugin

#include "render/atmos.h"
#include "render/light.h"

namespace KaloVolumeGridPlugin {

// The render component of a node's grid object, null for none; a hidden
// particle-group node answers null unless includeSimMembers is set.
RendComponentMax* getRendComponentFromNode(INode* node, int includeSimMembers);

// The scene's grid atmospheric (the first of its class); with `create`,
// one is made and added when there is none.
GridAtmos* findGridAtmosphere(bool create);

// Whether the scene renders with Kalo.
bool isKaloRenderer();

// The render notification handlers (host codes 20, 21, 57, 22 and 23).
void onPreRender(void* param, NotifyInfo* info);
void onPostRender(void* param, NotifyInfo* info);
void onRenderPreEval(void* param, NotifyInfo* info);
void onPreRenderFrame(void* param, NotifyInfo* info);
void onPostRenderFrame(void* param, NotifyInfo* info);

}  // namespace KaloVolumeGridPlugin

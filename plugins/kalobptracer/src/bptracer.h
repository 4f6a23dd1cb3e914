// The bidirectional path tracer's helper: a scene helper whose settings,
// before every render, turn the renderer's light transport over to the
// path tracer. The helper keeps the parameters in one block and owns the
// engine; its settings part copies the parameters into the engine and puts
// the engine in the sequence's light-manager slot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "bptcore/engine.h"
#include "bptcore/settings.h"
#include "drlayer/drtask.h"
#include "kalo/camera.h"
#include "kalo/lights.h"
#include "kalo/render.h"

namespace KUtils {
class KaloCore;
class KaloScene;
}  // namespace KUtils

namespace KaloBPTracer {

class RendererSurfaces;

constexpr Class_ID kHelperClassId(0x316c5ad1, 0x3843617a);

enum ParamId : ParamID {
  kEnabled = 0,
  kAlgorithm = 1,
  kVertexMerging = 19,
  kUserDefinedRadius = 28,
  kRadius = 18,
  kRadiusScale = 20,
  kRadiusReduction = 21,
  kRenderTime = 29,
  kIterationsCount = 22,
  kSamplesPerPixel = 16,
  kMinTotalPathVertices = 23,
  kMaxTotalPathVertices = 24,
  kReflectiveCaustics = 10,
  kIndirectReflCaustics = 11,
  kRefractiveCaustics = 12,
  kIndirectRefrCaustics = 13,
  kUpdateInterval = 15,
  kFirstIteration = 30,
  kEnvironmentContribution = 4,
  kShowSpecificPathsOnly = 3,
  kPathType = 27,
  kLightPathVertices = 25,
  kEyePathVertices = 26,
  kContribThreshold = 8,
  kIncludeWeight = 9,
};

// The renderer's scene as the path core traces it: every mesh and sphere
// with its material's description, the lights the core's emitters can be
// read as (rectangle and disc area lights, point, spot and distant lights,
// domes and the background as one environment, textured or of one colour)
// and the render camera. What cannot be read is named in
// `warnings`.
struct ConvertedScene {
  bpt::Scene scene;
  std::vector<std::string> warnings;
  // The render camera's own rays, when the thin lens read from them cannot
  // stand for it (scene.camera.rays points here).
  std::unique_ptr<bpt::CameraRays> cameraRays;
};
// With the core, a textured dome is read as a map of the directions (the
// renderer's radiance toward each cell); without, by its colour alone.
// With surfaces, every material whose hits hand out BSDFs is shaded
// through them (the scene's surface source) and its primitives are tagged
// with their object and face.
ConvertedScene convertScene(KUtils::KaloScene& scene, const KUtils::KaloFrameData* frame, KUtils::KaloCamera* camera,
                            int width, int height, KUtils::KaloCore* core = nullptr,
                            RendererSurfaces* surfaces = nullptr);

// The engine in the renderer's light-manager slot: renders each image of
// the renderer's scene with the path core into the core's frame buffer.
class BPTLightManager final : public KUtils::KaloGlobalLightManager {
 public:
  BPTLightManager();
  ~BPTLightManager() override;

  void renderBegin(void* renderContext) override;
  void renderEnd() override;
  void renderImage(void* renderContext) override;
  int getEngineId() override { return 2; }

  bpt::BPTRenderer& engine() { return *renderer; }
  // The renderer's own frame buffer is in use (set by the settings hook,
  // cleared at render end): without it the engine renders nothing.
  bool frameBufferOn = false;
  // Render threads of the last image (tests).
  int lastThreads() const { return threads; }
  // Render servers of the next render (set by the settings hook): each is a
  // host of the engine's distributed-rendering layer that renders the
  // master's regions on threads of its own, "server 1", "server 2", ...
  int renderServers = 0;
  int serverThreads = 2;

 private:
  void log(int level, const char* text);
  void renderImageUnguarded(void* renderContext);
  bool renderWithServers(const bpt::Scene& scene, const bpt::Region& region, int imageNumber,
                         const std::vector<bpt::Region>& regions);
  std::unique_ptr<bpt::BPTRenderer> renderer;
  std::unique_ptr<KUtils::LocalDRLayer> layer;
  // What the render servers' walks did in the image being rendered.
  bpt::TraceCounts serverCounts;
  KUtils::KaloSequenceData* sequence = nullptr;
  KUtils::ThreadManager* ownThreads = nullptr;
  int threads = 1;
  bpt::RenderSetup masterSetup;
};

class BPTracerHelper final : public KaloComponents::CBaseComponent, public KUtils::KRenderSettings {
 public:
  static constexpr const MCHAR* kClassName = u"KaloBPTracer";
  static constexpr Class_ID kClassID = kHelperClassId;
  static constexpr SClass_ID kSuperClassID = HELPER_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  BPTracerHelper();
  ~BPTracerHelper() override;

  const MCHAR* GetObjectName() override { return kClassName; }
  void InitNodeName(MSTR& s) override { s = kClassName; }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  Interval ObjectValidity(TimeValue t) override;
  ClassDesc2* getClassDesc() override;

  // The block's parameters at time 0.
  bpt::BPTHelperParams readParams();
  // Renderer settings part.
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData&) override {}
  // The registration at the pre-render notification; public for the host
  // that calls it.
  void preRender();
  BPTLightManager& lightManager() { return manager; }
  // Render servers the sequence names (the stand-in renderer has none).
  int renderServers = 0;

 private:
  BPTLightManager manager;
};

ClassDesc2* helperClassDesc();

}  // namespace KaloBPTracer

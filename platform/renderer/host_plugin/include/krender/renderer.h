// The renderer's host plug-in as the host's Renderer, and its render driver:
// Open converts the host scene under a root node (render objects shared by
// the nodes that show one object, a render instance per node, materials,
// light nodes handed to the light pipeline, the camera), Render renders a
// frame at a time (geometry brought to the frame's shutter interval, frame
// data filled, the core's frame), Close ends the render.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalo/core.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "kalo/texture.h"
#include "krender/api.h"
#include "krender/frameoutput.h"
#include "krender/hostatmosphere.h"
#include "krender/kalokfb.h"
#include "krender/krenderobject.h"
#include "krender/log.h"
#include "krender/session.h"
#include "max/render/renderer.h"

class INode;

namespace KUtils {

class EnvironmentEmitter;
class KaloCamera3;
class KaloLightPipeline;
class LightInterface;
class ProgressCallback;
class RegionChannelCallback;
class KaloRenderElementBase;

constexpr Class_ID KALO_RENDERER_CLASS_ID(0x73bab286, 0x77f8fd0c);

// Where the host's light nodes go: the light pipeline fills the frame's
// light list. Open hands it every light node; each frame it updates them for
// the frame's time and adds their core lights to the frame data.
class KRENDER_API KRenderLightPipeline {
 public:
  virtual ~KRenderLightPipeline();
  virtual void renderBegin(const std::vector<INode*>& lightNodes, KaloCore& core) = 0;
  virtual void frameBegin(TimeValue t, KaloFrameData& frame, KaloCore& core) = 0;
  virtual void frameEnd(KaloCore& core);
  virtual void renderEnd(KaloCore& core) = 0;
  // The light node a frame light of this pipeline stands for; null when
  // the light is none of its own.
  virtual INode* nodeOf(const LightInterface* light) const;
};

// Cameras from camera nodes: made when Open is given a camera node, set up
// again every frame from the node's state at the frame's time and, over an
// open shutter (`frame`'s), at the times within it.
class KRENDER_API KRenderCameraSource {
 public:
  virtual ~KRenderCameraSource();
  // The camera for `node`, or null when the node offers none (the driver
  // then uses the view).
  virtual KaloCamera3* cameraFor(INode* node, KaloCore& core) = 0;
  virtual void frameBegin(INode* node, TimeValue t, KaloCamera3& camera, KaloSequenceData& seq,
                          const KaloFrameData& frame) = 0;
};

// The host's cameras: an orthographic camera (as wide as the node's user
// property "Kalo_FieldWidth" when it has one), or a thin lens focused at
// the target distance (or the node's "Kalo_FocusDistance") whose diameter
// is the node's "Kalo_Aperture" (a pinhole without one); a camera aiming
// at a target takes the node's "Kalo_Up" ("x y z") as its up when given.
// Set up from the camera state at every frame (and across the shutter, so
// that a moving camera blurs). A camera object that answers the camera
// interface id hands over its own camera instead.
class KRENDER_API KaloHostCameraSource : public KRenderCameraSource {
 public:
  ~KaloHostCameraSource() override;
  KaloCamera3* cameraFor(INode* node, KaloCore& core) override;
  void frameBegin(INode* node, TimeValue t, KaloCamera3& camera, KaloSequenceData& seq,
                  const KaloFrameData& frame) override;
  // For a camera this source made that stands still over the frame as a
  // pinhole (no aperture): the core's own pinhole at its pose, which gives
  // the very rays it gives, and whose rays the core sets up once a frame;
  // else null.
  KaloCamera3* restingPinhole(KaloCamera3& camera);

 private:
  std::unique_ptr<KaloCamera3> made;
};

class KRENDER_API KaloHostRenderer : public Renderer {
 public:
  KaloHostRenderer();
  ~KaloHostRenderer() override;
  Class_ID ClassID() override { return KALO_RENDERER_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Kalo"; }

  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd, void* defaultLights = nullptr,
           int numDefLights = 0, RendProgressCallback* prog = nullptr) override;
  int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd, RendProgressCallback* prog = nullptr,
             ViewParams* viewPar = nullptr) override;
  void Close(HWND hwnd, RendProgressCallback* prog = nullptr) override;

  // The host's side of a render without a window (max/render/renderer.h):
  // the render elements and files of the frame buffer, its statistics, its
  // own log and the verdict on its lights.
  bool AddRenderElement(const std::string& builtInName) override { return addRenderElement(builtInName); }
  bool AddRenderElement(ReferenceTarget* element) override { return addRenderElement(element); }
  void SetOutputFiles(const std::vector<std::string>& files, bool withElements) override;
  RenderFilesReport GetFilesReport() override;
  RenderStatistics GetStatistics() override;
  void BeginMessages(int echoLevel) override;
  void EndMessages() override;
  std::vector<std::string> GetLoggedErrors() override;
  bool CheckLight(INode* node, TimeValue t, std::string& problem) override;

  // The parameter blocks (krender/rendererparams.h): references 0-2. A
  // parameter changed in one sets the render setting it stands for.
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  // The renderer's own interface (KALO_RENDERER_INTERFACE_ID), whose
  // getKFB is the renderer's frame buffer; the others as the host answers.
  using Renderer::GetInterface;
  BaseInterface* GetInterface(Interface_ID id) override;
  // The frame buffer: every frame rendered ends in it.
  DefaultKaloKFB& getKFB();

  KaloCore& getCore() { return core; }
  KaloScene& getScene() { return scene; }
  KaloRenderSession& getSession() { return session; }
  KaloRenderSettings& getSettings() { return core.getSettings(); }
  KaloSequenceData& getSequenceData() { return *core.getSequenceData(); }
  // The frame data of the last frame rendered.
  const KaloFrameData& getFrameData() const { return frame; }

  // Before Open: settings hooks for the next render (called in order after
  // the scene is converted and before every frame; the render's end forgets
  // them, as the host registers them anew for each render), the light pipeline, the camera
  // source for camera nodes, a camera to use instead of the view (not
  // owned), lights lit in every frame besides the scene's (not owned).
  void addSettingsHook(KRenderSettings* hook);
  void setLightPipeline(KRenderLightPipeline* pipeline) { lights = pipeline; }
  void setCameraSource(KRenderCameraSource* source) { cameras = source; }
  void setCamera(KaloCamera3* camera) { fixedCamera = camera; }
  // The frame buffer and its files: once it has files, the frames go into
  // it (and the core keeps no image of its own); each frame's files are in
  // place when Render returns, its errors in output().errors().
  KaloFrameOutput& output() { return frameOutput; }
  void addLight(LightInterface* light, EnvironmentEmitter* env = nullptr);
  // A render element by name ("zdepth", "renderID", "normals"): a channel
  // of every later render, kept by the renderer; false for another name.
  bool addRenderElement(const std::string& name);
  // A host render element that answers the renderer's element interface
  // (ids::kIdRenderElement): its channel joins every later render, its
  // settings are read at once and it is told of each frame. False for
  // anything else.
  bool addRenderElement(ReferenceTarget* element);
  // What a front end reports of a render: the last frame's statistics, the
  // worker count, the camera samples per pixel side; where the render's
  // messages go.
  const KaloRenderStats& getStats() const;
  int getNumThreads();
  int getPixelSubdivs();
  void setProgressCallback(ProgressCallback* log);

  // What Open made of the scene.
  int numRenderObjects() const { return int(objects.size()); }
  int numRenderInstances() const { return int(instances.size()); }
  KRenderInstance* getRenderInstance(int i) const { return instances[std::size_t(i)]; }

 private:
  void collect(INode* node, TimeValue t);
  void addGeometryNode(INode* node, const ObjectState& os);
  void cameraFromView(const ViewParams& vp);
  // A render of type RENDTYPE_BAKE_SEL: the selected nodes' bake elements
  // of this renderer get their images (krender/bakeelements.h). 0 when a
  // frame failed.
  int bakeSelected(TimeValue t);

  // The log BeginMessages makes the render's; it outlives the core, which
  // may still report while it goes.
  std::unique_ptr<KaloLog> messages;
  KaloCore core;
  KaloScene scene;
  IParamBlock2* blocks[3] = {nullptr, nullptr, nullptr};
  KaloRenderSession session{core};
  std::vector<KRenderSettings*> hooks;
  // The host's light nodes go through the light pipeline of the plug-in
  // unless setLightPipeline gives another.
  std::unique_ptr<KRenderLightPipeline> ownLights;
  KaloLightPipeline* ownPipeline = nullptr;
  KRenderLightPipeline* lights = nullptr;
  KRenderCameraSource* cameras = nullptr;
  KaloHostCameraSource hostCameras;
  KaloCamera3* fixedCamera = nullptr;
  KaloFrameOutput frameOutput{core};
  std::unique_ptr<DefaultKaloKFB> kfb;
  struct KFBAccess final : KaloRendererInterface {
    explicit KFBAccess(KaloHostRenderer& r) : renderer(r) {}
    KaloKFB* getKFB() override { return &renderer.getKFB(); }
    KaloHostRenderer& renderer;
  } kfbAccess{*this};
  // The render elements addRenderElement made: channels the core writes.
  std::vector<std::unique_ptr<RegionChannelCallback>> elements;
  std::vector<KaloRenderElementBase*> hostElements;
  KaloCamera3* nodeCamera = nullptr;
  std::unique_ptr<KaloCamera3> viewCamera;
  // The render parameters' environment map as the core's texture.
  std::unique_ptr<TextureInterface> environment;
  std::vector<std::pair<LightInterface*, EnvironmentEmitter*>> extraLights;
  // By object: the render object, made by the factory (owned) or the
  // object's own render-object part (the object's).
  std::map<Object*, KRenderObject*> objects;
  std::vector<std::unique_ptr<KRenderObject>> ownedObjects;
  // The render objects the global context hands out: this render's own for
  // an object it renders already, else the session's.
  struct ObjectSource final : KaloRenderObjectSource {
    explicit ObjectSource(KaloHostRenderer& r) : renderer(r) {}
    KRenderObject* renderObjectFor(const ObjectState& os, INode* node, int& shared) override;
    int registerRenderInstance(KRenderInstance* inst, INode* parentNode) override;
    KaloHostRenderer& renderer;
  } objectSource{*this};
  std::vector<KRenderObject*> objectOrder;
  std::vector<KRenderInstance*> instances;
  std::vector<INode*> lightNodes;
  std::vector<ReferenceMaker*> seenMaterials;
  // The host's active atmospheric effects of this render, in its order.
  std::vector<std::unique_ptr<KaloHostAtmosphere>> atmospheres;
  INode* cameraNode = nullptr;
  RendParams params;
  KaloFrameData frame;
  // The sequence's slots as the driver set them before the hooks saw the
  // sequence: put back when the render ends, so that nothing a hook
  // installed (and owns) stays in the renderer after it.
  struct SequenceSlots {
    KaloCamera3* camera = nullptr;
    int cameraType = 0;
    int dofOn = 0;
    KaloImageFilter* imageFilter = nullptr;
    KaloImageSampler* imageSampler = nullptr;
    KaloGlobalLightManager* lightManager = nullptr;
    std::vector<KaloRegionDoneCallback*> regionDone;
    KaloRenderChannelRegistry* channels = nullptr;
    KaloIntersectionShader* intersectionShader = nullptr;
    KaloIntersectionShaderRegistry intersectionShaders;
  } beforeHooks;
  bool open = false;
  bool begun = false;
  int frames = 0;
};

}  // namespace KUtils

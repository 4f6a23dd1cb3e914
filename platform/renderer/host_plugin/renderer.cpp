// The host Renderer of the renderer's host plug-in and its render driver.
#include "krender/renderer.h"
#include "krender/renderview.h"

#include "kalo/renderelement.h"

#include "max/core/interface.h"
#include "max/render/atmospheric.h"
#include "max/render/exposurecontrol.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kalo/camera.h"
#include "kalo/channels/datachannel.h"
#include "kalo/channels/imagechannels.h"
#include "kalo/channelsink.h"
#include "kalo/colormapping.h"
#include "kalo/ids.h"
#include "krender/effectpass.h"
#include "krender/environmentmap.h"
#include "krender/frameoutput.h"
#include "krender/globalcontext.h"
#include "krender/kalolight.h"
#include "krender/krenderlight.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "krender/rendererparams.h"
#include "krender/velocitychannel.h"
#include "kutils/exception.h"
#include "kutils/numa.h"
#include "kutils/progress.h"
#include "max/core/classdesc.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/shading/imtl.h"

namespace KUtils {

KRenderLightPipeline::~KRenderLightPipeline() = default;
void KRenderLightPipeline::frameEnd(KaloCore&) {}
INode* KRenderLightPipeline::nodeOf(const LightInterface*) const { return nullptr; }
KRenderCameraSource::~KRenderCameraSource() = default;

KaloHostRenderer::KaloHostRenderer() {
  // The frame buffer shows the frame output's image without copying it
  // until it is read or the next frame begins.
  frameOutput.setBeforeImageChange([this] {
    if (kfb) kfb->keepImage();
  });
  auto own = std::make_unique<KaloLightPipeline>();
  own->setScene(&scene);
  ownPipeline = own.get();
  ownLights = std::move(own);
  lights = ownLights.get();
  rendererparams::classDesc()->MakeAutoParamBlocks(this);
}

KaloHostRenderer::~KaloHostRenderer() {
  if (open) Close(nullptr);
  DeleteAllRefs();
}

RefTargetHandle KaloHostRenderer::GetReference(int i) { return i >= 0 && i < 3 ? blocks[i] : nullptr; }

void KaloHostRenderer::SetReference(int i, RefTargetHandle target) {
  if (i >= 0 && i < 3) blocks[i] = dynamic_cast<IParamBlock2*>(target);
}

IParamBlock2* KaloHostRenderer::GetParamBlock(int i) { return i >= 0 && i < 3 ? blocks[i] : nullptr; }

IParamBlock2* KaloHostRenderer::GetParamBlockByID(BlockID id) {
  for (IParamBlock2* b : blocks)
    if (b && b->ID() == id) return b;
  return nullptr;
}

RefResult KaloHostRenderer::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                             BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  for (IParamBlock2* b : blocks)
    if (b && b == target) {
      const ParamID id = b->LastNotifyParamID();
      rendererparams::apply(*b, id, core.getSettings(), *core.getSequenceData());
      if (b->ID() != rendererparams::kSettingsBlock) continue;
      if (id == rendererparams::kNumThreads) {
        // 0: the worker count every plug-in uses, so that KALO_NUM_THREADS
        // and the process's processor affinity apply to the render too.
        const int n = b->GetInt(id, 0);
        core.setNumThreads(n > 0 ? n : getNumProcessors());
      } else if (id == rendererparams::kBackground) {
        const ::Color c = b->GetColor(id, 0);
        scene.setBackground(Color(c.r, c.g, c.b));
      }
    }
  return REF_SUCCEED;
}

namespace {
std::mutex pendingMutex;
std::vector<KRenderSettings*>& pendingHooks() {
  static std::vector<KRenderSettings*> hooks;
  return hooks;
}
}  // namespace

void addRenderSettingsHook(KRenderSettings* hook) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  std::vector<KRenderSettings*>& p = pendingHooks();
  if (hook && std::find(p.begin(), p.end(), hook) == p.end()) p.push_back(hook);
}

void removeRenderSettingsHook(KRenderSettings* hook) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  std::vector<KRenderSettings*>& p = pendingHooks();
  p.erase(std::remove(p.begin(), p.end(), hook), p.end());
}

void KaloHostRenderer::addSettingsHook(KRenderSettings* hook) {
  if (hook) hooks.push_back(hook);
}

void KaloHostRenderer::addLight(LightInterface* light, EnvironmentEmitter* env) {
  if (light || env) extraLights.emplace_back(light, env);
}

const KaloRenderStats& KaloHostRenderer::getStats() const { return core.getStats(); }
int KaloHostRenderer::getNumThreads() { return core.getNumThreads(); }
int KaloHostRenderer::getPixelSubdivs() { return core.getSettings().pixelSubdivs; }

void KaloHostRenderer::SetOutputFiles(const std::vector<std::string>& files, bool withElements) {
  frameOutput.setFiles(files, withElements);
}

RenderFilesReport KaloHostRenderer::GetFilesReport() {
  RenderFilesReport r;
  r.written = frameOutput.written();
  r.errors = frameOutput.errors();
  r.badValues = frameOutput.badValues();
  return r;
}

RenderStatistics KaloHostRenderer::GetStatistics() {
  const KaloRenderStats& st = getStats();
  RenderStatistics r;
  r.seconds = st.seconds;
  r.cameraSamples = st.cameraSamples;
  r.rays = st.rays;
  r.shadowRays = st.shadowRays;
  r.giRays = st.giRays;
  r.threads = getNumThreads();
  // An engine's progressive passes each take one sample a pixel.
  r.samplesPerPixel = st.passes > 0 ? st.passes : getPixelSubdivs() * getPixelSubdivs();
  return r;
}

void KaloHostRenderer::BeginMessages(int echoLevel) {
  if (!messages) messages = std::make_unique<KaloLog>();
  messages->setEchoLevel(echoLevel);
  setProgressCallback(messages.get());
  setKaloProgressCallback(messages.get());
}

void KaloHostRenderer::EndMessages() { setKaloProgressCallback(nullptr); }

std::vector<std::string> KaloHostRenderer::GetLoggedErrors() {
  return messages ? messages->distinctAtOrBelow(levelError) : std::vector<std::string>();
}

bool KaloHostRenderer::CheckLight(INode* node, TimeValue t, std::string& problem) {
  auto* light = node ? dynamic_cast<KaloLightObject*>(node->GetObjectRef()) : nullptr;
  if (!light) return false;
  problem = light->problem(node, t);
  return true;
}
void KaloHostRenderer::setProgressCallback(ProgressCallback* log) { core.setProgressCallback(log); }

bool KaloHostRenderer::addRenderElement(const std::string& name) {
  std::unique_ptr<RegionChannelCallback> made;
  if (name == "zdepth") made = std::make_unique<DepthChannelCallback>();
  if (name == "renderID") made = std::make_unique<RenderIDChannelCallback>();
  if (name == "normals")
    made = std::make_unique<BuiltinChannelCallback>("Normals", kAliasNormal, kChannelTypeVector, kAliasNormal);
  // Lighting channels that shading code fills itself: its indirect light and
  // the light its shadows took, as they reach the viewer and raw.
  static const struct {
    const char* name;
    const char* label;
    int alias;
  } lighting[] = {{"GI", "GI", channel::kGI},
                  {"rawGI", "Raw GI", channel::kRawGI},
                  {"shadow", "Shadow", channel::kShadow},
                  {"rawShadow", "Raw shadow", channel::kRawShadow}};
  for (const auto& l : lighting)
    if (name == l.name) made = std::make_unique<DataChannelCallback>(l.label, l.alias, kChannelTypeColor);
  if (!made) return false;
  core.registerChannel(made.get());
  elements.push_back(std::move(made));
  return true;
}

bool KaloHostRenderer::addRenderElement(ReferenceTarget* element) {
  auto* e =
      element ? static_cast<KaloRenderElementBase*>(element->GetInterface(ULONG(ids::kIdRenderElement))) : nullptr;
  if (!e) return false;
  e->readSettings();
  e->registerChannel(&core, 0);
  hostElements.push_back(e);
  return true;
}

namespace {

// Every material under `target` through its references (sub-materials,
// materials in maps), each once: they all take part in the render.
void collectMaterials(ReferenceMaker* target, std::vector<ReferenceMaker*>& seen, KaloRenderSession& session) {
  if (!target) return;
  for (ReferenceMaker* s : seen)
    if (s == target) return;
  seen.push_back(target);
  if (Mtl* m = dynamic_cast<Mtl*>(target)) session.addMaterial(getKRenderMtl(m), m);
  for (int i = 0; i < target->NumRefs(); i++) collectMaterials(target->GetReference(i), seen, session);
}

}  // namespace

void KaloHostRenderer::addGeometryNode(INode* node, const ObjectState& os) {
  // Nodes that show one object share its render object.
  Object* key = node->GetObjectRef();
  auto it = objects.find(key);
  KRenderObject* ro;
  if (it == objects.end()) {
    // An object that is its own render object answers the interface.
    if (auto* own = static_cast<KRenderObject*>(os.obj->GetInterface(I_KALO_RENDER_OBJECT))) {
      if (!own->init(os, node, &core)) return;
      ro = own;
    } else {
      std::unique_ptr<KRenderObject> made = KRenderObjectFactory::create(os.obj->ClassID());
      if (!made->init(os, node, &core)) return;
      ro = made.get();
      ownedObjects.push_back(std::move(made));
    }
    objects.emplace(key, ro);
    objectOrder.push_back(ro);
  } else {
    ro = it->second;
  }
  KRenderInstance* inst = ro->newRenderInstance(node, &core, int(instances.size()));
  if (!inst) return;
  inst->setInstanceID(int(instances.size()));
  node->SetRenderID(USHORT(instances.size() < 0xFFFF ? instances.size() : 0xFFFE));
  Mtl* mtl = node->GetMtl();
  KRenderMtl* renderMtl = mtl ? getKRenderMtl(mtl) : nullptr;
  collectMaterials(mtl, seenMaterials, session);
  DWORD w = node->GetWireColor();
  ::Color wire(float(w & 0xff) / 255.0f, float((w >> 8) & 0xff) / 255.0f, float((w >> 16) & 0xff) / 255.0f);
  inst->shadeable = session.shadeableFor(renderMtl, mtl, int(node->GetGBufID()), wire);
  instances.push_back(inst);
}

KRenderObject* KaloHostRenderer::ObjectSource::renderObjectFor(const ObjectState& os, INode* node, int& shared) {
  // The map is complete once the render is open: only read here.
  auto it = node ? renderer.objects.find(node->GetObjectRef()) : renderer.objects.end();
  if (it != renderer.objects.end()) {
    shared = 1;
    return it->second;
  }
  return renderer.session.renderObjectFor(os, node, shared);
}

int KaloHostRenderer::ObjectSource::registerRenderInstance(KRenderInstance* inst, INode* parentNode) {
  return renderer.session.registerRenderInstance(inst, parentNode);
}

void KaloHostRenderer::collect(INode* node, TimeValue t) {
  if (!node) return;
  for (int i = 0; i < node->NumberOfChildren(); i++) {
    INode* child = node->GetChildNode(i);
    if (!child) continue;
    // Hidden and unrenderable nodes are left out, their children are not.
    bool shown = child->Renderable() && (params.rendHidden || !child->IsHidden(0, TRUE));
    if (shown && !child->IsGroupHead()) {
      ObjectState os = child->EvalWorldState(t);
      if (os.obj) {
        SClass_ID sc = os.obj->SuperClassID();
        if (sc == LIGHT_CLASS_ID)
          lightNodes.push_back(child);
        else if (sc == GEOMOBJECT_CLASS_ID && os.obj->IsRenderable())
          addGeometryNode(child, os);
      }
    }
    collect(child, t);
  }
}

void KaloHostRenderer::cameraFromView(const ViewParams& vp) {
  // The view's camera looks down its -z with y up; affineTM is world to view.
  Matrix3 toWorld = vp.affineTM.Inverse();
  Point3 pos = toWorld.GetTrans();
  Point3 z = toWorld.GetRow(2), y = toWorld.GetRow(1);
  Vector look(-z.x, -z.y, -z.z), up(y.x, y.y, y.z), p(pos.x, pos.y, pos.z);
  if (vp.projType == PROJ_PARALLEL) {
    auto c = std::make_unique<KaloOrthoCamera>();
    c->setFrame(p, look, up);
    c->fieldWidth = 2.0f * vp.distance * vp.zoom;
    c->clipNear = vp.hither;
    c->clipFar = vp.yon;
    viewCamera = std::move(c);
  } else {
    auto c = std::make_unique<KaloPinholeCamera>();
    c->setFrame(p, look, up);
    c->fov = vp.fov;
    viewCamera = std::move(c);
  }
}

int KaloHostRenderer::Open(INode* root, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND, void*, int,
                           RendProgressCallback*) {
  if (open) Close(nullptr);
  ProgressCallback* log = core.getProgressCallback();
  if (rp.width <= 0 || rp.height <= 0 || rp.width > 65536 || rp.height > 65536) {
    if (log) log->error("Render size %d x %d is not valid", rp.width, rp.height);
    return 0;
  }
  params = rp;
  // A bake by a renderer whose settings were never touched (a plug-in's
  // private instance) runs on the worker count the settings' 0 stands for.
  if (IParamBlock2* b = blocks[0])
    if (rp.rendType == RENDTYPE_BAKE_SEL && b->GetInt(rendererparams::kNumThreads, 0) == 0)
      core.setNumThreads(getNumProcessors());
  // The settings' GI environment map, when on, lights the scene in place
  // of the parameters' map (this renderer has one environment for every
  // ray that leaves the scene).
  if (IParamBlock2* b = blocks[0])
    if (b->GetInt(rendererparams::kEnvironmentGiOn, 0) && b->GetInt(rendererparams::kEnvironmentGiMapOn, 0))
      if (Texmap* gi = b->GetTexmap(rendererparams::kEnvironmentGiMap, 0)) params.envMap = gi;
  environment = makeEnvironmentTexture(params.envMap);
  open = true;
  frames = 0;
  session.setObjectSource(&objectSource);
  collect(root, 0);
  cameraNode = vnode;
  KRenderCameraSource* source = cameras ? cameras : &hostCameras;
  nodeCamera = vnode ? source->cameraFor(vnode, core) : nullptr;
  if (vnode && !nodeCamera && log) log->warning("The view node is no camera; the view is used");
  if (viewPar) cameraFromView(*viewPar);
  KaloSequenceData& seq = *core.getSequenceData();
  seq.camera = fixedCamera ? fixedCamera : nodeCamera ? nodeCamera : viewCamera.get();
  seq.channels = &core;
  seq.cameraNode = vnode;
  // The render elements' settings for this render (a later render of the
  // same renderer included: its elements take part again).
  for (KaloRenderElementBase* e : hostElements) e->readSettings();
  beforeHooks =
      SequenceSlots{seq.camera,       seq.cameraType, seq.dofOn,    seq.imageFilter,        seq.imageSampler,
                    seq.lightManager, seq.regionDone, seq.channels, seq.intersectionShader, seq.intersectionShaders};
  // The scene's atmospheric effects that bring a settings hook of their
  // own (kIdRenderSettingsHook) take part in this render after the hooks
  // given to the renderer.
  if (Interface* host = GetCOREInterface())
    for (int k = 0; k < host->NumAtmospheric(); k++)
      if (Atmospheric* a = host->GetAtmospheric(k))
        if (auto* h = static_cast<KRenderSettings*>(a->GetInterface(ULONG(ids::kIdRenderSettingsHook))))
          if (std::find(hooks.begin(), hooks.end(), h) == hooks.end()) hooks.push_back(h);
  {
    // Then those handed in before the render (the scene's helpers).
    std::lock_guard<std::mutex> lock(pendingMutex);
    for (KRenderSettings* h : pendingHooks())
      if (std::find(hooks.begin(), hooks.end(), h) == hooks.end()) hooks.push_back(h);
    pendingHooks().clear();
  }
  // The hooks see the converted scene, before anything begins.
  for (KRenderSettings* h : hooks) h->setupSequence(seq);
  // The scene's exposure control may map this render's colours.
  seq.colorMapper = nullptr;
  if (ToneOperator* op = GetToneOperatorInterface()->GetToneOperator())
    if (void* hook = op->GetInterface(ULONG(ids::kIdRenderSettingsHook))) {
      KaloRenderStartContext start;
      start.cameraNode = vnode;
      start.log = log;
      start.colorMapper = &seq.colorMapper;
      static_cast<KRenderStartSettings*>(hook)->renderStart(start);
    }
  return 1;
}

namespace {
// A time of the frame data in whole host ticks (nearest), held within the
// range ticks have: a camera may keep its shutter open for any time.
TimeValue hostTicks(double time) {
  const double lo = -2147483647.0, hi = 2147483647.0;
  const double r = std::floor(time + 0.5);
  if (!(r >= lo)) return TimeValue(lo);  // (NaN too)
  return TimeValue(r > hi ? hi : r);
}
}  // namespace

int KaloHostRenderer::Render(TimeValue t, Bitmap*, FrameRendParams& frp, HWND, RendProgressCallback* prog,
                             ViewParams*) {
  if (!open) return 0;
  // The frame's progress goes to the host's bar while it renders.
  struct HostProgress {
    KaloLog* log;
    HostProgress(KaloLog* l, RendProgressCallback* p) : log(l) {
      if (!log) return;
      log->setHostProgress(p);
      // A stop asked on a bar of an earlier frame is not this one's.
      if (p) log->setAbort(0);
    }
    ~HostProgress() {
      if (log) log->setHostProgress(nullptr);
    }
  } hostProgress{messages.get(), prog};
  KaloSequenceData& seq = *core.getSequenceData();
  if (!begun) {
    // The lights first: an area light's surface is in the scene before
    // anything the render adds to it.
    if (lights == ownPipeline && ownPipeline)
      ownPipeline->renderBeginAt(lightNodes, core, t);
    else if (lights)
      lights->renderBegin(lightNodes, core);
    if (!session.begin(scene, t)) {
      if (lights) lights->renderEnd(core);
      return 0;
    }
    begun = true;
    for (KRenderObject* o : objectOrder) o->renderBegin(t, &core);
    for (KRenderInstance* i : instances) i->renderBegin(t, &core);
    if (Interface* host = GetCOREInterface())
      for (int k = 0; k < host->NumAtmospheric(); k++)
        if (Atmospheric* a = host->GetAtmospheric(k); a && a->Active(t)) {
          a->RenderBegin(t);
          atmospheres.push_back(std::make_unique<KaloHostAtmosphere>(a));
        }
  }
  // The shutter the render's settings give: `duration` frames, placed
  // about the frame's time.
  double open0 = t, close0 = t;
  const KaloMoblurParams& mb = seq.moblur;
  double span = double(mb.duration) * double(frp.frameDuration) * double(params.frameDur);
  if (mb.on && span > 0.0 && std::isfinite(span)) {
    if (mb.intervalEndsAtFrame) {
      open0 = t - span;
    } else {
      open0 = t - span * double(mb.intervalCenter);
      close0 = open0 + span;
    }
  }
  // What a camera writes of the shutter into the sequence data is its for
  // this frame only: the next frame, and a later render through another
  // camera, start from the render's own settings again.
  struct ShutterSettings {
    KaloMoblurParams& now;
    const KaloMoblurParams kept;
    explicit ShutterSettings(KaloMoblurParams& m) : now(m), kept(m) {}
    ~ShutterSettings() {
      now.duration = kept.duration;
      now.intervalCenter = kept.intervalCenter;
      now.intervalEndsAtFrame = kept.intervalEndsAtFrame;
    }
  } shutterSettings{seq.moblur};

  frame = KaloFrameData();
  frame.frameNumber = frames;
  frame.time = double(t);
  frame.shutterOpen = double(hostTicks(open0));
  frame.shutterClose = double(hostTicks(close0));
  frame.width = params.width;
  frame.height = params.height;
  frame.pixelAspect = params.devAspect;
  KaloCamera3* camera = seq.camera;
  if (camera) {
    camera->width = params.width;
    camera->height = params.height;
  }
  if (camera && nodeCamera && camera == nodeCamera)
    (cameras ? cameras : &hostCameras)->frameBegin(cameraNode, t, *camera, seq, frame);
  for (KRenderSettings* h : hooks) h->adjustFrameSize(frame);
  // A hook that stands in front of the node's camera (the stereo camera asks
  // it for every ray) has given it the size of its view by now: the node's
  // camera is placed for the frame at that size.
  if (camera && nodeCamera && camera != nodeCamera && beforeHooks.camera == nodeCamera)
    (cameras ? cameras : &hostCameras)->frameBegin(cameraNode, t, *nodeCamera, seq, frame);
  frame.camera = camera;
  // The host's camera of a node at rest renders as the core's pinhole,
  // whose rays the core sets up once a frame and writes straight into each
  // sample (the same rays).
  if (camera && camera == nodeCamera && !cameras)
    if (KaloCamera3* still = hostCameras.restingPinhole(*camera)) frame.camera = still;
  // A camera with a shutter of its own (the physical camera's kinds, also
  // behind a stereo camera) places the interval in the frame data when it
  // sets the frame up. The geometry is sampled over that interval, so the
  // frame's camera sets up before the objects do (once: the core does not
  // set it up again for the frame).
  if (frame.camera) {
    try {
      core.setupFrameCamera(*frame.camera, frame);
    } catch (ExceptionMsg& e) {
      // As a frame whose camera fails in the core: the message in the log
      // and no picture; the next frame starts afresh.
      ProgressCallback* log = core.getProgressCallback() ? core.getProgressCallback() : getKaloProgressCallback();
      if (log) log->message(0, levelError, "Frame %d failed: %s", frame.frameNumber, e.getMessage());
      frames++;
      return 0;
    }
  }
  KaloFrameInfo& info = session.globalContext().frame;
  info.shutterOpen = hostTicks(frame.shutterOpen);
  info.shutterClose = hostTicks(frame.shutterClose);
  info.motionBlurOn = info.shutterClose > info.shutterOpen;
  info.geometrySamples = info.motionBlurOn ? (mb.geometrySamples > 1 ? 2 : 1) : 1;
  KaloSequenceSettings& rs = session.globalContext().settings;
  rs.motionBlurOn = info.motionBlurOn;
  rs.motionBlurDuration = float(mb.duration);
  rs.motionBlurCenter = float(mb.intervalCenter);
  rs.giOn = core.getSettings().giOn;
  rs.maxRayIntensityOn = core.getSettings().maxRayIntensityOn;
  rs.maxTransparentLevels = core.getSettings().maxTransparencyLevels;
  // The image sampler the settings name (3 progressive).
  if (IParamBlock2* b = blocks[0]) rs.imageSamplerType = b->GetInt(rendererparams::kImageSamplerType, t);
  // Option 113: the render writes velocity (a velocity channel among its
  // render elements), for which a volume keeps its velocity grids ready.
  rs.optionsOn.clear();
  if (hasVelocityChannel(&core)) rs.optionsOn.push_back(channel::kVelocity);

  if (camera) {
    frame.nearClip = float(camera->clipNear);
    frame.farClip = float(camera->clipFar);
    // World to camera for objects' object-to-camera transforms.
    Matrix3 camToWorld;
    camToWorld.SetRow(0, Point3(camera->right.x, camera->right.y, camera->right.z));
    camToWorld.SetRow(1, Point3(camera->up.x, camera->up.y, camera->up.z));
    camToWorld.SetRow(2, Point3(-camera->forward.x, -camera->forward.y, -camera->forward.z));
    camToWorld.SetRow(3, Point3(camera->position.x, camera->position.y, camera->position.z));
    info.worldToCam = camToWorld.Inverse();
    // What the objects' meshes see the render through.
    KaloRenderView view;
    view.cameraNode = nodeCamera ? cameraNode : nullptr;
    view.camToWorld = camToWorld;
    view.fov = camera->fov;
    view.width = params.width;
    view.height = params.height;
    view.pixelAspect = params.devAspect;
    setRenderView(&view);
  }
  for (auto& l : extraLights) {
    if (l.first) frame.lights.push_back(l.first);
    if (l.second) frame.environment.push_back(l.second);
  }
  if (lights) lights->frameBegin(t, frame, core);
  // (The effects' update reads the frame's lights with their nodes.)
  session.globalContext().lights.clear();
  for (LightInterface* l : frame.lights)
    session.globalContext().lights.push_back({l, lights ? lights->nodeOf(l) : nullptr});
  for (auto& a : atmospheres) {
    Interval valid = FOREVER;
    a->hostEffect()->Update(t, valid);
    frame.atmospheres.push_back(a.get());
  }

  for (KRenderObject* o : objectOrder) o->frameBegin(t, &core);
  for (KRenderInstance* i : instances) i->frameBegin(t, &core);
  for (KRenderInstance* i : instances) i->compileGeometry(&core, scene);
  // The mapper's multiplier for this frame, from the frame's colours.
  KaloFrameColors frameColors;
  if (seq.colorMapper) {
    frame.setItem(ids::kFrameColorItem, &frameColors);
    seq.colorMapper->frameBegin(frame);
  }
  for (KaloRenderElementBase* e : hostElements) e->setFrame(frame);
  if (environment) {
    // The map as it is at the frame's time.
    Interval valid = FOREVER;
    params.envMap->Update(t, valid);
    scene.setBackgroundTexture(environment.get());
  }
  // The frames go into the frame buffer as their regions finish; an engine
  // in the light-manager slot writes the core's own image instead, which
  // the frame buffer then takes whole.
  // A bake writes its elements' images, not the frame's files.
  const bool bake = params.rendType == RENDTYPE_BAKE_SEL;
  const bool toFiles = frameOutput.hasFiles() && !bake;
  const bool engine = seq.lightManager != nullptr;
  // The scene's render effects change each frame's image before its files
  // are written.
  KaloEffectRenderContext effectContext;
  effectContext.renderer = this;
  effectContext.sequence = &seq;
  effectContext.frame = &frame;
  effectContext.cameraNode = cameraNode;
  effectContext.log = getKaloProgressCallback();
  effectContext.instances = &instances;
  if (hasActiveEffects(t) && !bake)
    frameOutput.setImageEffects(
        [&effectContext, t](KLRegionData& image) { applySceneEffects(image, t, effectContext); });
  else
    frameOutput.setImageEffects({});
  seq.frameBuffer = toFiles && !engine ? &frameOutput : nullptr;
  if (kfb && !bake) kfb->frameStarted();
  int ok = bake ? bakeSelected(t) : session.frame(scene, frame);
  seq.frameBuffer = nullptr;
  // Without files the core keeps the image: mapped whole (a bake's light
  // stays before any exposure).
  if (ok && seq.colorMapper && !toFiles && !bake)
    if (KLRegionData* image = core.getImage()) KaloFrameOutput::mapColors(*image, *seq.colorMapper);
  frame.setItem(ids::kFrameColorItem, nullptr);
  if (toFiles) {
    KLRegionData* image = core.getImage();
    if (engine && ok && image) {
      frameOutput.beginFrame(frame);
      frameOutput.regionDone(*image, 0);
    }
    frameOutput.finishFrame(ok != 0);
  }
  frameOutput.setImageEffects({});
  if (ok && !bake)
    if (KLRegionData* image = toFiles ? frameOutput.image() : core.getImage()) {
      // The frame output keeps its image until its next frame, when the
      // frame buffer is told to copy it; the core's is rendered over by
      // whatever uses the core next.
      if (toFiles)
        getKFB().lendImage(*image);
      else
        getKFB().setImage(*image);
      getKFB().frameFinished();
    }
  for (KRenderInstance* i : instances) i->frameEnd(&core);
  for (KRenderObject* o : objectOrder) o->frameEnd(&core);
  if (lights) lights->frameEnd(core);
  frames++;
  return ok;
}

BaseInterface* KaloHostRenderer::GetInterface(Interface_ID id) {
  if (id == KALO_RENDERER_INTERFACE_ID) return &kfbAccess;
  return Renderer::GetInterface(id);
}

DefaultKaloKFB& KaloHostRenderer::getKFB() {
  if (!kfb) kfb = std::make_unique<DefaultKaloKFB>();
  return *kfb;
}

void KaloHostRenderer::Close(HWND, RendProgressCallback*) {
  if (!open) return;
  setRenderView(nullptr);
  if (begun) {
    if (lights) lights->renderEnd(core);
    for (auto& a : atmospheres) a->hostEffect()->RenderEnd(0);
    atmospheres.clear();
    for (KRenderInstance* i : instances) i->renderEnd(&core);
    for (KRenderObject* o : objectOrder) o->renderEnd(&core);
    session.end();
    begun = false;
  }
  // After the render's end (the hook's camera had its renderEnd): the
  // slots as they were before the hooks.
  KaloSequenceData& seq = *core.getSequenceData();
  seq.camera = beforeHooks.camera;
  seq.cameraType = beforeHooks.cameraType;
  seq.dofOn = beforeHooks.dofOn;
  seq.imageFilter = beforeHooks.imageFilter;
  seq.imageSampler = beforeHooks.imageSampler;
  seq.lightManager = beforeHooks.lightManager;
  seq.regionDone = beforeHooks.regionDone;
  seq.channels = beforeHooks.channels;
  seq.cameraNode = nullptr;
  seq.intersectionShader = beforeHooks.intersectionShader;
  seq.intersectionShaders = beforeHooks.intersectionShaders;
  seq.rayCaster = {};
  seq.colorMapper = nullptr;
  hooks.clear();
  // The render elements' end: the hooks they put into shading leave.
  for (KaloRenderElementBase* e : hostElements) e->unregister();
  if (environment) {
    scene.setBackgroundTexture(nullptr);
    environment.reset();
  }
  // What this render placed leaves the scene with it: a later render of
  // the same renderer starts from the scene as the caller made it.
  for (KRenderInstance* i : instances)
    if (i->sceneIndex >= 0) scene.removeObject(i->sceneIndex);
  for (KRenderObject* o : objectOrder)
    while (!o->instances.empty()) o->deleteRenderInstance(o->instances.back());
  instances.clear();
  objectOrder.clear();
  objects.clear();
  ownedObjects.clear();
  lightNodes.clear();
  seenMaterials.clear();
  open = false;
}

}  // namespace KUtils

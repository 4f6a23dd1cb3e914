// The core object and its render loop: buckets from the image sampler on
// the worker pool, camera samples through the frame's camera into
// fragments, pixels into bucket regions, buckets along the region-done chain
// into the frame buffer; or, with an engine in the light-manager slot, the
// engine's own image.
#include "kalo/core.h"

#include "kalo/geometrygenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/camera.h"
#include "kalo/channels/imagechannels.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kalo/ids.h"
#include "kalo/irradiancemap.h"
#include "kalo/lights.h"
#include "kalo/packetcontexts.h"
#include "kalo/parenttransform.h"
#include "kalo/scene.h"
#include "kalo/units.h"
#include "kutils/exception.h"
#include "kutils/klregiondata.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"
#include "render/frame_state.h"
#include "render/scene_impl.h"
#include "sampling/dmc.h"
#include "tracer/tracer.h"

namespace KUtils {

namespace {
// The widest image filter (half-width in pixels) the core applies: a
// bucket renders a margin this wide around itself.
constexpr float kMaxFilterWidth = 8.0f;
}  // namespace

void setReflectRefractChannels(const int reflect[3], const int refract[3]);

namespace {
// Each render thread's 64 lane contexts, made on its first request.
class PacketContexts final : public KaloPacketContextProvider {
 public:
  KaloCore* core = nullptr;
  // The frame being rendered; null outside one.
  FrameState* frame = nullptr;
  std::vector<std::unique_ptr<ShadingContext[]>> lanes;
  std::vector<CoreThreadData*> threads;

  PluginBase* getPlugin() override { return core; }
  int getPacketContexts(int threadIndex, KaloContext* out[kLanes]) override {
    if (!out || !frame || threadIndex < 0 || threadIndex >= int(threads.size())) return 0;
    std::unique_ptr<ShadingContext[]>& mine = lanes[std::size_t(threadIndex)];
    if (!mine) mine = std::make_unique<ShadingContext[]>(kLanes);
    CoreThreadData& td = *threads[std::size_t(threadIndex)];
    for (int i = 0; i < kLanes; i++) {
      ShadingContext& c = mine[std::size_t(i)];
      c.startRoot(td, *frame);
      out[i] = &c;
    }
    return kLanes;
  }
};
}  // namespace

struct KaloCore::Impl {
  KaloCore* owner = nullptr;
  // What primitives register their geometry generators with (render event 4).
  GeometryRegistry geometryRegistry;
  KaloRenderSettings settings;
  int numThreads = 1;
  ProgressCallback* progress = nullptr;
  std::vector<std::unique_ptr<CoreThreadData>> threads;
  KaloGlobalLightManager lightManager;
  // The core's engine counts as a photon light manager: engines in the
  // light-manager slot that shade with the core's lights ask for it.
  struct PhotonFace final : PluginInterface {
    explicit PhotonFace(KaloGlobalLightManager& m) : owner(m) { owner.attachInterface(this, 0); }
    ~PhotonFace() override { owner.detachInterface(this); }
    InterfaceID getInterfaceID() override { return ids::kPhotonLightManager; }
    PluginBase* getPlugin() override { return &owner; }
    KaloGlobalLightManager& owner;
  } photonFace{lightManager};
  ColorChannelCallback colorChannel;
  AlphaChannelCallback alphaChannel;
  std::vector<RegionChannelCallback*> extraChannels;
  KaloSequenceData sequence;
  KaloFrameData defaultFrame;
  KaloFrameData* currentFrame = nullptr;
  KaloCamera3* currentCamera = nullptr;
  // The camera setupFrameCamera set up ahead of its frame, and that frame.
  KaloCamera3* setUpCamera = nullptr;
  const KaloFrameData* setUpFrame = nullptr;
  KaloFrameBuffer frameBuffer;
  KaloImageSampler defaultSampler;
  bool rendering = false;
  KaloScene* renderScene = nullptr;
  bool warnedFilter = false;
  // The frame's image filter when it is not the box, its half-width and
  // the margin of pixels around a bucket its footprint reaches.
  KaloImageFilter* filter = nullptr;
  float filterWidth = 0.5f;
  int filterMargin = 0;
  std::vector<std::unique_ptr<KLRegionData>> bucketRegions;
  KaloRenderStats stats;
  ThreadManager* pool = nullptr;
  mutable std::mutex parentLock;
  std::vector<KRenderParentTransform*> parents;
  RenderChannelTypes types;
  std::vector<signed char> typesByIndex;
  PacketContexts packets;
  // The render's irradiance-map owners and, during a frame, their maps.
  std::vector<IrradianceMapOwner*> mapOwners;
  std::vector<IrradianceMap*> frameMaps;
  std::atomic<int> inPrepass{0};
  float prepassStep = 1.0f;
  double prepassSeconds = 0.0;

  ~Impl() {
    if (pool) deleteThreadManager(pool);
  }

  void ensureThreads() {
    while (int(threads.size()) < numThreads) threads.push_back(std::make_unique<CoreThreadData>(int(threads.size())));
    // Room for every level of the deepest path: the camera context, per
    // level a spawned context, a shadow context, a GI context and
    // transparency continuations.
    int limit = 256 + 16 * (settings.maxRayDepth + settings.giDepth) + 2 * settings.maxTransparencyLevels;
    for (auto& t : threads) t->setLimit(limit);
    // Sized here, before any render thread runs: each thread then touches
    // only its own slot.
    packets.lanes.resize(threads.size());
    packets.threads.clear();
    for (auto& t : threads) packets.threads.push_back(t.get());
  }

  // While it lives, the packet contexts belong to `frame`.
  struct PacketFrame {
    PacketContexts& p;
    PacketFrame(PacketContexts& pc, FrameState& f) : p(pc) { p.frame = &f; }
    ~PacketFrame() { p.frame = nullptr; }
  };

  // The frame's camera: the frame data's, else the sequence's, else the
  // scene's default pinhole.
  KaloCamera3* cameraFor(KaloScene& scene, const KaloFrameData* data) {
    if (data && data->camera) return data->camera;
    if (sequence.camera) return sequence.camera;
    return &scene.camera;
  }

  // Threads and scene ready, and what every context of the frame reaches.
  FrameState beginFrame(KaloScene& scene, KaloFrameData* data) {
    ensureThreads();
    scene.impl().commit();
    FrameState frame;
    frame.core = owner;
    frame.scene = &scene;
    frame.settings = &settings;
    frame.lightManager = &lightManager;
    frame.camera = cameraFor(scene, data);
    if (typeid(*frame.camera) == typeid(KaloPinholeCamera)) {
      frame.pinhole = static_cast<const KaloPinholeCamera*>(frame.camera);
      frame.pinholeRays = PinholeRays(*frame.pinhole, frame.pinhole->pixelSize());
    }
    frame.data = data;
    const Color exposure = frame.camera->getExposure();
    settings.cameraExposureOn = !(exposure.r == 1.0f && exposure.g == 1.0f && exposure.b == 1.0f);
    for (int k = 0; k < 3; k++) settings.cameraExposure[k] = exposure[k];
    const KaloScene::Impl& s = scene.impl();
    frame.lights = s.lights;
    frame.environment = s.environment;
    frame.opaqueShadowCasters = everyShadowCasterOpaque(s);
    frame.everyObjectCastsShadows = everyObjectCastsShadows(s);
    frame.cameraPackets =
        std::all_of(s.userPrims.begin(), s.userPrims.end(), [](const auto& p) { return p->answersByRayAlone(); });
    if (data) {
      for (LightInterface* l : data->lights)
        if (l) frame.lights.push_back(l);
      for (EnvironmentEmitter* e : data->environment)
        if (e) frame.environment.push_back(e);
      for (KaloAtmosphere* a : data->atmospheres)
        if (a) frame.atmospheres.push_back(a);
      // (Shadow rays through a medium are traced one by one, each asking it.)
      if (!frame.atmospheres.empty()) frame.opaqueShadowCasters = false;
      frame.time = data->time;
      frame.shutterOpen = data->shutterOpen;
      frame.shutterClose = data->shutterClose;
      // A shutter that is not a forward interval of finite times is shut.
      if (!(frame.shutterClose > frame.shutterOpen) || !std::isfinite(frame.shutterClose - frame.shutterOpen))
        frame.shutterOpen = frame.shutterClose = frame.time;
    }
    frame.intersectionShader = sequence.intersectionShader;
    for (KaloIntersectionShader2* sh : sequence.intersectionShaders.shaders)
      if (sh) {
        frame.preShaders.push_back(sh);
        if (sh->seesShadowRays()) frame.shadowPreShaders.push_back(sh);
      }
    if (!frame.shadowPreShaders.empty()) frame.opaqueShadowCasters = false;
    for (KaloAfterShadeCallback* a : sequence.intersectionShaders.afterShade)
      if (a) frame.afterShade.push_back(a);
    frame.shadesThroughShaders = frame.intersectionShader || !frame.preShaders.empty() || !frame.afterShade.empty();
    for (EnvironmentEmitter* e : frame.environment)
      frame.environmentDomes.push_back(typeid(*e) == typeid(KaloDomeLight) ? static_cast<KaloDomeLight*>(e) : nullptr);
    return frame;
  }

  void channelList(Table<RegionChannelCallback*>& list) {
    list.append(&colorChannel);
    list.append(&alphaChannel);
    for (RegionChannelCallback* cb : extraChannels) list.append(cb);
  }

  void buildChannelTables(const Table<RegionChannelCallback*>& list) {
    types = RenderChannelTypes();
    typesByIndex.assign(std::size_t(list.count()), -1);
    int reflect[3] = {-1, -1, -1}, refract[3] = {-1, -1, -1};
    for (int i = 0; i < list.count(); i++) {
      RegionChannelCallback* cb = list[i];
      int alias = cb->getAlias(), type = cb->getType();
      typesByIndex[std::size_t(i)] = (signed char)type;
      if (alias >= 0 && alias < RenderChannelTypes::kAliases && types.byAlias[alias] < 0)
        types.byAlias[alias] = (signed char)type;
      if (alias == 102) reflect[0] = alias;
      if (alias == 118) reflect[1] = alias;
      if (alias == 103) refract[0] = alias;
      if (alias == 120) refract[1] = alias;
    }
    // The raw channels 119 and 121 are derived from the others when the
    // channels are read, so they are never written.
    types.byIndex = typesByIndex.data();
    types.count = int(typesByIndex.size());
    setReflectRefractChannels(reflect, refract);
  }

  // The sequence's filter for this frame: the box (none) takes the fast
  // path; any other of a usable half-width is applied by gathering.
  void chooseFilter() {
    filter = nullptr;
    KaloImageFilter* f = sequence.imageFilter;
    if (!f) return;
    const float w = f->getSize();
    if (dynamic_cast<KaloBoxFilter*>(f) && w == 0.5f) return;
    if (!(w > 0.0f && w <= kMaxFilterWidth)) {
      if (progress && !warnedFilter)
        progress->message(0, levelWarning,
                          "Image filter of half-width %g is not usable (above 0, at most %g); the box is used",
                          double(w), double(kMaxFilterWidth));
      warnedFilter = true;
      return;
    }
    filter = f;
    filterWidth = w;
    // Pixels whose samples reach a centre less than w away.
    filterMargin = int(std::ceil(double(w) + 0.5)) - 1;
  }

  // The sequence key of pixel (x, y)'s camera samples.
  std::uint64_t cameraKey(int x, int y) const {
    std::uint64_t pixelKey = dmc::mixKey(settings.seed, (std::uint64_t(std::uint32_t(y)) << 32) | std::uint32_t(x));
    return dmc::mixKey(pixelKey, 0x43414d45ull);
  }

  // The frame's film transform when it is on (its hook moves every camera
  // sample's image position), else null.
  static KaloFrameDataCameraFilmTrans* filmTransformOf(const FrameState& frame) {
    if (!frame.data) return nullptr;
    auto* film = static_cast<KaloFrameDataCameraFilmTrans*>(frame.data->getItem(ids::kFilmTransform));
    return film && film->active ? film : nullptr;
  }

  // Sets up the camera context of sample s of pixel (x, y), whose key is
  // cameraKey(x, y); false when the camera gives no ray there.
  // (takeSerial false: the caller gives the path its serial when it traces
  // it, in the order the samples are shaded. pinholeAt given, the frame's
  // pinhole leaves the ray's direction and its differentials to the caller,
  // and the test of the ray: pinholeAt gets the image position to aim it
  // through, and the caller aims it with aimPinholeRays.)
  bool startCameraSample(ShadingContext& c, const FrameState& frame, int x, int y, std::uint64_t key, int s, int count,
                         float* jitter = nullptr, bool takeSerial = true) {
    return startCameraSample(c, frame, filmTransformOf(frame), x, y, key, s, count, jitter, takeSerial, nullptr);
  }
  // (drawer given: the sampler's values are drawn through that context of
  // the pixel's sample 0, its loop already set to the count.)
  bool startCameraSample(ShadingContext& c, const FrameState& frame, KaloFrameDataCameraFilmTrans* film, int x, int y,
                         std::uint64_t key, int s, int count, float* jitter, bool takeSerial, float* pinholeAt,
                         ShadingContext* drawer = nullptr) {
    c.dmcKey = key;
    c.setSampleIndex(s, count);
    c.samplerId = 0;
    auto value = [&](int dim) { return drawer ? drawer->dmcValueAt(dim, s) : c.dmcValue(dim); };
    float jx = value(0), jy = value(1);
    if (jitter) {
      jitter[0] = jx;
      jitter[1] = jy;
    }
    double ix = double(x) + double(jx), iy = double(y) + double(jy);
    if (film) [[unlikely]] {
      // (Through copies: the position then stays in registers without a
      // film, where the hook's references would send it through memory.)
      double fx = ix, fy = iy;
      film->transformScreenRay(fx, fy, frame.camera->width, frame.camera->height);
      ix = fx;
      iy = fy;
    }
    // Time inside the shutter, and the lens position, from dimensions of
    // their own (so that the pixel position does not change with them).
    double t = frame.time;
    float st = 0.0f;
    if (frame.motionBlur()) {
      st = value(2);
      t = frame.shutterOpen + (frame.shutterClose - frame.shutterOpen) * double(st);
    }
    c.time = float(t);
    c.shutterTime = st;
    bool ok = true;
    if (frame.pinhole) {
      // The pinhole's ray, straight into the context (its weight is 1).
      const PinholeRays& p = frame.pinholeRays;
      if (pinholeAt) {
        pinholeAt[0] = float(ix);
        pinholeAt[1] = float(iy);
      } else {
        p.ray(float(ix), float(iy), c.rayDir, c.rayDiffs.dDdx, c.rayDiffs.dDdy);
        c.rayDirDiff = c.rayDir;
      }
      c.rayOrigin[0] = c.hitPoint[0] = p.position.x;
      c.rayOrigin[1] = c.hitPoint[1] = p.position.y;
      c.rayOrigin[2] = c.hitPoint[2] = p.position.z;
      c.tmin = p.tmin;
      c.tmax = p.tmax;
      c.rayDiffs.dPdx = Vector(0, 0, 0);
      c.rayDiffs.dPdy = Vector(0, 0, 0);
      c.pathWeight = Color(1.0f);
      c.rayWeight = Color(1.0f);
    } else {
      float u1 = 0.5f, u2 = 0.5f;
      if (frame.camera->canDoDOF()) {
        u1 = value(3);
        u2 = value(4);
      }
      KaloScreenRay r;
      r.weight = Color(1.0f);
      ok = frame.camera->getScreenRay(ix, iy, t, u1, u2, r) != 0;
      for (int i = 0; i < 3; i++) {
        c.rayOrigin[i] = r.origin[i];
        c.hitPoint[i] = r.origin[i];
      }
      c.rayDir = r.dir;
      c.rayDirDiff = r.dir;
      c.tmin = r.tmin;
      c.tmax = r.tmax;
      c.rayDiffs.dPdx = r.dPdx;
      c.rayDiffs.dPdy = r.dPdy;
      c.rayDiffs.dDdx = r.dDdx;
      c.rayDiffs.dDdy = r.dDdy;
      c.pathWeight = r.weight;
      c.rayWeight = r.weight;
    }
    // Checked where it is made, for every camera: a ray the tracer cannot
    // take (a lens or rig parameter pushed to extremes) is no sample.
    if (ok && !(frame.pinhole && pinholeAt) && !tracer::traceable(c.rayOrigin, &c.rayDir.x)) [[unlikely]] {
      refuseRay(frame, "camera");
      ok = false;
    }
    c.hasRayDiffs = 1;
    c.rayFlags = rayflags::kCamera;
    if (takeSerial) c.pathSerial = c.threadData ? c.threadData->nextPathSerial() : 0;
    c.rayKind = raykind::kEnvironment;
    c.pixelX = x;
    c.pixelY = y;
    c.imageX = float(x) + jx;
    c.imageY = float(y) + jy;
    c.cameraSample = s;
    c.sampleWeight = kDeltaDensity;
    c.skipTag = -1;
    return ok;
  }

  // Traces and shades camera sample s of S of pixel (x, y), whose key is
  // cameraKey(x, y), into frag (none when null); jitter receives the
  // sample's position inside the pixel. Returns the render id the fragment
  // holds.
  std::int32_t shadeSample(CoreThreadData& td, KLRegionData& region, const FrameState& frame, Fragment* frag, int x,
                           int y, std::uint64_t key, int s, int S, float jitter[2]) {
    ShadingContext* c = ShadingContext::newRoot(td, const_cast<FrameState&>(frame));
    struct Release {
      ShadingContext* c;
      ~Release() { c->releaseContext(); }
    } release{c};
    bool ray = startCameraSample(*c, frame, x, y, key, s, S, jitter);
    if (frag) {
      c->sink = RenderChannelSink(frag, &region);
      c->sink.setTypes(&types);
      c->channels = &c->sink;
    }
    td.cameraSamples++;
    if (ray)
      c->traceAndShade();
    else
      c->noRay();
    return renderIdOf(frag);
  }

  // The render id a sample's fragment holds (-1 without one).
  static std::int32_t renderIdOf(Fragment* frag) {
    std::int32_t rid = -1;
    // (The region's own fragment is read in place: its getValue copies the
    // field.)
    if (frag && typeid(*frag) == typeid(PooledFragment))
      rid = static_cast<const KLFragment*>(frag)->renderID;
    else if (frag)
      frag->getValue(channel::kRenderId, &rid);
    return rid;
  }

  // The most camera samples of a pixel traced together.
  static constexpr int kCameraPacket = 16;

  // A pixel's camera samples set up at once and their rays traced in
  // packets before any of them is shaded; each context is given back as
  // its sample is shaded, the rest when the pixel ends (also by a throw).
  struct CameraPacket {
    int count = 0;
    ShadingContext* contexts[kCameraPacket];
    bool ok[kCameraPacket];
    // Lane of each sample in the traced rays, -1 for one that is not
    // traced there (no ray, or one the tracer cannot take).
    int lane[kCameraPacket];
    float jitter[kCameraPacket][2];
    // (Left unset until written, as every entry read is: setting up the
    // records' defaults for every pixel costs more than a sample's ray.
    // A ray is written before it is traced, a hit only read where met.)
    union {
      tracer::TraceRay rays[kCameraPacket];
    };
    union {
      tracer::TraceHit hits[kCameraPacket];
    };
    bool met[kCameraPacket];
    CameraPacket() {}
    CameraPacket(const CameraPacket&) = delete;
    CameraPacket& operator=(const CameraPacket&) = delete;
    ~CameraPacket() {
      for (int s = 0; s < count; s++)
        if (contexts[s]) contexts[s]->releaseContext();
    }
  };

  // Sets up the S camera samples of pixel (x, y) and traces their rays
  // together. Samples are the ones shadeSample sets up: the same sequence
  // values, rays and answers (the packets' hits are the single rays', bit
  // for bit).
  // The pinhole's rays of the S samples of a pixel that startCameraSample
  // left to aim, four at a time (at[s]: sample s's image position): their
  // directions and differentials, then the test of each that
  // startCameraSample makes.
  static void aimPinholeRays(const FrameState& frame, ShadingContext* const* contexts, bool* ok, const float (*at)[2],
                             int S) {
    const PinholeRays& p = frame.pinholeRays;
    for (int s0 = 0; s0 < S; s0 += 4) {
      const int m = std::min(4, S - s0);
      float x[4], y[4], dir[3][4], ddx[3][4], ddy[3][4];
      // (Lanes past the last sample repeat it.)
      for (int i = 0; i < 4; i++) {
        x[i] = at[s0 + std::min(i, m - 1)][0];
        y[i] = at[s0 + std::min(i, m - 1)][1];
      }
      p.rays4(x, y, dir, ddx, ddy);
      for (int i = 0; i < m; i++) {
        ShadingContext& c = *contexts[s0 + i];
        // (Both copies of the direction from the lanes, not one from the
        // other: a wide load of the narrow stores just made would wait.)
        const float d[3] = {dir[0][i], dir[1][i], dir[2][i]};
        c.rayDir = Vector(d[0], d[1], d[2]);
        c.rayDirDiff = Vector(d[0], d[1], d[2]);
        c.rayDiffs.dDdx = Vector(ddx[0][i], ddx[1][i], ddx[2][i]);
        c.rayDiffs.dDdy = Vector(ddy[0][i], ddy[1][i], ddy[2][i]);
        if (!tracer::traceable(c.rayOrigin, d)) [[unlikely]] {
          refuseRay(frame, "camera");
          ok[s0 + i] = false;
        }
      }
    }
  }

  void traceCameraPacket(CoreThreadData& td, const FrameState& frame, int x, int y, std::uint64_t key, int S,
                         CameraPacket& p) {
    KaloFrameDataCameraFilmTrans* film = filmTransformOf(frame);
    float at[kCameraPacket][2];
    for (int s = 0; s < S; s++) {
      ShadingContext* c = ShadingContext::newRoot(td, const_cast<FrameState&>(frame));
      p.contexts[s] = c;
      p.count = s + 1;
      // (The later samples draw through the first's context: their own
      // caches, of other sequences, are not copied over for values none of
      // them reads again.)
      p.ok[s] = startCameraSample(*c, frame, film, x, y, key, s, S, p.jitter[s], false, at[s],
                                  s > 0 ? p.contexts[0] : nullptr);
    }
    if (frame.pinhole) aimPinholeRays(frame, p.contexts, p.ok, at, S);
    int n = 0;
    for (int s = 0; s < S; s++) {
      ShadingContext* c = p.contexts[s];
      p.lane[s] = -1;
      if (!p.ok[s]) continue;
      traceRayOfFields(*c, p.rays[n]);
      // (startCameraSample refused a start or direction the tracer cannot
      // take; a range it cannot take is refused when shaded, as ever.)
      if (!tracer::traceableRange(p.rays[n].tmin, p.rays[n].tmax) || c->rayDepth > frame.hardDepthLimit) [[unlikely]]
        continue;
      p.lane[s] = n++;
    }
    if (n > 0) frame.scene->impl().tracer.intersectPacket(p.rays, p.hits, p.met, n);
  }

  // shadeSample of sample s of a pixel whose samples traceCameraPacket set
  // up and traced in p.
  std::int32_t shadeTracedSample(CoreThreadData& td, KLRegionData& region, Fragment* frag, CameraPacket& p, int s,
                                 float jitter[2]) {
    ShadingContext* c = std::exchange(p.contexts[s], nullptr);
    struct Release {
      ShadingContext* c;
      ~Release() { c->releaseContext(); }
    } release{c};
    jitter[0] = p.jitter[s][0];
    jitter[1] = p.jitter[s][1];
    c->pathSerial = c->threadData ? c->threadData->nextPathSerial() : 0;
    if (frag) {
      c->sink = RenderChannelSink(frag, &region);
      c->sink.setTypes(&types);
      c->channels = &c->sink;
    }
    td.cameraSamples++;
    const int lane = p.lane[s];
    if (lane >= 0)
      c->shadeTraced(p.met[lane], p.hits[lane]);
    else if (p.ok[s])
      c->traceAndShade();
    else
      c->noRay();
    return renderIdOf(frag);
  }

  // Traces and shades one prepass camera sample: no fragment, the result
  // thrown away; what the prepass keeps the materials' maps collect.
  void shadePrepassSample(CoreThreadData& td, const FrameState& frame, int x, int y, int s, int S) {
    ShadingContext* c = ShadingContext::newRoot(td, const_cast<FrameState&>(frame));
    struct Release {
      ShadingContext* c;
      ~Release() { c->releaseContext(); }
    } release{c};
    const bool ray = startCameraSample(*c, frame, x, y, cameraKey(x, y), s, S);
    td.cameraSamples++;
    if (ray)
      c->traceAndShade();
    else
      c->noRay();
  }

  int runPrepass(const FrameState& frame, KaloFrameData& data);

  // Sets the region to the bucket, cleared; returns the samples per pixel.
  int startBucket(KLRegionData& region, const RegionRect& rect) {
    RegionRect r = rect;
    region.setRegion(&r);
    region.allocateBuffers();
    region.clearBuffers();
    KaloImageSampler* sampler = sequence.imageSampler ? sequence.imageSampler : &defaultSampler;
    int S = sampler->samplesPerPixel(settings);
    return S < 1 ? 1 : S;
  }

  // What `from` holds after the samples it summed, into `to`, which summed
  // nothing: the built-in values and the channels' data (not its id or
  // place in a list).
  static void copyAccumulated(KLFragment& to, const KLFragment& from, const KLRegionData& region) {
    static_assert(sizeof(KLFragment) == 128, "a field was added to the fragment: copy it here");
    to.flags = from.flags;
    std::memcpy(to.color, from.color, sizeof(to.color));
    std::memcpy(to.alpha, from.alpha, sizeof(to.alpha));
    std::memcpy(to.background, from.background, sizeof(to.background));
    std::memcpy(to.transparency, from.transparency, sizeof(to.transparency));
    std::memcpy(to.alphaTransparency, from.alphaTransparency, sizeof(to.alphaTransparency));
    to.renderID = from.renderID;
    std::memcpy(to.normal, from.normal, sizeof(to.normal));
    to.depth = from.depth;
    to.weight = from.weight;
    if (to.data && from.data && region.getFragmentDataSize() > 0)
      std::memcpy(to.data, from.data, std::size_t(region.getFragmentDataSize()));
  }

  // Traces, shades and stores the pixels of rect into the region with the
  // box filter: every sample lands in its own pixel with weight 1/S, so the
  // pixel's sum fragment holds the mean. Each finished list goes to `out`
  // (the region itself, or the output region of a link in front of it).
  void renderPixels(CoreThreadData& td, KLRegionData& region, OutputRegion& out, const FrameState& frame,
                    const RegionRect& rect, int S) {
    const float ws = 1.0f / float(S);
    const float one[3] = {ws, ws, ws};
    // A pixel's first two fragments (its sum and its first surface's) go
    // from pixel to pixel, readied again as new ones are, instead of being
    // taken from the region's pools and handed back for every pixel; a
    // pixel's further surfaces come and go as ever.
    struct Kept {
      KLRegionData& region;
      Fragment* f[2] = {nullptr, nullptr};
      ~Kept() {
        for (Fragment* k : f)
          if (k) region.deleteFragment(k);
      }
    } kept{region};
    for (int y = rect.y0; y < rect.y1; y++) {
      for (int x = rect.x0; x < rect.x1; x++) {
        FragmentList list;
        list.init(&region);
        // The list's first or second fragment, of this id, at its tail
        // (where getFragment would put a new one).
        int taken = 0;
        Fragment* tail = nullptr;
        auto appended = [&](int id) -> Fragment* {
          Fragment* f = region.renewFragment(std::exchange(kept.f[taken], nullptr));
          if (!f) return nullptr;
          kept.f[taken++] = f;
          f->next = nullptr;
          f->setID(id);
          (tail ? tail->next : list.first) = f;
          tail = f;
          return f;
        };
        // (A list hands out one fragment an id: the sum's and the last
        // surface's are asked for once, the samples of a pixel mostly
        // meeting one surface.)
        Fragment *sum = nullptr, *surf = nullptr;
        std::int32_t surfId = 0;
        // While every sample so far met one surface, that surface's
        // fragment would hold what the sum holds, summed in the same
        // order from the same start: it is made from the sum when a
        // sample meets another surface, or when the pixel ends, instead
        // of each sample being added to both.
        int alike = 0;
        auto surfaceFromSum = [&]() {
          // (The first surface's id is never the sum's: render ids are -1
          // and up.)
          surf = appended(surfId);
          if (surf) copyAccumulated(static_cast<KLFragment&>(*surf), static_cast<const KLFragment&>(*sum), region);
          alike = 0;
        };
        shadePixelSamples(td, region, frame, x, y, S, [&](Fragment& frag, std::int32_t rid, const float*) {
          const std::int32_t id = rid >= 0 ? rid : -1;
          if (!sum) {
            sum = appended(kFragmentIDSum);
            // (Only the region's own fragments are copied.)
            if (sum && typeid(frag) == typeid(PooledFragment)) {
              surfId = id;
              alike = 1;
            }
          } else if (alike && id != surfId) {
            surfaceFromSum();
          }
          if (sum) sum->accumulate(frag, one, 0);
          if (alike) return;
          if (!surf || id != surfId) {
            surf = !surf && sum && taken == 1 ? appended(id) : list.getFragment(id);
            surfId = id;
          }
          if (surf) surf->accumulate(frag, one, 0);
        });
        if (alike) surfaceFromSum();
        out.storeFragments(x, y, &list);
        // The kept ones stay; the rest go back.
        for (Fragment* f = list.first; f;) {
          Fragment* next = f->next;
          if (f != kept.f[0] && f != kept.f[1]) region.deleteFragment(f);
          f = next;
        }
        list.first = nullptr;
      }
    }
  }

  // Shades the S samples of pixel (x, y), each into a fragment of its own
  // that `use` gets with the sample's render id and jitter; the fragment goes
  // back to the region afterwards, also when shading throws.
  template <class Use>
  void shadePixelSamples(CoreThreadData& td, KLRegionData& region, const FrameState& frame, int x, int y, int S,
                         Use&& use) {
    const std::uint64_t key = cameraKey(x, y);
    struct Drop {
      KLRegionData& region;
      Fragment* frag;
      ~Drop() {
        if (frag) region.deleteFragment(frag);
      }
    } drop{region, nullptr};
    // A pixel's rays leave one point (nearly) in nearly one direction:
    // Embree's packets trace them for less than one by one.
    CameraPacket packet;
    const bool packed = frame.cameraPackets && S > 1 && S <= kCameraPacket;
    if (packed) traceCameraPacket(td, frame, x, y, key, S, packet);
    for (int s = 0; s < S; s++) {
      // One fragment serves the pixel's samples in turn, cleared as a new one is.
      drop.frag = region.renewFragment(std::exchange(drop.frag, nullptr));
      Fragment* frag = drop.frag;
      float jitter[2];
      std::int32_t rid = packed ? shadeTracedSample(td, region, frag, packet, s, jitter)
                                : shadeSample(td, region, frame, frag, x, y, key, s, S, jitter);
      if (!frag) continue;
      use(*frag, rid, static_cast<const float*>(jitter));
    }
  }

  // A filter wider than the box: each pixel gathers the samples of every
  // pixel its footprint reaches, those across the bucket's edges included.
  // The bucket renders that margin itself (a sample depends only on its
  // pixel and index, so a neighbour renders the very same samples), which
  // keeps every pixel's sum in one fixed order whatever the thread count.
  // Each pixel is normalised by the weights it really gathered, so that
  // pixels at the image's border, where the footprint is cut, keep their
  // level.
  void renderFilteredBucket(CoreThreadData& td, KLRegionData& region, OutputRegion& out, const FrameState& frame,
                            const RegionRect& rect, int S) {
    const float w = filterWidth;
    const int m = filterMargin;
    const int W = frame.camera->width, H = frame.camera->height;
    const int bw = rect.x1 - rect.x0, bh = rect.y1 - rect.y0;
    const int sx0 = std::max(0, rect.x0 - m), sx1 = std::min(W, rect.x1 + m);
    const int sy0 = std::max(0, rect.y0 - m), sy1 = std::min(H, rect.y1 + m);
    std::vector<FragmentList> lists(std::size_t(bw) * std::size_t(bh));
    std::vector<double> gathered(lists.size(), 0.0);
    const float ws = 1.0f / float(S);
    const float one[3] = {ws, ws, ws};
    for (FragmentList& l : lists) l.init(&region);
    struct ReleaseLists {
      std::vector<FragmentList>& lists;
      ~ReleaseLists() {
        for (FragmentList& l : lists) l.releaseAll();
      }
    } releaseLists{lists};
    for (int y = sy0; y < sy1; y++) {
      for (int x = sx0; x < sx1; x++) {
        shadePixelSamples(td, region, frame, x, y, S, [&](Fragment& frag, std::int32_t rid, const float* jitter) {
          // The unfiltered record: the pixel's own samples, by surface,
          // each of weight 1/S as the box filter keeps them.
          if (x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1) {
            const std::size_t own = std::size_t(y - rect.y0) * std::size_t(bw) + std::size_t(x - rect.x0);
            if (Fragment* surf = lists[own].getFragment(rid >= 0 ? rid : -1)) surf->accumulate(frag, one, 0);
          }
          for (int py = std::max(rect.y0, y - m); py < std::min(rect.y1, y + m + 1); py++) {
            const float dy = float(y - py) + (jitter[1] - 0.5f);
            if (!(dy >= -w && dy < w)) continue;
            for (int px = std::max(rect.x0, x - m); px < std::min(rect.x1, x + m + 1); px++) {
              const float dx = float(x - px) + (jitter[0] - 0.5f);
              if (!(dx >= -w && dx < w)) continue;
              const float k = filter->eval(dx, dy);
              if (k == 0.0f || !std::isfinite(k)) continue;
              const float kw[3] = {k, k, k};
              const std::size_t i = std::size_t(py - rect.y0) * std::size_t(bw) + std::size_t(px - rect.x0);
              FragmentList& list = lists[i];
              if (Fragment* sum = list.getFragment(kFragmentIDSum)) sum->accumulate(frag, kw, 0);
              gathered[i] += double(k);
            }
          }
        });
      }
    }
    for (int py = rect.y0; py < rect.y1; py++)
      for (int px = rect.x0; px < rect.x1; px++) {
        const std::size_t i = std::size_t(py - rect.y0) * std::size_t(bw) + std::size_t(px - rect.x0);
        FragmentList& list = lists[i];
        // A pixel whose gathered weights cancel keeps the cleared value.
        // Only the sum is normalised: the surfaces hold the unfiltered
        // record, which its readers divide by its own weight.
        if (gathered[i] != 0.0 && list.first) {
          if (Fragment* sum = list.getFragment(kFragmentIDSum)) {
            const float g = float(1.0 / gathered[i]);
            const float gw[3] = {g, g, g};
            sum->scale(gw, 0);
          }
          out.storeFragments(px, py, &list);
        }
        list.releaseAll();
      }
  }
};

KaloCore::KaloCore() : d(new Impl) {
  d->owner = this;
  d->packets.core = this;
  d->ensureThreads();
}

KaloCore::~KaloCore() = default;

KaloRenderSettings& KaloCore::getSettings() { return d->settings; }
const KaloRenderSettings& KaloCore::getSettings() const { return d->settings; }
int KaloCore::getNumThreads() const { return d->numThreads; }
void KaloCore::setNumThreads(int n) {
  d->numThreads = n > 0 ? n : 1;
  d->ensureThreads();
}
KaloThreadData* KaloCore::getThreadData(int index) {
  if (index < 0 || index >= int(d->threads.size())) return nullptr;
  return d->threads[std::size_t(index)].get();
}
ProgressCallback* KaloCore::getProgressCallback() const { return d->progress; }
void KaloCore::setProgressCallback(ProgressCallback* cb) { d->progress = cb; }
KaloGlobalLightManager* KaloCore::getLightManager() { return &d->lightManager; }

void KaloCore::makeParentTransformCurrent(KRenderParentTransform* tm, int) {
  if (!tm) return;
  std::lock_guard<std::mutex> g(d->parentLock);
  d->parents.push_back(tm);
}

void KaloCore::withdrawParentTransform(KRenderParentTransform* tm) {
  // The newest entry of this one: a withdrawal out of order leaves the
  // others as they were.
  std::lock_guard<std::mutex> g(d->parentLock);
  for (auto it = d->parents.rbegin(); it != d->parents.rend(); ++it)
    if (*it == tm) {
      d->parents.erase(std::next(it).base());
      return;
    }
}

KRenderParentTransform* KaloCore::getParentTransform() const {
  std::lock_guard<std::mutex> g(d->parentLock);
  return d->parents.empty() ? nullptr : d->parents.back();
}

ThreadManager* KaloCore::getThreadManager() {
  if (!d->pool) d->pool = newThreadManager();
  return d->pool;
}

int KaloCore::addRenderChannel(RegionChannelCallback* cb) {
  if (!cb) return -1;
  d->extraChannels.push_back(cb);
  return 1 + int(d->extraChannels.size());
}
int KaloCore::getRenderChannelCount() const { return 2 + int(d->extraChannels.size()); }
RegionChannelCallback* KaloCore::getRenderChannel(int index) const {
  if (index == 0) return &d->colorChannel;
  if (index == 1) return &d->alphaChannel;
  if (index >= 2 && index < 2 + int(d->extraChannels.size())) return d->extraChannels[std::size_t(index - 2)];
  return nullptr;
}
void KaloCore::clearRenderChannels() { d->extraChannels.clear(); }

KLRegionData* KaloCore::getImage() const { return d->frameBuffer.getImage(); }
KaloSequenceData* KaloCore::getSequenceData() { return &d->sequence; }
KaloFrameData* KaloCore::getFrameData() { return d->currentFrame ? d->currentFrame : &d->defaultFrame; }
KaloCamera3* KaloCore::getFrameCamera() const { return d->currentCamera; }
KaloFrameBuffer& KaloCore::getFrameBuffer() { return d->frameBuffer; }

void KaloCore::beginRender(KaloScene& scene) {
  if (d->rendering) endRender();
  d->rendering = true;
  d->renderScene = &scene;
  d->sequence.core = this;
  d->sequence.log = d->progress;
  d->sequence.numThreads = d->numThreads;
  if (d->sequence.channels == nullptr) d->sequence.channels = this;
  d->cameraFor(scene, nullptr)->renderBegin(this);
  if (KaloGlobalLightManager* engine = d->sequence.lightManager) {
    KaloRenderContext rc{this, &scene, &d->sequence, nullptr, &d->frameBuffer};
    engine->renderBegin(&rc);
  }
}

void KaloCore::endRender() {
  // The owners belong to the render (also one that never began).
  d->mapOwners.clear();
  d->sequence.hasLightMapOwners = 0;
  // A set-up ahead of a frame that never rendered is the render's too.
  d->setUpCamera = nullptr;
  d->setUpFrame = nullptr;
  if (!d->rendering) return;
  d->rendering = false;
  if (KaloGlobalLightManager* engine = d->sequence.lightManager) engine->renderEnd();
  d->cameraFor(*d->renderScene, nullptr)->renderEnd(this);
  d->renderScene = nullptr;
}
const KaloRenderStats& KaloCore::getStats() const { return d->stats; }

PluginInterface* KaloCore::getInterface(InterfaceID id) {
  if (id == ids::kPacketContextProvider) return &d->packets;
  if (id == ids::kGeometryRegistration) return &d->geometryRegistry;
  if (id == ids::kDeepMergeSettings) return &deepMerge;
  return PluginBase::getInterface(id);
}

int KaloCore::registerIrradianceMapOwner(IrradianceMapOwner* owner) {
  if (!owner) return -1;
  d->mapOwners.push_back(owner);
  return int(d->mapOwners.size()) - 1;
}
int KaloCore::getIrradianceMapOwnerCount() const { return int(d->mapOwners.size()); }
IrradianceMap* KaloCore::getIrradianceMap(int index) const {
  if (index < 0 || index >= int(d->frameMaps.size())) return nullptr;
  return d->frameMaps[std::size_t(index)];
}
int KaloCore::isInPrepass() const { return d->inPrepass.load(std::memory_order_relaxed); }
float KaloCore::getPrepassStep() const { return d->prepassStep; }
double KaloCore::getPrepassSeconds() const { return d->prepassSeconds; }

int isPrepassContext(const KaloContext& rc) {
  return rc.core && rc.core->isInPrepass() && (rc.rayFlags & rayflags::kCamera) ? 1 : 0;
}

float prepassFootprint(const KaloContext& rc) {
  if (!isPrepassContext(rc) || !rc.hasRayDiffs) return 0.0f;
  const float spread = std::max(rc.rayDiffs.dDdx.length(), rc.rayDiffs.dDdy.length());
  const float w = float(rc.hitDist) * spread * rc.core->getPrepassStep();
  return std::isfinite(w) && w > 0.0f ? w : 0.0f;
}

std::uint64_t prepassSampleKey(const KaloContext& rc) {
  return std::uint64_t(std::uint32_t(rc.pixelY) & 0xfffffu) << 44 |
         std::uint64_t(std::uint32_t(rc.pixelX) & 0xfffffu) << 24 |
         std::uint64_t(std::uint32_t(rc.cameraSample) & 0xffffu) << 8 | std::uint64_t(rc.rayDepth & 15) << 4 |
         std::uint64_t(rc.transparencyLevel & 15);
}

int KaloCore::contextsInUse() const {
  int n = 0;
  for (const auto& t : d->threads) n += t->inUse();
  return n;
}

namespace {

// The pixels of the bucket a thread renders, as units of work that threads
// without a bucket left can take, so that the frame's end does not wait for
// the one thread still on the last costly bucket. The owner takes units from
// the front, helpers from the back; a helper renders its unit into its own
// region and copies the pixels into the owner's, and the owner hands the
// bucket on only when every unit is in. A pixel depends only on its
// position and sample indices, so the image does not depend on who renders
// it. Each share has a cache line of its own: its word changes per pixel.
struct alignas(64) BucketShare {
  static constexpr int kUnitBits = 20;
  static constexpr std::uint64_t kUnitMask = (std::uint64_t(1) << kUnitBits) - 1;
  static constexpr std::uint64_t kTagLimit = std::uint64_t(1) << (64 - 2 * kUnitBits);
  // (bucket index + 1) << 40 | front << 20 | back: the units front to back
  // are still to be taken. 0 when none are offered.
  std::atomic<std::uint64_t> word{0};
  // Units helpers have finished, and whether one of them failed.
  std::atomic<std::uint32_t> helped{0};
  std::atomic<std::uint32_t> helperFailed{0};
  // Samples per pixel of the offered bucket.
  int samples = 1;

  static std::uint64_t pack(std::uint64_t tag, std::uint64_t front, std::uint64_t back) {
    return tag << (2 * kUnitBits) | front << kUnitBits | back;
  }
  static std::uint64_t tagOf(std::uint64_t w) { return w >> (2 * kUnitBits); }
  static std::uint32_t frontOf(std::uint64_t w) { return std::uint32_t(w >> kUnitBits & kUnitMask); }
  static std::uint32_t backOf(std::uint64_t w) { return std::uint32_t(w & kUnitMask); }
};

// A bucket's units: its pixels in rows from the top, or its rows when it
// has more pixels than a share's word counts.
struct BucketUnits {
  RegionRect rect;
  bool rows = false;
  std::uint32_t count = 0;
  explicit BucketUnits(const RegionRect& r) : rect(r) {
    const std::uint64_t w = std::uint64_t(r.x1 - r.x0), h = std::uint64_t(r.y1 - r.y0);
    rows = w * h > BucketShare::kUnitMask;
    count = std::uint32_t(rows ? h : w * h);
  }
  // Units u to u + n - 1 as one rectangle: whole rows of the bucket, or
  // pixels of one row (ownerRun and helperRun keep a run of pixels within
  // its row).
  RegionRect units(std::uint32_t u, std::uint32_t n) const {
    if (rows) return RegionRect{rect.x0, rect.y0 + int(u), rect.x1, rect.y0 + int(u + n), 0, 0};
    const int w = rect.x1 - rect.x0;
    const int x = rect.x0 + int(u % std::uint32_t(w)), y = rect.y0 + int(u / std::uint32_t(w));
    return RegionRect{x, y, x + int(n), y + 1, 0, 0};
  }
  // How many of the units front to back the owner takes at once: the rest
  // of the row, but never more than half of what is left, so that helpers
  // still find units when the frame's end nears. One take a pixel would
  // cost a claim on the share's line and a call that readies its fragments
  // anew for every pixel; a row of them pays that once.
  std::uint32_t ownerRun(std::uint32_t front, std::uint32_t back) const {
    const std::uint32_t half = (back - front + 1) / 2;
    const std::uint32_t rowRest =
        rows ? half : std::uint32_t(rect.x1 - rect.x0) - front % std::uint32_t(rect.x1 - rect.x0);
    return rowRest < half ? rowRest : half;
  }
  // How many of the units front to back a helper takes at once from the
  // back: a quarter of what is left, at least one, within the row of the
  // last one. Each take readies the helper's region and copies it into the
  // owner's; a pixel a take paid that for every pixel.
  std::uint32_t helperRun(std::uint32_t front, std::uint32_t back) const {
    const std::uint32_t quarter = (back - front) / 4 > 0 ? (back - front) / 4 : 1;
    if (rows) return quarter;
    const std::uint32_t w = std::uint32_t(rect.x1 - rect.x0);
    const std::uint32_t rowStart = (back - 1) / w * w;
    const std::uint32_t inRow = back - (rowStart > front ? rowStart : front);
    return inRow < quarter ? inRow : quarter;
  }
};

struct RenderJob : MultiThreaded {
  KaloCore::Impl* core = nullptr;
  const FrameState* frame = nullptr;
  std::vector<RegionRect> buckets;
  std::vector<KaloRegionDoneCallback*> chain;
  // Per thread: where its finished pixels go (null: its bucket region), and
  // whether idle threads may take pixels of others' buckets.
  std::vector<OutputRegion*> outputs;
  bool splitBuckets = true;
  std::unique_ptr<BucketShare[]> shares;
  int threadCount = 1;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::atomic<int> done{0};
  // Threads that may have a bucket whose units are not offered yet: a
  // helper that finds nothing to take leaves only when this is 0.
  std::atomic<int> unoffered{0};
  std::mutex imageLock;
  std::mutex errorLock;
  std::string error;

  void fail(const char* message) {
    std::lock_guard<std::mutex> g(errorLock);
    if (error.empty()) error = message;
    failed.store(1);
  }
  bool stopping() const { return failed.load() || (core->progress && core->progress->getAbort()); }

  int run(int*, int* progressCounter, int threadIndex, int) override {
    CoreThreadData& td = *core->threads[std::size_t(threadIndex)];
    KLRegionData& region = *core->bucketRegions[std::size_t(threadIndex)];
    OutputRegion* wrapped = std::size_t(threadIndex) < outputs.size() ? outputs[std::size_t(threadIndex)] : nullptr;
    OutputRegion& out = wrapped ? *wrapped : static_cast<OutputRegion&>(region);
    BucketShare& share = shares[std::size_t(threadIndex)];
    for (;;) {
      if (stopping()) break;
      // Counted before the bucket is taken, so that a helper that sees 0
      // after its own take failed knows every bucket is offered.
      unoffered.fetch_add(1);
      Offered offered{unoffered};
      int b = next.fetch_add(1);
      if (b >= int(buckets.size())) break;
      try {
        {
          std::lock_guard<std::mutex> g(imageLock);
          for (KaloRegionDoneCallback* link : chain) link->regionStart(buckets[std::size_t(b)], threadIndex);
        }
        // A bucket a helper failed in is not done: the frame fails.
        if (renderBucket(td, region, out, share, b, offered)) {
          std::lock_guard<std::mutex> g(imageLock);
          for (KaloRegionDoneCallback* link : chain) link->regionDone(region, threadIndex);
        }
      } catch (ExceptionMsg& e) {
        // The frame fails; no one takes more of the bucket, and the
        // contexts it held are given back.
        share.word.store(0);
        td.reclaimAll();
        fail(e.getMessage());
      }
      const int finished = done.fetch_add(1) + 1;
      if (progressCounter) (*progressCounter)++;
      if (core->progress) core->progress->setProgress(finished);
    }
    if (splitBuckets) help(td, region, threadIndex);
    return 0;
  }

  // Takes a thread off `unoffered` once (when its bucket's units are
  // offered, or when there is none to offer).
  struct Offered {
    std::atomic<int>& count;
    bool pending = true;
    void now() {
      if (pending) count.fetch_sub(1);
      pending = false;
    }
    ~Offered() { now(); }
  };

  // Renders bucket b into the region, offering its units to helpers; false
  // when a helper's unit failed.
  bool renderBucket(CoreThreadData& td, KLRegionData& region, OutputRegion& out, BucketShare& share, int b,
                    Offered& offered) {
    const RegionRect& rect = buckets[std::size_t(b)];
    const int S = core->startBucket(region, rect);
    if (core->filter) {
      offered.now();
      core->renderFilteredBucket(td, region, out, *frame, rect, S);
      return true;
    }
    const BucketUnits units(rect);
    const std::uint64_t tag = std::uint64_t(b) + 1;
    // A copy mask would change what copying a helper's pixels means.
    if (threadCount < 2 || !splitBuckets || tag >= BucketShare::kTagLimit || region.copyMask) {
      offered.now();
      core->renderPixels(td, region, out, *frame, rect, S);
      return true;
    }
    share.samples = S;
    share.helped.store(0, std::memory_order_relaxed);
    share.helperFailed.store(0, std::memory_order_relaxed);
    share.word.store(BucketShare::pack(tag, 0, units.count), std::memory_order_release);
    offered.now();
    std::uint32_t back = 0;
    for (;;) {
      std::uint64_t w = share.word.load(std::memory_order_relaxed);
      const std::uint32_t f = BucketShare::frontOf(w);
      back = BucketShare::backOf(w);
      if (f >= back) break;
      const std::uint32_t n = units.ownerRun(f, back);
      if (!share.word.compare_exchange_weak(w, BucketShare::pack(tag, f + n, back), std::memory_order_relaxed))
        continue;
      core->renderPixels(td, region, out, *frame, units.units(f, n), S);
    }
    // The units from `back` on went to helpers: the region is whole when
    // they are in.
    const std::uint32_t helpers = units.count - back;
    for (int spin = 0;; spin++) {
      const std::uint32_t in = share.helped.load(std::memory_order_acquire);
      if (in == helpers) break;
      if (spin < 100) continue;
      share.helped.wait(in, std::memory_order_acquire);
    }
    return share.helperFailed.load(std::memory_order_relaxed) == 0;
  }

  // With no bucket left, takes units of the buckets other threads are on,
  // the one with the most left first, until none is left.
  void help(CoreThreadData& td, KLRegionData& own, int self) {
    for (;;) {
      if (stopping()) return;
      const int waiting = unoffered.load();
      int best = -1;
      std::uint64_t seen = 0;
      std::uint32_t most = 0;
      for (int t = 0; t < threadCount; t++) {
        if (t == self) continue;
        const std::uint64_t w = shares[std::size_t(t)].word.load(std::memory_order_acquire);
        const std::uint32_t f = BucketShare::frontOf(w), bk = BucketShare::backOf(w);
        if (bk > f && bk - f > most) {
          most = bk - f;
          best = t;
          seen = w;
        }
      }
      if (best < 0) {
        if (waiting == 0) return;
        std::this_thread::yield();
        continue;
      }
      BucketShare& share = shares[std::size_t(best)];
      const std::uint64_t tag = BucketShare::tagOf(seen);
      const std::uint32_t f = BucketShare::frontOf(seen), bk = BucketShare::backOf(seen);
      const BucketUnits units(buckets[std::size_t(tag - 1)]);
      const std::uint32_t n = units.helperRun(f, bk);
      if (!share.word.compare_exchange_strong(seen, BucketShare::pack(tag, f, bk - n), std::memory_order_acq_rel))
        continue;
      try {
        RegionRect r = units.units(bk - n, n);
        own.setRegion(&r);
        own.allocateBuffers();
        own.clearBuffers();
        core->renderPixels(td, own, own, *frame, r, share.samples);
        core->bucketRegions[std::size_t(best)]->copyFrom(own);
      } catch (ExceptionMsg& e) {
        td.reclaimAll();
        fail(e.getMessage());
        share.helperFailed.store(1, std::memory_order_relaxed);
      }
      share.helped.fetch_add(n, std::memory_order_release);
      share.helped.notify_one();
    }
  }
};

// The prepass at one rate: rows of its grid handed out to the render
// threads. A cell is 2^-rate pixels wide (one camera ray at its middle
// pixel), or at positive rates a pixel with 4^rate camera rays.
struct PrepassJob : MultiThreaded {
  KaloCore::Impl* core = nullptr;
  const FrameState* frame = nullptr;
  int width = 0, height = 0;  // the image
  int step = 1, side = 1;     // pixels per cell, rays per pixel side
  int gridW = 0, gridH = 0;
  std::atomic<int> nextRow{0};
  std::atomic<int> failed{0};
  std::mutex errorLock;
  std::string error;

  int run(int*, int*, int threadIndex, int) override {
    CoreThreadData& td = *core->threads[std::size_t(threadIndex)];
    for (;;) {
      if (failed.load() || (core->progress && core->progress->getAbort())) break;
      const int row = nextRow.fetch_add(1);
      if (row >= gridH) break;
      try {
        for (int cx = 0; cx < gridW; cx++) {
          const int x = std::min(width - 1, cx * step + step / 2);
          const int y = std::min(height - 1, row * step + step / 2);
          const int S = side * side;
          for (int s = 0; s < S; s++) core->shadePrepassSample(td, *frame, x, y, s, S);
        }
      } catch (ExceptionMsg& e) {
        td.reclaimAll();
        std::lock_guard<std::mutex> g(errorLock);
        if (error.empty()) error = e.getMessage();
        failed.store(1);
      }
    }
    return 0;
  }
};

}  // namespace

int KaloCore::Impl::runPrepass(const FrameState& frame, KaloFrameData& data) {
  prepassSeconds = 0.0;
  if (mapOwners.empty()) return 1;
  const auto start = std::chrono::steady_clock::now();
  int minRate = 0, maxRate = 0;
  bool any = false;
  frameMaps.assign(mapOwners.size(), nullptr);
  for (std::size_t i = 0; i < mapOwners.size(); i++) {
    IrradianceMap* map = mapOwners[i]->createIrradianceMap(data.frameNumber);
    frameMaps[i] = map;
    if (!map || map->isFinished()) continue;
    // Rates beyond these would trace nothing more useful than the image.
    const int lo = std::clamp(map->getSettings().minRate(), -6, 2),
              hi = std::clamp(map->getSettings().maxRate(), -6, 2);
    if (!any) {
      minRate = lo;
      maxRate = std::max(lo, hi);
    } else {
      minRate = std::min(minRate, lo);
      maxRate = std::max(maxRate, std::max(lo, hi));
    }
    any = true;
  }
  int ok = 1;
  if (any) {
    const int passes = maxRate - minRate + 1;
    for (int rate = minRate; rate <= maxRate && ok; rate++) {
      PrepassJob job;
      job.core = this;
      job.frame = &frame;
      job.width = frame.camera->width;
      job.height = frame.camera->height;
      job.step = rate < 0 ? 1 << -rate : 1;
      job.side = rate > 0 ? 1 << rate : 1;
      job.gridW = (job.width + job.step - 1) / job.step;
      job.gridH = (job.height + job.step - 1) / job.step;
      if (progress)
        progress->info("Prepass %d of %d: %d x %d", rate - minRate + 1, passes, job.gridW * job.side,
                       job.gridH * job.side);
      prepassStep = rate < 0 ? float(job.step) : 1.0f / float(job.side);
      inPrepass.store(1);
      if (numThreads == 1) {
        int abortWord = 0, counter = 0;
        job.run(&abortWord, &counter, 0, 1);
      } else {
        if (!pool) pool = newThreadManager();
        if (pool)
          pool->setupThreads(numThreads, &job, nullptr, 0);
        else
          job.run(nullptr, nullptr, 0, 1);
      }
      inPrepass.store(0);
      if (job.failed.load()) {
        if (progress) progress->message(0, levelError, "Prepass failed: %s", job.error.c_str());
        ok = 0;
      } else if (progress && progress->getAbort()) {
        ok = 0;
      }
    }
  }
  if (ok)
    for (std::size_t i = 0; i < mapOwners.size(); i++)
      if (frameMaps[i] && !frameMaps[i]->isFinished()) mapOwners[i]->irradianceMapFinished(frameMaps[i]);
  prepassSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (any && progress) progress->info("Prepass done in %.2f s", prepassSeconds);
  return ok;
}

int KaloCore::renderFrame(KaloScene& scene, int width, int height) {
  d->defaultFrame = KaloFrameData();
  d->defaultFrame.width = width;
  d->defaultFrame.height = height;
  return renderFrame(scene, d->defaultFrame);
}

void KaloCore::setupFrameCamera(KaloCamera3& camera, KaloFrameData& data) {
  d->setUpCamera = nullptr;
  d->setUpFrame = nullptr;
  d->sequence.core = this;
  d->sequence.log = d->progress;
  d->sequence.numThreads = d->numThreads;
  // The camera reads the frame it is set up for through the renderer, as
  // it does inside renderFrame.
  struct Current {
    KaloCore::Impl& d;
    KaloFrameData* was;
    Current(KaloCore::Impl& i, KaloFrameData& f) : d(i), was(i.currentFrame) { d.currentFrame = &f; }
    ~Current() { d.currentFrame = was; }
  } current(*d, data);
  camera.width = data.width;
  camera.height = data.height;
  camera.frameSetup(this, d->sequence, data);
  d->setUpCamera = &camera;
  d->setUpFrame = &data;
}

int KaloCore::renderFrame(KaloScene& scene, KaloFrameData& data) {
  auto start = std::chrono::steady_clock::now();
  // A set-up ahead of the frame holds for this frame only.
  const KaloCamera3* const setUpCamera = d->setUpCamera;
  const KaloFrameData* const setUpFrame = d->setUpFrame;
  d->setUpCamera = nullptr;
  d->setUpFrame = nullptr;
  d->stats = KaloRenderStats();
  const int width = data.width, height = data.height;
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536) {
    if (d->progress) d->progress->error("Render size %d x %d is not valid", width, height);
    return 0;
  }
  struct Current {
    KaloCore::Impl& d;
    Current(KaloCore::Impl& i, KaloFrameData& f) : d(i) { d.currentFrame = &f; }
    ~Current() {
      d.currentFrame = nullptr;
      d.currentCamera = nullptr;
    }
  } current(*d, data);
  d->sequence.core = this;
  d->sequence.log = d->progress;
  d->sequence.numThreads = d->numThreads;
  d->chooseFilter();
  KaloCamera3* camera = d->cameraFor(scene, &data);
  d->currentCamera = camera;
  camera->width = width;
  camera->height = height;
  if (!(setUpCamera == camera && setUpFrame == &data)) camera->frameSetup(this, d->sequence, data);
  camera->frameBegin(this);
  struct FrameEnd {
    KaloCamera3* c;
    KaloCore* core;
    ~FrameEnd() { c->frameEnd(core); }
  } frameEnd{camera, this};
  FrameState frame = d->beginFrame(scene, &data);
  Impl::PacketFrame packetFrame(d->packets, frame);
  // The frame's maps go back to their owners when the frame ends, however
  // it ends.
  struct FrameMaps {
    KaloCore::Impl& d;
    ~FrameMaps() {
      for (std::size_t i = 0; i < d.frameMaps.size() && i < d.mapOwners.size(); i++)
        if (d.frameMaps[i]) d.mapOwners[i]->deleteIrradianceMap(d.frameMaps[i]);
      d.frameMaps.clear();
    }
  } frameMaps{*d};
  if (!d->runPrepass(frame, data)) return 0;

  Table<RegionChannelCallback*> list;
  d->channelList(list);
  d->buildChannelTables(list);
  std::vector<RegionChannelCallback*> channels;
  for (int i = 0; i < list.count(); i++) channels.push_back(list[i]);
  // One frame buffer holds the image: the host's when it gives one (an
  // engine in the light-manager slot writes into the core's, so it keeps it).
  KaloRegionDoneCallback* last = &d->frameBuffer;
  if (d->sequence.frameBuffer && !d->sequence.lightManager) {
    last = d->sequence.frameBuffer;
    d->frameBuffer.release();
  } else {
    d->frameBuffer.setup(width, height, channels);
  }
  while (int(d->bucketRegions.size()) < d->numThreads) d->bucketRegions.push_back(std::make_unique<KLRegionData>());
  for (int i = 0; i < d->numThreads; i++) d->bucketRegions[std::size_t(i)]->setChannels(list);

  RenderJob job;
  job.core = d.get();
  job.frame = &frame;
  job.threadCount = d->numThreads;
  job.shares = std::make_unique<BucketShare[]>(std::size_t(d->numThreads));
  job.chain = d->sequence.regionDone;
  job.chain.erase(std::remove(job.chain.begin(), job.chain.end(), nullptr), job.chain.end());
  job.chain.push_back(last);
  for (KaloRegionDoneCallback* link : job.chain) link->beginFrame(data);
  // The links' output regions, given back before the frame ends however it
  // ends (declared after chainEnd, so destroyed before it).
  struct ChainEnd {
    std::vector<KaloRegionDoneCallback*>& chain;
    KaloFrameData& data;
    ~ChainEnd() {
      for (KaloRegionDoneCallback* link : chain) link->endFrame(data);
    }
  } chainEnd{job.chain, data};
  struct Outputs {
    RenderJob& job;
    // Per slot, the links that wrapped and the region each gave.
    std::vector<std::vector<std::pair<KaloRegionDoneCallback*, OutputRegion*>>> given;
    ~Outputs() {
      for (std::size_t t = 0; t < given.size(); t++)
        for (auto it = given[t].rbegin(); it != given[t].rend(); ++it)
          it->first->releaseOutputRegion(it->second, int(t));
    }
  } outputs{job, {}};
  outputs.given.resize(std::size_t(d->numThreads));
  job.outputs.assign(std::size_t(d->numThreads), nullptr);
  for (int t = 0; t < d->numThreads; t++) {
    OutputRegion* inner = d->bucketRegions[std::size_t(t)].get();
    // The first link's region is the outermost: it sees each pixel first.
    for (auto it = job.chain.rbegin(); it != job.chain.rend(); ++it)
      if (OutputRegion* r = (*it)->newOutputRegion(*inner, t)) {
        outputs.given[std::size_t(t)].push_back({*it, r});
        inner = r;
        job.outputs[std::size_t(t)] = r;
      }
  }
  job.splitBuckets = d->sequence.dynamicBucketSplitting != 0;
  for (const auto& g : outputs.given)
    if (!g.empty()) job.splitBuckets = false;

  for (auto& t : d->threads) t->rays = t->shadowRays = t->giRays = t->cameraSamples = 0;
  if (KaloGlobalLightManager* engine = d->sequence.lightManager) {
    // The engine in the light-manager slot renders the image itself.
    KaloRenderStats done;
    KaloRenderContext rc{this, &scene, &d->sequence, &data, &d->frameBuffer, &done};
    // What the engine did is the frame's: its samples, rays and passes.
    struct AddStats {
      KaloRenderStats& to;
      const KaloRenderStats& done;
      ~AddStats() {
        to.cameraSamples += done.cameraSamples, to.rays += done.rays, to.shadowRays += done.shadowRays;
        to.giRays += done.giRays, to.passes += done.passes;
      }
    } addStats{d->stats, done};
    try {
      engine->renderImage(&rc);
    } catch (ExceptionMsg& e) {
      if (d->progress) d->progress->message(0, levelError, "Frame failed: %s", e.getMessage());
      return 0;
    }
    d->stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 1;
  }

  KaloImageSampler* sampler = d->sequence.imageSampler ? d->sequence.imageSampler : &d->defaultSampler;
  sampler->getBuckets(width, height, bucketSize, job.buckets);
  // Only buckets inside the image are rendered.
  job.buckets.erase(std::remove_if(job.buckets.begin(), job.buckets.end(),
                                   [&](const RegionRect& r) {
                                     return r.x0 < 0 || r.y0 < 0 || r.x1 > width || r.y1 > height || r.x0 >= r.x1 ||
                                            r.y0 >= r.y1;
                                   }),
                    job.buckets.end());

  // The host's progress bar: the buckets done of the frame's, told as each
  // one finishes.
  if (d->progress) {
    d->progress->setText("Rendering image");
    d->progress->setTotal(int(job.buckets.size()));
    d->progress->setProgress(0);
  }
  if (d->progress) d->progress->threadsStarting();
  if (d->numThreads == 1) {
    int abortWord = 0, counter = 0;
    job.run(&abortWord, &counter, 0, 1);
  } else {
    if (!d->pool) d->pool = newThreadManager();
    if (!d->pool) {
      if (d->progress) d->progress->error("Could not create the render threads");
      return 0;
    }
    d->pool->setupThreads(d->numThreads, &job, nullptr, 0);
  }
  if (d->progress) d->progress->threadsFinished();
  if (d->progress) d->progress->setProgress(job.done.load());

  for (auto& t : d->threads) {
    d->stats.rays += t->rays;
    d->stats.shadowRays += t->shadowRays;
    d->stats.giRays += t->giRays;
    d->stats.cameraSamples += t->cameraSamples;
  }
  d->stats.buckets = job.done.load();
  d->stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (job.failed.load()) {
    if (d->progress) d->progress->message(0, levelError, "Frame failed: %s", job.error.c_str());
    return 0;
  }
  if (job.done.load() < int(job.buckets.size())) {
    if (d->progress) d->progress->message(0, levelWarning, "Frame aborted");
    return 0;
  }
  return 1;
}

Color KaloCore::renderSample(KaloScene& scene, int x, int y, int s, int count) {
  FrameState frame = d->beginFrame(scene, d->currentFrame);
  Impl::PacketFrame packetFrame(d->packets, frame);
  CoreThreadData& td = *d->threads[0];
  ShadingContext* c = ShadingContext::newRoot(td, frame);
  struct Release {
    ShadingContext* c;
    ~Release() { c->releaseContext(); }
  } release{c};
  if (d->startCameraSample(*c, frame, x, y, d->cameraKey(x, y), s, count > 0 ? count : 1))
    c->traceAndShade();
  else
    c->noRay();
  return c->result.color;
}

void KaloCore::environmentRadiance(KaloScene& scene, EnvironmentEmitter& emitter, const std::vector<Vector>& toward,
                                   std::vector<Color>& out) {
  out.assign(toward.size(), Color(0.0f));
  if (toward.empty()) return;
  FrameState frame = d->beginFrame(scene, d->currentFrame);
  CoreThreadData& td = *d->threads[0];
  ShadingContext* c = ShadingContext::newRoot(td, frame);
  struct Release {
    ShadingContext* c;
    ~Release() { c->releaseContext(); }
  } release{c};
  for (std::size_t i = 0; i < toward.size(); i++) {
    const Vector& dir = toward[i];
    for (int k = 0; k < 3; k++) c->rayOrigin[k] = 0.0;
    c->rayDir = dir;
    c->rayDirDiff = dir;
    out[i] = emitter.emittedRadiance(*c, dir);
  }
}

void refuseRay(const FrameState& frame, const char* kind) {
  if (std::atomic_ref<int>(frame.refusedRay).exchange(1) != 0) return;
  ProgressCallback* log = frame.core ? frame.core->getProgressCallback() : nullptr;
  if (log)
    log->message(0, levelError,
                 "A %s ray that is not finite or starts beyond %g was refused, and every such ray of this frame: "
                 "look for a huge or non-numeric value among the camera's, the lights' and the objects' parameters",
                 kind, tracer::kMaxRayCoordinate);
}

}  // namespace KUtils

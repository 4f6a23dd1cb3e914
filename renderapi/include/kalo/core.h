// The renderer core object: render threads, settings, the light manager,
// the channel list and the render loop that turns a scene into an image in
// region data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kalo/api.h"
#include "kalo/outputoptions.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"

namespace KUtils {

class IrradianceMap;
class IrradianceMapOwner;
class KaloGlobalLightManager;
class KRenderParentTransform;
class KaloScene;
class EnvironmentEmitter;
class KaloThreadData;
class KLRegionData;
class ProgressCallback;
class ThreadManager;
class RegionChannelCallback;

struct KaloRenderStats {
  std::uint64_t cameraSamples = 0;  // camera rays shaded
  std::uint64_t rays = 0;           // every ray traced, shadow rays included
  std::uint64_t shadowRays = 0;
  std::uint64_t giRays = 0;
  int buckets = 0;
  int passes = 0;  // the image passes of an engine that renders progressively
  double seconds = 0.0;
};

class KALO_API KaloCore : public PluginBase, public KaloRenderer, public KaloRenderChannelRegistry {
 public:
  KaloCore();
  ~KaloCore() override;
  KaloCore(const KaloCore&) = delete;
  KaloCore& operator=(const KaloCore&) = delete;

  KaloRenderSettings& getSettings();
  const KaloRenderSettings& getSettings() const;

  // Render threads (at least 1). Set before a render, not during one.
  int getNumThreads() const;
  void setNumThreads(int n);
  KaloThreadData* getThreadData(int index);

  ProgressCallback* getProgressCallback() const;
  void setProgressCallback(ProgressCallback* cb);

  KaloGlobalLightManager* getLightManager();
  // The worker pool of the core (made on first use; null when it cannot be
  // made), for work plug-ins run outside the render threads.
  ThreadManager* getThreadManager();

  // The render's channel list; the core's image colour (126) and alpha
  // (125) channels come first. Returns the new channel's index. Not owned.
  int addRenderChannel(RegionChannelCallback* cb);
  int getRenderChannelCount() const;
  RegionChannelCallback* getRenderChannel(int index) const;
  void clearRenderChannels();
  // The registry face of the channel list (render elements).
  int registerChannel(RegionChannelCallback* cb) override { return addRenderChannel(cb); }
  int getChannelCount() const override { return getRenderChannelCount(); }
  RegionChannelCallback* getChannel(int index) const override { return getRenderChannel(index); }

  // The render's sequence data (its camera, light-manager, image-sampler
  // and filter slots, motion blur, the region-done chain) and the frame
  // data of the frame being rendered.
  KaloSequenceData* getSequenceData() override;
  KaloFrameData* getFrameData() override;
  // The camera of the frame being rendered (its position, field of view
  // and image size); null outside a frame.
  KaloCamera3* getFrameCamera() const;
  // The frame buffer the last link of the region-done chain fills.
  KaloFrameBuffer& getFrameBuffer();

  // A render of several frames: the camera's and the light-manager
  // engine's render begin and end.
  void beginRender(KaloScene& scene);
  void endRender();

  // Square buckets of this many pixels a side (at least 4).
  int bucketSize = 32;

  // Renders one frame of the scene at width x height into the full-image
  // region. Returns 1 on success, 0 when the frame failed (an exception from
  // shading code; the message is in the log) or was aborted.
  int renderFrame(KaloScene& scene, int width, int height);
  // Renders the frame the frame data describes (its size, time, shutter,
  // camera and lights); the sequence data's slots apply.
  int renderFrame(KaloScene& scene, KaloFrameData& frame);
  // Sets the frame's camera up for the frame data ahead of renderFrame, for
  // a host that samples its geometry over the interval the camera places
  // there. The next renderFrame of that frame data through that camera
  // does not set it up again: a camera is set up once a frame.
  void setupFrameCamera(KaloCamera3& camera, KaloFrameData& frame);
  // The full-image region of the last frame (null before the first).
  KLRegionData* getImage() const;
  const KaloRenderStats& getStats() const;

  // Parent transforms: one made current applies to the render instances
  // created until it is withdrawn. They nest: withdrawing the newest makes
  // the one before it current again. `flags` is kept for callers that pass
  // 0. Not owned.
  void makeParentTransformCurrent(KRenderParentTransform* tm, int flags);
  void withdrawParentTransform(KRenderParentTransform* tm);
  // The current one, or null.
  KRenderParentTransform* getParentTransform() const;

  // The core's interfaces: the packet-context provider (kalo/
  // packetcontexts.h) for 0x77FC9231, the deep merge settings
  // (kalo/outputoptions.h) for 2013022501, then those attached.
  PluginInterface* getInterface(InterfaceID id) override;
  KaloDeepMergeSettings deepMerge{this};

  // Irradiance-map owners (kalo/irradiancemap.h), registered by materials
  // at render begin and forgotten at the render's end: before each frame's
  // image the core asks each for its map, fills the maps in a prepass (one
  // pass per rate of the map's settings, lines "Prepass %d of %d" in the
  // log), tells each owner its map is finished, and after the frame hands
  // each map back to its owner. A map that comes finished (loaded from a
  // file by its owner) is used as it is: no prepass, no finished call.
  // Answers the owner's index (-1 for null).
  int registerIrradianceMapOwner(IrradianceMapOwner* owner);
  int getIrradianceMapOwnerCount() const;
  // The map of the owner of `index` for the frame being rendered; null
  // outside a frame, for an unknown index or when the owner made none.
  IrradianceMap* getIrradianceMap(int index) const;
  // While the prepass runs: 1, and the pixel step of its camera rays (2^-rate).
  int isInPrepass() const;
  float getPrepassStep() const;
  // Time of the last frame's prepass (seconds; 0 without one).
  double getPrepassSeconds() const;

  // Contexts taken from the per-thread stacks and not yet given back.
  int contextsInUse() const;

  // Traces and shades camera sample s of count samples of pixel (x, y),
  // outside any frame, on thread 0; the scene's camera gives the ray. For
  // tests that look at single samples.
  Color renderSample(KaloScene& scene, int x, int y, int s, int count);
  // The radiance a surrounding emitter (a dome, textured or not) sends
  // toward the scene from each unit direction of `toward` (pointing at the
  // emitter), asked at a context on thread 0 whose ray leaves the scene
  // along that direction, as a ray that misses everything is. For an engine
  // in the light-manager slot that reads the emitter before it renders (from
  // the thread that called renderImage, not from render threads).
  void environmentRadiance(KaloScene& scene, EnvironmentEmitter& emitter, const std::vector<Vector>& toward,
                           std::vector<Color>& out);

  struct Impl;
  Impl& impl() { return *d; }

 private:
  std::unique_ptr<Impl> d;
};

}  // namespace KUtils

// The render's set-up records and the seams of the render loop: sequence
// data (per render) and frame data (per frame), the render-settings hook,
// the image sampler and filter, the region-done chain ending in the core's
// frame buffer, the render-channel registry and the light-manager slot an
// engine fills to render images itself instead of the bucket loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kalo/api.h"
#include "kalo/framebufferpixels.h"
#include "kalo/intersectionshader.h"
#include "kutils/matrix.h"
#include "kutils/regionrect.h"

class INode;

namespace KUtils {

class EnvironmentEmitter;
class KaloAtmosphere;
class KaloCamera3;
class KaloCore;
class KaloGlobalLightManager;
class KaloScene;
class KLRegionData;
class OutputRegion;
class LightInterface;
class ProgressCallback;
class RegionChannelCallback;
struct KaloFrameData;
struct KaloRenderSettings;
struct KaloSequenceData;

// Motion blur as the cameras and the host plug-in set it: the shutter is
// open for `duration` frames around the frame's time, centred at
// `intervalCenter` of that span (0.5: the frame's time in the middle).
struct KaloMoblurParams {
  int on = 0;
  float duration = 0.5f;
  float intervalCenter = 0.5f;
  int intervalEndsAtFrame = 0;  // the shutter closes at the frame's time
  int geometrySamples = 2;      // transform samples of moving objects
};

// The order in which the frame's image is rendered: buckets, and the camera
// samples per pixel.
class KALO_API KaloImageSampler {
 public:
  virtual ~KaloImageSampler();
  // Square buckets of bucketEdge(bucketSize) pixels, rows from the top.
  virtual void getBuckets(int width, int height, int bucketSize, std::vector<RegionRect>& out);
  // The edge of the default buckets: `bucketSize`, and at least 4 (what
  // lays tiles out by the buckets takes its edge from here).
  static int bucketEdge(int bucketSize) { return bucketSize >= 4 ? bucketSize : 4; }
  // pixelSubdivs^2 of the settings.
  virtual int samplesPerPixel(const KaloRenderSettings& settings);
};

// A pixel filter of half-width getSize() (pixels): eval(x, y) weighs a
// sample at offset (x, y) from a pixel's centre, for -w <= x, y < w. Each
// pixel is the weighted mean of the samples inside its footprint, those of
// neighbouring pixels included; the weights need not integrate to 1. The
// core applies half-widths above 0 up to 8; another is reported and the box
// used.
class KALO_API KaloImageFilter {
 public:
  virtual ~KaloImageFilter();
  virtual float getSize() = 0;
  virtual float eval(float x, float y) = 0;
  virtual int query();  // 0
};

// Box filter of half-width 0.5, the default: every sample lands in its own
// pixel with the same weight.
class KALO_API KaloBoxFilter : public KaloImageFilter {
 public:
  float getSize() override;
  float eval(float x, float y) override;
};

// A link of the region-done chain: sees every frame begin and end and every
// finished bucket region (in the slot of the thread that rendered it) before
// the frame buffer, which is the last link.
class KALO_API KaloRegionDoneCallback {
 public:
  virtual ~KaloRegionDoneCallback();
  virtual void beginFrame(KaloFrameData& frame);
  virtual void endFrame(KaloFrameData& frame);
  virtual void regionStart(const RegionRect& rect, int slot);
  // Called from the render thread of `slot`; links are called one after
  // another, never for two regions at once.
  virtual void regionDone(KLRegionData& region, int slot);
  // A link that wants every finished pixel's fragment list gives an output
  // region of its own for the slot, in front of `inner` (the next link's or
  // the bucket's region), which it hands each pixel on to; null: the link
  // wants none. Asked on the control thread at frame begin, once a slot,
  // after beginFrame; the region is used by the render thread of that slot
  // alone and given back by releaseOutputRegion before endFrame. While any
  // link wraps, a bucket is rendered by its own thread only (the pixels a
  // helper rendered would reach another slot's region).
  virtual OutputRegion* newOutputRegion(OutputRegion& inner, int slot);
  virtual void releaseOutputRegion(OutputRegion* region, int slot);
};

// The core's frame buffer: the full-image region the finished buckets are
// copied into, what the image output reads.
class KALO_API KaloFrameBuffer : public KaloRegionDoneCallback {
 public:
  KaloFrameBuffer();
  ~KaloFrameBuffer() override;
  // Makes the full-image region for the channel list.
  void setup(int width, int height, const std::vector<RegionChannelCallback*>& channels);
  // Drops the image (while the host's frame buffer takes the frames).
  void release();
  void regionDone(KLRegionData& region, int slot) override;
  KLRegionData* getImage() const { return image.get(); }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  // Id 0x7783B785: the render channels of the current image
  // (KaloFrameBufferPixels, kalo/framebufferpixels.h); null for other ids.
  void* getInterface(std::uint32_t id);
  KaloFrameBufferPixels& pixels() { return channelAccess; }
  // Who shows the image hears of the regions (null: nobody; not owned).
  void setNotifier(KaloFrameBufferNotifier* n) { channelAccess.setNotifier(n); }
  KaloFrameBufferNotifier* getNotifier() const { return channelAccess.getNotifier(); }

 private:
  KaloFrameBufferPixels channelAccess;
  std::unique_ptr<KLRegionData> image;
  int width = 0, height = 0;
};

// Render elements register their channels here; the index is the
// channel's position in the channel list.
class KALO_API KaloRenderChannelRegistry {
 public:
  virtual int registerChannel(RegionChannelCallback* cb) = 0;
  virtual int getChannelCount() const = 0;
  virtual RegionChannelCallback* getChannel(int index) const = 0;

 protected:
  ~KaloRenderChannelRegistry() = default;
};

// Given to cameras and engines: the render's records.
class KALO_API KaloRenderer {
 public:
  virtual KaloSequenceData* getSequenceData() = 0;
  virtual KaloFrameData* getFrameData() = 0;

 protected:
  ~KaloRenderer() = default;
};

// Per render.
struct KALO_API KaloSequenceData {
  KaloCore* core = nullptr;
  ProgressCallback* log = nullptr;
  int numThreads = 1;
  // The render camera (a settings hook may put its own here); null: the
  // scene's default pinhole. Not owned.
  KaloCamera3* camera = nullptr;
  int cameraType = 0;  // kalo/cameratypes.h; others the camera's own
  // The host's node the render looks through (the host plug-in sets it for
  // the render; null: a view). Not owned.
  INode* cameraNode = nullptr;
  int dofOn = 0;
  // The image goes to the renderer's own frame buffer, not the host's.
  int ownFrameBuffer = 0;
  // The light-manager slot: an engine here renders each image itself
  // (renderBegin, renderImage per frame, renderEnd) instead of the core's
  // bucket loop. Null: the core's own.
  KaloGlobalLightManager* lightManager = nullptr;
  KaloImageSampler* imageSampler = nullptr;  // null: square buckets
  // Threads out of buckets take pixels of the buckets others are on; 0: each
  // bucket is rendered by the thread that took it.
  int dynamicBucketSplitting = 1;
  KaloImageFilter* imageFilter = nullptr;  // null: box
  KaloMoblurParams moblur;
  // Links before the frame buffer, in order. Not owned.
  std::vector<KaloRegionDoneCallback*> regionDone;
  KaloRenderChannelRegistry* channels = nullptr;
  // The frame buffer the finished regions end in when the host gives one
  // (the host plug-in's, which writes the output files); the core's own
  // then holds no image. Null: the core's own. Not owned.
  KaloRegionDoneCallback* frameBuffer = nullptr;
  // The render's colour mapper (kalo/colormapping.h), which the host
  // plug-in's frame output maps every finished region through; a tone
  // operator's render-start hook may set it for one render. Null: none.
  // Not owned.
  class KaloColorMapper* colorMapper = nullptr;
  // Set by materials that registered irradiance-map owners for the render
  // (cleared at its end).
  int hasLightMapOwners = 0;
  // Render-wide: materials that could use prepass light maps shade every
  // point without them (their Monte Carlo way).
  int naiveLightMaps = 0;
  // The GPU code text collector (kPtxProviderInterface); null: none. Not
  // owned.
  class SequenceDataPTXProvider* ptxProvider = nullptr;
  // The intersection shader that shades every hit in place of the core's
  // own (null: the core's), and the pre-shade and after-shade lists of
  // interface kIntersectionShaderRegistry. Not owned.
  KaloIntersectionShader* intersectionShader = nullptr;
  KaloIntersectionShaderRegistry intersectionShaders;
  // The external ray caster's settings as a scene helper hands them over:
  // use it, let it handle motion blur, a fourth value of 1, the tree type.
  // `given` stays 0 until a helper writes them (the render then keeps its
  // own intersection). The render's end clears them.
  struct RayCasterSettings {
    std::int32_t values[4] = {0, 0, 0, 0};
    int given = 0;
  } rayCaster;
  // Image output options (set by render elements at registration): how
  // unfiltered channels pick their fragment (0 best coverage, 1 closest),
  // the EXR compression (OpenEXR's code + 1; 0: the output's default), the
  // EXR options text (null: none; not owned) and output flags
  // (kalo/outputoptions.h).
  int unfilteredFragmentMode = 0;
  int exrCompression = 0;
  const char* exrOptionsText = nullptr;
  unsigned outputFlags = 0;
  // The interface of that id; null when the sequence has none.
  void* getInterface(int id) const {
    if (id == 2014071015) return static_cast<void*>(ptxProvider);
    if (id == 0x780F2EA5) return const_cast<KaloIntersectionShaderRegistry*>(&intersectionShaders);
    return nullptr;
  }
};

// An affine transform of the frame: matrix (three column vectors of floats)
// and a translation kept in doubles.
struct KaloFrameTransform {
  Matrix m = Matrix::identity();
  double offs[3] = {0.0, 0.0, 0.0};
};

// Per frame.
struct KALO_API KaloFrameData {
  int frameNumber = 0;
  double time = 0.0;  // host ticks
  // The shutter interval (host ticks); equal ends: no motion blur.
  double shutterOpen = 0.0, shutterClose = 0.0;
  int width = 0, height = 0;
  float pixelAspect = 1.0f;
  // The render camera's placement for this frame (identity until the host
  // sets it).
  KaloFrameTransform camToWorld, worldToCam;
  // Absolute world = context world + sceneOffset (the core keeps world
  // positions near the origin; zero unless the host moves them).
  double sceneOffset[3] = {0.0, 0.0, 0.0};
  // The camera's clipping distances.
  float nearClip = 0.0f, farClip = 1.0e18f;
  // The lens of the frame as shaders read it: aperture diameter and focus
  // distance (scene units), and the camera's mode word (1: a still camera).
  float apertureDiameter = 0.0f, focusDistance = 0.0f;
  int cameraMode = 0;
  // The render region, kept both as pixel margins (for the image size it
  // was set at) and as fractions of the image.
  struct Region {
    int left = 0, right = 0, top = 0, bottom = 0;
    int forWidth = 0, forHeight = 0;
    float fLeft = 0.0f, fRight = 0.0f, fTop = 0.0f, fBottom = 0.0f;
  } region;
  // This frame's camera; null: the sequence's, else the scene's pinhole.
  KaloCamera3* camera = nullptr;
  // This frame's lights and surrounding emitters, lit after the scene's
  // own. The host plug-in's light pipeline fills them each frame. Not owned.
  std::vector<LightInterface*> lights;
  std::vector<EnvironmentEmitter*> environment;
  // This frame's atmospheres, applied in order along every ray. Not owned.
  std::vector<KaloAtmosphere*> atmospheres;
  // Frame-data items by id (the film transform 0x780B841A and others).
  void* getItem(std::uint64_t id) const;
  void setItem(std::uint64_t id, void* item);

 private:
  std::vector<std::pair<std::uint64_t, void*>> items;
};

// The render-settings hook: called once per render after the scene is
// converted (it may swap the camera, filter, light manager and image
// sampler of the sequence), and once per frame before the frame renders.
class KALO_API KRenderSettings {
 public:
  virtual void setupSequence(KaloSequenceData& seq) = 0;
  virtual void adjustFrameSize(KaloFrameData& frame) = 0;

 protected:
  ~KRenderSettings() = default;
};

struct KaloRenderStats;

// What an engine in the light-manager slot is handed by renderBegin and
// renderImage. An engine that renders the image itself adds what it did to
// `statistics` (null in renderBegin): the frame's statistics are its.
struct KaloRenderContext {
  KaloCore* core = nullptr;
  KaloScene* scene = nullptr;
  KaloSequenceData* sequence = nullptr;
  KaloFrameData* frame = nullptr;
  KaloFrameBuffer* frameBuffer = nullptr;
  KaloRenderStats* statistics = nullptr;
};

}  // namespace KUtils

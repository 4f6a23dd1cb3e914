// The volume shader: one loaded grid cache frame seen through the render
// settings (curves, channels, placement), and the marching of rays through
// it. Render threads march one shader at the same time; during rendering
// the shader is read-only except for the light cache, whose entries are
// filled lazily and published only complete.
#pragma once

#include <cstdint>

#include "controls/iarray.h"
#include "controls/ibitarray.h"
#include "kutils/color.h"
#include "kutils/matrix.h"
#include "kutils/vector.h"
#include "volumegrid/torvinparams.h"

class VolumeShader;
struct ALight;
namespace KUtils {
class ProgressCallback;
}

// Every curve and gradient has this many entries, read without
// interpolation at floor(v * 8000 + 0.5) clamped to 0..7999.
constexpr int kCurveEntries = 8000;
int curveIndex(float v);

// Grid channel sampler: (channel table, nx, ny, nz, grid position, out
// record, plain mask, weighted mask, weighting slot).
using GridChannelSampler = void (*)(const float* const* channels, int nx, int ny, int nz, const float position[3],
                                    float* out, unsigned plainMask, unsigned weightedMask, int weightingSlot);

// Trilinear sampling of up to 16 channel slots at one grid position; the
// slots of the weighted mask are averaged with the weighting slot's values
// as weights. Writes only the selected elements of `out` whose channel is
// present.
void sampleChannelTable(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                        unsigned plainMask, unsigned weightedMask, int weightingSlot);

// The result of sampling at one point: the fire, smoke-colour, opacity and
// surface arguments (elements 0..3) and the three colour channels (4..6),
// then the position actually sampled.
struct GridSample {
  float values[7];
  KUtils::Vector position;
  float arg(int i) const { return values[i]; }
  float colour(int i) const { return values[4 + i]; }
  KUtils::Color colourChannels() const { return KUtils::Color(values[4], values[5], values[6]); }
};

// Channel request word.
enum : unsigned {
  kRequestFire = 1u << 0,
  kRequestSmokeColour = 1u << 1,
  kRequestOpacity = 1u << 2,
  kRequestSurface = 1u << 3,
  kRequestColours = 0x70u,
  kRequestNoDisplacement = 0x100u,
  kRequestRaw = 0x200u,
};

// The ray origin, direction, reciprocal, signs and distance range of a ray
// in a grid's space.
struct SlabRay {
  SlabRay() = default;
  SlabRay(const double origin[3], const float direction[3], double start, double end);
  double origin[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  float reciprocal[3] = {0, 0, 0};
  int signs[3] = {0, 0, 0};
  double start = 0, end = 0;
};

// One stretch of a ray inside one grid with its stepping state.
struct VolumeSegment {
  enum : std::uint8_t { kEnded = 1, kShaded = 2, kSampled = 8 };
  std::uint8_t flags = 0;
  VolumeShader* shader = nullptr;
  float dirLength = 1, invDirLength = 1;
  KUtils::Color emission{0, 0, 0};
  KUtils::Color opacity{0, 0, 0};
  double origin[3] = {0, 0, 0};
  KUtils::Vector direction{0, 0, 0};
  float reciprocal[3] = {0, 0, 0};
  int signs[3] = {0, 0, 0};
  double t = 0, tEnd = 0;
  // Per-step state, cleared together.
  float threshold = 0;
  KUtils::Color transmittance{0, 0, 0};
  KUtils::Vector samplePosition{0, 0, 0};
  float stepLength = 0;
  float fireDefinesOpacity = 0;
  float inverseOpacity = 0;
  float time = 0;
  int remarchCount = 0;
  VolumeSegment* next = nullptr;
  float scaleLength = 0;

  bool shaded() const { return (flags & kShaded) != 0; }
  bool ended() const { return (flags & kEnded) != 0; }
  void clearSample() {
    emission.makeZero();
    opacity.makeZero();
  }
  void clearStepState();
  // dirLength, invDirLength and scaleLength from the direction and the
  // shader's cell size.
  void computeLengths();
  // From a ray record in grid space (the bridge's road).
  void setFromRay(const SlabRay& ray, VolumeShader* owner, bool resetState);
};

// The displacement of the surface at a grid point: the offset to add, the
// position where it was evaluated, the direction the amount acts along and
// the amount (1 for the vector modes). All zeros: no displacement.
struct DisplacementRecord {
  KUtils::Vector offset{0, 0, 0};
  KUtils::Vector position{0, 0, 0};
  KUtils::Vector direction{0, 0, 0};
  float amount = 0;
};

// Orients a surface normal for the crossings a query accepts (mask bit 1
// entries, bit 0 exits): the component along the ray is reflected when it
// faces the wrong way.
void faceRay(const SlabRay& ray, KUtils::Vector& normal, int mask);

// The clipping geometry of a grid: the next crossing of a ray within a
// distance range, skipping one triangle. Answers the triangle index (-1:
// none) with the distance and side code (1 entering, 2 leaving).
class ClippingGeometry {
 public:
  virtual ~ClippingGeometry() = default;
  virtual int nextCrossing(const double origin[3], const float direction[3], double searchStart, double searchEnd,
                           float time, int skipTriangle, double& distance, int& side) = 0;
  // The normal of a triangle for a ray along direction; the ray's reverse
  // when the geometry cannot tell.
  virtual KUtils::Vector faceNormal(int triangle, const float direction[3], float time) {
    (void)triangle;
    (void)time;
    return KUtils::Vector(-direction[0], -direction[1], -direction[2]);
  }
};

// The render camera as an illuminator hands it out: its x and y axes, its
// view axis pointing from the camera into the scene, its position, and
// what one pixel of the image spans.
struct CameraView {
  int valid = 0;
  float placement[4][3] = {};  // x axis, y axis, view axis, position
  float pixelAngle = 0;        // perspective cameras: radians per pixel
  float pixelWidth = 0;        // orthographic cameras: scene units per pixel
  float pixelValue = 0;        // the caller's per-pixel value
  // placement: the camera's axes and position with its z axis pointing
  // back out of the scene. Returns the image width.
  static int set(CameraView& view, const float placement[4][3], float pixelAngleOrWidth, bool orthographic,
                 int imageWidth, float fieldOfView, float orthoWidth);
};

class VolumeShader : public VolumeShaderSettings {
 public:
  // The per-ray context of every marching call.
  class Illuminator {
   public:
    enum : std::uint8_t {
      kComputingLightCache = 0x01,
      kComputingCacheEntry = 0x02,
      kSecondary = 0x04,
      kSelfQuery = 0x08,
      kNoLighting = 0x10,
      kRestricted = 0x20,
      kSimpleSampler = 0x40,
      kTransparencyOnly = 0x80,
    };
    enum Channel {
      kDirectLighting = 0,
      kTotalLighting = 1,
      kRawDirectLighting = 2,
      kRawTotalLighting = 3,
      kGiLighting = 6,
      kRawGi = 7,
      kDiffuseFilter = 8,
      kSelfIllumination = 9,
      kNormal = 12,
      kDepth = 13,
      kChannelCount = 15,
    };
    virtual ~Illuminator() = default;
    // Light reflected at a grid-space position towards the ray, weighted by
    // the albedo.
    virtual KUtils::Color illuminate(const KUtils::Vector& position, const KUtils::Color& albedo,
                                     KUtils::Vector* lightDirection) = 0;
    virtual void setShader(VolumeShader* shader, int fireOpacityMode) {
      (void)shader;
      (void)fireOpacityMode;
    }
    virtual int rayDepth() { return 0; }
    // Uniform in [0, 1).
    virtual float nextRandom() = 0;
    // The emission of a step at the segment's distance, seen through the
    // renderer's atmospheres as the renderer sees the whole hit.
    virtual void filterEmission(KUtils::Color& emission, const VolumeSegment& segment) {
      (void)emission;
      (void)segment;
    }
    // The world-space extent of one pixel at the context's point: the
    // offsets along the image's x and y at that distance, and their change
    // per unit along the ray. Nothing by default.
    virtual void pixelFootprint(KUtils::Vector& x, KUtils::Vector& y, KUtils::Vector& dx, KUtils::Vector& dy) {
      (void)x;
      (void)y;
      (void)dx;
      (void)dy;
    }
    // The render camera; nothing (not valid) by default.
    virtual void cameraView(CameraView& view) { (void)view; }
    bool wants(int channel) const { return (channelRequest >> channel) & 1u; }

    std::uint32_t exclusionMask = 0;
    std::uint8_t rayFlags = 0;
    std::uint32_t channelRequest = 0;
    std::uint32_t sampleSeed = 0;
    float jitter = 0;
    // Re-marches of the ray so far: added to the transparency level of
    // every lighting context, as the renderer counts the ray's
    // continuations past see-through hits.
    int depthOffset = 0;
    KUtils::Color transparency{1, 1, 1};
    KUtils::Color channels[kChannelCount] = {};
    float screen[2] = {0, 0};
  };

  VolumeShader();
  ~VolumeShader() override;
  VolumeShader(const VolumeShader&) = delete;
  VolumeShader& operator=(const VolumeShader&) = delete;

  // Hooks the host overrides.
  virtual void progressText(const char* text) { (void)text; }
  virtual bool progressStep(long long done, long long total) {
    (void)done;
    (void)total;
    return false;
  }
  virtual void progressEnd() {}
  // The progress object of a pass (set its total, ask for an abort); null
  // without a progress display.
  virtual KUtils::ProgressCallback* progressBegin() { return nullptr; }
  // Colour with alpha of texture map mapIndex at a grid point.
  virtual void evalTexmap(float out[4], int mapIndex, const KUtils::Color& uvw, const KUtils::Vector& position);
  virtual bool hasTexture(int mapIndex) override;
  virtual void velocityAt(KUtils::Vector& out, const KUtils::Vector& position);
  virtual bool march(VolumeSegment& segment, Illuminator& illuminator, float time, bool first);
  virtual void shadeSample(VolumeSegment& segment, Illuminator& illuminator, float time, bool probabilistic);
  virtual bool marchToEvent(VolumeSegment& segment, Illuminator& illuminator, float time, bool first);
  virtual void* getOwner(int which) {
    (void)which;
    return nullptr;
  }

  // Frees what the previous frame built, marks the grid present, sizes the
  // light cache (turned off, with a log line, when it cannot be had).
  void InitVolume(const int dims[3]);
  void setTransforms(const KUtils::Transform& start, const KUtils::Transform* end);
  KUtils::Transform getTransform(float time, bool inverse) const;
  void freeBuffers();

  // Pre-passes (prepass.h): 1 when the user aborted, else 0 (also when
  // memory runs out, which is logged and warned about).
  int calcSelfIllumination(float cellsPerReducedCell, float multiplier, int decay);
  int calcAdditionalLights(int maxLights, iArray<ALight, int, 0>& lights, int decay);
  // One MTDownsampleGrid run; false when the progress object reports an
  // abort.
  bool runReduction(int mode, void* output, const KUtils::Transform& cellToClip, const int reducedSize[3],
                    const int fineSize[3], float factor, float cellsPerReducedCell, float threshold, float multiplier,
                    int decay, KUtils::ProgressCallback* progress);
  // The motion-blur velocity map (velPaths) of the frame: every cell's path
  // over the shutter splatted where its smoke goes (beyond the grid too, by
  // the longest path: velPad), normalised and smoothed along x, y and z. 1
  // when the user aborted (the map is freed), else 0 (also when memory runs
  // out: the map stays empty and shading asks velocityAt).
  int calcMotionBlur();
  // The marched box (gridBoxMin, gridBoxMax) widened by the velocity map's
  // longest path on each axis (the grid's own box without a map).
  void growBoxByVelocityPaths();
  // Whether a grid-space position lies in the grid's own box.
  bool insideGrid(const KUtils::Vector& p) const {
    return p.x >= 0.0f && p.y >= 0.0f && p.z >= 0.0f && p.x <= float(gridSize[0]) && p.y <= float(gridSize[1]) &&
           p.z <= float(gridSize[2]);
  }
  // Moves a grid-space sample back along the fluid's motion for its time t
  // within the shutter (0 to 1), stopping on the clipping geometry.
  void motionBlurMove(KUtils::Vector& position, float time) const;
  float remapShutterTime(float t) const { return 0.5f + (t - 0.5f) * motionBlurDuration; }
  // Render-time looks around a point (called by render threads).
  void displacementLookup(const KUtils::Vector& p, DisplacementRecord& out) const;
  // The gradient of argument 0..3 at p, corrected for the displacement
  // (record: the point's, or null to look it up).
  KUtils::Vector argumentGradient(const KUtils::Vector& p, const DisplacementRecord* record, int argument,
                                  float time) const;
  // Turns d by the surface gradient across it; true when it changed.
  bool bendHeatHaze(const KUtils::Vector& p, KUtils::Vector& d, float scale, float time) const;
  // The surface argument at p as the isosurface sees it (0 without a grid).
  float surfaceValue(const KUtils::Vector& p, int kind, float time) const;
  // The crossing of the ray with the surface argument's level surfaceLevel
  // (mask bit 1 entries, bit 0 exits); on a hit the ray's end is its
  // distance. kind -1: the shader's sampler.
  bool intersectSurface(SlabRay& ray, KUtils::Vector* normal, int mask, float step, int kind, bool stopAtCellFaces,
                        float time, bool* startsInside) const;
  // Narrows the bracket [start, end] (values va, vb) to the crossing; the
  // ray's end becomes it.
  void refineSurface(SlabRay& ray, float va, float vb, KUtils::Vector* normal, int kind, float time) const;
  // Displacement set-up of a frame (nested: an outer progress is open).
  void prepareDisplacement(bool nested);
  bool computeDisplacement(int mapIndex, bool applyWhileRendering, bool nested);
  void displacementFromTexture(int mapIndex);
  void bakeDisplacedChannels(int mapIndex);
  void freeDisplacement();
  // The empty-cell bits (transpMap) of a large grid: 0 the pass did not
  // run, 1 done, 2 done but no cell is empty (bits released), 3 aborted
  // (bits released).
  int optimizeAtmospherics();
  unsigned long long cellCount() const {
    return (unsigned long long)gridSize[0] * (unsigned long long)gridSize[1] * (unsigned long long)gridSize[2];
  }
  // A pass that runs out of memory says so here (and in the log).
  void passOutOfMemory(const char* pass, KUtils::ProgressCallback* progress);

  void setSamplerKind(int v) { samplerKind = v; }
  // 0 nearest, 1 trilinear, 2 quadratic; other values are ignored.
  void setSamplerKindInRange(int v);
  void setDisplacementMode(int v) { displacementMode = v; }
  void setDisplacementModeInRange(int v);
  void setFireOpacityMode(int v) { fireOpacityMode = v; }
  void setFireOpacityModeInRange(int v);
  void setLightDecay(int v) { lightDecay = v; }
  void setLightDecayInRange(int v);
  void setScatteringMode(int v) { scatteringMode = v; }
  void setScatteringModeInRange(int v);
  void setSelfIllumReduction(float v) { selfIllumReduction = v; }

  // Sampling and the step formulas.
  GridSample& sampleArguments(const KUtils::Vector& position, GridSample& out, unsigned request, float time,
                              int kind) const;
  KUtils::Color stepOpacity(const GridSample& sample, float length) const;
  bool fireStepOpacity(float fireArgument, float length, KUtils::Color& out) const;
  long long cellOf(const KUtils::Vector& p, float fraction[3], float oneMinusFraction[3], int cell[3],
                   int& edgeBits) const;

  // Lighting of a stored step.
  void shadeStep(VolumeSegment& segment, Illuminator& illuminator, float time, bool probabilistic,
                 const GridSample& sample);
  void lightSample(bool useLightCache, const KUtils::Vector& p, Illuminator& illuminator, VolumeSegment& segment,
                   const KUtils::Color& colour, KUtils::Color& emission);
  KUtils::Color lightCacheLookup(const KUtils::Vector& p, Illuminator& illuminator);
  KUtils::Color selfIllumAt(const KUtils::Vector& p) const;
  KUtils::Color fireColour(const GridSample& sample, float length) const;
  KUtils::Color smokeColour(const GridSample& sample) const;
  // The seed of one light-cache point: the same on every thread.
  static std::uint32_t cornerSeed(unsigned long long pointIndex);
  bool lightCacheEntryReady(long long index) const;

  // The parameter set's transfer (volumegrid/torvinparams.h).
  void setFlag(const char* name, bool on) override;
  void setValue(const char* name, double value) override;
  void setGrid(const int res[3], const float matrix[9], const float offset[3]) override;
  void setRange(int argument, float offset, float scale) override;
  void setTables(const float* emission, const float* fireOpacity, const float* smokeColour,
                 const float* transparency) override;
  void bindChannel(int argument, int channel) override;

  bool mode(int byte, int bit) const { return (modeFlags[byte] >> bit) & 1u; }
  void setMode(int byte, int bit, bool on) {
    if (on)
      modeFlags[byte] = std::uint8_t(modeFlags[byte] | (1u << bit));
    else
      modeFlags[byte] = std::uint8_t(modeFlags[byte] & ~(1u << bit));
  }
  bool fireOn() const { return mode(0, 0); }
  bool smokeOn() const { return mode(0, 1); }
  bool lightCacheOn() const { return mode(1, 2); }
  bool gridPresent() const { return mode(1, 4); }
  bool motionBlur() const { return mode(1, 5); }
  bool volumetric() const { return mode(0, 4); }

  std::uint32_t visibilityFlags = 3;
  KUtils::Vector* displacementPositions = nullptr;
  KUtils::Vector* displacementDirections = nullptr;
  const KUtils::Color* fireGradient = nullptr;
  const float* fireExtinction = nullptr;
  const KUtils::Color* smokeGradient = nullptr;
  const float* opacityCurve = nullptr;
  KUtils::Transform transformStart = KUtils::Transform::identity();
  KUtils::Transform inverseStart = KUtils::Transform::identity();
  KUtils::Transform transformEnd = KUtils::Transform::identity();
  KUtils::Transform inverseEnd = KUtils::Transform::identity();
  GridChannelSampler gridSamplers[24] = {};
  std::uint8_t modeFlags[4] = {0, 0, 0, 0};
  std::uint32_t wrapBits = 0;
  std::uint32_t extraRequestBits = 0;
  int samplerKind = 2;
  KUtils::Color meanSmokeColour{0, 0, 0};
  float surfaceLevel = 1500;
  float heatHazeFactor = 1e-5f;
  float smokeExtinction = -0.6931472f;
  float stopTransparency = 0.01f;
  float skipTransparency = 0.01f;
  float stepFraction = 0.8f;
  float shadowStepFraction = 2.0f;
  float diffuseMultiplier = 1;
  float externalLightTransfer = 1, ownLightTransfer = 1;
  int fireOpacityMode = 0;
  float softBorder = 0;
  float displacementMultiplier = 0;
  float playSpeed = 1, frameTime = 1.0f / 30.0f;
  float bias = 0;
  int scatteringMode = 2;
  float secondaryEmissionScale = 1;
  // The white BRDF's weight on rays lit with scattering off, what the
  // renderer's indirect estimate is scaled by at a sample, and the factor
  // on light at samples of rays that suppress lighting.
  float scatteringWeight = 1;
  float giFactor = 1;
  float suppressedLightFactor = 1;
  float shadowDensityScale = 1;
  float cellSize[3] = {1, 1, 1};
  int maxBounces = 2147483647;
  int displacementMode = 0;
  int zDepthChannel = 0;
  float scatterReduction = 0;
  int selfShadowMap = 0;
  int shadedRequestBits = 0;
  int smokeColourFromGrid = 0;
  float shadowStrength = 1;
  ClippingGeometry* gizmo = nullptr;
  KUtils::Transform gizmoTransformStart = KUtils::Transform::identity();
  KUtils::Transform gizmoTransformEnd = KUtils::Transform::identity();
  float gizmoNormalMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float argumentRemap[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};  // (offset, scale)
  // 16 slots, as the kernels index them; slots 7 and up stay empty.
  const float* channels[16] = {};
  iArray<KUtils::Color, unsigned long long, 0> selfIllumMap{0, 4};
  int selfIllumMapSize[3] = {0, 0, 0};
  float selfIllumMapCellSize = 1;
  // Transparency map: a set bit marks a voxel around which nothing can
  // absorb or emit; its counters are the words' spin locks while it is
  // built.
  iBitArray<1> transpMap;
  // The channels that take part in shading: 0x01 emission, 0x02 diffuse,
  // 0x70 the colours; 0x200 values already normalised.
  unsigned transpChannels = 0;
  float* displacedChannels = nullptr;
  iArray<KUtils::Color, unsigned long long, 0> lightCache{0, 4};
  KUtils::Vector gridBoxMin{0, 0, 0}, gridBoxMax{0, 0, 0};
  int gridSize[3] = {0, 0, 0};
  // Pre-pass settings.
  int lightDecay = 2;
  float selfIllumReduction = 1;
  float selfIllumMapScale = 1;
  float selfIllumMapMinPow = 0.1f;
  int motionBlurSmoothing = 3;
  // The renderer's motion-blur duration: the shutter's share around the
  // frame's middle.
  float motionBlurDuration = 1;
  // Jobs of the motion-blur and empty-cell runs (-1: one per thread of the
  // pool).
  int frameJobCount = -1;
  // The renderer's progress callback, through which a pass warns; null:
  // the pass's own progress object.
  KUtils::ProgressCallback* renderProgress = nullptr;
  // Jobs of the self-illumination run (-1: one per thread of the pool).
  int selfIllumJobCount = -1;
  iArray<KUtils::Vector, unsigned long long, 1> velPaths{0, 4};
  // The cells the velocity map reaches beyond each face of the grid (on
  // both sides of an axis): smoke that leaves the grid over the shutter is
  // met there. Map cell (x, y, z) is grid cell (x - velPad[0], ...).
  int velPad[3] = {0, 0, 0};
  int velMapSize(int axis) const { return gridSize[axis] + 2 * velPad[axis]; }
  unsigned long long velMapCount() const {
    return (unsigned long long)velMapSize(0) * (unsigned long long)velMapSize(1) * (unsigned long long)velMapSize(2);
  }
  // Frame channel numbers bound by the parameter transfer (-1: none): the
  // four arguments, then red, green, blue.
  int boundChannels[7] = {-1, -1, -1, -1, -1, -1, -1};
  // "solidbelow": the surface pair becomes (offset, -1).
  bool solidBelow = false;
  float solidBelowOffset = 0;
};

// The segment list of one host shading call.
class SegmentList {
 public:
  SegmentList(VolumeShader::Illuminator* illuminator, bool wantColour, bool sampledMode);
  ~SegmentList();
  SegmentList(const SegmentList&) = delete;
  SegmentList& operator=(const SegmentList&) = delete;

  void addSegment();
  // Alpha form: opacity in front on entry, total opacity on return.
  bool Shade(KUtils::Color& opacity, VolumeShader::Illuminator& illuminator, float time, bool ownLight);
  // Colour form.
  KUtils::Color& Shade(KUtils::Color& colour, KUtils::Color& opacity, VolumeShader::Illuminator& illuminator,
                       float time);
  // Sampled colour form with sampleCount strata.
  KUtils::Color& Shade(KUtils::Color& colour, KUtils::Color& opacity, VolumeShader::Illuminator& illuminator,
                       float time, int sampleCount);

  int segmentCount = 0;
  double farthestEnd = 0;
  int wantColour = 0;
  int sampledMode = 0;
  int selfQuery = 0;
  VolumeShader::Illuminator* illuminator = nullptr;
  VolumeSegment* head = nullptr;
  VolumeShader* currentShader = nullptr;
  SlabRay ray;
  int rayDepth = 0;

 private:
  VolumeSegment* newRecord();
  struct Block;
  VolumeSegment inlineRecords[16];
  int inlineUsed = 0;
  Block* blocks = nullptr;
};

// Cuts the ray from start to end (in the space the grid transforms map
// from) into one segment per stretch inside a grid. 0 when a segment was made, 1 when
// none was (or the ray is degenerate).
int BuildSegments(SegmentList& list, VolumeShader* const* shaders, int shaderCount, const KUtils::Vector& start,
                  const KUtils::Vector& end, float time);

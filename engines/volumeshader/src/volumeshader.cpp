// The shader's life: defaults, grid start-up, placement, buffers, the
// bounded setters and the settings the parameter set hands over.
#include "volumeshader/volumeshader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "controls/debuglog.h"
#include "kutils/sysinfo.h"
#include "volumeshader/gridsamplers.h"

// Rounds to the nearest of 8000 entries and clamps: 0.5 gives 4000, 1.0 gives 7999. The bounds are
// tested on the float, since casting a huge value to int would be undefined.
int curveIndex(float v) {
  const float f = std::floor(v * 8000.0f + 0.5f);
  if (!(f >= 0.0f)) return 0;  // also NaN
  return f > 7999.0f ? 7999 : int(f);
}

SlabRay::SlabRay(const double o[3], const float d[3], double s, double e) : start(s), end(e) {
  for (int a = 0; a < 3; a++) {
    origin[a] = o[a];
    direction[a] = d[a];
    // A zero component gets a large finite reciprocal with the sign of the zero, because infinity
    // times a zero distance would be NaN in a slab test. Very small components are cut to the same
    // limit.
    float r = d[a] != 0.0f ? 1.0f / d[a] : (std::signbit(d[a]) ? -1e18f : 1e18f);
    if (r > 1e18f) r = 1e18f;
    if (r < -1e18f) r = -1e18f;
    reciprocal[a] = r;
    signs[a] = r < 0.0f ? 1 : 0;
  }
}

void VolumeSegment::clearStepState() {
  threshold = 0;
  transmittance.makeZero();
  samplePosition = KUtils::Vector(0, 0, 0);
  stepLength = 0;
  fireDefinesOpacity = 0;
  inverseOpacity = 0;
  time = 0;
  remarchCount = 0;
}

// scaleLength is the length of the unit direction after each axis is stretched by the cell size:
// direction (3, 0, 0) with cells of (2, 1, 1) gives dirLength 3 and scaleLength 2. The direction
// must not be zero, or the division leaves infinity and NaN behind.
void VolumeSegment::computeLengths() {
  VolumeSegment& s = *this;
  const KUtils::Vector& d = s.direction;
  s.dirLength = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  s.invDirLength = 1.0f / s.dirLength;
  const float* c = s.shader ? s.shader->cellSize : nullptr;
  const float ux = d.x * s.invDirLength * (c ? c[0] : 1.0f), uy = d.y * s.invDirLength * (c ? c[1] : 1.0f),
              uz = d.z * s.invDirLength * (c ? c[2] : 1.0f);
  s.scaleLength = std::sqrt(ux * ux + uy * uy + uz * uz);
}

void VolumeSegment::setFromRay(const SlabRay& ray, VolumeShader* owner, bool resetState) {
  for (int a = 0; a < 3; a++) {
    origin[a] = ray.origin[a];
    direction[a] = ray.direction[a];
    reciprocal[a] = ray.reciprocal[a];
    signs[a] = ray.signs[a];
  }
  t = ray.start;
  tEnd = ray.end;
  flags = 0;
  shader = owner;
  // Comes after direction and shader are set, since it reads the cell size through the shader.
  computeLengths();
  if (resetState) clearStepState();
}

VolumeShader::VolumeShader() {
  setMode(1, 2, true);
  setMode(1, 3, true);
  setMode(2, 4, true);
  fillGridSamplers(gridSamplers);
  samplerKind = 2;
}

VolumeShader::~VolumeShader() {
  // Only this class's bodies run from here on: freeBuffers is not virtual.
  freeBuffers();
  lightCache.freeMem();
  velPaths.freeMem();
  transpMap.freeMem();
  selfIllumMap.freeMem();
}

void VolumeShader::evalTexmap(float out[4], int, const KUtils::Color&, const KUtils::Vector&) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
}
bool VolumeShader::hasTexture(int) { return false; }
void VolumeShader::velocityAt(KUtils::Vector& out, const KUtils::Vector&) { out = KUtils::Vector(0, 0, 0); }

// Frees the displacement buffers and the light cache, and clears the mode bit InitVolume sets.
// Pointers are nulled so that a second call, as from the destructor, deletes nothing twice.
// Channels and curve tables are borrowed and left alone.
void VolumeShader::freeBuffers() {
  delete[] displacementPositions;
  delete[] displacementDirections;
  displacementPositions = displacementDirections = nullptr;
  delete[] displacedChannels;
  displacedChannels = nullptr;
  lightCache.setCount(0, nullptr, true);
  lightCache.freeMem();
  setMode(1, 4, false);
}

void VolumeShader::InitVolume(const int dims[3]) {
  delete[] displacementPositions;
  delete[] displacementDirections;
  displacementPositions = displacementDirections = nullptr;
  delete[] displacedChannels;
  displacedChannels = nullptr;
  lightCache.freeMem();
  setMode(1, 4, true);
  for (int a = 0; a < 3; a++) gridSize[a] = dims[a] < 0 ? 0 : dims[a];
  logPrintf("VolumeShader::InitVolume: %d %d %d\n", gridSize[0], gridSize[1], gridSize[2]);
  if (!mode(0, 3) && lightCacheOn()) {
    const unsigned long long n =
        (unsigned long long)gridSize[0] * (unsigned long long)gridSize[1] * (unsigned long long)gridSize[2];
    // A computed black is 0, so -1 can mark an entry not yet filled.
    const KUtils::Color unset(-1.0f, -1.0f, -1.0f);
    // A cache larger than the machine's memory is refused before it is
    // asked for: an allocation that size only fails or overcommits.
    const double bytes = double(n) * double(sizeof(KUtils::Color));
    const double physical = double(KUtils::getTotalPhysicalMemoryMB()) * 1048576.0;
    // A reported size of 0 leaves the decision to the allocation. At 12 bytes per colour, 1000
    // cubed cells need 12e9 bytes, which is refused with 8192 MB.
    const bool affordable = physical <= 0.0 || bytes <= physical;
    if (!affordable || !lightCache.setCount(n, &unset, true)) {
      logPrintf("VolumeShader::InitVolume: Not enough memory for the light cache! Requested %.0f\n", double(n));
      lightCache.freeMem();
      // The light cache stays off for later grids too, until its flag is set again.
      setMode(1, 2, false);
    }
  }
  gridBoxMin = KUtils::Vector(0, 0, 0);
  gridBoxMax = KUtils::Vector(float(gridSize[0]), float(gridSize[1]), float(gridSize[2]));
}

// Inverts by cofactors over the determinant; the offset becomes minus the inverse matrix times the
// old offset. Scale 2 with offset 6 turns into scale 0.5 with offset -3.
static KUtils::Transform inverseOf(const KUtils::Transform& t) {
  // Rows of the mapping p -> m * p + offs, in double precision.
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = t.m.at(i, j);
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
               c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // A singular matrix yields an all-zero inverse instead of infinities, so every point maps to the
  // origin.
  const double inv = det != 0.0 ? 1.0 / det : 0.0;
  double r[3][3];
  r[0][0] = c00 * inv;
  r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r[1][0] = c01 * inv;
  r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  r[2][0] = c02 * inv;
  r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  KUtils::Transform out;
  for (int i = 0; i < 3; i++) {
    double o = 0;
    for (int j = 0; j < 3; j++) {
      out.m.at(i, j) = float(r[i][j]);
      o += r[i][j] * double(t.offs[j]);
    }
    out.offs[i] = float(-o);
  }
  return out;
}

// Without an end placement the object stands still. The inverses are computed here once, so
// assigning transformStart or transformEnd directly would leave them stale.
void VolumeShader::setTransforms(const KUtils::Transform& start, const KUtils::Transform* end) {
  transformStart = start;
  transformEnd = end ? *end : start;
  inverseStart = inverseOf(transformStart);
  inverseEnd = inverseOf(transformEnd);
}

// Blends matrix and offset element by element, t = 0 being the start; t is not clamped. The
// inverse is blended from the two stored inverses: scales 1 and 2 at t = 0.5 give 1.5 forward and
// 0.75 inverse.
KUtils::Transform VolumeShader::getTransform(float t, bool inverse) const {
  const KUtils::Transform& a = inverse ? inverseStart : transformStart;
  if (!motionBlur()) return a;
  const KUtils::Transform& b = inverse ? inverseEnd : transformEnd;
  KUtils::Transform out;
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) out.m.at(i, j) = a.m.at(i, j) * (1.0f - t) + b.m.at(i, j) * t;
  for (int i = 0; i < 3; i++) out.offs[i] = a.offs[i] * (1.0f - t) + b.offs[i] * t;
  return out;
}

// Compared unsigned, so a negative value is above every bound.
static bool within(int v, unsigned bound) { return static_cast<unsigned>(v) <= bound; }

// Like the setters below, ignores a value out of range and keeps the old one; setValue counts on
// this when it passes -1.
void VolumeShader::setSamplerKindInRange(int v) {
  if (within(v, 2)) samplerKind = v;
}
void VolumeShader::setDisplacementModeInRange(int v) {
  if (within(v, 3)) displacementMode = v;
}
void VolumeShader::setFireOpacityModeInRange(int v) {
  if (within(v, 2)) fireOpacityMode = v;
}
void VolumeShader::setLightDecayInRange(int v) {
  if (within(v, 2)) lightDecay = v;
}
void VolumeShader::setScatteringModeInRange(int v) {
  if (within(v, 3)) scatteringMode = v;
}

// Looks the name up as a byte and bit of the mode flags; unknown names do nothing. name must not
// be null, as string_view measures it.
void VolumeShader::setFlag(const char* name, bool on) {
  static constexpr struct {
    const char* name;
    int byte, bit;
  } bits[] = {{"heathaze", 0, 2},  {"solid", 0, 3},    {"geometryoff", 0, 4}, {"etexture", 0, 6},
              {"dtexture", 0, 7},  {"ttexture", 1, 0}, {"stexture", 1, 1},    {"lightcache", 1, 2},
              {"jitter", 1, 3},    {"mod_e", 1, 6},    {"mod_d", 1, 7},       {"mod_t", 2, 0},
              {"pmbounces", 2, 1}, {"invgizmo", 2, 3}, {"pmprimary", 2, 7},   {"al_enable", 3, 1}};
  const std::string_view n(name);
  for (const auto& b : bits)
    if (n == b.name) {
      setMode(b.byte, b.bit, on);
      // Switching etexture on also switches fire on; switching it off leaves fire as it was.
      if (n == "etexture" && on) setMode(0, 0, true);
      return;
    }
  if (n == "selfshadow") selfShadowMap = on ? 1 : 0;
}

void VolumeShader::setValue(const char* name, double value) {
  const std::string_view n(name);
  const float f = float(value);
  // Casting NaN or a value beyond int is undefined, so those become -1, which the bounded setters
  // reject. Fractions are cut: 2.9 gives 2.
  const int i = std::isfinite(value) && std::fabs(value) < 2147483648.0 ? int(value) : -1;
  struct Field {
    const char* name;
    float* field;
  };
  const Field fields[] = {{"hhfactor", &heatHazeFactor},
                          {"rendstep", &stepFraction},
                          {"rendshadstep", &shadowStepFraction},
                          {"softb", &softBorder},
                          {"displmul", &displacementMultiplier},
                          {"surflevel", &surfaceLevel},
                          {"transfext", &externalLightTransfer},
                          {"transfown", &ownLightTransfer},
                          {"shad_strength", &shadowStrength},
                          {"difmul", &diffuseMultiplier},
                          {"bias", &bias},
                          {"self_illum_map_min_pow", &selfIllumMapMinPow},
                          {"subred", &scatterReduction},
                          {"play_speed", &playSpeed},
                          {"smoketransp", &smokeExtinction},
                          {"stoptransp", &stopTransparency},
                          {"skiptransp", &skipTransparency},
                          {"smoke_r", &meanSmokeColour.r},
                          {"smoke_g", &meanSmokeColour.g},
                          {"smoke_b", &meanSmokeColour.b}};
  for (const Field& x : fields)
    if (n == x.name) {
      *x.field = f;
      return;
    }
  // Too large a bounce count saturates rather than turning into -1: 3e9 gives 2147483647.
  if (n == "bounces")
    maxBounces = value >= 2147483647.0 ? 2147483647 : i;
  else if (n == "sampler")
    setSamplerKindInRange(i);
  else if (n == "noscatter")
    setScatteringModeInRange(i);
  else if (n == "fire_opacity_mode")
    setFireOpacityModeInRange(i);
  else if (n == "al_decay")
    setLightDecayInRange(i);
  else if (n == "displ2d")
    setDisplacementModeInRange(i);
  else if (n == "gridreduct")
    setSelfIllumReduction(f);
  else if (n == "mbsmooth")
    motionBlurSmoothing = i;
  else if (n == "wrap")
    wrapBits = std::uint32_t(i) & 0x1c00u;
  else if (n == "volzdepth")
    zDepthChannel = i;
  else if (n == "solidbelow_a")
    solidBelowOffset = f;
  else if (n == "solidbelow_b")
    solidBelow = value < 0.0;
}

void VolumeShader::setGrid(const int*, const float*, const float*) {}

void VolumeShader::setRange(int argument, float offset, float scale) {
  if (argument < 0 || argument > 3) return;
  // The pair stands for solidBelowOffset minus the value, whatever the caller passes: with 0.5,
  // 0.2 maps to 0.3 and 0.8 to -0.3. solidbelow_a and solidbelow_b must therefore be set before
  // this call.
  if (argument == 3 && solidBelow) {
    argumentRemap[3][0] = solidBelowOffset;
    argumentRemap[3][1] = -1.0f;
    return;
  }
  argumentRemap[argument][0] = offset;
  argumentRemap[argument][1] = scale;
}

// Keeps the pointers without copying, so the tables must outlive their use. The transparency job
// indexes them up to 7999, with three floats per colour entry. If emission, fireOpacity or
// transparency is null, that job decides from the channels and smokeExtinction instead.
void VolumeShader::setTables(const float* emission, const float* fireOpacity, const float* smokeColour,
                             const float* transparency) {
  static_assert(sizeof(KUtils::Color) == 3 * sizeof(float));
  fireGradient = reinterpret_cast<const KUtils::Color*>(emission);
  fireExtinction = fireOpacity;
  smokeGradient = reinterpret_cast<const KUtils::Color*>(smokeColour);
  opacityCurve = transparency;
}

void VolumeShader::bindChannel(int argument, int channel) {
  if (argument >= 0 && argument < 4) {
    boundChannels[argument] = channel;
  } else if (argument == -2 && channel >= 7 && channel <= 9) {
    // Channels 7 to 9 go to slots 4 to 6, so channel 8 lands in slot 5.
    boundChannels[4 + channel - 7] = channel;
  }
}

// Stores the placement with row 2 negated and derives the size of one pixel: a field of view of
// 0.8 over 800 pixels gives pixelAngle 0.001. The size for the other projection is 0, and
// pixelAngleOrWidth is kept as given.
int CameraView::set(CameraView& v, const float placement[4][3], float pixelAngleOrWidth, bool orthographic,
                    int imageWidth, float fieldOfView, float orthoWidth) {
  v.valid = 1;
  for (int r = 0; r < 4; r++)
    for (int a = 0; a < 3; a++) v.placement[r][a] = r == 2 ? -placement[r][a] : placement[r][a];
  // A width of 0 or less counts as one pixel, which avoids dividing by zero.
  const float n = imageWidth > 0 ? float(imageWidth) : 1.0f;
  v.pixelAngle = orthographic ? 0.0f : fieldOfView / n;
  v.pixelWidth = orthographic ? orthoWidth / n : 0.0f;
  v.pixelValue = pixelAngleOrWidth;
  return imageWidth;
}

/*
 * Sets up and clears the holder of one measured material and converts between indexes and
 * directions. An image index splits into an azimuth step and a position, from which a direction is
 * built; a direction in turn maps to a cell in a grid of 1024 azimuth columns by 256 elevation
 * bands. Weight tables look up their entries by that grid, so both cell functions must keep one
 * layout. Until azimuth steps and positions are filled, image directions fall back to straight up.
 */
#include "scanned/dataholder.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "controls/debuglog.h"

namespace MatScanned {

extern std::atomic<int> liveHolders;

namespace {
constexpr double kDegToRad = 0.017453292519943295;
}

void DataHolder::defaultPreset(PresetValue out[16]) {
  for (int i = 0; i < 16; i++) out[i].i = 0;
  out[0].f = 1.0f;
  out[1].i = 0;
  out[2].f = 0.0f;
  out[3].f = 0.5f;
  out[4].f = 1.0f;
  out[5].f = 0.0f;
  out[7].f = 6.0f;
  out[12].f = 1.0f;
}

DataHolder::DataHolder() {
  liveHolders++;
  reset();
  // reset() leaves azimuthSteps alone, so it gets its first value here.
  azimuthSteps = 0;
}

DataHolder::~DataHolder() {
  logPrintf("#scanmat: unload %s\n", fileName);
  liveHolders--;
}

void DataHolder::reset() {
  diffuseMult = 1.0f;
  wideMap.clear();
  wideMap.width = wideMap.height = 0;
  heightField.clear();
  heightField.width = heightField.height = 0;
  heightField.minValue = heightField.maxValue = 0.0f;
  shots.freeMem();
  spectrumCurve.freeMem();
  secondCurve.freeMem();
  // The noise buffer keeps its size and storage; only its contents are zeroed.
  if (noiseField.data)
    std::memset(static_cast<void*>(noiseField.data), 0,
                std::size_t(noiseField.width) * std::size_t(noiseField.height) * sizeof(Complex));
  previewShot = 0;
  keyBlock[0] = 0;
  keyLength = 0;
  fileName[0] = 0;
  lightTable.reset();
  viewTable.reset();
  // One reference belongs to the creator, so reloading a shared holder has to save the count and
  // put it back.
  refCount = 1;
  sampleSpacing = 0.0066f;
  defaultPreset(preset);
  viewDirections.freeMem();
  colorImage.clear();
  for (auto& m : horizonMaps) {
    m.clear();
    m.width = m.height = 0;
  }
  diffuse = Color(0.0f);
}

int DataHolder::sampleWidth() const {
  return shots.count > 0 && shots[0].images.count > 0 ? shots[0].images[0].width : 0;
}
int DataHolder::sampleHeight() const {
  return shots.count > 0 && shots[0].images.count > 0 ? shots[0].images[0].height : 0;
}

Vector DataHolder::imageDirection(int i, bool withElevation, int* signedIndexOut) const {
  const int P = positionCount();
  if (P <= 0 || azimuthSteps == 0) return Vector(0, 0, 1);
  // With 3 positions and 4 azimuth steps, image 7 is step 2, position 1: 180 degrees plus that
  // position's offset.
  const int q = i / P, p = i % P;
  const int e = positions[2 * p];
  const int o = positions[2 * p + 1];
  // Shot colours are computed as soon as the shots are read, before the
  // file's positions are known to name its elevations and offsets.
  if (o < 0 || o >= azimuthOffsets.count || e == 0 || e < -elevations.count || e > elevations.count)
    return Vector(0, 0, 1);
  float phi = float(q) * (360.0f / float(azimuthSteps)) + azimuthOffsets[o];
  // The elevation number is one-based and its sign tells the side. Without elevation the half turn
  // for a negative sign is not applied.
  if (signedIndexOut) *signedIndexOut = e;
  if (!withElevation) {
    const float r = float(double(phi) * kDegToRad);
    return Vector(std::cos(r), std::sin(r), 0.0f);
  }
  if (e < 0) phi += 180.0f;
  const float r = float(double(phi) * kDegToRad);
  const float c = std::cos(float(double(elevations[std::abs(e) - 1]) * kDegToRad));
  const float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
  return Vector(std::cos(r) * s, std::sin(r) * s, c);
}

int directionToCell(const Vector& d) {
  // Below 2 the scaled parts stay under 20001, so their product with 65536 fits 32 unsigned bits.
  if (!(std::fabs(d.x) < 2.0f && std::fabs(d.y) < 2.0f)) return 0;  // no unit direction
  const int ix = int(10000.0f * d.x), iy = int(10000.0f * d.y);
  const int ax = std::abs(ix), ay = std::abs(iy);
  int a = 0;
  if (ax != 0 || ay != 0) {
    if (ay > ax) {
      const int r = int((unsigned(ax) * 65536u) / unsigned(ay));
      const int t = r - ((((r * 14064) >> 16) * r) >> 16);
      a = 16384 - ((t * 10430) >> 16);
    } else {
      // The arctangent is a fixed-point polynomial in 65536ths of a turn: equal sides give r =
      // 65536, t = 51472 and a = 8191, about 45 degrees.
      const int r = int((unsigned(ay) * 65536u) / unsigned(ax));
      const int t = r - ((((r * 14064) >> 16) * r) >> 16);
      a = (t * 10430) >> 16;
    }
    if (ix < 0) a = 32768 - a;
    if (iy < 0) a = 65536 - a;
    // A tiny negative y with a = 0 gives 65536 above, which must wrap to column 0.
    a &= 0xFFFF;
  }
  const double z = std::min(1.0, std::max(-1.0, double(d.z)));
  double b = std::asin(z) * 256.0 * 0.63661975;
  if (!(b >= 0.0)) b = 0.0;  // a NaN as well
  int band = int(b);
  if (band > 255) band = 255;
  return (a >> 6) + 1024 * band;
}

void frameFromNormal(const Vector& n, const Vector& h, Vector frame[3]) {
  const Vector c = crossd(n, h);
  const float m = std::max(std::fabs(c.x), std::max(std::fabs(c.y), std::fabs(c.z)));
  frame[2] = n;
  if (1e18f * c.length() > m) {
    frame[1] = c / c.length();
  } else {
    // With h parallel to n there is no cross product to normalise, so the axis where n is smallest
    // stands in: n = (0, 0, 1) takes y.
    int k = std::fabs(n.x) >= std::fabs(n.y) ? 1 : 0;
    if (std::fabs(n.z) <= std::fabs(n[k])) k = 2;
    frame[1] = Vector(0, 0, 0);
    frame[1][k] = 1.0f;
  }
  frame[0] = cross(frame[1], n);
}

// Gives the corner of the cell with the lowest angles, not its centre. The share is roughly the
// cell's part of the hemisphere and shrinks with the cosine of the elevation.
void cellDirection(int cell, Vector* direction, float* share) {
  const float w = 0.0061359229f;
  const float e = float(cell >> 10) * w;
  const float a = float(cell & 1023) * 6.283185f * 0.0009765625f;
  if (direction) *direction = Vector(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
  if (share) *share = w * (2.0f * w * std::cos(e) - 0.5f * w * w * std::sin(e)) / 12.56637f;
}

}  // namespace MatScanned

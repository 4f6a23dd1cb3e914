// Small pieces the render component and its curve editors share: the
// names of a curve's three tables, the two-axis spline that turns curve
// points into Bezier handles, and the record, lookup and transform helpers
// of the render side.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "controls/iarray.h"
#include "controls/spline.h"
#include "max/core/maths.h"
#include "render/frameloading.h"
#include "volumeshader/alight.h"

class Mesh;
class VolumeShader;

namespace KUtils {
class KaloCore;
class KaloInterface;
}  // namespace KUtils

namespace KaloVolumeGridPlugin {

// The table of a power curve (0 emission, 2 transparency) of a channel
// (1 t, 2 s, 3 v, 10 f): selector 0 positions, 1 values, any other the
// point kinds. Null for any other curve or channel.
const char* powerCurveKey(int curve, int selector, int channel);
// The same for a colour curve (0 emission colour, 1 smoke colour).
const char* colorCurveKey(int curve, int selector, int channel);

struct Vector2 {
  float x = 0, y = 0;
  Vector2& operator+=(const Vector2& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vector2& operator-=(const Vector2& o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  Vector2 operator*(float s) const { return {x * s, y * s}; }
  Vector2 operator/(float d) const { return {x / d, y / d}; }
};

// Two splines over the point index, x and y; their knots either their own
// or both in one buffer the pair owns.
class TwoAxisSpline {
 public:
  TwoAxisSpline() = default;
  ~TwoAxisSpline();
  TwoAxisSpline(const TwoAxisSpline&) = delete;
  TwoAxisSpline& operator=(const TwoAxisSpline&) = delete;

  // n knots each, unset; `own` gives each spline storage of its own.
  void resize(int n, bool own);
  // Ignored outside the knots.
  void setKnot(int i, const Vector2& point);
  void computeCoefficients();
  // The splines' flag word (CSPLINE_*); 6 is monotone and clamped.
  void setMode(std::uint32_t mode);
  Vector2 evaluate(float t) const;
  Vector2 derivative(float t) const;

  CSpline axis[2];

 private:
  void releaseShared();
  CSpline::Knot* shared_ = nullptr;
};

// The frame a playback record refers to: its number and file.
struct CacheFrameRef {
  explicit CacheFrameRef(int frameNumber = 0) : frame(frameNumber) {}
  CacheFrameRef(const CacheFrameRef&) = default;
  CacheFrameRef& operator=(const CacheFrameRef&) = default;
  int frame;
  std::string path;
};

// Where an expandable curve editor's floating view was: left, top (-1
// until placed), width, height, and whether it was open.
struct DiagramView {
  float rect[4];
  std::uint8_t expanded;
};
// Each of the component's three views back to unplaced, 512 x 512, closed.
void initWindowRecords(DiagramView (&views)[3]);

// One text row of the preset-load dialog, in client pixels.
struct PresetRowRecord {
  int left = 0, top = 0, width = 0, height = 0;
};
// The left position of row i (no bounds test: the dialog owns the rows).
int presetRecordValue(const PresetRowRecord* records, int i);

// Where a control sits across the free width of its row: its id, the
// fraction of the free width before it, and an offset in pixels.
struct HalfRecord {
  std::int64_t id;
  float anchor;
  int offset;
};
// Id 0, centred (0.5), no offset.
void initHalfRecord(HalfRecord& r);

// A window's screen place: left, top (-1 until the user has seen it) and
// the window it was shown over.
struct PairRecord {
  int x = -1, y = -1;
  std::int64_t owner = 0;
};
void copyPairRecord(PairRecord& to, const PairRecord& from);

// The mode byte of the shader's render-frame bits (1.2 light cache, 1.4
// grid present, 1.5 motion blur), which the component's frame set-up
// edits.
std::uint8_t* shaderFlagsByte(VolumeShader& shader);

// Emitted light i of a frame's list; null outside the list.
const ALight* emittedLightAt(const iArray<ALight, int, 0>& list, int i);

// Index of the first entry equal to name; -1 when none (or no name).
int nameIndex(const std::vector<std::string>& list, const char* name);

// Searching the render's channel list from the last channel down, the
// index of the first non-null one of the alias; -1 when none (or there is
// no core).
int renderChannelIndex(const KUtils::KaloCore* core, int alias);

// Element i of an array of pointers; null outside the array.
template <class T>
T** pointerArrayAt(iArray<T*, int, 0>& array, int i) {
  return i >= 0 && i < array.count ? array.data + i : nullptr;
}

// Replaces an affine transform (rows: axes, then translation) by its
// inverse, worked in double precision; a singular one stays as it is and
// answers false.
bool invertAffine(Matrix3& m);
// The 3x3 part times s (-1 for a mirrored transform).
void scaleLinearPart(Matrix3& m, float s);
int squaredLength(const int v[3]);

// Texture vertex i of the mesh's map channel := p, when the mesh has
// vertices for that channel (nothing otherwise).
void setMapVertex(Mesh& mesh, int channel, int i, const Point3& p);

// The seed of texture probe n's random sequence.
std::uint32_t scrambleSeed(std::uint32_t n);

// The ray time of the renderer's context (a fraction of the motion-blur
// interval).
float getRayTime(const KUtils::KaloInterface& context);

// The system's high-resolution counter (nanoseconds of the steady clock).
std::int64_t performanceCounter();

}  // namespace KaloVolumeGridPlugin

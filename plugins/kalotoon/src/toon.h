// The toon effect: at every shaded point four probe rays a line radius
// around the pixel are traced and compared with the point; a silhouette
// against the background or another object, a crease between differently
// facing parts of one object or an overlap of an object with itself draws
// the line colour over the point.
#pragma once

#include "atmosscaffold/skeletonatmos.h"

namespace KUtils {
class KaloContext;
struct KaloHitRecord;
}  // namespace KUtils

namespace KaloToonFx {

constexpr Class_ID kToonClassId(0x5c9c6d5f, 0x14f65c43);

enum ToonParam : ParamID {
  color = 0,
  normalThreshold = 1,
  linePixels = 2,
  overlapThreshold = 3,
  doSecondaryRays = 4,
  traceBias = 5,
  widthType = 6,
  opacity = 7,
  lineWorld = 8,
  hideInnerEdges = 11,
};

// The per-frame copy of the parameters.
struct ToonSettings {
  float normalThreshold = 0.7f;
  Color lineColor{0.0f, 0.0f, 0.0f};
  float linePixels = 1.5f;
  float overlapComplement = 0.05f;  // 1 - overlapThreshold
  bool secondaryRays = false;
  float traceBias = 0.2f;
  float opacity = 1.0f;
  bool hideInnerEdges = false;
};

// What one probe found against the current point: the current hit (or none)
// and the probe's, in world space.
struct ToonPoint {
  bool hit = false;
  int object = -1;  // the renderer's geometry id
  double p[3] = {0, 0, 0};
  double dist = 0;
  float n1[3] = {0, 0, 1};  // shading normal
  float n2[3] = {0, 0, 1};  // geometric normal
};

// Whether the probe marks an outline at the current point. probeDir is the
// probe's unit direction, probeOrigin its start.
bool isEdge(const ToonSettings& s, const ToonPoint& current, const ToonPoint& probe, const double probeOrigin[3],
            const float probeDir[3]);

class SkeletonAtmospheric final : public KaloAtmos::SkeletonAtmosBase {
 public:
  SkeletonAtmospheric();
  void GetClassName(MSTR& s) override { s = u"KaloToon"; }
  Class_ID ClassID() override { return kToonClassId; }
  MSTR GetName() override { return u"KaloToon"; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG) override;

  const ToonSettings& settings() const { return frame; }

 private:
  ToonSettings frame;
};

ClassDesc2* toonClassDesc();

}  // namespace KaloToonFx

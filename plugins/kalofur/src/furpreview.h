// The fur in the viewports: a capped number of preview strands grown on the
// source mesh with the render's own strand generation (no level of detail,
// no motion), the icon (a square with a pyramid on it), its label and the
// strands, drawn as strokes into a canvas that the host's graphics window
// stands behind (the stand-in host has no graphics window yet: tests give
// one that records).
#pragma once

#include <string>
#include <vector>

#include "furparams.h"
#include "krender/staticmesh.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/core/strings.h"

class INode;

namespace KaloFur {

class KaloFur;

struct PreviewStrand {
  std::vector<Vector> knots;  // world space
};

struct FurPreview {
  int count = 0;
  std::vector<PreviewStrand> strands;
  TimeValue lastUpdate = TIME_NegInfinity;
  Box3 bounds;
  void clear() {
    count = 0;
    strands.clear();
    bounds.Init();
  }
  void invalidate() { lastUpdate = TIME_NegInfinity; }
};

// What the fur draws with; the host's graphics window answers it.
class FurCanvas {
 public:
  virtual ~FurCanvas() = default;
  // Bit 0x1: the viewport draws wireframe only.
  virtual int renderLimits() = 0;
  virtual void setFillColor(const Color& c) = 0;
  virtual void setLineColor(const Color& c) = 0;
  virtual void setTextColor(const Color& c) = 0;
  // Points in the current transform's space.
  virtual void setTransform(const Matrix3& tm) = 0;
  virtual void triangle(const Point3 p[3], const Point3 n[3]) = 0;
  virtual void segment(const Point3& a, const Point3& b) = 0;
  virtual void polyline(const Point3* p, int count) = 0;
  // Screen position of a point of the current space.
  virtual IPoint2 toScreen(const Point3& p) = 0;
  virtual void textExtent(const MCHAR* text, int& w, int& h) = 0;
  virtual void text(int x, int y, const MCHAR* s) = 0;
};

// Icon corners P0..P3, origin and apex in icon space.
extern const Point3 kIconPoints[6];
// The icon's local box.
Box3 iconLocalBox();

// Fills the preview from the mesh: at most `limit` strands spread over the
// faces the placement admits.
void generatePreviewStrands(FurPreview& preview, const KUtils::StaticTransformedMesh* mesh,
                            const FurParamSnapshot& settings, HairMapper& maps, int limit);

// Brings the object's preview up to time t (unforced: only when t moved or
// the preview was invalidated, and only with automatic update on).
void updatePreview(KaloFur& fur, TimeValue t, bool force);

// Icon (under `iconTm`), label and preview strands (world space).
void drawFur(KaloFur& fur, const Matrix3& iconTm, const Color& color, FurCanvas& canvas);

}  // namespace KaloFur

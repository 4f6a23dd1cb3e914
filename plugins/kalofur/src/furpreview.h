// The fur in the viewports: a capped number of preview strands grown on the
// source mesh with the render's own strand generation (no level of detail,
// no motion), the icon (a square with a pyramid on it, kept at a constant
// size on screen), its label and the strands, drawn into the viewport's
// graphics window. Picking goes through the same drawing.
#pragma once

#include <string>
#include <vector>

#include "furparams.h"
#include "krender/staticmesh.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/core/strings.h"
#include "max/ui/viewexp.h"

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

// The node's object transform at t without its scale, scaled so that the
// icon keeps its size on the viewport's screen.
Matrix3 iconTransform(INode* node, TimeValue t, ViewExp& vpt);

// Icon, label and preview strands (world space) into the viewport's
// graphics window. While the window picks, `stopAtHit` ends the drawing at
// the first primitive that hits.
void drawFur(KaloFur& fur, TimeValue t, INode* node, ViewExp& vpt, bool stopAtHit = false);

}  // namespace KaloFur

// The fur in the viewports' graphics windows: the icon held at a constant
// size on screen, its label and the preview strands; picking through the
// same drawing, and the boxes around all of it.
#include <algorithm>

#include "furobject.h"
#include "furpreview.h"
#include "max/scene/inode.h"

namespace KaloFur {
namespace {

const MCHAR* const kLabel = u"KaloFur";

Point3 colourOf(DWORD rgb) {
  return Point3(float(GetRValue(rgb)) / 255.0f, float(GetGValue(rgb)) / 255.0f, float(GetBValue(rgb)) / 255.0f);
}

// Frozen over selected over the node's own wire colour.
Point3 furColour(INode* node) {
  if (node->IsFrozen()) return GetUIColor(COLOR_FREEZE);
  if (node->Selected()) return GetUIColor(COLOR_SELECTION);
  return colourOf(node->GetWireColor());
}

bool hitAndStop(GraphicsWindow* gw, bool stopAtHit) { return stopAtHit && gw->picking() && gw->checkHitCode(); }

// The one hit region the fur picks with (the user-interface thread only).
HitRegion theHitRegion;

}  // namespace

Matrix3 iconTransform(INode* node, TimeValue t, ViewExp& vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float s = vpt.NonScalingObjectSize() * vpt.GetVPWorldWidth(tm.GetTrans()) / 360.0f;
  for (int i = 0; i < 3; i++) tm.SetRow(i, tm.GetRow(i) * s);
  return tm;
}

void drawFur(KaloFur& fur, TimeValue t, INode* node, ViewExp& vpt, bool stopAtHit) {
  if (!node) return;
  GraphicsWindow* gw = vpt.getGW();
  const Point3* P = kIconPoints;
  const Point3 colour = furColour(node);
  gw->setTransform(iconTransform(node, t, vpt));
  if (!(gw->getRndLimits() & GW_WIREFRAME)) {
    gw->setColor(FILL_COLOR, colour);
    gw->startTriangles();
    const Point3 tris[2][3] = {{P[0], P[1], P[2]}, {P[2], P[3], P[0]}};
    for (const auto& tri : tris) {
      Point3 corners[3] = {tri[0], tri[1], tri[2]};
      const Point3 n = Normalize(CrossProd(tri[1] - tri[0], tri[2] - tri[0]));
      Point3 normals[3] = {n, n, n};
      gw->triangleN(corners, normals, nullptr);
    }
    gw->endTriangles();
    if (hitAndStop(gw, stopAtHit)) return;
  }
  gw->setColor(LINE_COLOR, colour);
  gw->startSegments();
  const int edges[7][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 3}, {4, 5}};
  for (const auto& e : edges) {
    Point3 seg[2] = {P[e[0]], P[e[1]]};
    gw->segment(seg, 1);
  }
  for (int k = 0; k < 4; k++) {
    Point3 seg[2] = {P[5], P[k] * 0.2f + P[5] * 0.8f};
    gw->segment(seg, 1);
  }
  gw->endSegments();
  if (hitAndStop(gw, stopAtHit)) return;
  IParamBlock2* display = fur.blocks[kDisplayBlock];
  if (display && display->GetInt(kIconTextOn, 0)) {
    IPoint3 at;
    Point3 origin = P[4];
    gw->wTransPoint(&origin, &at);
    SIZE extent{0, 0};
    gw->getTextExtents(kLabel, &extent);
    at.x -= int(extent.cx) / 2;
    at.y -= int(extent.cy) / 2;
    gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
    gw->wText(&at, kLabel);
    at.x -= 1;
    at.y -= 1;
    gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
    gw->wText(&at, kLabel);
    if (hitAndStop(gw, stopAtHit)) return;
  }
  gw->setTransform(Matrix3());
  gw->setColor(LINE_COLOR, colour);
  std::vector<Point3> pts;
  for (int i = 0; i < fur.preview.count; i++) {
    const PreviewStrand& s = fur.preview.strands[std::size_t(i)];
    pts.clear();
    for (const Vector& v : s.knots) pts.emplace_back(v.x, v.y, v.z);
    gw->polyline(int(pts.size()), pts.data(), nullptr, FALSE, nullptr);
    if (hitAndStop(gw, stopAtHit)) return;
  }
}

int KaloFur::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  updatePreview(*this, t, false);
  drawFur(*this, t, node, *vpt);
  return 0;
}

int KaloFur::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!node || !vpt || !p) return 0;
  MakeHitRegion(theHitRegion, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
  gw->setHitRegion(&theHitRegion);
  gw->clearHitCode();
  // The strands as last grown: picking never regrows them.
  drawFur(*this, t, node, *vpt, (flags & HIT_ABORTONHIT) != 0);
  const BOOL hit = gw->checkHitCode();
  gw->setRndLimits(limits);
  // A window region reaches the object only once the host has found its
  // box inside the region.
  if (theHitRegion.type == POINT_RGN || theHitRegion.crossing) return hit ? 1 : 0;
  return 1;
}

void KaloFur::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node || !vpt) return;
  const Matrix3 tm = iconTransform(node, t, *vpt);
  box = iconLocalBox() * tm;
  // The label around the node, on or off.
  SIZE extent{0, 0};
  vpt->getGW()->getTextExtents(kLabel, &extent);
  const Point3 at = tm.GetTrans();
  const float e = vpt->GetScreenScaleFactor(at) / 360.0f * float(int(std::max(extent.cx, extent.cy)) / 2);
  box += at - Point3(e, e, e);
  box += at + Point3(e, e, e);
  box += preview.bounds;
}

void KaloFur::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL) {
  box = tm ? iconLocalBox() * *tm : iconLocalBox();
}

}  // namespace KaloFur

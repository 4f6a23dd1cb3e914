/*
 * Gives drawing, picking and bounds one common icon. They all place it with iconTransform, so the
 * lines on screen, the lines that can be hit and the world box agree in size for a given viewport.
 * Display runs draw directly, while hitTest hands the same draw to pickDrawing, which switches the
 * window to picking around it and reads the hit code. The label is placed through the transform
 * draw has set, so it has to come after that.
 */
#include "helpericon/helpericon.h"

#include <algorithm>

#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"

namespace HelperIcon {

const std::vector<Point3>& segments() {
  // Built on the first call and kept for good, so callers may hold the reference.
  static const std::vector<Point3> s = [] {
    const Point3 p[4] = {{-40.0f, -40.0f, 0.0f}, {40.0f, -40.0f, 0.0f}, {40.0f, 40.0f, 0.0f}, {-40.0f, 40.0f, 0.0f}};
    const Point3 c(0.0f, 0.0f, 0.0f), a(0.0f, 0.0f, 40.0f);
    std::vector<Point3> l;
    for (int i = 0; i < 4; i++) {
      l.push_back(p[i]);
      // The remainder joins the last corner back to the first, closing the square.
      l.push_back(p[(i + 1) % 4]);
    }
    l.insert(l.end(), {p[0], p[2], p[1], p[3], c, a});
    for (const Point3& q : p) {
      l.push_back(a);
      // A fifth of the way from the apex to each corner: for (-40, -40, 0) that is (-8, -8, 32).
      l.push_back(a * 0.8f + q * 0.2f);
    }
    return l;
  }();
  return s;
}

Matrix3 iconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  // The size follows the world width seen at the icon's position. With an object size of 1 and a
  // width of 720 the factor is 2, and at 360 it is 1, so the square covers the same share of the
  // view. Without a viewport the icon keeps its own units.
  const float s = vpt ? vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f : 1.0f;
  Matrix3 scale;
  scale.Scale(Point3(s, s, s));
  // The scale applies first, in object space. The other way round it would also multiply the
  // node's position.
  return scale * tm;
}

void draw(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, bool showLabel, bool dimmed, bool stopAtHit) {
  // Node and viewport must exist here; display and the picking path check them before calling.
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(iconTransform(t, node, vpt));
  const DWORD w = node->GetWireColor();
  // Red is the lowest byte, then green, then blue, each brought to the range 0 to 1.
  Point3 colour(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  if (node->IsFrozen() || dimmed) colour = GetUIColor(COLOR_FREEZE);
  // Tested last, so a node both frozen and selected shows the selection colour.
  if (node->Selected()) colour = GetUIColor(COLOR_SELECTION);
  gw->setColor(LINE_COLOR, colour);
  const std::vector<Point3>& s = segments();
  gw->startSegments();
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    Point3 pts[2] = {s[i], s[i + 1]};
    gw->segment(pts, 1);
    // Leaves only the loop, so endSegments still closes the batch.
    if (stopAtHit && gw->picking() && gw->checkHitCode()) break;
  }
  gw->endSegments();
  if (showLabel) drawLabel(gw, label);
}

void drawLabel(GraphicsWindow* gw, const MCHAR* label) {
  if (!gw || !label) return;
  const Point3 origin(0.0f, 0.0f, 0.0f);
  Point3 at;
  gw->transPoint(&origin, &at);
  SIZE size{0, 0};
  gw->getTextExtents(label, &size);
  // Half the extent is taken in whole pixels: a width of 25 at x 100.7 starts at 100 - 12 = 88.
  IPoint3 pos(int(at.x) - int(size.cx) / 2, int(at.y) - int(size.cy) / 2, 0);
  gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
  gw->wText(&pos, label);
  IPoint3 lit(pos.x - 1, pos.y - 1, 0);
  gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
  gw->wText(&lit, label);
}

int display(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, bool showLabel) {
  if (!node || !vpt) return 0;
  draw(t, node, vpt, label, showLabel, false, false);
  return 0;
}

int pickDrawing(int type, int crossing, IPoint2* p, ViewExp* vpt, bool windowHitsAll,
                const std::function<void()>& draw) {
  GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
  if (!p || !gw) return 0;
  HitRegion region;
  MakeHitRegion(region, type, crossing, 4, p);
  // Kept so that the viewport gets its own drawing limits back after the pick.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
  gw->setHitRegion(&region);
  // Without this a hit from an earlier pick would count for this one.
  gw->clearHitCode();
  draw();
  const BOOL hit = gw->checkHitCode();
  // The region is a local variable, so the window must let go of it before the function returns.
  gw->setHitRegion(nullptr);
  gw->setRndLimits(limits);
  // Answered only after the window is restored. Point picks are left out, since a click inside the
  // box must still meet a line.
  if (windowHitsAll && region.type != POINT_RGN && !region.crossing) return 1;
  return hit ? 1 : 0;
}

int hitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, const MCHAR* label,
            bool showLabel) {
  if (!node) return 0;
  return pickDrawing(type, crossing, p, vpt, true,
                     [&] { draw(t, node, vpt, label, showLabel, false, (flags & HIT_ABORTONHIT) != 0); });
}

void localBox(Box3& box) {
  // Starts from an empty box, so the two opposite corners alone set its limits.
  box.Init();
  box += Point3(-40.0f, -40.0f, 0.0f);
  box += Point3(40.0f, 40.0f, 40.0f);
}

void worldBox(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, Box3& box) {
  localBox(box);
  if (!node) return;
  const Matrix3 m = iconTransform(t, node, vpt);
  box = box * m;
  addLabelMargin(vpt, m.GetTrans(), label, box);
}

void addLabelMargin(ViewExp* vpt, const Point3& p, const MCHAR* label, Box3& box) {
  if (!vpt || !label) return;
  SIZE size{0, 0};
  vpt->getGW()->getTextExtents(label, &size);
  // The halving is done in integers: an extent of 61 by 12 gives 30, and a screen scale of 720
  // makes that a margin of 60.
  const float r = vpt->GetScreenScaleFactor(p) / 360.0f * float(std::max(size.cx, size.cy) / 2);
  box += p + Point3(r, r, r);
  box += p - Point3(r, r, r);
}

}  // namespace HelperIcon

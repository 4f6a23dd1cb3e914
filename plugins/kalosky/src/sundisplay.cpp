// The sun in the viewports: its icon drawn into the host's graphics window
// (with the photon cylinder while selected), picking through the same
// drawing, and the boxes around it.
#include <cmath>

#include "max/core/interface.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "skyplugin.h"
#include "sunicon.h"

namespace KaloSkyPlugin {
namespace {

// The hit region HitTest builds, shared by every sun.
HitRegion theSunHitRegion;

Color asColor(const Point3& p) { return Color(p.x, p.y, p.z); }
Point3 asPoint(const Color& c) { return Point3(c.r, c.g, c.b); }

// Red sits in the lowest byte and blue in the third, so 0x00FF8000 gives red 0, green 128/255
// (about 0.5) and blue 1.
Color colourOf(DWORD rgb) {
  return Color(float(rgb & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float((rgb >> 16) & 0xFF) / 255.0f);
}

SunIconColors hostColors() {
  SunIconColors ui;
  ui.lightObject = asColor(GetUIColor(COLOR_LIGHT_OBJ));
  ui.frozen = asColor(GetUIColor(COLOR_FREEZE));
  ui.selection = asColor(GetUIColor(COLOR_SELECTION));
  ui.targetLine = asColor(GetUIColor(COLOR_TARGET_LINE));
  return ui;
}

}  // namespace

// Gathers in one place what the drawing and the boxes depend on, so both work from the same values
// for a given node and time.
SunIconState KaloSun::iconState(TimeValue t, INode* node) {
  SunIconState s;
  // Read at time 0 whatever t is, unlike the radius and the switch below, so keys on the size
  // don't change the icon.
  s.sizeMultiplier = pblock->GetFloat(kSunSize, 0);
  s.photonRadius = pblock->GetFloat(kSunPhotonRadius, t);
  s.enabled = pblock->GetInt(kSunEnabled, t) != 0;
  s.frozen = node->IsFrozen() != 0;
  s.selected = node->Selected() != 0;
  s.wire = colourOf(node->GetWireColor());
  // Without a target the defaults stay: a distance of 0, which makes the disc's radius 0 and
  // shrinks circle, cross and arrow to the node's origin.
  if (INode* target = node->GetTarget()) {
    s.hasTarget = true;
    s.targetDistance = Length(node->GetObjectTM(t).GetTrans() - target->GetObjectTM(t).GetTrans());
    // A scaled node stretches the icon along Z; this length lets the target line be divided by
    // that stretch.
    s.zAxisLength = Length(node->GetNodeTM(t).GetRow(2));
  }
  return s;
}

// Draws the strokes for both Display and HitTest. The result is 1 only when hit testing and some
// stroke fell into the hit region; plain drawing returns 0.
int KaloSun::drawIcon(TimeValue t, INode* node, ViewExp* vpt, bool hitTesting) {
  if (!pblock) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const SunIconState state = iconState(t, node);
  // A hit code left from earlier drawing would otherwise count as a hit on this sun.
  if (hitTesting) gw->clearHitCode();
  // The strokes are in object space, so the transform has to be set before the first of them is
  // drawn.
  gw->setTransform(node->GetObjectTM(t));
  // The cylinder is asked for only when drawing a selected sun, so its lines can't be picked.
  for (SunIconStroke& stroke : sunIconStrokes(state, hostColors(), hitTesting, state.selected && !hitTesting)) {
    gw->setColor(LINE_COLOR, asPoint(stroke.color));
    if (stroke.marker)
      gw->marker(stroke.points.data(), CIRCLE_MRKR);
    else
      gw->polyline(static_cast<int>(stroke.points.size()), stroke.points.data(), nullptr, FALSE, nullptr);
  }
  if (!hitTesting || !gw->checkHitCode()) return 0;
  gw->clearHitCode();
  return 1;
}

int KaloSun::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  drawIcon(t, inode, vpt, false);
  gw->setRndLimits(limits);
  return 0;
}

int KaloSun::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!inode || !vpt || !p) return 0;
  // The 4 is the tolerance in pixels around the pick point; thin lines would be hard to click
  // without it.
  MakeHitRegion(theSunHitRegion, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  // GW_PICK makes the window test the strokes against the region instead of painting them. The
  // flags are put back after drawIcon, since the window is shared with other objects.
  gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
  gw->setHitRegion(&theSunHitRegion);
  const int hit = drawIcon(t, inode, vpt, true);
  gw->setRndLimits(limits);
  return hit;
}

// A null node leaves the box as it came; a missing block leaves it empty.
void KaloSun::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
  if (!inode) return;
  box.Init();
  if (!pblock) return;
  box = sunIconLocalBox(iconState(t, inode));
}

void KaloSun::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode) return;
  Box3 local;
  GetLocalBoundBox(t, inode, vpt, local);
  // Uses the same object transform as drawIcon, so the world box follows the drawn icon.
  box = local * inode->GetObjectTM(t);
}

}  // namespace KaloSkyPlugin

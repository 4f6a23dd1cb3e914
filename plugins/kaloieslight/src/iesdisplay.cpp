// The IES light in the viewports: an outline of the file's luminous
// opening, the node's name, a short arrow down -Z, the line to the target
// and the photometric web held at a constant size on screen; picking
// through the same drawing, and the boxes around all of it.
#include <cmath>

#include "ieslight.h"
#include "max/core/interface.h"

namespace KaloIESLight {
namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kDegToRad = 0.017453292f;

// One run of 20 segments around (a/2 cos u, b/2 sin u, 0).
void drawEllipse(GraphicsWindow* gw, float a, float b) {
  gw->startSegments();
  // a and b are full widths, halved here. Step 20 reaches a full turn, so the outline closes
  // without an extra segment.
  Point3 prev(a * 0.5f, 0.0f, 0.0f);
  for (int k = 1; k <= 20; k++) {
    const float u = float(k) * kTwoPi / 20.0f;
    Point3 seg[2] = {prev, Point3(a * 0.5f * std::cos(u), b * 0.5f * std::sin(u), 0.0f)};
    gw->segment(seg, 1);
    prev = seg[1];
  }
  gw->endSegments();
}

// Three loops of 20 segments, one in each plane of an axis and the next.
void drawEllipsoid(GraphicsWindow* gw, Point3 size) {
  const Point3 h = size * 0.5f;
  for (int i = 0; i < 3; i++) {
    // The planes come out as XY, YZ and ZX, since j wraps from 2 back to 0.
    const int j = (i + 1) % 3;
    gw->startSegments();
    Point3 prev;
    prev[i] = h[i];
    for (int k = 1; k <= 20; k++) {
      const float u = float(k) * kTwoPi / 20.0f;
      Point3 next;
      next[i] = h[i] * std::cos(u);
      next[j] = h[j] * std::sin(u);
      Point3 seg[2] = {prev, next};
      gw->segment(seg, 1);
      prev = next;
    }
    gw->endSegments();
  }
}

// A 16-sided cylinder of diameter d and length len along `axis`.
void drawCylinder(GraphicsWindow* gw, float d, float len, int axis) {
  // The two axes across the cylinder: for axis 1 they are 2 and 0, so the end rings lie in ZX.
  // Each of the 16 steps draws one side line and one edge of each ring, 48 segments in all.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  const float r = d * 0.5f, half = len * 0.5f;
  auto at = [&](float u, float along) {
    Point3 p;
    p[a] = r * std::cos(u);
    p[b] = r * std::sin(u);
    p[axis] = along;
    return p;
  };
  gw->startSegments();
  for (int k = 1; k <= 16; k++) {
    const float u = float(k) * kTwoPi / 16.0f, prev = float(k - 1) * kTwoPi / 16.0f;
    Point3 side[2] = {at(prev, -half), at(prev, half)};
    gw->segment(side, 1);
    Point3 bottom[2] = {at(prev, -half), at(u, -half)};
    gw->segment(bottom, 1);
    Point3 top[2] = {at(prev, half), at(u, half)};
    gw->segment(top, 1);
  }
  gw->endSegments();
}

Point3 colourOf(DWORD rgb) {
  return Point3(float(rgb & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float((rgb >> 16) & 0xFF) / 255.0f);
}

// Undoes colourOf, with red in the low byte: (0.5, 0, 1) gives 128, 0 and 255, packed as 0xFF0080.
// IESCreateTraits::wireColour packs the same way and drawLight compares whole packed values, so
// the rounding in both must stay alike.
DWORD packed(const Point3& c) {
  auto byte = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}

// The web's rotation: the light's three angles, Y and Z turned the other
// way.
Matrix3 webRotation(IParamBlock2* pb, TimeValue t) {
  // KaloIESObjLightDesc::computeFrame negates the same two angles, so the web turns in the
  // viewport as the light does in the render. Change the signs in both places or in neither.
  const float rx = pb->GetFloat(kRotationX, t) * kDegToRad, ry = pb->GetFloat(kRotationY, t) * kDegToRad,
              rz = pb->GetFloat(kRotationZ, t) * kDegToRad;
  float r[3][3];
  rotationMatrix(rx, -ry, -rz, r);
  return Matrix3(Point3(r[0][0], r[0][1], r[0][2]), Point3(r[1][0], r[1][1], r[1][2]),
                 Point3(r[2][0], r[2][1], r[2][2]), Point3(0, 0, 0));
}

// Leaves the translation row alone, so the matrix grows about its own position.
void scaleRotation(Matrix3& m, float s) {
  for (int i = 0; i < 3; i++) m.SetRow(i, m.GetRow(i) * s);
}

// The distance to the target in the object transform's Z units.
float targetExtent(INode* node, INode* target, const Matrix3& tm, TimeValue t) {
  // The target line is drawn through the object transform, which stretches it by the length of its
  // Z row. A target 100 units away under a Z scale of 2 therefore gives 50. A Z row of zero length
  // returns the plain distance instead of dividing by zero.
  const float d = Length(node->GetNodeTM(t).GetTrans() - target->GetNodeTM(t).GetTrans());
  const float z = Length(tm.GetRow(2));
  return z > 0.0f ? d / z : d;
}

// The hit region HitTest builds, shared by every IES light.
HitRegion theHitRegion;

}  // namespace

// The profile gives metres and the master scale is metres per scene unit, so 0.6 m in a centimetre
// scene (0.01) becomes 60. Signs pass through unchanged: LM-63 marks round dimensions with
// negative numbers, and the callers turn them back by shape code.
void KaloIES::iconShape(Point3& size, int& code) {
  KUtils::Vector d(0, 0, 0);
  code = 0;
  profile.getShape(d, code);
  const float m = float(GetMasterScale(UNITS_METERS));
  size = Point3(d.x / m, d.y / m, d.z / m);
}

// Goes through icon, label, arrow, target line and web in turn. With hit set the same calls run
// with the window in pick mode, and the hit code is read and cleared between groups to tell which
// was touched. The render limits may change on the way, so callers save and restore them. Returns
// 0 when hit is null.
int KaloIES::drawLight(TimeValue t, INode* node, ViewExp* vpt, HitRegion* hit, bool abortOnHit) {
  if (!node || !pblock || !vpt) return 0;
  const bool on = pblock->GetInt(kEnabled, t) != 0;
  GraphicsWindow* gw = vpt->getGW();
  if (hit) gw->clearHitCode();
  const Matrix3 tm = node->GetObjectTM(t);
  gw->setTransform(tm);

  Point3 base = GetUIColor(COLOR_LIGHT_OBJ);
  if (pblock->GetInt(kViewportWireColorOn, 0)) {
    const ::Color c = pblock->GetColor(kViewportWireColor, 0);
    base = Point3(c.r, c.g, c.b);
  }
  // Frozen wins over selected, and selected over on or off, so the quarter brightness of a
  // switched-off light shows only when it is neither.
  Point3 colour = node->IsFrozen()   ? GetUIColor(COLOR_FREEZE)
                  : node->Selected() ? GetUIColor(COLOR_SELECTION)
                  : on               ? base
                                     : base * 0.25f;
  gw->setColor(LINE_COLOR, colour);
  int res = 0;

  Point3 S;
  int code = 0;
  iconShape(S, code);
  const float X = S.x, Y = S.y, Z = S.z;
  switch (code) {
    case 1: {
      Point3 r[4] = {Point3(-X / 2, -Y / 2, 0.0f), Point3(X / 2, -Y / 2, 0.0f), Point3(X / 2, Y / 2, 0.0f),
                     Point3(-X / 2, Y / 2, 0.0f)};
      gw->polyline(4, r, nullptr, TRUE, nullptr);
      break;
    }
    // The minus sign makes a round dimension positive again: X = -0.3 draws a circle 0.3 across.
    case 2: drawEllipse(gw, -X, -X); break;
    case 3: drawEllipsoid(gw, Point3(-X, -X, -X)); break;
    case 4: drawCylinder(gw, -X, Z, 2); break;
    case 5: drawCylinder(gw, -Z, Y, 1); break;
    case 6: drawCylinder(gw, -Z, X, 0); break;
    case 7: drawEllipse(gw, -X, Y); break;
    case 8: drawEllipse(gw, X, -Y); break;
    case 9: drawEllipsoid(gw, Point3(-X, Y, -Z)); break;
    case 10: drawEllipsoid(gw, Point3(X, -Y, Z)); break;
    default: {
      // Other codes get a sphere 0.1 m across, 10 units in a centimetre scene, which leaves
      // something to see and pick.
      const float p = 0.1f / float(GetMasterScale(UNITS_METERS));
      drawEllipsoid(gw, Point3(p, p, p));
    }
  }

  if (pblock->GetInt(kIconText, t)) {
    const MCHAR* name = node->GetName();
    Point3 origin(0, 0, 0);
    IPoint3 at;
    gw->wTransPoint(&origin, &at);
    SIZE sz{0, 0};
    gw->getTextExtents(name, &sz);
    at.x -= sz.cx / 2;
    at.y -= sz.cy / 2;
    // Black first, then white one pixel off on top, so the name reads against light and dark
    // backgrounds.
    gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
    gw->wText(&at, name);
    at.x -= 1;
    at.y -= 1;
    gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
    gw->wText(&at, name);
  }

  const float h = -0.5f * std::sqrt(0.02f);
  {
    Point3 shaft[2] = {Point3(0, 0, 0), Point3(0.0f, 0.0f, h)};
    gw->polyline(2, shaft, nullptr, FALSE, nullptr);
    // One head in XZ and one in YZ. With h about -0.071, the barbs end near z = -0.057, 0.014 to
    // either side.
    for (int k = 0; k < 2; k++) {
      Point3 head[3];
      head[0][k] = 0.2f * std::fabs(h);
      head[0].z = 0.8f * h;
      head[1] = Point3(0.0f, 0.0f, h);
      head[2][k] = -0.2f * std::fabs(h);
      head[2].z = 0.8f * h;
      gw->polyline(3, head, nullptr, FALSE, nullptr);
    }
    Point3 origin(0, 0, 0);
    gw->marker(&origin, CIRCLE_MRKR);
  }
  // One check covers icon, label and arrow. Without the clearing, the target line would inherit
  // their hit.
  if (hit && gw->checkHitCode()) {
    res = 1;
    if (abortOnHit) return res;
    gw->clearHitCode();
  }

  bool targetHit = false;
  if (INode* target = node->GetTarget()) {
    gw->setTransform(tm);
    const float e = targetExtent(node, target, tm, t);
    if (!node->IsFrozen()) {
      const DWORD wire = node->GetWireColor();
      Point3 c = colourOf(wire);
      // A node still in the default light colour gets the host's target-line colour, halved when
      // the light is off. Another wire colour is used as it is.
      if (wire == packed(GetUIColor(COLOR_LIGHT_OBJ))) {
        c = GetUIColor(COLOR_TARGET_LINE);
        if (!on) c = c * 0.5f;
      }
      gw->setColor(LINE_COLOR, c);
    }
    Point3 line[2] = {Point3(0, 0, 0), Point3(0.0f, 0.0f, -e)};
    gw->polyline(2, line, nullptr, FALSE, nullptr);
    if (hit && gw->checkHitCode()) {
      // Only noted, even with abortOnHit, because a hit on the web below turns this into a pick of
      // the light itself.
      targetHit = true;
      gw->clearHitCode();
    }
  }

  if (pblock->GetInt(kShowDistribution, t) && !webMeshValid) buildWebMesh();
  if (pblock->GetInt(kShowDistribution, t) && webMeshValid) {
    // Stripping the scale keeps a scaled node from distorting the web. The light's own rotation
    // applies first, then the node's.
    Matrix3 noScale = tm;
    noScale.NoScale();
    Matrix3 web = webRotation(pblock, t) * noScale;
    // The screen scale factor at the light's position cancels the view's shrinking with distance,
    // which holds the web at one size on screen.
    const float s = vpt->NonScalingObjectSize() * vpt->GetScreenScaleFactor(web.GetTrans()) * webMeshScale;
    scaleRotation(web, s);
    gw->setTransform(web);
    if (!hit) {
      gw->setRndLimits(GW_WIREFRAME | GW_BACKCULL | (gw->getRndLimits() & GW_Z_BUFFER));
      gw->setColor(LINE_COLOR, colour);
      webMesh.render(gw, gw->getMaterial(), nullptr, 0xff, 1);
    } else if (webMesh.select(gw, gw->getMaterial(), hit, abortOnHit, 1)) {
      res = 1;
      if (abortOnHit) return res;
      gw->clearHitCode();
    }
  }

  // With the pair flag set the host selects light and target together, so it is set only when the
  // line alone was hit.
  if (targetHit && !res) {
    res = 1;
    node->SetTargetNodePair(1);
  }
  return res;
}

int KaloIES::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  drawLight(t, inode, vpt, nullptr, false);
  gw->setRndLimits(limits);
  return 0;
}

int KaloIES::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!inode || !vpt || !p) return 0;
  MakeHitRegion(theHitRegion, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  gw->setHitRegion(&theHitRegion);
  // Culling is switched off so that faces turned away from the view can be picked too.
  gw->setRndLimits((limits | GW_PICK) & ~(GW_ILLUM | GW_BACKCULL));
  const int res = drawLight(t, inode, vpt, &theHitRegion, (flags & HIT_ABORTONHIT) != 0);
  gw->setRndLimits(limits);
  return res;
}

void KaloIES::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode) return;
  box.Init();
  if (pblock && pblock->GetInt(kShowDistribution, t)) {
    if (!webMeshValid) buildWebMesh();
    if (webMeshValid && vpt) {
      Matrix3 m = webRotation(pblock, t);
      scaleRotation(m, vpt->NonScalingObjectSize() * vpt->GetScreenScaleFactor(Point3(0, 0, 0)) * webMeshScale);
      // This assigns rather than adds, so it has to come before the icon, arrow and target join
      // the box.
      box = webMesh.getBoundingBox(&m);
    }
  }
  Point3 S;
  int code = 0;
  iconShape(S, code);
  const float X = S.x, Y = S.y, Z = S.z;
  Point3 E;
  switch (code) {
    case 1: E = Point3(X / 2, Y / 2, 0.0f); break;
    case 2: E = Point3(-X / 2, -X / 2, 0.0f); break;
    case 3: E = Point3(-X / 2, -X / 2, -X / 2); break;
    case 4: E = Point3(-X / 2, -X / 2, Z / 2); break;
    case 5: E = Point3(-Z / 2, Y / 2, -Z / 2); break;
    case 6: E = Point3(X / 2, -Z / 2, -Z / 2); break;
    case 7: E = Point3(-X / 2, Y / 2, 0.0f); break;
    case 8: E = Point3(X / 2, -Y / 2, 0.0f); break;
    case 9: E = Point3(-X / 2, Y / 2, -Z / 2); break;
    case 10: E = Point3(X / 2, -Y / 2, Z / 2); break;
    default: {
      const float p = 0.1f / float(GetMasterScale(UNITS_METERS));
      E = Point3(p, p, 0.0f);
    }
  }
  // E holds half sizes. Adding both corners makes their signs irrelevant.
  box += -E;
  box += E;
  const float v = -0.5f * std::sqrt(E.x * E.x + E.y * E.y);
  box += Point3(0.0f, 0.0f, v);
  box += Point3(-0.2f * v, 0.0f, 0.8f * v);
  box += Point3(0.2f * v, 0.0f, 0.8f * v);
  box += Point3(0.0f, -0.2f * v, 0.8f * v);
  box += Point3(0.0f, 0.2f * v, 0.8f * v);
  if (INode* target = inode->GetTarget()) {
    const Matrix3 tm = inode->GetObjectTM(t);
    box += Point3(0.0f, 0.0f, -targetExtent(inode, target, tm, t));
  }
}

void KaloIES::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  if (!inode) return;
  Box3 local;
  GetLocalBoundBox(t, inode, vpt, local);
  box = local * inode->GetObjectTM(t);
}

}  // namespace KaloIESLight

// The IES light in the viewports: the outline of its opening, label,
// arrow, target line and web as the graphics window records them, picking
// through the same drawing, and the boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ies_test_support.h"

namespace KaloIESLight {
namespace {

using testing::LightOnNode;
using testing::MetreUnits;

// A top view `width` units wide over 400 x 400 pixels, centred on the
// origin.
struct TopView {
  ViewExp view;
  explicit TopView(float width = 400.0f) {
    Matrix3 tm;
    tm.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
    view.SetView(VIEW_TOP, tm, false, width, 400, 400);
  }
  GraphicsWindow& gw() { return *view.getGW(); }
};

// The object-space points of the calls before the arrow's shaft (the
// icon), their count of segments and polylines.
struct Icon {
  Box3 box;
  int segments = 0, polylines = 0;
};
Icon iconOf(const std::vector<GWDrawCall>& calls) {
  Icon icon;
  for (const GWDrawCall& c : calls) {
    if (c.kind == GWDrawCall::Polyline && c.points.size() == 2 && c.points[0] == Point3(0, 0, 0)) break;  // shaft
    (c.kind == GWDrawCall::Segment ? icon.segments : icon.polylines)++;
    for (const Point3& p : c.points) icon.box += p;
  }
  return icon;
}

TEST(IESDisplay, APointSourceIsThreeCirclesOfTenCentimetres) {
  LightOnNode l;
  MetreUnits centimetres(0.01f);
  l.light->pblock->SetValue(kShowDistribution, 0, FALSE);
  TopView v;
  EXPECT_EQ(l.light->Display(0, l.node, &v.view, 0), 0);
  const auto& calls = v.gw().calls();
  const Icon icon = iconOf(calls);
  EXPECT_EQ(icon.segments, 60);
  // Each loop lies in one plane of two axes, radius 5.
  for (size_t i = 0; i < 60; i++) {
    const Point3 p = calls[i].points[1];
    const int axis = int(i / 20), off = (axis + 2) % 3;
    EXPECT_NEAR(Length(p), 5.0f, 1e-4f) << i;
    EXPECT_EQ(p[off], 0.0f) << i;
    EXPECT_TRUE(calls[i].inSegments);
  }
  // The arrow: shaft, two heads, the circle marker at the origin.
  ASSERT_EQ(calls.size(), 64u);
  EXPECT_NEAR(calls[60].points[1].z, -0.0707107f, 1e-7f);
  EXPECT_NEAR(calls[61].points[0].x, 0.2f * 0.0707107f, 1e-7f);
  EXPECT_EQ(calls[63].kind, GWDrawCall::Marker);
  EXPECT_EQ(calls[63].marker, CIRCLE_MRKR);
  Box3 box;
  l.light->GetLocalBoundBox(0, l.node, &v.view, box);
  EXPECT_NEAR(box.pmin.x, -10.0f, 1e-4f);
  EXPECT_NEAR(box.pmax.y, 10.0f, 1e-4f);
  EXPECT_NEAR(box.pmin.z, -0.5f * std::sqrt(200.0f), 1e-4f) << "the box's arrow scales with the icon";
}

TEST(IESDisplay, OverriddenOpeningsAreOutlinedAtTheirSize) {
  struct Case {
    int shape;
    float w, l, h, d;
    Point3 half;  // of the drawn outline
    int segments, polylines;
  } cases[] = {
      {1, 2, 1, 0, 0, {1.0f, 0.5f, 0.0f}, 0, 1},  {2, 0, 0, 0, 1, {0.5f, 0.5f, 0.0f}, 20, 0},
      {3, 0, 0, 0, 1, {0.5f, 0.5f, 0.5f}, 60, 0}, {4, 0, 0, 2, 1, {0.5f, 0.5f, 1.0f}, 48, 0},
      {5, 0, 2, 0, 1, {0.5f, 1.0f, 0.5f}, 48, 0}, {6, 2, 0, 0, 1, {1.0f, 0.5f, 0.5f}, 48, 0},
      {7, 1, 2, 0, 0, {0.5f, 1.0f, 0.0f}, 20, 0}, {8, 2, 1, 0, 0, {1.0f, 0.5f, 0.0f}, 20, 0},
      {9, 1, 2, 3, 0, {0.5f, 1.0f, 1.5f}, 60, 0}, {10, 2, 1, 3, 0, {1.0f, 0.5f, 1.5f}, 60, 0},
  };
  for (const Case& c : cases) {
    LightOnNode l;  // metre units
    IParamBlock2* pb = l.light->pblock;
    pb->SetValue(kShowDistribution, 0, FALSE);
    pb->SetValue(kWidth, 0, c.w);
    pb->SetValue(kLength, 0, c.l);
    pb->SetValue(kHeight, 0, c.h);
    pb->SetValue(kDiameter, 0, c.d);
    pb->SetValue(kShape, 0, c.shape);
    pb->SetValue(kOverrideShape, 0, TRUE);
    TopView v;
    l.light->Display(0, l.node, &v.view, 0);
    const Icon icon = iconOf(v.gw().calls());
    EXPECT_EQ(icon.segments, c.segments) << c.shape;
    EXPECT_EQ(icon.polylines, c.polylines) << c.shape;
    for (int a = 0; a < 3; a++) {
      EXPECT_NEAR(icon.box.pmax[a], c.half[a], 1e-4f) << c.shape << " axis " << a;
      EXPECT_NEAR(icon.box.pmin[a], -c.half[a], 1e-4f) << c.shape << " axis " << a;
    }
    // The box holds the outline; without the web, in X and Y, nothing more.
    Box3 box;
    l.light->GetLocalBoundBox(0, l.node, &v.view, box);
    EXPECT_NEAR(box.pmax.x, c.half.x, 1e-4f) << c.shape;
    EXPECT_NEAR(box.pmin.y, -c.half.y, 1e-4f) << c.shape;
    EXPECT_LE(box.pmin.z, -c.half.z + 1e-4f) << c.shape;
    EXPECT_GE(box.pmax.z, c.half.z - 1e-4f) << c.shape;
  }
}

TEST(IESDisplay, ColourFollowsFreezeSelectionAndTheSwitch) {
  LightOnNode l;
  l.light->pblock->SetValue(kShowDistribution, 0, FALSE);
  SetUIColor(COLOR_LIGHT_OBJ, Point3(0.8f, 0.6f, 0.0f));
  SetUIColor(COLOR_SELECTION, Point3(1.0f, 1.0f, 1.0f));
  SetUIColor(COLOR_FREEZE, Point3(0.4f, 0.4f, 0.4f));
  struct Case {
    bool wireOn, enabled, selected, frozen;
    Point3 want;
  } cases[] = {
      {false, true, false, false, {0.8f, 0.6f, 0.0f}},   {true, true, false, false, {0.0f, 0.5f, 1.0f}},
      {false, false, false, false, {0.2f, 0.15f, 0.0f}}, {true, false, false, false, {0.0f, 0.125f, 0.25f}},
      {false, false, true, false, {1.0f, 1.0f, 1.0f}},   {false, true, true, true, {0.4f, 0.4f, 0.4f}},
  };
  l.light->pblock->SetValue(kViewportWireColor, 0, ::Color(0.0f, 0.5f, 1.0f));
  for (const Case& c : cases) {
    l.light->pblock->SetValue(kViewportWireColorOn, 0, c.wireOn);
    l.light->pblock->SetValue(kEnabled, 0, c.enabled);
    l.node->SetSelected(c.selected);
    l.node->Freeze(c.frozen);
    TopView v;
    l.light->Display(0, l.node, &v.view, 0);
    for (const GWDrawCall& call : v.gw().calls()) {
      ASSERT_NEAR(call.color.x, c.want.x, 1e-6f);
      ASSERT_NEAR(call.color.y, c.want.y, 1e-6f);
      ASSERT_NEAR(call.color.z, c.want.z, 1e-6f);
    }
  }
}

TEST(IESDisplay, TheLabelIsCentredBlackThenWhite) {
  LightOnNode l;
  l.light->pblock->SetValue(kShowDistribution, 0, FALSE);
  l.light->pblock->SetValue(kIconText, 0, TRUE);
  l.place(Point3(50.0f, 0.0f, 0.0f));  // pixel (250, 200)
  TopView v;
  l.light->Display(0, l.node, &v.view, 0);
  std::vector<GWDrawCall> texts;
  for (const GWDrawCall& c : v.gw().calls())
    if (c.kind == GWDrawCall::Text) texts.push_back(c);
  ASSERT_EQ(texts.size(), 2u);
  // "IES001": 42 x 14 pixels.
  EXPECT_EQ(texts[0].screen[0], IPoint3(250 - 21, 200 - 7, 1000));
  EXPECT_EQ(texts[0].color, Point3(0, 0, 0));
  EXPECT_EQ(texts[1].screen[0], IPoint3(250 - 22, 200 - 8, 1000));
  EXPECT_EQ(texts[1].color, Point3(1, 1, 1));
  EXPECT_EQ(texts[1].text, u"IES001");
}

// A constant profile of 1000 cd (a sphere of web) in metre units.
void sphereProfile(LightOnNode& l) {
  IESFiles::FileDesc s;
  s.candela.assign(3, 1000.0f);
  l.useProfile(s);
}

TEST(IESDisplay, TheWebKeepsItsSizeOnScreen) {
  float extent[2];
  for (int k = 0; k < 2; k++) {
    LightOnNode l;
    sphereProfile(l);
    TopView v(k == 0 ? 400.0f : 1600.0f);
    v.gw().setRndLimits(GW_Z_BUFFER | GW_ILLUM);
    l.light->Display(0, l.node, &v.view, 0);
    int minX = 1 << 30, maxX = -(1 << 30), webCalls = 0;
    for (const GWDrawCall& c : v.gw().calls()) {
      if (c.transform == l.node->GetObjectTM(0)) continue;  // not the web
      ++webCalls;
      EXPECT_EQ(c.rndLimits, GW_WIREFRAME | GW_BACKCULL | GW_Z_BUFFER);
      for (const IPoint3& p : c.screen) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
      }
    }
    EXPECT_GT(webCalls, 100);
    extent[k] = float(maxX - minX);
    EXPECT_EQ(v.gw().getRndLimits(), GW_Z_BUFFER | GW_ILLUM) << "Display leaves the limits as it found them";
  }
  // 0.05 of the window's width across the web's box diagonal: a sphere's
  // diameter is that over sqrt 3 (seen from the top, the upper half).
  EXPECT_NEAR(extent[0], extent[1], 1.0f);
  EXPECT_NEAR(extent[0], 400.0f * 0.05f / std::sqrt(3.0f), 1.5f);
}

TEST(IESDisplay, PickingHitsTheIconTheTargetLineAndTheWeb) {
  LightOnNode l;  // metre units: the icon is a dot at the origin
  sphereProfile(l);
  // A target 100 units along +X: the light's -Z looks at it.
  INode* target = new INode();
  l.root.AttachChild(target, FALSE);
  target->SetNodeTM(0, TransMatrix(Point3(100.0f, 0.0f, 0.0f)));
  l.node->SetTargetNodePair(target);
  TopView v;
  auto pick = [&](int x, int y, int flags) {
    IPoint2 p(x, y);
    v.gw().clearCalls();
    l.node->SetTargetNodePair(0);
    return l.light->HitTest(0, l.node, HITTYPE_POINT, TRUE, flags, &p, &v.view);
  };
  const DWORD limits = v.gw().getRndLimits();
  EXPECT_EQ(pick(202, 202, 0), 1) << "at the icon";
  EXPECT_FALSE(l.node->GetTargetNodePair()) << "the icon answers first";
  EXPECT_EQ(v.gw().getRndLimits(), limits);
  EXPECT_EQ(pick(300, 300, 0), 0) << "nowhere";
  EXPECT_EQ(pick(280, 203, 0), 1) << "by the target line";
  EXPECT_TRUE(l.node->GetTargetNodePair());
  for (const GWDrawCall& c : v.gw().calls()) {
    EXPECT_TRUE(c.picking);
    EXPECT_FALSE(c.rndLimits & (GW_ILLUM | GW_BACKCULL));
  }
  // The web: a sphere of 5% of the window across its box diagonal, 11.5
  // pixels wide; 5 pixels above the origin is off the icon and the line.
  EXPECT_EQ(pick(200, 195, 0), 1) << "on the web";
  EXPECT_FALSE(l.node->GetTargetNodePair());
  l.light->pblock->SetValue(kShowDistribution, 0, FALSE);
  EXPECT_EQ(pick(200, 195, 0), 0) << "no web shown, none picked";
  l.light->pblock->SetValue(kShowDistribution, 0, TRUE);
  // Abort on the first hit: the icon answers; neither the target line nor
  // the web is drawn.
  EXPECT_EQ(pick(201, 200, HIT_ABORTONHIT), 1);
  const size_t withAbort = v.gw().calls().size();
  EXPECT_EQ(withAbort, 64u);
  pick(201, 200, 0);
  EXPECT_GT(v.gw().calls().size(), withAbort + 600);
  target->Delete(0);
}

TEST(IESDisplay, TheTargetLineTakesTheWireColourOrTheTargetColour) {
  LightOnNode l;
  l.light->pblock->SetValue(kShowDistribution, 0, FALSE);
  INode* target = new INode();
  l.root.AttachChild(target, FALSE);
  l.place(Point3(0.0f, 0.0f, 50.0f));
  target->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, -30.0f)));
  l.node->SetTargetNodePair(target);
  SetUIColor(COLOR_LIGHT_OBJ, Point3(0.8f, 0.6f, 0.0f));
  SetUIColor(COLOR_TARGET_LINE, Point3(0.2f, 0.4f, 0.6f));
  struct Case {
    DWORD wire;
    BOOL on;
    Point3 want;
  } cases[] = {
      {0x000000FF, TRUE, {1.0f, 0.0f, 0.0f}},
      {0x000099CC, TRUE, {0.2f, 0.4f, 0.6f}},  // the light colour packed: the target colour
      {0x000099CC, FALSE, {0.1f, 0.2f, 0.3f}},
  };
  for (const Case& c : cases) {
    l.node->SetWireColor(c.wire);
    l.light->pblock->SetValue(kEnabled, 0, c.on);
    TopView v;
    l.light->Display(0, l.node, &v.view, 0);
    const GWDrawCall& line = v.gw().calls().back();
    ASSERT_EQ(line.points.size(), 2u);
    EXPECT_NEAR(line.points[1].z, -80.0f, 1e-3f);
    EXPECT_NEAR(line.color.x, c.want.x, 1e-6f);
    EXPECT_NEAR(line.color.y, c.want.y, 1e-6f);
    EXPECT_NEAR(line.color.z, c.want.z, 1e-6f);
  }
  // The box reaches the target.
  TopView v;
  Box3 box;
  l.light->GetLocalBoundBox(0, l.node, &v.view, box);
  EXPECT_NEAR(box.pmin.z, -80.0f, 1e-3f);
  target->Delete(0);
}

TEST(IESDisplay, TheBoxesHoldTheWebAndFollowTheNode) {
  LightOnNode l;
  sphereProfile(l);
  l.place(Point3(30.0f, -20.0f, 10.0f));
  TopView v;
  Box3 local, world;
  l.light->GetLocalBoundBox(0, l.node, &v.view, local);
  l.light->GetWorldBoundBox(0, l.node, &v.view, world);
  // The web's box scaled to 5% of the 400 units of the view across its
  // diagonal, not moved by the node.
  const Box3 web = l.light->webMesh.getBoundingBox();
  const float s = 400.0f * l.light->webMeshScale;
  EXPECT_NEAR(Length(local.pmax - local.pmin), 20.0f, 1e-3f);
  EXPECT_NEAR(local.pmax.x, web.pmax.x * s, 1e-4f);
  EXPECT_NEAR(local.pmin.z, web.pmin.z * s, 1e-4f);
  EXPECT_NEAR(world.pmax.x, 30.0f + web.pmax.x * s, 1e-4f);
  EXPECT_NEAR(world.pmin.y, -20.0f + web.pmin.y * s, 1e-4f);
  EXPECT_NEAR(world.pmax.z, 10.0f + web.pmax.z * s, 1e-4f);
  // No node: nothing is written.
  Box3 untouched(Point3(1, 2, 3), Point3(4, 5, 6));
  l.light->GetLocalBoundBox(0, nullptr, &v.view, untouched);
  EXPECT_EQ(untouched.pmin, Point3(1, 2, 3));
  EXPECT_EQ(l.light->Display(0, nullptr, &v.view, 0), 0);
  EXPECT_TRUE(v.gw().calls().empty());
}

TEST(IESDisplay, TheWebTurnsTheOtherWayAboutZ) {
  // A lobe toward one azimuth: the web's box is lopsided in the XY plane.
  LightOnNode l;
  IESFiles::FileDesc s;
  s.vertical = {0.0f, 90.0f, 180.0f};
  s.horizontal = {0.0f, 90.0f, 180.0f, 270.0f, 360.0f};
  s.candela = {10, 10, 10, 10, 1000, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  l.useProfile(s);
  TopView v;
  Box3 plain, turned;
  l.light->GetLocalBoundBox(0, l.node, &v.view, plain);
  ASSERT_GT(std::fabs(plain.pmax.x + plain.pmin.x) + std::fabs(plain.pmax.y + plain.pmin.y), 1.0f) << "lopsided";
  l.light->pblock->SetValue(kRotationZ, 0, 90.0f);
  l.light->GetLocalBoundBox(0, l.node, &v.view, turned);
  // rotation_Z turns the web by -90 degrees: (x, y) goes to (-y, x).
  EXPECT_NEAR(turned.pmin.x, -plain.pmax.y, 0.15f);
  EXPECT_NEAR(turned.pmax.x, -plain.pmin.y, 0.15f);
  EXPECT_NEAR(turned.pmin.y, plain.pmin.x, 0.15f);
  EXPECT_NEAR(turned.pmax.y, plain.pmax.x, 0.15f);
}

// Where the web's vertices point: (phi, theta) in degrees of vertex
// (i, j) of a constant profile.
void webAngles(KaloIES& light, int i, int j, float& phi, float& theta) {
  const Point3 d = Normalize(light.webMesh.getVert(19 * i + j));
  theta = std::acos(std::clamp(d.z, -1.0f, 1.0f)) / 0.017453292f;
  phi = std::atan2(d.x, d.y) / 0.017453292f;
  if (phi < -1e-3f) phi += 360.0f;
}

TEST(IESWeb, AnglesWalkTheTablesByIndex) {
  LightOnNode l;
  IESFiles::FileDesc s;
  s.vertical = {0.0f, 10.0f, 90.0f};
  s.candela.assign(3, 500.0f);
  l.useProfile(s);
  l.light->buildWebMesh();
  float phi = 0, theta = 0;
  // One horizontal angle: theta in steps of 10 degrees.
  for (int j : {1, 9, 17}) {
    webAngles(*l.light, 1, j, phi, theta);
    EXPECT_NEAR(theta, 10.0f * float(j), 1e-2f) << j;
  }
  // A 0-90 table fits four times into the turn; i / 18 of it walks the
  // three angles by index: i = 1 is 4/9 of the way from 0 to 10, i = 4 is
  // 7/9 from 10 to 90, i = 5 starts the second copy.
  struct Case {
    int i;
    float phi;
  } cases[] = {{1, 40.0f / 9.0f}, {4, 10.0f + 80.0f * 7.0f / 9.0f}, {5, 90.0f + 20.0f / 9.0f}, {9, 180.0f}};
  for (const Case& c : cases) {
    webAngles(*l.light, c.i, 9, phi, theta);
    EXPECT_NEAR(phi, c.phi, 2e-2f) << c.i;
  }
}

}  // namespace
}  // namespace KaloIESLight

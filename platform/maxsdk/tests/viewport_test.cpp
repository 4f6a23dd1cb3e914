// Viewports: the graphics window projects and records what is drawn and
// tests it against hit regions; views map the window to the construction
// plane; command modes stack; the mouse driver hands out point indices as
// the host does, and the create panel places, keeps or drops new nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "max/max.h"
#include "max/ui/commandmode.h"
#include "max/ui/excldlg.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/hostdriver.h"
#include "max/ui/macrorec.h"
#include "max/ui/viewexp.h"
#include "win32/driver.h"

namespace {
// A top view 200 units wide over 200 x 100 pixels: one unit a pixel,
// world (0, 0) at pixel (100, 50), +Y up the window.
void topView(GraphicsWindow& gw) {
  Matrix3 v;
  v.SetTrans(Point3(0.0f, 0.0f, -100.0f));
  gw.setView(v, false, 200.0f, 200, 100);
}

TEST(GraphicsWindow, ProjectsThroughTransformAndView) {
  GraphicsWindow gw;
  topView(gw);
  struct Case {
    Matrix3 tm;
    Point3 p;
    IPoint3 want;
  } cases[] = {
      {Matrix3(), Point3(0, 0, 0), IPoint3(100, 50, 100)},
      {Matrix3(), Point3(30, 20, 0), IPoint3(130, 30, 100)},
      {TransMatrix(Point3(-10, 5, 40)), Point3(0, 0, 0), IPoint3(90, 45, 60)},
      {ScaleMatrix(Point3(2, 2, 2)), Point3(10, -10, 0), IPoint3(120, 70, 100)},
  };
  for (auto& c : cases) {
    gw.setTransform(c.tm);
    IPoint3 out;
    gw.wTransPoint(&c.p, &out);
    EXPECT_EQ(out, c.want) << c.p.x << "," << c.p.y;
  }
  // Perspective: 90 degrees over 200 pixels puts x = depth at the edge.
  Matrix3 v;
  gw.setView(v, true, 1.5707964f, 200, 100);
  gw.setTransform(Matrix3());
  Point3 p(5.0f, 2.5f, -10.0f), f;
  EXPECT_EQ(gw.transPoint(&p, &f), 0u);
  EXPECT_NEAR(f.x, 150.0f, 1e-3f);
  EXPECT_NEAR(f.y, 25.0f, 1e-3f);
  EXPECT_NEAR(f.z, 10.0f, 1e-5f);
  Point3 edge(10.0f, 0.0f, -10.0f);  // on the right edge: outside
  EXPECT_NE(gw.transPoint(&edge, &f), 0u);
  Point3 behind(0.0f, 0.0f, 5.0f);
  EXPECT_NE(gw.transPoint(&behind, &f), 0u);
}

TEST(GraphicsWindow, RecordsEveryCallWithItsState) {
  GraphicsWindow gw;
  topView(gw);
  gw.setTransform(TransMatrix(Point3(10, 0, 0)));
  gw.setRndLimits(GW_WIREFRAME | GW_Z_BUFFER);
  gw.setColor(LINE_COLOR, 1.0f, 0.5f, 0.25f);
  Point3 line[3] = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 10, 0)};
  int vis[3] = {1, 0, 1};
  gw.polyline(3, line, nullptr, TRUE, vis);
  gw.startSegments();
  gw.segment(line, 1);
  gw.segment(line + 1, 0);  // invisible: nothing drawn
  gw.endSegments();
  gw.marker(line, CIRCLE_MRKR);
  gw.setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
  IPoint3 at(5, 6, 0);
  gw.wText(&at, u"IES001");
  ASSERT_EQ(gw.calls().size(), 4u);
  const GWDrawCall& pl = gw.calls()[0];
  EXPECT_EQ(pl.kind, GWDrawCall::Polyline);
  EXPECT_TRUE(pl.closed);
  EXPECT_EQ(pl.edgeVis, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(pl.color, Point3(1.0f, 0.5f, 0.25f));
  EXPECT_EQ(pl.rndLimits, GW_WIREFRAME | GW_Z_BUFFER);
  EXPECT_EQ(pl.transform.GetTrans(), Point3(10, 0, 0));
  EXPECT_EQ(pl.screen[2], IPoint3(120, 40, 100));
  EXPECT_FALSE(pl.picking);
  EXPECT_TRUE(gw.calls()[1].inSegments);
  EXPECT_EQ(gw.calls()[2].marker, CIRCLE_MRKR);
  EXPECT_EQ(gw.calls()[3].text, u"IES001");
  EXPECT_EQ(gw.calls()[3].color, Point3(0, 0, 0));
  SIZE sz;
  gw.getTextExtents(u"IES001", &sz);
  EXPECT_EQ(sz.cx, 42);
  EXPECT_EQ(sz.cy, 14);
}

// One primitive of each kind, tested against point regions around it.
TEST(GraphicsWindow, PointRegionsHitWhatIsDrawnWithinTheirReach) {
  GraphicsWindow gw;
  topView(gw);
  // Segment (0,0)-(40,0): pixels (100,50)-(140,50). Triangle (-40,0),
  // (-20,0), (-40,20): pixels (60,50), (80,50), (60,30). Marker at (0,30):
  // pixel (100,20). Text at pixel (150,80), 14 x 14 for two characters.
  enum Prim { Seg, Tri, Mark, Text, Line };
  struct Case {
    Prim prim;
    IPoint2 at;
    int eps;
    bool hit;
  } cases[] = {
      {Seg, {120, 50}, 0, true},   {Seg, {120, 54}, 4, true},   {Seg, {120, 55}, 4, false}, {Seg, {144, 50}, 4, true},
      {Seg, {145, 50}, 4, false},  {Tri, {65, 45}, 0, true},    {Tri, {75, 40}, 0, false},  {Tri, {75, 40}, 4, true},
      {Mark, {100, 23}, 4, true},  {Mark, {100, 25}, 4, false}, {Text, {160, 90}, 0, true}, {Text, {165, 90}, 0, false},
      {Line, {100, 30}, 1, false}, {Line, {100, 30}, 5, true},
  };
  for (const Case& c : cases) {
    gw.clearCalls();
    HitRegion hr;
    IPoint2 p = c.at;
    MakeHitRegion(hr, HITTYPE_POINT, TRUE, c.eps, &p);
    gw.setTransform(Matrix3());
    gw.setRndLimits(GW_PICK | GW_WIREFRAME);
    gw.setHitRegion(&hr);
    gw.clearHitCode();
    switch (c.prim) {
      case Seg: {
        Point3 s[2] = {Point3(0, 0, 0), Point3(40, 0, 0)};
        gw.segment(s, 1);
        break;
      }
      case Tri: {
        Point3 t[3] = {Point3(-40, 0, 0), Point3(-20, 0, 0), Point3(-40, 20, 0)};
        gw.triangle(t, nullptr);
        break;
      }
      case Mark: {
        Point3 m(0, 30, 0);
        gw.marker(&m, CIRCLE_MRKR);
        break;
      }
      case Text: {
        IPoint3 w(150, 80, 0);
        gw.wText(&w, u"ab");
        break;
      }
      case Line: {
        // An open polyline with its middle edge invisible: (0,15)-(0,25)
        // is not drawn, so a point on it only hits within reach of the
        // edges either side (5 pixels).
        Point3 l[4] = {Point3(-10, 15, 0), Point3(0, 15, 0), Point3(0, 25, 0), Point3(10, 25, 0)};
        int vis[3] = {1, 0, 1};
        gw.polyline(4, l, nullptr, FALSE, vis);
        break;
      }
    }
    EXPECT_EQ(gw.checkHitCode() != FALSE, c.hit) << int(c.prim) << " at " << c.at.x << "," << c.at.y;
    ASSERT_EQ(gw.calls().size(), 1u);
    EXPECT_TRUE(gw.calls()[0].picking);
    EXPECT_EQ(gw.calls()[0].hit, c.hit);
  }
  // Without the pick bit nothing is tested, even with a region set.
  HitRegion hr;
  IPoint2 p(120, 50);
  MakeHitRegion(hr, HITTYPE_POINT, TRUE, 4, &p);
  gw.setHitRegion(&hr);
  gw.setRndLimits(GW_WIREFRAME);
  gw.clearHitCode();
  Point3 s[2] = {Point3(0, 0, 0), Point3(40, 0, 0)};
  gw.segment(s, 1);
  EXPECT_FALSE(gw.checkHitCode());
  // The distance of the nearest hit.
  gw.setRndLimits(GW_PICK);
  MakeHitRegion(hr, HITTYPE_POINT, TRUE, 4, &(p = IPoint2(120, 53)));
  gw.clearHitCode();
  gw.segment(s, 1);
  EXPECT_EQ(gw.getHitDistance(), 3u);
}

TEST(GraphicsWindow, LinesBehindTheEyeAreCutThere) {
  GraphicsWindow gw;
  Matrix3 v;
  gw.setView(v, true, 1.5707964f, 200, 100);
  gw.setRndLimits(GW_PICK);
  HitRegion hr;
  IPoint2 centre(100, 50);
  MakeHitRegion(hr, HITTYPE_POINT, TRUE, 2, &centre);
  gw.setHitRegion(&hr);
  // From in front of the eye, straight ahead, to behind it: seen as a dot
  // at the centre of the window.
  Point3 ahead[2] = {Point3(0, 0, -10), Point3(0, 0, 10)};
  gw.clearHitCode();
  gw.segment(ahead, 1);
  EXPECT_TRUE(gw.checkHitCode());
  // Wholly behind the eye: nothing.
  Point3 behind[2] = {Point3(-1, 0, 5), Point3(1, 0, 5)};
  gw.clearHitCode();
  gw.segment(behind, 1);
  EXPECT_FALSE(gw.checkHitCode());
  // Crossing the eye plane off to the side: only the part in front counts,
  // and it lies far to the right, not through the centre.
  Point3 side[2] = {Point3(-50, 0, 10), Point3(50, 0, -1)};
  gw.clearHitCode();
  gw.segment(side, 1);
  EXPECT_FALSE(gw.checkHitCode());
}

TEST(GraphicsWindow, AreaRegionsCrossOrContain) {
  GraphicsWindow gw;
  topView(gw);
  gw.setRndLimits(GW_PICK);
  // Segment from pixel (100,50) to (140,50).
  Point3 s[2] = {Point3(0, 0, 0), Point3(40, 0, 0)};
  struct Case {
    int type;
    int crossing;
    std::vector<IPoint2> pts;
    bool hit;
  } cases[] = {
      {HITTYPE_BOX, TRUE, {{120, 40}, {130, 60}}, true},     // crosses the middle
      {HITTYPE_BOX, FALSE, {{120, 40}, {130, 60}}, false},   // does not contain it
      {HITTYPE_BOX, FALSE, {{150, 60}, {90, 40}}, true},     // corners in any order
      {HITTYPE_BOX, TRUE, {{90, 55}, {150, 60}}, false},     // below it
      {HITTYPE_CIRCLE, TRUE, {{120, 60}, {120, 50}}, true},  // radius 10 reaches it
      {HITTYPE_CIRCLE, TRUE, {{120, 60}, {120, 51}}, false},
      {HITTYPE_CIRCLE, FALSE, {{120, 50}, {145, 50}}, true},
      {HITTYPE_CIRCLE, FALSE, {{120, 50}, {135, 50}}, false},
      // A fence: a triangle around the whole segment, then one across it.
      {HITTYPE_FENCE, FALSE, {{3, 0}, {90, 60}, {160, 60}, {120, 20}}, true},
      {HITTYPE_FENCE, FALSE, {{3, 0}, {110, 60}, {130, 60}, {120, 20}}, false},
      {HITTYPE_FENCE, TRUE, {{3, 0}, {110, 60}, {130, 60}, {120, 20}}, true},
      {HITTYPE_FENCE, TRUE, {{3, 0}, {110, 40}, {130, 40}, {120, 20}}, false},
  };
  for (Case& c : cases) {
    HitRegion hr;
    MakeHitRegion(hr, c.type, c.crossing, 0, c.pts.data());
    gw.setHitRegion(&hr);
    gw.clearHitCode();
    gw.segment(s, 1);
    EXPECT_EQ(gw.checkHitCode() != FALSE, c.hit) << c.type << " crossing " << c.crossing << " " << c.pts[0].x;
  }
  // A box over the inside of a filled triangle crosses it though no edge
  // runs through the box.
  Point3 t[3] = {Point3(-60, -40, 0), Point3(60, -40, 0), Point3(0, 45, 0)};
  HitRegion hr;
  IPoint2 box[2] = {{98, 58}, {102, 62}};
  MakeHitRegion(hr, HITTYPE_BOX, TRUE, 0, box);
  gw.setHitRegion(&hr);
  gw.clearHitCode();
  gw.triangle(t, nullptr);
  EXPECT_TRUE(gw.checkHitCode());
}

TEST(GraphicsWindow, MakeHitRegionForEachType) {
  HitRegion hr;
  IPoint2 pts[4] = {{3, 0}, {1, 1}, {5, 1}, {3, 4}};
  MakeHitRegion(hr, HITTYPE_FENCE, FALSE, 2, pts);
  EXPECT_EQ(hr.type, FENCE_RGN);
  EXPECT_EQ(hr.fence.size(), 3u);
  EXPECT_FALSE(hr.crossing);
  IPoint2 few[2] = {{2, 0}, {7, 8}};
  MakeHitRegion(hr, HITTYPE_FENCE, TRUE, 2, few);
  EXPECT_EQ(hr.type, POINT_RGN);
  IPoint2 circle[2] = {{10, 10}, {13, 14}};
  MakeHitRegion(hr, HITTYPE_CIRCLE, TRUE, 0, circle);
  EXPECT_EQ(hr.type, CIRCLE_RGN);
  EXPECT_EQ(hr.radius, 5);
  IPoint2 pt(4, 9);
  MakeHitRegion(hr, 99, TRUE, 4, &pt);
  EXPECT_EQ(hr.type, POINT_RGN);
  EXPECT_EQ(hr.pt, pt);
  EXPECT_EQ(hr.epsilon, 4);
}

// A unit square of two faces in the XY plane facing +Z, the diagonal edge
// hidden, scaled 20 about the origin.
Mesh square() {
  Mesh m;
  m.setNumVerts(4);
  m.setVert(0, Point3(0, 0, 0));
  m.setVert(1, Point3(20, 0, 0));
  m.setVert(2, Point3(20, 20, 0));
  m.setVert(3, Point3(0, 20, 0));
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[0].setEdgeVisFlags(1, 1, 0);
  m.faces[1].setVerts(2, 3, 0);
  m.faces[1].setEdgeVisFlags(1, 1, 0);
  return m;
}

TEST(MeshDisplay, DrawsVisibleEdgesOrFacesAndCullsBackFaces) {
  GraphicsWindow gw;
  topView(gw);
  Mesh m = square();
  gw.setRndLimits(GW_WIREFRAME);
  m.render(&gw, gw.getMaterial(), nullptr, 0xff, 1);
  int segments = 0, triangles = 0;
  for (const auto& c : gw.calls()) (c.kind == GWDrawCall::Segment ? segments : triangles)++;
  EXPECT_EQ(segments, 4);
  EXPECT_EQ(triangles, 0);
  gw.clearCalls();
  gw.setRndLimits(GW_ILLUM | GW_Z_BUFFER);
  m.render(&gw, gw.getMaterial(), nullptr, 0xff, 1);
  EXPECT_EQ(gw.calls().size(), 2u);
  // Turned over (seen from below) and culled: nothing.
  gw.clearCalls();
  gw.setTransform(RotAngleAxisMatrix(Point3(1, 0, 0), 3.1415927f));
  gw.setRndLimits(GW_WIREFRAME | GW_BACKCULL);
  m.render(&gw, gw.getMaterial(), nullptr, 0xff, 1);
  EXPECT_TRUE(gw.calls().empty());
  gw.setTransform(Matrix3());
  m.render(&gw, gw.getMaterial(), nullptr, 0xff, 1);
  EXPECT_EQ(gw.calls().size(), 4u);
}

TEST(MeshDisplay, SelectFindsEdgesInWireframeAndFacesWhenShaded) {
  GraphicsWindow gw;
  topView(gw);
  Mesh m = square();
  // Pixel (110, 40) is inside the square (10, 10) and on its hidden
  // diagonal; (121, 40) is 1 pixel right of its edge.
  struct Case {
    DWORD limits;
    IPoint2 at;
    bool hit;
  } cases[] = {
      {GW_WIREFRAME, {110, 40}, false},
      {GW_ILLUM, {110, 40}, true},
      {GW_WIREFRAME, {121, 40}, true},
      {GW_WIREFRAME, {124, 40}, false},
  };
  for (const Case& c : cases) {
    gw.setRndLimits(c.limits);
    HitRegion hr;
    IPoint2 p = c.at;
    MakeHitRegion(hr, HITTYPE_POINT, TRUE, 2, &p);
    gw.clearHitCode();
    EXPECT_EQ(m.select(&gw, gw.getMaterial(), &hr, FALSE, 1) != FALSE, c.hit) << c.at.x;
    EXPECT_EQ(gw.getRndLimits(), c.limits);
    EXPECT_EQ(gw.getHitRegion(), nullptr);
  }
  // Abort on hit: the first face that hits ends the drawing.
  gw.setRndLimits(GW_ILLUM);
  gw.clearCalls();
  HitRegion hr;
  IPoint2 p(115, 45);
  MakeHitRegion(hr, HITTYPE_POINT, TRUE, 0, &p);
  EXPECT_TRUE(m.select(&gw, gw.getMaterial(), &hr, TRUE, 1));
  EXPECT_EQ(gw.calls().size(), 1u);
}

TEST(ViewExp, MapsTheWindowToTheConstructionPlane) {
  ViewExp v;
  Matrix3 tm;
  tm.SetTrans(Point3(0.0f, 0.0f, -100.0f));
  v.SetView(VIEW_TOP, tm, false, 200.0f, 200, 100);
  IPoint2 out;
  Point3 p = v.SnapPoint(IPoint2(130, 20), out);
  EXPECT_NEAR(p.x, 30.0f, 1e-4f);
  EXPECT_NEAR(p.y, 30.0f, 1e-4f);
  EXPECT_EQ(p.z, 0.0f);
  EXPECT_EQ(out, IPoint2(130, 20));
  // A grid of 25: the point snaps and so does the window point.
  v.SetSnapSpacing(25.0f);
  p = v.SnapPoint(IPoint2(138, 55), out);
  EXPECT_EQ(p, Point3(50.0f, 0.0f, 0.0f));
  EXPECT_EQ(out, IPoint2(150, 50));
  v.SetSnapSpacing(0.0f);
  // A raised, turned construction plane: answers in its own coordinates.
  Matrix3 plane = RotAngleAxisMatrix(Point3(0, 0, 1), 1.5707964f);
  plane.SetTrans(Point3(10.0f, 0.0f, 5.0f));
  v.SetConstructionTM(plane);
  p = v.SnapPoint(IPoint2(110, 30), out);  // world (10, 20)
  EXPECT_NEAR(p.x, 20.0f, 1e-4f);
  EXPECT_NEAR(p.y, 0.0f, 1e-4f);
  EXPECT_FALSE(v.IsCPEdgeOn());
  // Seen from the front, the home grid is edge-on.
  Matrix3 front(Point3(1, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(0, 0, -100));
  v.SetView(VIEW_FRONT, front, false, 200.0f, 200, 100);
  v.SetConstructionTM(Matrix3());
  EXPECT_TRUE(v.IsCPEdgeOn());
  EXPECT_EQ(v.SnapPoint(IPoint2(150, 20), out), Point3(0, 0, 0));
}

TEST(ViewExp, WorldWidthGrowsWithDepthInPerspective) {
  ViewExp v;
  Matrix3 eye;  // at the origin looking down -Z
  v.SetView(VIEW_PERSP_USER, eye, true, 1.5707964f, 200, 100);
  EXPECT_NEAR(v.GetVPWorldWidth(Point3(0, 0, -10)), 20.0f, 1e-3f);
  EXPECT_NEAR(v.GetVPWorldWidth(Point3(5, 0, -40)), 80.0f, 1e-3f);
  EXPECT_NEAR(v.GetScreenScaleFactor(Point3(0, 0, -40)), 80.0f, 1e-3f);
  // A window point and back: the ray passes through the world point.
  const Point3 w(12.0f, -7.0f, -30.0f);
  const IPoint2 s = v.MapWorldToScreen(w);
  Ray r;
  v.MapScreenToWorldRay(static_cast<float>(s.x), static_cast<float>(s.y), r);
  const float t = (w.z - r.p.z) / r.dir.z;
  EXPECT_NEAR(r.p.x + r.dir.x * t, w.x, 0.3f);
  EXPECT_NEAR(r.p.y + r.dir.y * t, w.y, 0.3f);
  // Parallel views are as wide everywhere.
  v.SetView(VIEW_TOP, eye, false, 300.0f, 200, 100);
  EXPECT_EQ(v.GetVPWorldWidth(Point3(0, 0, -10)), 300.0f);
  EXPECT_EQ(v.GetVPWorldWidth(Point3(0, 0, -1000)), 300.0f);
}

// A mode that logs what the host does with it.
class LoggingMode : public CommandMode, public MouseCallBack {
 public:
  LoggingMode(std::string name, std::vector<std::string>& log, int points = 2, bool selectedFG = false)
      : name_(std::move(name)), log_(log), points_(points), selectedFG_(selectedFG) {}
  int Class() override { return CREATE_COMMAND; }
  int ID() override { return 1; }
  MouseCallBack* MouseProc(int* numPoints) override {
    *numPoints = points_;
    return this;
  }
  ChangeForegroundCallback* ChangeFGProc() override { return selectedFG_ ? CHANGE_FG_SELECTED : nullptr; }
  BOOL ChangeFG(CommandMode* old) override { return !old || old->ChangeFGProc() != CHANGE_FG_SELECTED; }
  void EnterMode() override { log_.push_back("enter " + name_); }
  void ExitMode() override { log_.push_back("exit " + name_); }
  int proc(HWND, int msg, int point, int, IPoint2) override {
    log_.push_back(name_ + " " + std::to_string(msg) + ":" + std::to_string(point));
    return answer;
  }
  int answer = TRUE;

 private:
  std::string name_;
  std::vector<std::string>& log_;
  int points_;
  bool selectedFG_;
};

struct ModeStackGuard {
  ~ModeStackGuard() {
    Interface* ip = GetCOREInterface();
    while (ip->GetCommandStackSize() > 0) ip->PopCommandMode();
  }
};

TEST(CommandModes, StackEntersAndExitsInOrder) {
  ModeStackGuard guard;
  Interface* ip = GetCOREInterface();
  std::vector<std::string> log;
  LoggingMode a("a", log, 2, true), b("b", log, 2, true), c("c", log);
  const int fg = ip->ForegroundChanges();
  ip->PushCommandMode(&a);
  ip->PushCommandMode(&b);  // b after a, both on the selection: no change
  EXPECT_EQ(ip->ForegroundChanges(), fg + 1);
  ip->PushCommandMode(&c);  // after b, which works on the selection
  EXPECT_EQ(ip->ForegroundChanges(), fg + 1);
  EXPECT_EQ(ip->GetCommandMode(), &c);
  EXPECT_EQ(ip->GetCommandStackEntry(2), &a);
  EXPECT_EQ(ip->GetCommandStackEntry(3), nullptr);
  ip->DeleteMode(&a);  // not on top: nothing enters or exits
  EXPECT_EQ(ip->GetCommandStackSize(), 2);
  ip->SetCommandMode(&a);   // replaces c
  ip->DeleteMode(nullptr);  // the top, a: b comes back
  EXPECT_EQ(ip->GetCommandMode(), &b);
  ip->PopCommandMode();
  EXPECT_EQ(ip->GetCommandStackSize(), 0);
  EXPECT_EQ(ip->ForegroundChanges(), fg + 2);  // c to a; a to b is on the selection
  EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b", "exit b", "enter c", "exit c", "enter a",
                                           "exit a", "enter b", "exit b"}));
}

TEST(MouseDriver, PointIndicesFollowTheHostsSequences) {
  ModeStackGuard guard;
  Interface* ip = GetCOREInterface();
  std::vector<std::string> log;
  LoggingMode m("m", log, 2);
  ip->PushCommandMode(&m);
  log.clear();
  const HWND view = ip->GetActiveViewExp().GetHWnd();
  using hostdriver::MouseEvent;
  // Down, drag, up: a two-point sequence; then a free move and a new one.
  auto answers = hostdriver::MouseInViewport(view, {{MOUSE_POINT, {1, 1}},
                                                    {MOUSE_MOVE, {2, 2}},
                                                    {MOUSE_POINT, {3, 3}},
                                                    {MOUSE_FREEMOVE, {4, 4}},
                                                    {MOUSE_POINT, {5, 5}},
                                                    {MOUSE_ABORT, {5, 5}},
                                                    {MOUSE_POINT, {6, 6}}});
  EXPECT_EQ(answers.size(), 7u);
  EXPECT_EQ(log, (std::vector<std::string>{"m 2:0", "m 3:1", "m 2:1", "m 7:0", "m 2:0", "m 0:1", "m 2:0"}));
  // A procedure that answers FALSE ends its sequence at once.
  log.clear();
  m.answer = FALSE;
  hostdriver::MouseInViewport(view, {{MOUSE_POINT, {1, 1}}, {MOUSE_POINT, {2, 2}}});
  EXPECT_EQ(log, (std::vector<std::string>{"m 2:0", "m 2:0"}));
}

// A helper placed by its callback: at the first point, then where the
// mouse moves, stopping at the second point.
class Placed : public HelperObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57a001, 0); }
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* h = new Placed();
    remap.AddEntry(this, h);
    return h;
  }
  class Callback : public CreateMouseCallBack {
   public:
    int proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) override {
      if (msg == MOUSE_ABORT) return CREATE_ABORT;
      if (msg != MOUSE_POINT && msg != MOUSE_MOVE) return CREATE_CONTINUE;
      IPoint2 out;
      mat.SetTrans(vpt->SnapPoint(m, out));
      return msg == MOUSE_POINT && point == 1 ? CREATE_STOP : CREATE_CONTINUE;
    }
  };
  CreateMouseCallBack* GetCreateMouseCallBack() override {
    static Callback cb;
    return &cb;
  }
  void BeginEditParams(IObjParam*, ULONG flags, Animatable*) override { editFlags = static_cast<int>(flags); }
  static inline int editFlags = -1;
};

class PlacedDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new Placed()); }
  const MCHAR* ClassName() override { return u"Placed"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7e57a001, 0); }
  const MCHAR* Category() override { return u""; }
};

TEST(MouseDriver, CreatePanelPlacesKeepsOrDropsTheNode) {
  Interface* ip = GetCOREInterface();
  ip->ResetViewports(4);
  ViewExp& top = ip->GetViewExpAt(0);
  const HWND view = top.GetHWnd();
  PlacedDesc cd;
  const IPoint2 origin = top.MapWorldToScreen(Point3(0, 0, 0));
  const IPoint2 there = top.MapWorldToScreen(Point3(40, -20, 0));
  hostdriver::Creation made =
      hostdriver::CreateWithMouse(&cd, view, {{MOUSE_POINT, origin}, {MOUSE_MOVE, there}, {MOUSE_POINT, there}});
  ASSERT_NE(made.node, nullptr);
  EXPECT_EQ(made.answers, (std::vector<int>{CREATE_CONTINUE, CREATE_CONTINUE, CREATE_STOP}));
  EXPECT_EQ(Placed::editFlags, 1);
  const Point3 pos = made.node->GetNodeTM(ip->GetTime()).GetTrans();
  EXPECT_NEAR(pos.x, 40.0f, 1.0f);
  EXPECT_NEAR(pos.y, -20.0f, 1.0f);
  EXPECT_EQ(ip->GetSelNode(0), made.node);
  const ULONG kept = made.node->GetHandle();
  // Aborted: the node goes.
  hostdriver::Creation dropped = hostdriver::CreateWithMouse(&cd, view, {{MOUSE_POINT, origin}, {MOUSE_ABORT, origin}});
  EXPECT_EQ(dropped.node, nullptr);
  EXPECT_EQ(dropped.answer, CREATE_ABORT);
  EXPECT_EQ(ip->GetSelNodeCount(), 0);
  EXPECT_NE(GetINodeByHandle(kept), nullptr);
  GetINodeByHandle(kept)->Delete(0);
  theHold.ClearUndoHistory();
}

TEST(Selection, FollowsNodesAndForgetsDeletedOnes) {
  Interface* ip = GetCOREInterface();
  INode* a = ip->CreateObjectNode(nullptr);
  INode* b = ip->CreateObjectNode(nullptr);
  ip->SelectNode(a);
  ip->SelectNode(b, 0);
  EXPECT_EQ(ip->GetSelNodeCount(), 2);
  EXPECT_TRUE(a->Selected() && b->Selected());
  ip->SelectNode(b);  // alone
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(ip->GetSelNodeCount(), 1);
  b->Delete(0);
  EXPECT_EQ(ip->GetSelNodeCount(), 0);
  EXPECT_EQ(ip->GetSelNode(0), nullptr);
  a->Delete(0);
  // Views: four, the perspective one active; a click elsewhere moves it.
  EXPECT_EQ(ip->getNumViewports(), 4);
  EXPECT_TRUE(ip->GetActiveViewExp().IsPerspView());
  EXPECT_TRUE(ip->SetActiveViewport(ip->GetViewExpAt(0).GetHWnd()));
  EXPECT_FALSE(ip->SetActiveViewport(ip->GetViewExpAt(0).GetHWnd()));
  EXPECT_EQ(&ip->GetActiveViewExp(), &ip->GetViewExpAt(0));
  EXPECT_TRUE(ip->IsCPEdgeOnInView() == FALSE);
  EXPECT_TRUE(ip->SetActiveViewport(ip->GetViewExpAt(1).GetHWnd()));
  EXPECT_TRUE(ip->IsCPEdgeOnInView());
  ip->ResetViewports(4);
}
}  // namespace

namespace {
// Index of the entry of `list` that reads `name`, or -1.
int entryOf(HWND list, const std::u16string& name) {
  const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR buf[256] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    if (name == buf) return i;
  }
  return -1;
}

struct ExclScene {
  ExclScene() {
    Interface* ip = GetCOREInterface();
    for (const char16_t* name : {u"ExclA", u"ExclB", u"ExclC"}) {
      INode* n = ip->CreateObjectNode(nullptr);
      n->SetName(name);
      nodes.push_back(n);
    }
  }
  ~ExclScene() {
    for (INode* n : nodes) n->Delete(0);
    win32::ClearUserActions();
  }
  std::vector<INode*> nodes;
};

TEST(ExclusionDialog, ConfirmedEditsReachTheListAndCancelledOnesDoNot) {
  ExclScene scene;
  ExclList list;
  list.AddNode(scene.nodes[1]);
  // The user moves ExclA over, takes ExclB out, picks include and shadows.
  auto play = [&](int finish) {
    win32::QueueUserAction([] {
      const HWND dlg = win32::ModalDialog();
      const HWND sceneList = GetDlgItem(dlg, IDC_EXCL_SCENE), listed = GetDlgItem(dlg, IDC_EXCL_LIST);
      EXPECT_EQ(entryOf(sceneList, u"ExclB"), -1);  // already in the list
      EXPECT_EQ(entryOf(listed, u"ExclB"), 0);
      EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_EXCL_EXCLUDE), BST_CHECKED);
      EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_EXCL_BOTH), BST_CHECKED);
      SendMessageW(sceneList, LB_SETSEL, TRUE, entryOf(sceneList, u"ExclA"));
      win32::Click(GetDlgItem(dlg, IDC_EXCL_ADD));
      SendMessageW(listed, LB_SETSEL, TRUE, entryOf(listed, u"ExclB"));
      win32::Click(GetDlgItem(dlg, IDC_EXCL_REMOVE));
      EXPECT_NE(entryOf(sceneList, u"ExclB"), -1);
      win32::Click(GetDlgItem(dlg, IDC_EXCL_INCLUDE));
      win32::Click(GetDlgItem(dlg, IDC_EXCL_SHADOW));
    });
    win32::QueueUserAction([finish] { win32::Click(GetDlgItem(win32::ModalDialog(), finish)); });
  };
  play(IDCANCEL);
  EXPECT_FALSE(GetCOREInterface()->DoExclusionListDialog(&list, TRUE));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], scene.nodes[1]);
  EXPECT_FALSE(list.TestFlag(NT_INCLUDE));
  play(IDOK);
  EXPECT_TRUE(GetCOREInterface()->DoExclusionListDialog(&list, TRUE));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], scene.nodes[0]);
  EXPECT_TRUE(list.TestFlag(NT_INCLUDE));
  EXPECT_TRUE(list.TestFlag(NT_AFFECT_SHADOWCAST));
  EXPECT_FALSE(list.TestFlag(NT_AFFECT_ILLUM));
}

TEST(ExclusionDialog, WithoutShadowsTheTargetStaysAsItWas) {
  ExclScene scene;
  ExclList list;
  list.SetFlag(NT_AFFECT_SHADOWCAST, FALSE);
  win32::QueueUserAction([] {
    const HWND dlg = win32::ModalDialog();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDC_EXCL_BOTH)));
    // A command the disabled control could not send still changes nothing.
    SendMessageW(dlg, WM_COMMAND, IDC_EXCL_BOTH, 0);
    win32::Click(GetDlgItem(dlg, IDC_EXCL_CLEAR));
    win32::Click(GetDlgItem(dlg, IDOK));
  });
  EXPECT_TRUE(GetCOREInterface()->DoExclusionListDialog(&list, FALSE));
  EXPECT_TRUE(list.TestFlag(NT_AFFECT_ILLUM));
  EXPECT_FALSE(list.TestFlag(NT_AFFECT_SHADOWCAST));
  EXPECT_EQ(list.Count(), 0);
}
}  // namespace

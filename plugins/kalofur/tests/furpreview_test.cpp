// The fur's viewport preview: how many strands it grows on which faces
// under the limit, its updates, what it draws into the graphics window
// (recorded), picking through the same drawing, and its boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "furfixture.h"
#include "furpreview.h"
#include "materials_testing.h"

using namespace furtest;

namespace {

// `faces` separate unit triangles along x, face i over x in [2i, 2i + 1];
// the faces in `selected` are in the face selection.
INode* rowNode(int faces, const std::set<int>& selected = {}) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(3 * faces);
  m.setNumFaces(faces);
  for (int f = 0; f < faces; f++) {
    m.setVert(3 * f, Point3(2.0f * f, 0.0f, 0.0f));
    m.setVert(3 * f + 1, Point3(2.0f * f + 1, 0.0f, 0.0f));
    m.setVert(3 * f + 2, Point3(2.0f * f, 1.0f, 0.0f));
    m.faces[f].setVerts(3 * f, 3 * f + 1, 3 * f + 2);
    m.faces[f].setSmGroup(1);
  }
  m.faceSel.SetSize(faces);
  for (int f : selected) m.faceSel.Set(f);
  return GetCOREInterface()->CreateObjectNode(tri);
}

KaloFur::KaloFur* furOn(INode* source, int perFace, int limit, int placement = 0) {
  auto* fur = new KaloFur::KaloFur();
  IParamBlock2* p = fur->blocks[kParamsBlock];
  p->SetValue(kSourceNode, 0, source);
  p->SetValue(kDistribution, 0, 0);
  p->SetValue(kPerFace, 0, perFace);
  p->SetValue(kPlacement, 0, placement);
  p->SetValue(kLength, 0, 1.0f);
  fur->blocks[kDisplayBlock]->SetValue(kViewportMaxHairs, 0, limit);
  return fur;
}

// Strands per face, from where each root lies.
std::vector<int> perFaceCounts(const KaloFur::KaloFur& fur, int faces) {
  std::vector<int> n(std::size_t(faces), 0);
  for (int i = 0; i < fur.preview.count; i++) {
    const int f = int(fur.preview.strands[std::size_t(i)].knots[0].x / 2.0f);
    if (f >= 0 && f < faces) n[std::size_t(f)]++;
  }
  return n;
}

// A top view 400 units wide over 400 x 400 pixels (`width` for another
// zoom): world (x, y) lands on pixel (200 + x, 200 - y) at width 400.
struct TopView {
  ViewExp view;
  explicit TopView(float width = 400.0f) {
    Matrix3 tm;
    tm.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
    view.SetView(VIEW_TOP, tm, false, width, 400, 400);
  }
  GraphicsWindow& gw() { return *view.getGW(); }
  std::vector<GWDrawCall> of(GWDrawCall::Kind kind) {
    std::vector<GWDrawCall> out;
    for (const GWDrawCall& c : gw().calls())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  int count(GWDrawCall::Kind kind) { return int(of(kind).size()); }
};

// The fur's own node, its icon at (-100, 0, 0), clear of the strands.
INode* furNode(KaloFur::KaloFur* fur) {
  INode* node = GetCOREInterface()->CreateObjectNode(fur);
  node->SetNodeTM(0, TransMatrix(Point3(-100.0f, 0.0f, 0.0f)));
  return node;
}

// The last knot of each drawn strand.
std::vector<Point3> drawnTips(TopView& v) {
  std::vector<Point3> tips;
  for (const GWDrawCall& c : v.of(GWDrawCall::Polyline)) tips.push_back(c.points.back());
  return tips;
}

}  // namespace

TEST(FurPreview, StrandsSpreadOverTheFacesUnderTheLimit) {
  struct Case {
    const char* what;
    int faces, perFace, limit, placement;
    std::set<int> selected;
    int strands;
    std::vector<int> facesWithStrands;  // empty: not checked
    int each;                           // strands on each such face, 0: not checked
  } const cases[] = {
      {"300 faces x 10, limit 1000", 300, 10, 1000, 0, {}, 900, {}, 3},
      {"limit 2 on 10 faces", 10, 1, 2, 0, {}, 2, {4, 9}, 1},
      {"limit 1 on 10 faces", 10, 1, 1, 0, {}, 1, {9}, 1},
      {"100 faces x 5, limit 1000", 100, 5, 1000, 0, {}, 500, {}, 5},
      {"10 of 100 selected",
       100,
       1,
       1000,
       1,
       {3, 10, 17, 24, 31, 38, 45, 52, 59, 66},
       10,
       {3, 10, 17, 24, 31, 38, 45, 52, 59, 66},
       1},
      {"10 of 100 selected, limit 50: the odd ones",
       100,
       1,
       50,
       1,
       {3, 10, 17, 24, 31, 38, 45, 52, 59, 66},
       5,
       {3, 17, 31, 45, 59},
       1},
  };
  for (const Case& c : cases) {
    KaloFur::KaloFur* fur = furOn(rowNode(c.faces, c.selected), c.perFace, c.limit, c.placement);
    TopView v;
    EXPECT_EQ(fur->Display(0, furNode(fur), &v.view, 0), 0) << c.what;
    EXPECT_EQ(fur->preview.count, c.strands) << c.what;
    EXPECT_EQ(v.count(GWDrawCall::Polyline), c.strands) << c.what << ": one line per strand";
    const std::vector<int> n = perFaceCounts(*fur, c.faces);
    if (!c.facesWithStrands.empty()) {
      std::vector<int> got;
      for (int f = 0; f < c.faces; f++)
        if (n[std::size_t(f)]) got.push_back(f);
      EXPECT_EQ(got, c.facesWithStrands) << c.what;
    }
    if (c.each)
      for (int f = 0; f < c.faces; f++)
        if (n[std::size_t(f)]) {
          EXPECT_EQ(n[std::size_t(f)], c.each) << c.what << " face " << f;
        }
    fur->DeleteMe();
  }
}

TEST(FurPreview, TheSameStrandsAsTheRender) {
  KaloFur::KaloFur* fur = furOn(rowNode(4), 3, 1000);
  updatePreview(*fur, 0, false);
  ASSERT_EQ(fur->preview.count, 12);
  // Strand 2 of face 1 is the render's (face 1, strand 2).
  FurParamSnapshot s;
  fur->readFurParams(s, 0);
  NoMaps maps;
  const Vector c[3] = {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}};
  const Vector n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  std::vector<Vector> k(std::size_t(s.numKnots));
  ASSERT_EQ(generateStrand(s, maps, 1, 2, c, n, k.data(), nullptr, nullptr), 1);
  for (int j = 0; j < s.numKnots; j++) {
    EXPECT_NEAR(fur->preview.strands[5].knots[std::size_t(j)].x, k[std::size_t(j)].x, 1e-5f);
    EXPECT_NEAR(fur->preview.strands[5].knots[std::size_t(j)].z, k[std::size_t(j)].z, 1e-5f);
  }
  fur->DeleteMe();
}

TEST(FurPreview, ABlackDensityMapGrowsNothingButTheIconIsDrawn) {
  KaloFur::KaloFur* fur = furOn(rowNode(10), 4, 1000);
  auto* black = new KaloMaterialsTesting::TestTexmap();
  fur->blocks[kMapsBlock]->SetValue(kMapDensity, 0, static_cast<Texmap*>(black));
  INode* node = furNode(fur);
  TopView v;
  fur->Display(0, node, &v.view, 0);
  EXPECT_EQ(fur->preview.count, 0);
  EXPECT_EQ(v.count(GWDrawCall::Triangle), 2);
  EXPECT_EQ(v.count(GWDrawCall::Segment), 11);
  EXPECT_EQ(v.count(GWDrawCall::Polyline), 0);
  // The label centred on the icon's origin (pixel (100, 200)), 49 x 14
  // pixels: black, then white a pixel up and left.
  const std::vector<GWDrawCall> texts = v.of(GWDrawCall::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].screen[0], IPoint3(100 - 24, 200 - 7, 1000));
  EXPECT_EQ(texts[0].color, Point3(0, 0, 0));
  EXPECT_EQ(texts[1].screen[0], IPoint3(100 - 25, 200 - 8, 1000));
  EXPECT_EQ(texts[1].color, Point3(1, 1, 1));
  EXPECT_EQ(texts[1].text, u"KaloFur");
  // Wireframe viewports get no filled square; without the label no text.
  fur->blocks[kDisplayBlock]->SetValue(kIconTextOn, 0, 0);
  TopView wire;
  wire.gw().setRndLimits(GW_WIREFRAME | GW_Z_BUFFER);
  fur->Display(0, node, &wire.view, 0);
  EXPECT_EQ(wire.count(GWDrawCall::Triangle), 0);
  EXPECT_EQ(wire.count(GWDrawCall::Segment), 11);
  EXPECT_EQ(wire.count(GWDrawCall::Text), 0);
  fur->DeleteMe();
}

TEST(FurPreview, TheIconKeepsItsSizeOnScreenAndItsShape) {
  KaloFur::KaloFur* fur = furOn(rowNode(2), 1, 1000);
  INode* node = furNode(fur);
  // A scaled node: the icon ignores the scale.
  Matrix3 scaled = ScaleMatrix(Point3(3.0f, 3.0f, 3.0f));
  scaled.SetTrans(Point3(-100.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, scaled);
  for (const auto& [width, size] : {std::pair{400.0f, 1.0f}, {1600.0f, 1.0f}, {400.0f, 2.0f}}) {
    TopView v(width);
    v.view.SetNonScalingObjectSize(size);
    fur->Display(0, node, &v.view, 0);
    const std::vector<GWDrawCall> segs = v.of(GWDrawCall::Segment);
    ASSERT_EQ(segs.size(), 11u);
    // The square's first edge, P0-P1: 80 units of 1/360 of the view's
    // width (times the host's icon size), 80 / 360 of the window's 400
    // pixels whatever the zoom.
    const float s = size * width / 360.0f;
    EXPECT_NEAR(segs[0].points[0].x * segs[0].transform.GetRow(0).x, -40.0f * s, 1e-3f * s) << width;
    EXPECT_NEAR(float(segs[0].screen[1].x - segs[0].screen[0].x), size * 400.0f * 80.0f / 360.0f, 1.0f) << width;
    EXPECT_EQ(segs[0].transform.GetTrans(), Point3(-100.0f, 0.0f, 0.0f));
    // The apex stands 40 icon units over the origin; the four short
    // lines go from it a fifth of the way to each corner.
    EXPECT_EQ(segs[6].points[0], Point3(0, 0, 0));
    EXPECT_EQ(segs[6].points[1], Point3(0, 0, 40));
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(segs[std::size_t(7 + k)].points[0], Point3(0, 0, 40));
      EXPECT_NEAR(segs[std::size_t(7 + k)].points[1].z, 32.0f, 1e-5f);
      EXPECT_NEAR(std::fabs(segs[std::size_t(7 + k)].points[1].x), 8.0f, 1e-5f);
    }
    // The filled square faces +Z; the strands are drawn in world space.
    const std::vector<GWDrawCall> tris = v.of(GWDrawCall::Triangle);
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].points[2], Point3(40, 40, 0));
    for (const GWDrawCall& c : v.of(GWDrawCall::Polyline)) EXPECT_TRUE(c.transform.IsIdentity());
  }
  fur->DeleteMe();
}

TEST(FurPreview, ColourFollowsFreezeAndSelection) {
  SetUIColor(COLOR_SELECTION, Point3(1.0f, 1.0f, 1.0f));
  SetUIColor(COLOR_FREEZE, Point3(0.4f, 0.4f, 0.4f));
  KaloFur::KaloFur* fur = furOn(rowNode(3), 1, 1000);
  INode* node = furNode(fur);
  node->SetWireColor(0x00FF8000);  // 0x00BBGGRR
  struct Case {
    bool selected, frozen;
    Point3 want;
  } const cases[] = {
      {false, false, {0.0f, 128.0f / 255.0f, 1.0f}},
      {true, false, {1.0f, 1.0f, 1.0f}},
      {true, true, {0.4f, 0.4f, 0.4f}},
      {false, true, {0.4f, 0.4f, 0.4f}},
  };
  for (const Case& c : cases) {
    node->SetSelected(c.selected);
    node->Freeze(c.frozen);
    TopView v;
    fur->Display(0, node, &v.view, 0);
    int coloured = 0;
    for (const GWDrawCall& call : v.gw().calls()) {
      if (call.kind == GWDrawCall::Text) continue;  // black and white
      EXPECT_NEAR(Length(call.color - c.want), 0.0f, 1e-6f) << c.selected << c.frozen << " call " << coloured;
      coloured++;
    }
    EXPECT_EQ(coloured, 2 + 11 + 3);
  }
  fur->DeleteMe();
}

TEST(FurPreview, UpdatesFollowTheDisplaySettings) {
  KaloFur::KaloFur* fur = furOn(rowNode(5), 2, 1000);
  INode* node = furNode(fur);
  auto draw = [&] {
    TopView v;
    fur->Display(0, node, &v.view, 0);
    return drawnTips(v);
  };
  const std::vector<Point3> first = draw();
  ASSERT_EQ(first.size(), 10u);
  const float tip = first[0].z;
  IParamBlock2* p = fur->blocks[kParamsBlock];
  IParamBlock2* d = fur->blocks[kDisplayBlock];
  // Without automatic update a change keeps the old strands...
  d->SetValue(kViewportAutoUpdate, 0, 0);
  p->SetValue(kLength, 0, 3.0f);
  EXPECT_EQ(draw()[0].z, tip);
  // ...until the update is asked for.
  updatePreview(*fur, 0, true);
  EXPECT_GT(draw()[0].z, 2.0f * tip);
  // With it, a change is shown at the next display even at the same time.
  d->SetValue(kViewportAutoUpdate, 0, 1);
  draw();
  p->SetValue(kLength, 0, 1.0f);
  EXPECT_NEAR(draw()[0].z, tip, 1e-5f);
  // Another time regrows them; picking never does.
  p->SetValue(kLength, 0, 2.0f);
  TopView v;
  IPoint2 pt(0, 0);
  fur->HitTest(0, node, HITTYPE_POINT, TRUE, 0, &pt, &v.view);
  EXPECT_NEAR(drawnTips(v)[0].z, tip, 1e-5f) << "a hit test drew regrown strands";
  EXPECT_NEAR(fur->preview.strands[0].knots.back().z, tip, 1e-5f);
  // Bounds hold every knot.
  EXPECT_LE(fur->preview.bounds.pmin.z, 0.0f);
  EXPECT_GE(fur->preview.bounds.pmax.z, tip);
  // Preview off: gone at the next display.
  d->SetValue(kViewportPreview, 0, 0);
  EXPECT_TRUE(draw().empty());
  EXPECT_EQ(fur->preview.count, 0);
  fur->DeleteMe();
}

TEST(FurPreview, PickingGoesThroughTheDrawing) {
  // Ten straight upright strands, one per face: from the top each is a
  // point at its root, 20 pixels from the next in a view 40 units wide
  // (pixel (200 + 10 x, 200 - 10 y)); the icon at pixel (100, 200), 89
  // pixels across as in every zoom.
  KaloFur::KaloFur* fur = furOn(rowNode(10), 1, 1000);
  IParamBlock2* p = fur->blocks[kParamsBlock];
  for (ParamID id : {kBend, kGravity, kDirectionVar}) p->SetValue(id, 0, 0.0f);
  INode* node = furNode(fur);
  node->SetNodeTM(0, TransMatrix(Point3(-10.0f, 0.0f, 0.0f)));
  {
    TopView v(40.0f);
    fur->Display(0, node, &v.view, 0);
  }
  ASSERT_EQ(fur->preview.count, 10);
  const Vector root = fur->preview.strands[7].knots[0];
  const IPoint2 onStrand(int(std::lround(200.0f + 10.0f * root.x)), int(std::lround(200.0f - 10.0f * root.y)));
  struct Case {
    const char* what;
    int type, crossing;
    std::vector<IPoint2> points;
    DWORD limits;
    bool label;
    int want;
  } const cases[] = {
      {"on a strand's root", HITTYPE_POINT, TRUE, {onStrand}, GW_Z_BUFFER | GW_ILLUM, true, 1},
      {"3 pixels beside a strand's root",
       HITTYPE_POINT,
       TRUE,
       {IPoint2(onStrand.x, onStrand.y + 3)},
       GW_Z_BUFFER,
       true,
       1},
      {"inside the square, shaded", HITTYPE_POINT, TRUE, {IPoint2(130, 215)}, GW_Z_BUFFER | GW_ILLUM, true, 1},
      {"inside the square, wireframe", HITTYPE_POINT, TRUE, {IPoint2(130, 215)}, GW_WIREFRAME, true, 0},
      {"on the label, wireframe", HITTYPE_POINT, TRUE, {IPoint2(120, 200)}, GW_WIREFRAME, true, 1},
      {"where the label would be", HITTYPE_POINT, TRUE, {IPoint2(120, 200)}, GW_WIREFRAME, false, 0},
      {"on the square's edge, wireframe", HITTYPE_POINT, TRUE, {IPoint2(56, 230)}, GW_WIREFRAME, false, 1},
      {"nowhere near", HITTYPE_POINT, TRUE, {IPoint2(350, 350)}, GW_Z_BUFFER | GW_ILLUM, true, 0},
      {"a crossing box over the strands only",
       HITTYPE_BOX,
       TRUE,
       {IPoint2(190, 150), IPoint2(230, 210)},
       GW_Z_BUFFER,
       true,
       1},
      {"a crossing box on empty ground",
       HITTYPE_BOX,
       TRUE,
       {IPoint2(300, 300), IPoint2(390, 390)},
       GW_Z_BUFFER,
       true,
       0},
      {"a window box: the host's box test decides",
       HITTYPE_BOX,
       FALSE,
       {IPoint2(300, 300), IPoint2(390, 390)},
       GW_Z_BUFFER,
       true,
       1},
  };
  IParamBlock2* d = fur->blocks[kDisplayBlock];
  // One window for every case, as the host's viewport: a miss after a hit
  // answers a miss.
  TopView v(40.0f);
  for (const Case& c : cases) {
    d->SetValue(kIconTextOn, 0, c.label ? 1 : 0);
    v.gw().clearCalls();
    v.gw().setRndLimits(c.limits);
    std::vector<IPoint2> pts = c.points;
    EXPECT_EQ(fur->HitTest(0, node, c.type, c.crossing, 0, pts.data(), &v.view), c.want) << c.what;
    EXPECT_EQ(v.gw().getRndLimits(), c.limits) << c.what << ": limits restored";
    ASSERT_FALSE(v.gw().calls().empty()) << c.what;
    for (const GWDrawCall& call : v.gw().calls()) {
      EXPECT_TRUE(call.picking) << c.what;
      EXPECT_TRUE(call.rndLimits & GW_PICK) << c.what;
      EXPECT_FALSE(call.rndLimits & GW_ILLUM) << c.what;
    }
    // Picking tests the whole drawing unless told to stop.
    EXPECT_EQ(v.count(GWDrawCall::Polyline), 10) << c.what;
    EXPECT_EQ(v.gw().getHitRegion()->epsilon, 4) << c.what;
  }
  d->SetValue(kIconTextOn, 0, 1);
  // Stopping at the first hit: a point on the square's edge stops after
  // the icon's lines, one on the label after the label, one on a strand
  // after that strand.
  struct Stop {
    const char* what;
    IPoint2 at;
    int flags;
    int polylines, texts;
  } const stops[] = {
      {"icon edge, stop", IPoint2(56, 230), HIT_ABORTONHIT, 0, 0},
      {"icon edge, go on", IPoint2(56, 230), 0, 10, 2},
      {"label, stop", IPoint2(120, 200), HIT_ABORTONHIT, 0, 2},
      {"strand 7, stop", onStrand, HIT_ABORTONHIT, 8, 2},
  };
  for (const Stop& st : stops) {
    TopView v(40.0f);
    v.gw().setRndLimits(GW_WIREFRAME);
    IPoint2 at = st.at;
    EXPECT_EQ(fur->HitTest(0, node, HITTYPE_POINT, TRUE, st.flags, &at, &v.view), 1) << st.what;
    EXPECT_EQ(v.count(GWDrawCall::Polyline), st.polylines) << st.what;
    EXPECT_EQ(v.count(GWDrawCall::Text), st.texts) << st.what;
    if (st.flags && st.polylines) {
      const std::vector<GWDrawCall> lines = v.of(GWDrawCall::Polyline);
      EXPECT_TRUE(lines.back().hit) << st.what;
    }
  }
  fur->DeleteMe();
}

TEST(FurPreview, BoxesHoldTheIconTheLabelAndTheStrands) {
  KaloFur::KaloFur* fur = furOn(rowNode(10), 4, 1000);
  fur->blocks[kParamsBlock]->SetValue(kLength, 0, 20.0f);
  INode* node = furNode(fur);
  for (float width : {400.0f, 1600.0f}) {
    TopView v(width);
    fur->Display(0, node, &v.view, 0);
    ASSERT_GT(fur->preview.count, 0);
    Box3 box;
    fur->GetWorldBoundBox(0, node, &v.view, box);
    const float s = width / 360.0f;
    // The icon's box under its transform: x from -100 - 40 s.
    EXPECT_NEAR(box.pmin.x, -100.0f - 40.0f * s, 1e-3f * s) << width;
    EXPECT_NEAR(box.pmin.y, std::min(-40.0f * s, fur->preview.bounds.pmin.y), 1e-3f * s) << width;
    EXPECT_NEAR(box.pmax.z, std::max(40.0f * s, fur->preview.bounds.pmax.z), 1e-3f * s) << width;
    // The label's reach below the node: half of its 49 pixels, at the
    // view's scale; there even with the label off.
    EXPECT_NEAR(box.pmin.z, -24.0f * s, 1e-3f * s) << width;
    // Zoomed in, the strands reach further right than the icon.
    EXPECT_EQ(box.pmax.x, std::max(-100.0f + 40.0f * s, fur->preview.bounds.pmax.x)) << width;
    EXPECT_GT(box.pmax.x, 18.0f);
  }
  fur->blocks[kDisplayBlock]->SetValue(kIconTextOn, 0, 0);
  TopView v;
  Box3 box;
  fur->GetWorldBoundBox(0, node, &v.view, box);
  EXPECT_NEAR(box.pmin.z, -24.0f * 400.0f / 360.0f, 1e-3f);
  // Local and deform boxes: the icon in its own space.
  Box3 local;
  fur->GetLocalBoundBox(0, node, &v.view, local);
  EXPECT_EQ(local.pmin, Point3(-40, -40, 0));
  EXPECT_EQ(local.pmax, Point3(40, 40, 40));
  Box3 deform;
  fur->GetDeformBBox(0, deform);
  EXPECT_EQ(deform.pmin, local.pmin);
  EXPECT_EQ(deform.pmax, local.pmax);
  Matrix3 turn;
  turn.RotateZ(0.7853982f);
  turn.SetTrans(Point3(5, 0, 0));
  fur->GetDeformBBox(0, deform, &turn);
  EXPECT_NEAR(deform.pmax.x, 5.0f + 40.0f * std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(deform.pmin.y, -40.0f * std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(deform.pmax.z, 40.0f, 1e-5f);
  fur->DeleteMe();
}

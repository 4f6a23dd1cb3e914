// The fur's viewport preview: how many strands it grows on which faces
// under the limit, its updates, and what it draws (recorded).
#include <gtest/gtest.h>

#include <set>
#include <string>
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

struct Recording : FurCanvas {
  int limits = 0;
  int triangles = 0, segments = 0, polylines = 0;
  std::vector<std::string> texts;
  int renderLimits() override { return limits; }
  void setFillColor(const Color&) override {}
  void setLineColor(const Color&) override {}
  void setTextColor(const Color&) override {}
  void setTransform(const Matrix3&) override {}
  void triangle(const Point3*, const Point3*) override { triangles++; }
  void segment(const Point3&, const Point3&) override { segments++; }
  void polyline(const Point3*, int) override { polylines++; }
  IPoint2 toScreen(const Point3&) override { return IPoint2(100, 50); }
  void textExtent(const MCHAR*, int& w, int& h) override {
    w = 40;
    h = 10;
  }
  void text(int x, int y, const MCHAR*) override { texts.push_back(std::to_string(x) + "," + std::to_string(y)); }
};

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
    updatePreview(*fur, 0, false);
    EXPECT_EQ(fur->preview.count, c.strands) << c.what;
    const std::vector<int> n = perFaceCounts(*fur, c.faces);
    if (!c.facesWithStrands.empty()) {
      std::vector<int> got;
      for (int f = 0; f < c.faces; f++)
        if (n[std::size_t(f)]) got.push_back(f);
      EXPECT_EQ(got, c.facesWithStrands) << c.what;
    }
    if (c.each)
      for (int f = 0; f < c.faces; f++)
        if (n[std::size_t(f)]) EXPECT_EQ(n[std::size_t(f)], c.each) << c.what << " face " << f;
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
  updatePreview(*fur, 0, false);
  EXPECT_EQ(fur->preview.count, 0);
  Recording canvas;
  drawFur(*fur, Matrix3(), Color(1.0f, 0.5f, 0.0f), canvas);
  EXPECT_EQ(canvas.triangles, 2);
  EXPECT_EQ(canvas.segments, 11);
  EXPECT_EQ(canvas.polylines, 0);
  // The label, black and then white a pixel up and left, centred.
  EXPECT_EQ(canvas.texts, (std::vector<std::string>{"80,45", "79,44"}));
  // Wireframe viewports get no filled square; without the label no text.
  fur->blocks[kDisplayBlock]->SetValue(kIconTextOn, 0, 0);
  Recording wire;
  wire.limits = 0x1;
  drawFur(*fur, Matrix3(), Color(1.0f, 0.5f, 0.0f), wire);
  EXPECT_EQ(wire.triangles, 0);
  EXPECT_EQ(wire.segments, 11);
  EXPECT_TRUE(wire.texts.empty());
  fur->DeleteMe();
}

TEST(FurPreview, UpdatesFollowTheDisplaySettings) {
  KaloFur::KaloFur* fur = furOn(rowNode(5), 2, 1000);
  updatePreview(*fur, 0, false);
  ASSERT_EQ(fur->preview.count, 10);
  Recording canvas;
  drawFur(*fur, Matrix3(), Color(1.0f, 1.0f, 1.0f), canvas);
  EXPECT_EQ(canvas.polylines, 10);
  const float tip = fur->preview.strands[0].knots.back().z;
  IParamBlock2* p = fur->blocks[kParamsBlock];
  IParamBlock2* d = fur->blocks[kDisplayBlock];
  // Without automatic update a change keeps the old strands...
  d->SetValue(kViewportAutoUpdate, 0, 0);
  p->SetValue(kLength, 0, 3.0f);
  updatePreview(*fur, 0, false);
  EXPECT_EQ(fur->preview.strands[0].knots.back().z, tip);
  // ...until the update is asked for.
  updatePreview(*fur, 0, true);
  EXPECT_GT(fur->preview.strands[0].knots.back().z, 2.0f * tip);
  // With it, a change is shown at the next display even at the same time.
  d->SetValue(kViewportAutoUpdate, 0, 1);
  updatePreview(*fur, 0, false);
  p->SetValue(kLength, 0, 1.0f);
  updatePreview(*fur, 0, false);
  EXPECT_NEAR(fur->preview.strands[0].knots.back().z, tip, 1e-5f);
  // Bounds hold every knot.
  EXPECT_LE(fur->preview.bounds.pmin.z, 0.0f);
  EXPECT_GE(fur->preview.bounds.pmax.z, tip);
  // Preview off: gone at the next display.
  d->SetValue(kViewportPreview, 0, 0);
  updatePreview(*fur, 0, false);
  EXPECT_EQ(fur->preview.count, 0);
  fur->DeleteMe();
}

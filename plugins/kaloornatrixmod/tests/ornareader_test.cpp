// The strands of an Ornatrix object as the framework gets them: counts,
// world-space knots, widths along the width curve and by the width map at
// the root, mapping channels, material ids from the root faces, and every
// answer of a misbehaving object refused before anything is written.
#include <gtest/gtest.h>

#include "krender/log.h"
#include "materials_testing.h"
#include "max/scene/mesh.h"
#include "ornareader.h"
#include "ornatrix/fakehair.h"

namespace {

using KaloMaterialsTesting::TestTexmap;
using KaloOrnatrix::readOrnatrixHair;
using KUtils::HairModStrandData;

// Three strands of 5, 1 and 4 knots; knot m of strand s at (s, m, 0) in a
// frame moved by (0, 0, 10 s).
Ornatrix::FakeHair threeStrands() {
  Ornatrix::FakeHair h;
  const int knots[3] = {5, 1, 4};
  for (int s = 0; s < 3; s++) {
    Ornatrix::FakeHair::Strand st;
    for (int m = 0; m < knots[s]; m++) st.knots.insert(st.knots.end(), {float(s), float(m), 0.0f});
    st.frame[3][2] = 10.0f * float(s);
    st.root.face = s;
    h.strands.push_back(st);
  }
  return h;
}

Matrix3 shifted() {
  Matrix3 tm;
  tm.SetTrans(Point3(100.0f, 0.0f, 0.0f));
  return tm;
}

TEST(OrnaReader, CountsKnotsAndWidthsAlongTheCurve) {
  Ornatrix::FakeHair h = threeStrands();
  Ornatrix::FakeCurve curve;
  curve.root = 1.0f;
  curve.tip = 0.2f;
  h.widths[0].base = 0.5f;
  h.widths[0].curve = &curve;
  HairModStrandData d;
  ASSERT_TRUE(readOrnatrixHair(h, &h, shifted(), 0, d, nullptr));
  ASSERT_EQ(d.numStrands(), 3);
  EXPECT_EQ(d.sourceStrands.knotCounts[0], 5);
  EXPECT_EQ(d.sourceStrands.knotCounts[1], 0) << "one knot is no strand";
  EXPECT_EQ(d.sourceStrands.knotCounts[2], 4);
  EXPECT_EQ(d.sourceStrands.firstKnots[2], 5);
  ASSERT_TRUE(d.consistent());
  const auto& p = d.strandSample.knotPositions();
  ASSERT_EQ(p.count(), 9);
  // World space: the strand's frame, then the object's transform. The third
  // strand's knots are its own, past the skipped strand's knot.
  struct Knot {
    int g;
    float x, y, z;
  } knots[] = {{0, 100.0f, 0.0f, 0.0f}, {4, 100.0f, 4.0f, 0.0f}, {5, 102.0f, 0.0f, 20.0f}, {8, 102.0f, 3.0f, 20.0f}};
  for (const Knot& k : knots) {
    EXPECT_FLOAT_EQ(p[k.g].x, k.x) << k.g;
    EXPECT_FLOAT_EQ(p[k.g].y, k.y) << k.g;
    EXPECT_FLOAT_EQ(p[k.g].z, k.z) << k.g;
  }
  // widths = base x curve(m / (k - 1)); the curve asked at 0, 1/4, ... 1.
  for (int m = 0; m < 5; m++) EXPECT_FLOAT_EQ(d.sourceStrands.widths[m], 0.5f * (1.0f - 0.8f * (m / 4.0f))) << m;
  for (int m = 0; m < 4; m++) EXPECT_FLOAT_EQ(d.sourceStrands.widths[5 + m], 0.5f * (1.0f - 0.8f * (m / 3.0f))) << m;
  ASSERT_GE(curve.asked.size(), 5u);
  const float expected[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(curve.asked[std::size_t(i)], expected[i]);
  // Mapping channel 0 of knot m of strand s is (s, m, 0).
  ASSERT_EQ(d.uvwChannels.size(), 1u);
  EXPECT_EQ(d.uvwChannels[0][7].x, 2.0f);
  EXPECT_EQ(d.uvwChannels[0][7].y, 2.0f);
  d.computeTangents();
  EXPECT_EQ(d.strandSample.tangents.count(), 9);
}

TEST(OrnaReader, WidthMapAtTheRootAndGroups) {
  Ornatrix::FakeHair h = threeStrands();
  auto* map = new TestTexmap();
  map->color = AColor(0.5f, 0.5f, 0.5f, 1.0f);
  h.widths.resize(2);
  h.widths[0].base = 2.0f;
  h.widths[1].base = 4.0f;
  h.widths[1].map = map;
  h.strands[2].root.group = 1;
  HairModStrandData d;
  ASSERT_TRUE(readOrnatrixHair(h, &h, Matrix3(), 0, d, nullptr));
  EXPECT_FLOAT_EQ(d.sourceStrands.widths[0], 2.0f) << "group 0";
  for (int g = 5; g < 9; g++) EXPECT_FLOAT_EQ(d.sourceStrands.widths[g], 2.0f) << "group 1 halved by the map";
  EXPECT_EQ(map->evalCalls.load(), 4) << "once a knot";
  // A width already below 1e-6 is not multiplied by the map.
  h.widths[1].base = 0.0f;
  ASSERT_TRUE(readOrnatrixHair(h, &h, Matrix3(), 0, d, nullptr));
  EXPECT_EQ(map->evalCalls.load(), 4);
  map->DeleteThis();
}

TEST(OrnaReader, MaterialIdsFromRootFacesNeverANegativeOne) {
  Ornatrix::FakeHair h = threeStrands();
  Mesh mesh;
  mesh.setNumFaces(2);
  mesh.setNumVerts(3);
  for (int f = 0; f < 2; f++) {
    mesh.faces[f].setVerts(0, 1, 2);
    mesh.faces[f].setMatID(MtlID(7 + f));
  }
  h.mesh = &mesh;
  h.strands[0].root.face = 1;
  h.strands[1].root.face = -5;  // refused
  h.strands[2].root.face = 2;   // past the mesh
  HairModStrandData d;
  ASSERT_TRUE(readOrnatrixHair(h, &h, Matrix3(), 0, d, nullptr));
  ASSERT_EQ(d.materialIds.count(), 3);
  EXPECT_EQ(d.materialIds[0], 8);
  EXPECT_EQ(d.materialIds[1], 0);
  EXPECT_EQ(d.materialIds[2], 0);
}

TEST(OrnaReader, MisbehavingHairIsRefusedWithAMessage) {
  struct Row {
    const char* what;
    int extraPerStrand, extraTotal;
    const char* told;
  } rows[] = {
      {"more knots than it holds", 1, 0, "[KaloOrnatrix] Strand 2 has no knot 2 of the 5 it reports"},
      {"counts past the total", 0, -3, "[KaloOrnatrix] The strands report 10 knots, the hair holds 7"},
      {"a negative count", -2, 10, "[KaloOrnatrix] Strand 1 reports -1 knots"},
  };
  for (const Row& r : rows) {
    Ornatrix::FakeHair h = threeStrands();
    h.extraKnotsPerStrand = r.extraPerStrand;
    h.extraTotal = r.extraTotal;
    HairModStrandData d;
    KUtils::KaloLog log;
    std::string why;
    EXPECT_FALSE(readOrnatrixHair(h, &h, Matrix3(), 0, d, &log, &why)) << r.what;
    EXPECT_EQ(why, r.told) << r.what;
    ASSERT_EQ(log.messages().size(), 1u) << r.what;
    EXPECT_EQ(log.messages()[0].text, r.told);
    EXPECT_EQ(d.numStrands(), 0) << "nothing kept";
    EXPECT_TRUE(d.consistent());
  }
}

TEST(OrnaReader, KnotTotalsPastAnIntAreRefused) {
  class Huge : public Ornatrix::FakeHair {
   public:
    int strandCount() override { return 3; }
    int knotCount(int) override { return 1 << 30; }
    int totalKnots() override { return INT_MAX; }
  } h;
  HairModStrandData d;
  std::string why;
  EXPECT_FALSE(readOrnatrixHair(h, &h, Matrix3(), 0, d, nullptr, &why));
  EXPECT_NE(why.find("3221225472"), std::string::npos) << why;
}

}  // namespace

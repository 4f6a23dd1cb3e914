// Ornatrix's own objects, which answer neither of its interfaces, read
// through their operations: the same strands as through the interfaces,
// their coordinates in channel 1, widths by group record or the object's
// defaults, the width curve only while Ornatrix's core library answers its
// evaluation, material ids only for the rooted class, and any other object
// left without strands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "materials_testing.h"
#include "max/scene/mesh.h"
#include "ornareader.h"
#include "ornatrix/fakehair.h"
#include "ornatrixhost/ornaobject.h"
#include "ornatrixmod.h"
#include "win32/module.h"

namespace {

using KaloMaterialsTesting::TestTexmap;
using KaloOrnatrix::OrnaModAccess;
using KUtils::HairModStrandData;

// Three strands of 5, 1 and 4 knots in frames moved by (0, 0, 10 s) and
// turned for strand 2, rooted on faces 2, 0 and 1.
Ornatrix::FakeHair threeStrands() {
  Ornatrix::FakeHair h;
  const int knots[3] = {5, 1, 4};
  for (int s = 0; s < 3; s++) {
    Ornatrix::FakeHair::Strand st;
    for (int m = 0; m < knots[s]; m++) st.knots.insert(st.knots.end(), {float(s) + 0.25f, float(m), 0.5f * float(m)});
    st.frame[3][2] = 10.0f * float(s);
    st.root.face = (s + 2) % 3;
    h.strands.push_back(st);
  }
  const float turned[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {3, 0, 20}};
  std::memcpy(h.strands[2].frame, turned, sizeof turned);
  return h;
}

Matrix3 placed() {
  Matrix3 tm;
  tm.RotateZ(0.3f);
  tm.SetTrans(Point3(100.0f, -2.0f, 0.5f));
  return tm;
}

// The core library's evaluation, which Ornatrix never calls without a
// curve: such calls are counted as faults.
int evaluatedWithoutCurve = 0;
float evalCurve(Ornatrix::OrnaCurveDiagramData* curve, float position) {
  if (!curve) evaluatedWithoutCurve++;
  return Ornatrix::evalCurveDiagram(curve, position);
}

// The core library in the process for a test's span, with or without the
// curve evaluation; what was resolved before is forgotten either way.
class CoreLibrary {
 public:
  explicit CoreLibrary(bool withEval) {
    KaloOrnatrix::forgetCurveEval();
    module = win32::RegisterVirtualModule("OrnaCore.dll");
    if (withEval) win32::AddProcAlias(module, Ornatrix::kCurveEvalName, reinterpret_cast<FARPROC>(&evalCurve));
  }
  ~CoreLibrary() {
    win32::UnregisterVirtualModule(module);
    KaloOrnatrix::forgetCurveEval();
  }
  HMODULE module;
};

// An object answering Ornatrix's interfaces around the same hair.
class InterfaceObject : public Ornatrix::FakeOrnaObject {
 public:
  void* GetInterface(ULONG id) override {
    if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
    if (id == Ornatrix::kWidthInterfaceId) return static_cast<Ornatrix::WidthInterface*>(&hair);
    return FakeOrnaObject::GetInterface(id);
  }
};

struct MeshOfThree {
  Mesh mesh;
  MeshOfThree() {
    mesh.setNumVerts(3);
    mesh.setNumFaces(3);
    for (int f = 0; f < 3; f++) {
      mesh.faces[f].setVerts(0, 1, 2);
      mesh.faces[f].setMatID(MtlID(20 + f));
    }
  }
};

TEST(OrnaObjectPath, TheSameStrandsAsThroughTheInterfaces) {
  struct Row {
    Class_ID id;
    bool materialIds;
  } rows[] = {{Ornatrix::kHairObjectClassId, false},
              {Ornatrix::kGuidesObjectClassId, false},
              {Ornatrix::kRootedHairObjectClassId, true}};
  CoreLibrary core(true);
  MeshOfThree m;
  for (const Row& r : rows) {
    InterfaceObject viaInterfaces;
    viaInterfaces.hair = threeStrands();
    viaInterfaces.hair.mesh = &m.mesh;
    Ornatrix::FakeCurve curve;
    curve.root = 1.0f;
    curve.tip = 0.3f;
    viaInterfaces.hair.widths[0].base = 0.02f;
    viaInterfaces.hair.widths[0].curve = &curve;

    Ornatrix::FakeOrnaObject viaObject(r.id);
    viaObject.hair = threeStrands();
    viaObject.hair.mesh = &m.mesh;
    viaObject.takeRoots();
    Ornatrix::OrnaCurveDiagramData diagram;
    diagram.root = 1.0f;
    diagram.tip = 0.3f;
    viaObject.defaultWidth.base = 0.02f;
    viaObject.defaultWidth.curve = &diagram;

    OrnaModAccess access;
    HairModStrandData a, b;
    access.getHair(nullptr, nullptr, &viaInterfaces, a, 0, placed());
    access.getHair(nullptr, nullptr, &viaObject, b, 0, placed());
    ASSERT_EQ(a.numStrands(), 3);
    ASSERT_EQ(b.numStrands(), 3);
    ASSERT_TRUE(b.consistent());
    for (int i = 0; i < 3; i++) EXPECT_EQ(a.sourceStrands.knotCounts[i], b.sourceStrands.knotCounts[i]) << i;
    EXPECT_EQ(b.sourceStrands.knotCounts[1], 0) << "one knot is no strand";
    const auto& pa = a.strandSample.knotPositions();
    const auto& pb = b.strandSample.knotPositions();
    ASSERT_EQ(pa.count(), 9);
    ASSERT_EQ(pb.count(), 9);
    for (int g = 0; g < 9; g++) {
      EXPECT_EQ(pa[g].x, pb[g].x) << g;
      EXPECT_EQ(pa[g].y, pb[g].y) << g;
      EXPECT_EQ(pa[g].z, pb[g].z) << g;
      EXPECT_EQ(a.sourceStrands.widths[g], b.sourceStrands.widths[g]) << g;
    }
    EXPECT_FLOAT_EQ(b.sourceStrands.widths[4], 0.02f * 0.3f) << "the curve at the tip";
    // The strand past the skipped one starts at its own knots: Ornatrix's
    // knot 6 through the turned frame and the transform.
    const Point3 expect = Point3(2.25f, 1.0f, 0.5f) *
                          (Matrix3(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(3, 0, 20)) * placed());
    EXPECT_FLOAT_EQ(pb[6].x, expect.x);
    EXPECT_FLOAT_EQ(pb[6].y, expect.y);
    EXPECT_FLOAT_EQ(pb[6].z, expect.z);
    // The interfaces' channel 0 is the object's channel 1; its channel 0
    // is made and left empty.
    ASSERT_EQ(b.uvwChannels.size(), 2u);
    EXPECT_EQ(b.uvwChannels[0].count(), 0);
    ASSERT_EQ(b.uvwChannels[1].count(), 9);
    for (int g = 0; g < 9; g++) {
      EXPECT_EQ(a.uvwChannels[0][g].x, b.uvwChannels[1][g].x) << g;
      EXPECT_EQ(a.uvwChannels[0][g].y, b.uvwChannels[1][g].y) << g;
    }
    if (r.materialIds) {
      ASSERT_EQ(b.materialIds.count(), 3);
      for (int i = 0; i < 3; i++) EXPECT_EQ(b.materialIds[i], a.materialIds[i]) << i;
      EXPECT_EQ(b.materialIds[0], 22);
    } else {
      EXPECT_EQ(b.materialIds.count(), 0) << "only the rooted class keeps a root table";
    }
  }
}

TEST(OrnaObjectPath, AnyOtherObjectWithoutInterfacesGetsNoStrands) {
  Ornatrix::FakeOrnaObject other(Class_ID(0x0bfd4d76, 0x5dc22b68));
  other.hair = threeStrands();
  OrnaModAccess access;
  HairModStrandData d;
  access.getHair(nullptr, nullptr, &other, d, 0, placed());
  EXPECT_EQ(d.numStrands(), 0);
  EXPECT_EQ(d.strandSample.knotPositions().count(), 0);
  EXPECT_TRUE(d.uvwChannels.empty());
}

// The interfaces are taken only when both answer; an Ornatrix object with
// one of them is read through its operations.
TEST(OrnaObjectPath, OneInterfaceAloneIsNotEnough) {
  class HairInterfaceOnly : public Ornatrix::FakeOrnaObject {
   public:
    void* GetInterface(ULONG id) override {
      if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
      return FakeOrnaObject::GetInterface(id);
    }
  } o;
  o.hair = threeStrands();
  OrnaModAccess access;
  HairModStrandData d;
  access.getHair(nullptr, nullptr, &o, d, 0, placed());
  ASSERT_EQ(d.numStrands(), 3);
  ASSERT_EQ(d.uvwChannels.size(), 2u) << "the object's own layout";
  EXPECT_EQ(d.uvwChannels[0].count(), 0);
  EXPECT_EQ(d.uvwChannels[1].count(), 9);
}

TEST(OrnaObjectPath, TheCurveOnlyWhileTheCoreLibraryAnswersIt) {
  Ornatrix::FakeOrnaObject o(Ornatrix::kHairObjectClassId);
  o.hair = threeStrands();
  Ornatrix::OrnaCurveDiagramData diagram;
  diagram.root = 1.0f;
  diagram.tip = 0.2f;
  o.defaultWidth.base = 0.5f;
  o.defaultWidth.curve = &diagram;
  auto* map = new TestTexmap();
  map->color = AColor(0.5f, 0.5f, 0.5f, 1.0f);
  o.defaultWidth.map = map;
  HairModStrandData d;
  {
    KaloOrnatrix::forgetCurveEval();
    ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
    for (int g = 0; g < 9; g++) EXPECT_FLOAT_EQ(d.sourceStrands.widths[g], 0.25f) << "base and map, no curve " << g;
    EXPECT_TRUE(diagram.asked.empty());
  }
  {
    CoreLibrary core(false);
    ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
    EXPECT_FLOAT_EQ(d.sourceStrands.widths[4], 0.25f) << "the library without the function";
    EXPECT_TRUE(diagram.asked.empty());
    // Found later in the same process: a failed look-up was not kept.
    win32::AddProcAlias(core.module, Ornatrix::kCurveEvalName, reinterpret_cast<FARPROC>(&evalCurve));
    ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
    for (int m = 0; m < 5; m++) EXPECT_FLOAT_EQ(d.sourceStrands.widths[m], 0.25f * (1.0f - 0.8f * (m / 4.0f))) << m;
    ASSERT_EQ(diagram.asked.size(), 9u);
    const float expected[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; i++) EXPECT_EQ(diagram.asked[std::size_t(i)], expected[i]);
  }
  // A width below 1e-6 is not multiplied by the map.
  const int calls = map->evalCalls.load();
  o.defaultWidth.base = 0.0f;
  ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
  EXPECT_EQ(map->evalCalls.load(), calls);
  map->DeleteThis();
}

TEST(OrnaObjectPath, AFoundEvaluationIsKeptForTheProcess) {
  {
    CoreLibrary core(true);
    EXPECT_EQ(KaloOrnatrix::resolveCurveEval(), &evalCurve);
    win32::UnregisterVirtualModule(core.module);
    EXPECT_EQ(KaloOrnatrix::resolveCurveEval(), &evalCurve) << "asked once";
    core.module = win32::RegisterVirtualModule("OrnaCore.dll");
  }
  EXPECT_EQ(KaloOrnatrix::resolveCurveEval(), nullptr);
}

// Group numbers count from 1: 0 and numbers past the records take the
// object's defaults.
TEST(OrnaObjectPath, GroupNumbersPickTheirRecordsTheRestTheDefaults) {
  class Grouped : public Ornatrix::FakeOrnaObject {
   public:
    std::vector<int> groups;
    int strandGroupOp(int strand) override { return groups[std::size_t(strand)]; }
  };
  struct Row {
    int group;
    float width;
  } rows[] = {{0, 1.5f}, {1, 2.0f}, {2, 3.0f}, {3, 1.5f}, {-4, 1.5f}};
  CoreLibrary core(true);
  evaluatedWithoutCurve = 0;
  for (const Row& r : rows) {
    Grouped o;
    o.hair = threeStrands();
    o.groups = {r.group, 0, r.group};
    o.defaultWidth.base = 1.5f;
    o.groupWidths.resize(2);
    o.groupWidths[0].base = 2.0f;
    o.groupWidths[1].base = 3.0f;
    HairModStrandData d;
    ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
    for (int g = 0; g < 9; g++) EXPECT_EQ(d.sourceStrands.widths[g], r.width) << "group " << r.group << " knot " << g;
  }
  EXPECT_EQ(evaluatedWithoutCurve, 0) << "no curve, no evaluation";
}

// The width map reads the root's coordinate of channel 1.
TEST(OrnaObjectPath, TheWidthMapAtTheRootsCoordinate) {
  struct Recording : TestTexmap {
    std::vector<Point3> uvw, point;
    AColor EvalColor(ShadeContext& sc) override {
      uvw.push_back(sc.UVW(0));
      point.push_back(sc.P());
      return TestTexmap::EvalColor(sc);
    }
  };
  auto* map = new Recording();
  map->color = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  Ornatrix::FakeOrnaObject o;
  o.hair = threeStrands();
  o.defaultWidth.map = map;
  HairModStrandData d;
  ASSERT_TRUE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr));
  ASSERT_EQ(map->uvw.size(), 9u);
  // Strand 2's knots all get its root's (2, 0, 0), the point 100 times it.
  for (std::size_t i = 5; i < 9; i++) {
    EXPECT_EQ(map->uvw[i], Point3(2.0f, 0.0f, 0.0f)) << i;
    EXPECT_EQ(map->point[i], Point3(200.0f, 0.0f, 0.0f)) << i;
  }
  map->DeleteThis();
}

TEST(OrnaObjectPath, MisbehavingObjectsAreRefusedAsThroughTheInterfaces) {
  struct Row {
    const char* what;
    int extraPerStrand, extraTotal;
    const char* told;
  } rows[] = {
      {"more knots than it holds", 1, 0, "[KaloOrnatrix] Strand 2 has no knot 2 of the 5 it reports"},
      {"counts past the total", 0, -3, "[KaloOrnatrix] The strands report 10 knots, the hair holds 7"},
  };
  for (const Row& r : rows) {
    Ornatrix::FakeOrnaObject o;
    o.hair = threeStrands();
    o.hair.extraKnotsPerStrand = r.extraPerStrand;
    o.hair.extraTotal = r.extraTotal;
    HairModStrandData d;
    std::string why;
    EXPECT_FALSE(KaloOrnatrix::readOrnatrixObject(o, Matrix3(), 0, d, nullptr, &why)) << r.what;
    EXPECT_EQ(why, r.told) << r.what;
    EXPECT_EQ(d.numStrands(), 0);
  }
}

}  // namespace

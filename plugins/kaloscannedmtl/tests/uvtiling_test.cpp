#include <gtest/gtest.h>

#include <cmath>

#include "uvtiling.h"

using namespace KaloScanned;
using KUtils::Vector;

namespace {

// A quad of w x h scene units in the plane z = 0 with a 0..1 mapping whose
// v direction leans by `lean` degrees off the right angle, made of two
// faces, plus a copy `lift` above it.
Mesh quad(float w, float h, float lean, float lift = -1.0f) {
  Mesh m;
  const int copies = lift >= 0 ? 2 : 1;
  m.setNumVerts(4 * copies);
  m.setNumFaces(2 * copies);
  m.setNumTVerts(4 * copies);
  m.setNumTVFaces(2 * copies);
  const float s = std::tan(lean * 3.14159265f / 180.0f) * h;
  for (int c = 0; c < copies; c++) {
    const float z = c ? lift : 0.0f;
    m.setVert(4 * c + 0, Point3(0.0f, 0.0f, z));
    m.setVert(4 * c + 1, Point3(w, 0.0f, z));
    m.setVert(4 * c + 2, Point3(w + s, h, z));
    m.setVert(4 * c + 3, Point3(s, h, z));
    m.setTVert(4 * c + 0, 0.0f, 0.0f, 0.0f);
    m.setTVert(4 * c + 1, 1.0f, 0.0f, 0.0f);
    m.setTVert(4 * c + 2, 1.0f, 1.0f, 0.0f);
    m.setTVert(4 * c + 3, 0.0f, 1.0f, 0.0f);
    m.faces[2 * c].setVerts(4 * c, 4 * c + 1, 4 * c + 2);
    m.faces[2 * c + 1].setVerts(4 * c, 4 * c + 2, 4 * c + 3);
    m.tvFace[2 * c].setTVerts(4 * c, 4 * c + 1, 4 * c + 2);
    m.tvFace[2 * c + 1].setTVerts(4 * c, 4 * c + 2, 4 * c + 3);
  }
  return m;
}

TilingRequest down(double x, double y) {
  TilingRequest r;
  r.origin[0] = x;
  r.origin[1] = y;
  r.origin[2] = 10;
  r.direction = Vector(0, 0, -1);
  r.texelsU = 1000;
  r.texelsV = 500;
  r.spacing = 0.01f;
  r.unitScale = 1.0f;  // centimetres
  return r;
}

}  // namespace

TEST(ScannedUVTiling, SampleOfItsRealSize) {
  // 100 x 50 units in centimetres, 1000 x 500 texels of 0.01 cm: 10 and 10.
  const Mesh m = quad(100, 50, 0);
  const TilingResult r = measureTiling(m, down(30, 10), nullptr);
  ASSERT_EQ(r.status, TilingResult::kMeasured);
  EXPECT_NEAR(r.uTiling, 10.0f, 1e-4f);
  EXPECT_NEAR(r.vTiling, 10.0f, 1e-4f);
  // The object's transform scales the lengths.
  TilingRequest big = down(30, 10);
  big.axes[0] = Vector(2, 0, 0);
  big.axes[1] = Vector(0, 2, 0);
  const TilingResult s = measureTiling(m, big, nullptr);
  EXPECT_NEAR(s.uTiling, 20.0f, 1e-3f);
}

TEST(ScannedUVTiling, DirectionsOffARightAngle) {
  struct Case {
    float lean;
    bool asked;
  };
  for (const Case& c : {Case{1.5f, false}, Case{2.1f, true}}) {
    std::string question;
    const Mesh m = quad(100, 50, c.lean);
    const TilingResult r = measureTiling(m, down(30, 10), [&](const std::string& q) {
      question = q;
      return false;
    });
    EXPECT_EQ(!question.empty(), c.asked) << c.lean;
    EXPECT_EQ(r.status, c.asked ? TilingResult::kDeclined : TilingResult::kMeasured);
    if (c.asked) {
      EXPECT_EQ(question,
                "The U and V directions are not orthogonal, the measured angle is 87.90 degrees, would you like to "
                "continue?");
    }
  }
}

TEST(ScannedUVTiling, MissesAndTies) {
  const Mesh m = quad(100, 50, 0);
  EXPECT_EQ(measureTiling(m, down(300, 10), nullptr).status, TilingResult::kNoIntersection);
  // An orthographic view finds the face behind its origin too.
  TilingRequest behind = down(30, 10);
  behind.origin[2] = -10;
  EXPECT_EQ(measureTiling(m, behind, nullptr).status, TilingResult::kNoIntersection);
  behind.perspective = false;
  EXPECT_EQ(measureTiling(m, behind, nullptr).status, TilingResult::kMeasured);
  // Two faces at the same distance (the diagonal): the lower index; the
  // nearer of two layers wins.
  EXPECT_EQ(measureTiling(m, down(25, 12.5), nullptr).face, 0);
  const Mesh two = quad(100, 50, 0, 3.0f);
  EXPECT_EQ(measureTiling(two, down(30, 10), nullptr).face, 2);
  // Without texture faces nothing is measured.
  Mesh bare = quad(100, 50, 0);
  bare.setNumTVerts(0);
  EXPECT_EQ(measureTiling(bare, down(30, 10), nullptr).status, TilingResult::kNoTextureFaces);
}

// The shading context through which host maps are evaluated at grid
// points: the sample it is given, the box it maps onto [-1, 1], and the
// neutral answers to everything else.
#include <cmath>

#include "gtest/gtest.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"
#include "render/texturesampler.h"

namespace KaloVolumeGridPlugin {
namespace {

// Compares two points axis by axis to within 1e-6, since transformed positions carry
// single-precision rounding. The text in what is added to each failure, so a row of a table-driven
// test can be told from its neighbours.
void expectPoint(const Point3& got, const Point3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6) << what;
}

// Each axis follows 2 * (point - minimum) / (maximum - minimum) - 1. For the quarter row that is 2
// * 2.5 / 10 - 1 = -0.5 on x. Nothing is clamped: the outside row has x at 15 of 10, which gives
// 2, and y at -10 of 20, which gives -2.
TEST(TextureSampler, RelativeBoxPositionMapsTheBoxOntoMinusOneToOne) {
  // SetTrans replaces only the translation part, so the scale of 2, 3 and 4 set before it stays in
  // the matrix.
  const Matrix3 scaleAndMove = [] {
    Matrix3 m = ScaleMatrix(Point3(2, 3, 4));
    m.SetTrans(Point3(100, 200, 300));
    return m;
  }();
  const Point3 box[2] = {Point3(0, 0, 0), Point3(10, 20, 40)};
  const Point3 offsetBox[2] = {Point3(-5, 2, 10), Point3(5, 6, 30)};
  const struct {
    const char* what;
    // Points at two corners, minimum first and maximum second, in an array that has to outlive the
    // loop below.
    const Point3* box;
    Point3 point;
    // Null stands for a sample without an object transform; the box and the point are then used as
    // given.
    const Matrix3* toObject;
    Point3 want;
  } cases[] = {
      {"centre", box, Point3(5, 10, 20), nullptr, Point3(0, 0, 0)},
      {"minimum", box, Point3(0, 0, 0), nullptr, Point3(-1, -1, -1)},
      {"maximum", box, Point3(10, 20, 40), nullptr, Point3(1, 1, 1)},
      {"a quarter in", box, Point3(2.5f, 5.0f, 10.0f), nullptr, Point3(-0.5f, -0.5f, -0.5f)},
      {"outside the box", box, Point3(15, -10, 60), nullptr, Point3(2, -2, 2)},
      {"a box away from the origin", offsetBox, Point3(0, 4, 20), nullptr, Point3(0, 0, 0)},
      {"a box away from the origin, minimum", offsetBox, Point3(-5, 2, 10), nullptr, Point3(-1, -1, -1)},
      // A scale acts on both the offset and the size; the translation on
      // neither.
      {"object transform, centre", box, Point3(5, 10, 20), &scaleAndMove, Point3(0, 0, 0)},
      {"object transform, minimum", box, Point3(0, 0, 0), &scaleAndMove, Point3(-1, -1, -1)},
  };
  for (const auto& c : cases) {
    // A sampler keeps its last box when a sample brings none, so every row starts with a new one
    // and cannot pass on leftovers from the row before.
    TextureSampler s;
    // The argument order matters because the first two are both points: the texture coordinate
    // comes first, then the position in the grid, the time, the world transform, the object
    // transform and the box.
    s.setSample(Point3(0, 0, 0), c.point, 0, nullptr, c.toObject, c.box);
    expectPoint(s.PObjRelBox(), c.want, c.what);
  }
}

TEST(TextureSampler, ARotatingObjectTransformTurnsTheRelativePosition) {
  // A quarter turn about z: the box's x extent becomes y, so a point a
  // quarter along x answers on y.
  const Matrix3 turn = RotAngleAxisMatrix(Point3(0, 0, 1), 3.14159265f / 2);
  const Point3 box[2] = {Point3(0, 0, 0), Point3(4, 4, 4)};
  TextureSampler s;
  s.setSample(Point3(0, 0, 0), Point3(1, 2, 2), 0, nullptr, &turn, box);
  const Point3 r = s.PObjRelBox();
  // The offset from the minimum and the box size are turned as vectors. The turn makes one
  // component of each negative, but the signs cancel in the quotient: the offsets have the sizes
  // 2, 1, 2 against 4, 4, 4, so the answer is 0, -0.5, 0.
  const Point3 d = turn.VectorTransform(Point3(1, 2, 2)), e = turn.VectorTransform(Point3(4, 4, 4));
  for (int a = 0; a < 3; a++) EXPECT_NEAR(r[a], 2 * d[a] / e[a] - 1, 1e-5);
}

// Mended: a box flat on an axis (a grid one cell thin) answers the centre
// on that axis instead of dividing by zero.
TEST(TextureSampler, AFlatBoxAnswersTheCentreOnItsFlatAxis) {
  // The z extent is 3 - 3 = 0, and a point at z = 3 has offset 0 as well, so the plain formula
  // would compute 0 / 0 and return NaN.
  const Point3 box[2] = {Point3(0, 0, 3), Point3(10, 10, 3)};
  TextureSampler s;
  // The point sits at the maximum of x and the minimum of y, which shows that the special case for
  // z leaves the other two axes at their ordinary 1 and -1.
  s.setSample(Point3(0, 0, 0), Point3(10, 0, 3), 0, nullptr, nullptr, box);
  const Point3 r = s.PObjRelBox();
  EXPECT_EQ(r.x, 1.0f);
  EXPECT_EQ(r.y, -1.0f);
  EXPECT_EQ(r.z, 0.0f);
  EXPECT_TRUE(std::isfinite(r.z));
}

TEST(TextureSampler, TheSampleAndItsTransforms) {
  // The world transform both turns and moves while the object transform only moves, so P and PObj
  // cannot be mistaken for each other. PObj can be checked by hand: 2 - 4 = -2 on x.
  Matrix3 w = RotAngleAxisMatrix(Point3(1, 0, 0), 0.5f);
  w.SetTrans(Point3(1, 2, 3));
  const Matrix3 o = TransMatrix(Point3(-4, 0, 0));
  const Point3 box[2] = {Point3(1, 1, 1), Point3(3, 3, 3)};
  TextureSampler s;
  s.setSample(Point3(0.25f, 0.5f, 0.75f), Point3(2, 3, 4), 160, &w, &o, box);
  expectPoint(s.P(), w.PointTransform(Point3(2, 3, 4)), "P through the world transform");
  expectPoint(s.PObj(), Point3(-2, 3, 4), "PObj through the object transform");
  expectPoint(s.UVW(0), Point3(0.25f, 0.5f, 0.75f), "UVW");
  // Channel 3 was never given a value of its own; the sampler holds one coordinate and returns it
  // whatever channel is asked for.
  expectPoint(s.UVW(3), Point3(0.25f, 0.5f, 0.75f), "UVW of any channel");
  EXPECT_EQ(s.CurTime(), 160);
  // A sample without a box keeps the last one.
  s.setSample(Point3(0, 0, 0), Point3(2, 2, 2), 0, nullptr, nullptr);
  // The box from 1 to 3 is still in force, and the new point is its middle: 2 * (2 - 1) / 2 - 1 =
  // 0.
  expectPoint(s.PObjRelBox(), Point3(0, 0, 0), "the last box stays");
  // Unlike the box, the transforms are not kept: passing null drops the earlier ones, or this
  // point would come back turned and moved.
  expectPoint(s.P(), Point3(2, 2, 2), "P without transforms");
  expectPoint(s.PObj(), Point3(2, 2, 2), "PObj without transforms");
}

TEST(TextureSampler, TheFixedAnswers) {
  TextureSampler s;
  // Chosen to differ from the unit box on both corners, so that ObjectBox would give itself away
  // if it returned the box of the sample.
  const Point3 box[2] = {Point3(-7, -7, -7), Point3(9, 9, 9)};
  s.setSample(Point3(0, 0, 0), Point3(1, 1, 1), 0, nullptr, nullptr, box);
  const Box3 b = s.ObjectBox();
  expectPoint(b.pmin, Point3(0, 0, 0), "ObjectBox minimum, whatever box was set");
  expectPoint(b.pmax, Point3(1, 1, 1), "ObjectBox maximum");
  EXPECT_EQ(s.NodeID(), -1) << "no node";
  EXPECT_EQ(s.Node(), nullptr);
  EXPECT_EQ(s.Light(0), nullptr);
  EXPECT_EQ(s.Light(5), nullptr);
  // With no parent to convert between frames the input comes back unchanged, whichever reference
  // frame is named.
  expectPoint(s.PointTo(Point3(1, 2, 3), REF_WORLD), Point3(1, 2, 3), "PointTo without parent");
  expectPoint(s.VectorFrom(Point3(1, 2, 3), REF_OBJECT), Point3(1, 2, 3), "VectorFrom without parent");
  EXPECT_TRUE(s.InMtlEditor());
  EXPECT_EQ(s.ProjType(), 1);
  EXPECT_EQ(s.Antialias(), 0);
  EXPECT_EQ(s.ClassID(), Class_ID(0, 0));
  EXPECT_TRUE(s.doMaps);
  EXPECT_TRUE(s.filterMaps);
  EXPECT_EQ(s.mtlNum, 0);
  expectPoint(s.ReflectVector(), Point3(0, 0, 1), "reflect");
  expectPoint(s.RefractVector(1.5f), Point3(0, 0, 1), "refract");
  EXPECT_EQ(s.GetIOR(), 1.0f);
  expectPoint(s.DP(), Point3(0, 0, 0), "DP");
  // Starts at ones so that the zeros checked afterwards must have been written by DPdUVW. The DP
  // overload below is the opposite case: its outputs start at 5 and must survive the call.
  Point3 dp[3] = {Point3(1, 1, 1), Point3(1, 1, 1), Point3(1, 1, 1)};
  s.DPdUVW(dp, 0);
  for (const Point3& p : dp) expectPoint(p, Point3(0, 0, 0), "DPdUVW");
  Point3 dx(5, 5, 5), dy(6, 6, 6);
  s.DP(dx, dy);
  expectPoint(dx, Point3(5, 5, 5), "DP with outputs leaves them");
  Color bg(0.5f, 0.5f, 0.5f), tr(0.25f, 0.25f, 0.25f);
  s.GetBGColor(bg, tr, TRUE);
  EXPECT_EQ(bg.r, 0.5f);
  EXPECT_EQ(tr.r, 0.25f);
  // The environment answer has alpha 1, whereas sampleTexture without a map, tested further down,
  // returns alpha 0.
  const AColor env = s.EvalEnvironMap(nullptr, Point3(0, 0, 1));
  EXPECT_EQ(env.r, 0.0f);
  EXPECT_EQ(env.a, 1.0f) << "opaque black";
  // One stored normal serves both the shading normal and the geometric normal.
  s.SetNormal(Point3(0, 1, 0));
  expectPoint(s.Normal(), Point3(0, 1, 0), "Normal");
  expectPoint(s.GNormal(), Point3(0, 1, 0), "GNormal");
  s.SetView(Point3(1, 0, 0));
  expectPoint(s.V(), Point3(1, 0, 0), "V");
  AColor cached;
  // A false answer tells a map that no cached colour exists, so it has to evaluate itself.
  EXPECT_FALSE(s.GetCache(nullptr, cached));
}

TEST(TextureSampler, ANodeAndAParentAnswerThrough) {
  INode node;
  // The value has the top bit of 16 set. Widened as a signed number it would become -21555, and
  // negative values are kept apart because -1 is the answer for no node.
  node.SetRenderID(0xABCD);
  // A parent that moves every point by one along x.
  struct Parent : ShadeContext {
    Point3 PointTo(const Point3& p, RefFrame) override { return p + Point3(1, 0, 0); }
  } parent;
  TextureSampler s;
  // The sampler is handed plain pointers to locals declared before it, so both outlive it.
  s.node = &node;
  s.parent = &parent;
  EXPECT_EQ(s.NodeID(), 0xABCD) << "zero-extended, never negative";
  EXPECT_EQ(s.Node(), &node);
  expectPoint(s.PointTo(Point3(1, 2, 3), REF_WORLD), Point3(2, 2, 3), "PointTo through the parent");
}

// A map that shows where in the box it is sampled and at which coordinate.
class WhereMap : public Texmap {
 public:
  // A colour has only four channels, so the box position goes into red, green and blue and the
  // first texture coordinate into alpha. Time and world position are left in members for the test
  // to read after the call.
  AColor EvalColor(ShadeContext& sc) override {
    const Point3 r = sc.PObjRelBox(), u = sc.UVW(0);
    time = sc.CurTime();
    world = sc.P();
    return AColor(r.x, r.y, r.z, u.x);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Class_ID ClassID() override { return Class_ID(0x51a3e0d1, 0x0c2f7a44); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // Starts at a value the test never samples at, so finding 320 later proves that EvalColor ran.
  TimeValue time = -1;
  Point3 world{0, 0, 0};
};

TEST(TextureSampler, TheShadersTexturesAreEvaluatedThroughASampler) {
  WhereMap map;
  const Matrix3 toWorld = TransMatrix(Point3(10, 0, 0));
  const Matrix3 toObject;
  // The fields are filled by position: map, texture coordinate, sample point, time, the two
  // transforms, then the box corners. In a box from 0 to 8 the point (4, 0, 8) gives 0, -1, 1, and
  // the world transform moves its x from 4 to 14.
  TextureLookupContext c{&map,      Point3(0.75f, 0.0f, 0.0f), Point3(4, 0, 8), 320, &toWorld,
                         &toObject, Point3(0, 0, 0),           Point3(8, 8, 8)};
  const AColor a = sampleTexture(c);
  EXPECT_NEAR(a.r, 0.0f, 1e-6) << "the second point in the grid's box";
  EXPECT_NEAR(a.g, -1.0f, 1e-6);
  EXPECT_NEAR(a.b, 1.0f, 1e-6);
  EXPECT_EQ(a.a, 0.75f) << "the first point is the texture coordinate";
  EXPECT_EQ(map.time, 320);
  expectPoint(map.world, Point3(14, 0, 8), "the sample point through the grid's world transform");
  // Without a map there is nothing to evaluate, and the lookup must return alpha 0 and not follow
  // the null pointer.
  c.map = nullptr;
  EXPECT_EQ(sampleTexture(c).a, 0.0f);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

// The curve tables' names, the two-axis spline and the render side's small
// helpers.
#include "render/supportops.h"

#include <cmath>

#include "blank_context.h"
#include "gtest/gtest.h"
#include "kalo/channels/datachannel.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "max/scene/mesh.h"

namespace KaloVolumeGridPlugin {
namespace {

// Checks the render side's helpers one by one against small tables and hand-worked values; the
// tests share no state and can run in any order. Much of the weight is on the refusals: an unknown
// key, an index outside a list, a singular matrix or a missing map channel must give null, -1 or
// false, or leave the data as it was. The spline tests also cover who owns the knots, since the
// two axes can live in one shared buffer or have storage of their own.
TEST(VolumeGridCurveKeys, Tables) {
  const struct {
    bool colour;
    int curve, selector, channel;
    // The channel picks the letter after the underscore (1 t, 2 s, 3 v, 10 f) and the selector
    // picks the ending. Selectors 0 and 1 have endings of their own, and the others tried, -1, 2,
    // 5 and 7, all get the one with i.
    const char* key;  // null: none
  } cases[] = {
      {false, 0, 0, 1, "epower_t.epower_t_p"},
      {false, 0, 1, 2, "epower_s.epower_s_v"},
      {false, 0, 2, 3, "epower_v.epower_v_i"},
      {false, 0, 7, 10, "epower_f.epower_f_i"},
      {false, 0, -1, 10, "epower_f.epower_f_i"},
      {false, 2, 0, 1, "tpower_t.tpower_t_p"},
      {false, 2, 1, 10, "tpower_f.tpower_f_v"},
      {false, 1, 0, 1, nullptr},
      {false, 0, 0, 4, nullptr},
      {false, 3, 0, 1, nullptr},
      {false, 0, 0, 0, nullptr},
      {true, 0, 0, 1, "ecolor_t.ecolor_tp"},
      {true, 0, 1, 2, "ecolor_s.ecolor_sc"},
      {true, 1, 5, 3, "dcolor_v.dcolor_vi"},
      {true, 1, 1, 10, "dcolor_f.dcolor_fc"},
      {true, 2, 0, 1, nullptr},
      {true, 0, 0, 4, nullptr},
      {true, -1, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    const char* got =
        c.colour ? colorCurveKey(c.curve, c.selector, c.channel) : powerCurveKey(c.curve, c.selector, c.channel);
    if (!c.key) {
      EXPECT_EQ(got, nullptr) << c.colour << c.curve << c.selector << c.channel;
    } else {
      ASSERT_NE(got, nullptr) << c.key;
      EXPECT_STREQ(got, c.key);
    }
  }
}

TEST(VolumeGridTwoAxisSpline, SharedAndOwnStorage) {
  for (bool own : {false, true}) {
    TwoAxisSpline s;
    s.resize(4, own);
    ASSERT_EQ(s.axis[0].count, 4);
    ASSERT_EQ(s.axis[1].count, 4);
    // A negative capacity marks an axis whose knots lie in the shared buffer and are not its own
    // to free.
    EXPECT_EQ(s.axis[0].capacity < 0, !own);
    // The knots are (i, i * i), so the two axes hold different values and a mix-up between them
    // shows.
    for (int i = 0; i < 4; i++) s.setKnot(i, {float(i), float(i * i)});
    // The last knot of the x spline is its own: the y spline keeps its value.
    s.axis[0].knots[3].value = 42;
    EXPECT_EQ(s.axis[1].knots[3].value, 9) << own;
    // Puts the knot back on the line x = i before the coefficients are computed.
    s.axis[0].knots[3].value = 3;
    s.setKnot(4, {100, 100});  // outside: ignored
    s.setKnot(-1, {100, 100});
    s.setMode(CSPLINE_MONOTONE | CSPLINE_CLAMP);
    EXPECT_EQ(s.axis[1].flags, 6u);
    // Clears the flags again, so the values and slopes below are those of the plain spline.
    s.setMode(0);
    s.computeCoefficients();
    // Parameter 2 falls on a knot, and the spline goes through its knots: (2, 4).
    const Vector2 p = s.evaluate(2);
    EXPECT_FLOAT_EQ(p.x, 2);
    EXPECT_FLOAT_EQ(p.y, 4);
    const Vector2 d = s.derivative(2);
    EXPECT_FLOAT_EQ(d.x, s.axis[0].slope(2));
    // The slope at an inner knot is half the difference of its neighbours: the values at knots 1
    // and 3 are 1 and 9, so 4.
    EXPECT_FLOAT_EQ(d.y, (9.0f - 1) / 2);
    // Resizing again replaces the storage (the sanitizer build sees a leak
    // or a double free otherwise).
    s.resize(2, !own);
    EXPECT_EQ(s.axis[0].count, 2);
    s.resize(0, own);
    EXPECT_EQ(s.axis[0].count, 0);
  }
  const Vector2 a{1, 2}, b{3, 5};
  // By hand: a + b is (4, 7), less a is (3, 5), plus b is (6, 10); doubled, x is 12, and halved, y
  // is 5.
  Vector2 c = a + b;
  c -= a;
  EXPECT_FLOAT_EQ(c.y, 5);
  c += b;
  EXPECT_FLOAT_EQ((c * 2).x, 12);
  EXPECT_FLOAT_EQ((c / 2).y, 5);
  EXPECT_FLOAT_EQ((b - a).x, 2);
}

// A knot added to a spline that lives in the shared buffer must not free it.
TEST(VolumeGridTwoAxisSpline, GrowingASharedSplineCopiesOut) {
  TwoAxisSpline s;
  s.resize(2, false);
  s.setKnot(0, {1, 2});
  s.setKnot(1, {3, 4});
  s.axis[1].addKnot(5, true);
  ASSERT_EQ(s.axis[1].count, 3);
  // A capacity that is no longer negative shows that the y axis now has storage of its own. Its
  // old knots came along, and the x axis, still in the shared buffer, is unchanged.
  EXPECT_GE(s.axis[1].capacity, 3);
  EXPECT_EQ(s.axis[1].knots[1].value, 4);
  EXPECT_EQ(s.axis[0].knots[1].value, 3);
}

TEST(VolumeGridSupport, ScrambleSeedAndNames) {
  EXPECT_EQ(scrambleSeed(0), 7u);
  // The seed is combined by exclusive or with itself shifted left by 10 and 13 and right by 7 and
  // 23, then 7 is added. For 1 that is 1 + 1024 + 8192 + 7 = 9224, as both right shifts give zero.
  EXPECT_EQ(scrambleSeed(1), 9224u);
  // Here the left shifts push the top bit out, and the right shifts must bring in zeros, not
  // copies of that bit.
  EXPECT_EQ(scrambleSeed(0x80000000u), (0x80000000u ^ (0x80000000u >> 7) ^ (0x80000000u >> 23)) + 7u);
  EXPECT_EQ(scrambleSeed(0xffffffffu), ((0xffffffffu ^ 0xfffffc00u ^ 0xffffe000u ^ 0x01ffffffu ^ 0x1ffu) + 7u));
  const std::vector<std::string> names = {"rendinput", "usrchmap", "usrchmap", "version"};
  // Of two equal names the first is found, the opposite of the render channels below, where the
  // last one wins.
  EXPECT_EQ(nameIndex(names, "usrchmap"), 1);
  EXPECT_EQ(nameIndex(names, "version"), 3);
  EXPECT_EQ(nameIndex(names, "Version"), -1);
  EXPECT_EQ(nameIndex(names, "sarg"), -1);
  EXPECT_EQ(nameIndex(names, nullptr), -1);
  const int v[3] = {3, -4, 12};
  EXPECT_EQ(squaredLength(v), 169);
  CacheFrameRef r(12);
  EXPECT_EQ(r.frame, 12);
  EXPECT_TRUE(r.path.empty());
  r.path = "a.zfc";
  const CacheFrameRef copy(r);
  EXPECT_EQ(copy.frame, 12);
  EXPECT_EQ(copy.path, "a.zfc");
}

struct Channel {
  std::string alias;
};

TEST(VolumeGridSupport, RenderChannelsAndPointers) {
  // The render's channel list: the core's own two first, then two normal
  // channels and a depth channel; the later of two of one alias is found.
  KUtils::DataChannelCallback n1("n1", KUtils::kAliasNormal, KUtils::kChannelTypeVector),
      d("d", KUtils::kAliasDepth, KUtils::kChannelTypeFloat),
      n2("n2", KUtils::kAliasNormal, KUtils::kChannelTypeVector);
  KUtils::KaloCore core;
  // The core brings channels of its own, so the expected places are counted from here and not from
  // zero.
  const int first = core.getRenderChannelCount();
  core.addRenderChannel(&n1);
  core.addRenderChannel(&d);
  core.addRenderChannel(&n2);
  EXPECT_EQ(renderChannelIndex(&core, KUtils::kAliasNormal), first + 2) << "the later alias wins";
  EXPECT_EQ(renderChannelIndex(&core, KUtils::kAliasDepth), first + 1);
  EXPECT_EQ(renderChannelIndex(&core, 131), -1);
  EXPECT_EQ(renderChannelIndex(nullptr, KUtils::kAliasDepth), -1);
  Channel a{"fire"}, b{"smoke"};
  iArray<Channel*, int, 0> arr(0, 4);
  arr.append(&a);
  arr.append(&b);
  ASSERT_NE(pointerArrayAt(arr, 1), nullptr);
  // The answer is the address of the slot, not the pointer stored in it, so null can only mean
  // that the index is outside the array.
  EXPECT_EQ(*pointerArrayAt(arr, 1), &b);
  EXPECT_EQ(pointerArrayAt(arr, 2), nullptr);
  EXPECT_EQ(pointerArrayAt(arr, -1), nullptr);
}

TEST(VolumeGridSupport, InvertAffine) {
  Matrix3 t;
  t.SetTrans(Point3(1, 2, 3));
  ASSERT_TRUE(invertAffine(t));
  EXPECT_TRUE(t.GetRow(0) == Point3(1, 0, 0));
  EXPECT_TRUE(t.GetRow(2) == Point3(0, 0, 1));
  EXPECT_FLOAT_EQ(t.GetTrans().x, -1);
  EXPECT_FLOAT_EQ(t.GetTrans().y, -2);
  EXPECT_FLOAT_EQ(t.GetTrans().z, -3);
  // A sheared, scaled and moved transform: the inverse undoes it.
  const Matrix3 m(Point3(2.0f, 0.5f, 0.0f), Point3(0.0f, 3.0f, 1.0f), Point3(1.0f, 0.0f, 4.0f),
                  Point3(5.0f, -6.0f, 7.0f));
  Matrix3 inv = m;
  ASSERT_TRUE(invertAffine(inv));
  for (const Point3& p : {Point3(0, 0, 0), Point3(1, -2, 3), Point3(10, 4, -7)}) {
    // Points are row vectors, so the product reads from left to right: first m, then its inverse.
    const Point3 back = (p * m) * inv;
    EXPECT_NEAR(back.x, p.x, 1e-4f);
    EXPECT_NEAR(back.y, p.y, 1e-4f);
    EXPECT_NEAR(back.z, p.z, 1e-4f);
  }
  // The second row is twice the first, so the matrix has no inverse. The call must say so and
  // leave the matrix exactly as it was, since it works in place.
  Matrix3 flat(Point3(1, 0, 0), Point3(2, 0, 0), Point3(0, 0, 1), Point3(1, 1, 1));
  const Matrix3 before = flat;
  EXPECT_FALSE(invertAffine(flat));
  EXPECT_TRUE(flat == before);
  Matrix3 s(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(1, 1, 1));
  // The factor reaches the three axis rows and leaves the translation alone.
  scaleLinearPart(s, -1);
  EXPECT_TRUE(s.GetRow(1) == Point3(-4, -5, -6));
  EXPECT_TRUE(s.GetTrans() == Point3(1, 1, 1));
}

TEST(VolumeGridSupport, ThePerformanceCounterNeverRunsBackwards) {
  std::int64_t last = performanceCounter();
  EXPECT_GT(last, 0);
  for (int i = 0; i < 1000; i++) {
    const std::int64_t now = performanceCounter();
    // Two reads close together may give the same count, so equal values are allowed.
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(VolumeGridSupport, WindowRecordsGoBackToUnplacedAndClosed) {
  DiagramView views[3];
  for (DiagramView& v : views) {
    // Values unlike the expected ones, so a field that initWindowRecords skipped would be noticed.
    for (float& f : v.rect) f = 77.0f;
    v.expanded = 1;
  }
  initWindowRecords(views);
  for (const DiagramView& v : views) {
    EXPECT_EQ(v.rect[0], -1.0f);
    EXPECT_EQ(v.rect[1], -1.0f);
    EXPECT_EQ(v.rect[2], 512.0f);
    EXPECT_EQ(v.rect[3], 512.0f);
    EXPECT_EQ(v.expanded, 0);
  }
}

TEST(VolumeGridSupport, EmittedLightAtAnswersOnlyTheListsRecords) {
  iArray<ALight, int, 0> list{0, 4};
  const iArray<ALight, int, 0>& view = list;
  EXPECT_EQ(emittedLightAt(view, 0), nullptr) << "empty list";
  ALight a;
  a.radius = 3.0f;
  list.append(a);
  a.radius = 5.0f;
  list.append(a);
  for (int i : {-1, 2, 100}) EXPECT_EQ(emittedLightAt(view, i), nullptr) << i;
  ASSERT_NE(emittedLightAt(view, 1), nullptr);
  // The answer points into the list's own storage and is no copy. It is compared after the last
  // append, because growing the list may move that storage.
  EXPECT_EQ(emittedLightAt(view, 0), list.data);
  EXPECT_EQ(emittedLightAt(view, 1)->radius, 5.0f);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

// A mapped vertex is set only where the mesh has that channel and vertex;
// a missing channel, one without data or a vertex past its end is left
// alone (no write past the channel's vertices).
TEST(VolumeGridSupport, SetMapVertexOnlyWhereTheChannelHasTheVertex) {
  Mesh mesh;
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.setNumMaps(3);
  // Three maps make channels 0 to 2, but only channel 1 is given vertices here. In the cases
  // below, 2 is thus a channel without data, 5 and -1 are outside the list, and vertex 3 is one
  // past the end.
  mesh.setMapSupport(1, TRUE);
  mesh.setNumMapVerts(1, 3);
  for (int i = 0; i < 3; i++) mesh.setMapVert(1, i, Point3(-1, -1, -1));
  const Point3 p(0.25f, 0.5f, 0.75f);
  struct Case {
    int channel, vertex;
    bool set;
  } cases[] = {{1, 2, true}, {1, 0, true}, {1, 3, false}, {1, -1, false}, {2, 0, false}, {5, 0, false}, {-1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " vertex " << c.vertex);
    // Reset before each case, so a vertex set by an earlier case cannot pass for one set now.
    for (int i = 0; i < 3; i++) mesh.setMapVert(1, i, Point3(-1, -1, -1));
    KaloVolumeGridPlugin::setMapVertex(mesh, c.channel, c.vertex, p);
    // All three vertices are checked, so a refused call must have changed none of them and an
    // accepted one only its own.
    for (int i = 0; i < 3; i++) EXPECT_EQ(mesh.mapVerts(1)[i], c.set && i == c.vertex ? p : Point3(-1, -1, -1)) << i;
  }
}

TEST(VolumeGridSupport, TheRayTimeIsTheContextsOwn) {
  KUtils::testing::BlankInterface ctx;
  // These times are exact in binary, so the value must come back unchanged and is compared without
  // a tolerance.
  for (float t : {0.0f, 0.375f, 1.0f}) {
    ctx.time = t;
    EXPECT_EQ(KaloVolumeGridPlugin::getRayTime(ctx), t);
  }
}

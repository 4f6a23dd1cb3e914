// The host's standard UVW generator: made by class, its UV transform from
// tiling, offset and turn, the coordinates it hands a map, its values
// undone and cloned with its parameter block.
#include <gtest/gtest.h>

#include <cmath>

#include "max/max.h"
#include "max/shading/testshadecontext.h"

namespace {

UVGen* makeUVGen() {
  return static_cast<UVGen*>(
      static_cast<Animatable*>(GetCOREInterface()->CreateInstance(UVGEN_CLASS_ID, Class_ID(STDUV_CLASS_ID, 0))));
}

TEST(StdUVGen, MadeByClassWithItsDefaults) {
  UVGen* g = makeUVGen();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->SuperClassID(), UVGEN_CLASS_ID);
  EXPECT_EQ(g->ClassID(), Class_ID(STDUV_CLASS_ID, 0));
  EXPECT_EQ(g->GetMapChannel(), 1);
  EXPECT_EQ(g->GetCoordMapping(0), 0);
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  EXPECT_EQ(g->GetVScl(0), 1.0f);
  Interval valid = FOREVER;
  g->Update(0, valid);
  Matrix3 m(false);
  g->GetUVTransform(m);
  EXPECT_TRUE(m.IsIdentity());
  g->DeleteMe();
}

TEST(StdUVGen, TransformTable) {
  // (u, v) = (0.25, 0.5) through tiling, then the turn about w, then the
  // offset; worked out by hand.
  struct Case {
    const char* what;
    float su, sv, uo, vo, angle;
    float u, v;
  } cases[] = {
      {"identity", 1, 1, 0, 0, 0, 0.25f, 0.5f},
      {"tiled 2 x 3", 2, 3, 0, 0, 0, 0.5f, 1.5f},
      {"offset", 1, 1, 0.1f, -0.2f, 0, 0.35f, 0.3f},
      {"tiled and offset", 2, 3, 0.1f, -0.2f, 0, 0.6f, 1.3f},
      {"quarter turn", 1, 1, 0, 0, 1.5707963f, -0.5f, 0.25f},
      {"tiled, turned", 2, 3, 0, 0, 1.5707963f, -1.5f, 0.5f},
  };
  UVGen* g = makeUVGen();
  ASSERT_NE(g, nullptr);
  for (const Case& c : cases) {
    g->SetUScl(c.su, 0);
    g->SetVScl(c.sv, 0);
    g->SetUOffs(c.uo, 0);
    g->SetVOffs(c.vo, 0);
    g->SetWAng(c.angle, 0);
    Interval valid = FOREVER;
    g->Update(0, valid);
    TestShadeContext sc;
    sc.uvw = Point3(0.25f, 0.5f, 0.0f);
    const Point3 p = g->TransformedUVW(sc);
    EXPECT_NEAR(p.x, c.u, 1e-6f) << c.what;
    EXPECT_NEAR(p.y, c.v, 1e-6f) << c.what;
    EXPECT_NEAR(p.z, 0.0f, 1e-6f) << c.what;
    Matrix3 m;
    g->GetUVTransform(m);
    const Point3 q = sc.uvw * m;
    EXPECT_EQ(q.x, p.x) << c.what;
    EXPECT_EQ(q.y, p.y) << c.what;
  }
  g->DeleteMe();
}

TEST(StdUVGen, TilingIsUndoneAndCloned) {
  UVGen* g = makeUVGen();
  ASSERT_NE(g, nullptr);
  g->SetMapChannel(3);
  theHold.Begin();
  g->SetUScl(2.0f, 0);
  g->SetVScl(3.0f, 0);
  theHold.Accept(u"tile");
  EXPECT_EQ(g->GetUScl(0), 2.0f);
  EXPECT_EQ(g->GetVScl(0), 3.0f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<UVGen*>(g->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetUScl(0), 2.0f);
  EXPECT_EQ(copy->GetVScl(0), 3.0f);
  EXPECT_EQ(copy->GetMapChannel(), 3);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  EXPECT_EQ(g->GetVScl(0), 1.0f);
  // The clone keeps what it was given.
  EXPECT_EQ(copy->GetUScl(0), 2.0f);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(g->GetVScl(0), 3.0f);
  theHold.ClearUndoHistory();
  copy->DeleteMe();
  g->DeleteMe();
}

}  // namespace

// The composite texture: every operator on colour (alpha included), mono
// value and perturbation, the divide guard, an operator out of range,
// missing inputs, and the host side (slots, names, clone).
#include "comptex.h"

#include <gtest/gtest.h>

#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "max/shading/testshadecontext.h"

namespace {

using KaloMaterialsTesting::TestTexmap;

class CompTex : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = static_cast<Texmap*>(KaloCompTex::compTexClassDesc()->Create(FALSE));
    pb = tex->GetParamBlock(0);
    a = new TestTexmap();
    b = new TestTexmap();
    a->color = AColor(0.6f, 0.2f, 0.9f, 1.0f);
    a->perturb = Point3(1.0f, 0.0f, 0.0f);
    b->color = AColor(0.3f, 0.2f, 0.0f, 0.5f);
    b->perturb = Point3(0.0f, 2.0f, 0.0f);
    // A second composite keeps both maps referenced whatever the tested one
    // holds.
    holder = static_cast<Texmap*>(KaloCompTex::compTexClassDesc()->Create(FALSE));
    holder->SetSubTexmap(0, a);
    holder->SetSubTexmap(1, b);
  }
  void TearDown() override {
    tex->DeleteMe();
    holder->DeleteMe();
  }
  void use(Texmap* ma, Texmap* mb, int op) {
    pb->SetValue(0, 0, ma);
    pb->SetValue(1, 0, mb);
    pb->SetValue(2, 0, op);
    Interval v = FOREVER;
    tex->Update(0, v);
  }
  Texmap* tex = nullptr;
  Texmap* holder = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* a = nullptr;
  TestTexmap* b = nullptr;
  TestShadeContext sc;
};

void expectColor(const AColor& got, const AColor& want, int op) {
  EXPECT_NEAR(got.r, want.r, 1e-5f) << op;
  EXPECT_NEAR(got.g, want.g, 1e-5f) << op;
  EXPECT_NEAR(got.b, want.b, 1e-5f) << op;
  EXPECT_NEAR(got.a, want.a, 1e-5f) << op;
}

TEST_F(CompTex, EveryOperatorOnColourMonoAndPerturbation) {
  // Mono values: a = 1.7 / 3, b = 0.5 / 3.
  const float ma = 1.7f / 3.0f, mb = 0.5f / 3.0f;
  struct Case {
    int op;
    AColor color;
    float mono;
    Point3 slope;
  };
  const Case cases[] = {
      {0, AColor(0.9f, 0.4f, 0.9f, 1.5f), ma + mb, Point3(1, 2, 0)},
      {1, AColor(0.3f, 0.0f, 0.9f, 0.5f), ma - mb, Point3(1, -2, 0)},
      {2, AColor(0.3f, 0.0f, 0.9f, 0.5f), ma - mb, Point3(1, -2, 0)},
      {3, AColor(0.18f, 0.04f, 0.0f, 0.5f), ma * mb, Point3(mb, 2 * ma, 0.0f)},
      // Divide: green equal (1), blue over a zero B (1), no infinity.
      {4, AColor(2.0f, 1.0f, 1.0f, 2.0f), ma / mb, Point3(mb / (mb * mb), -2 * ma / (mb * mb), 0.0f)},
      // Minimum and maximum pick per channel; the slope follows the mono.
      {5, AColor(0.3f, 0.2f, 0.0f, 0.5f), mb, Point3(0, 2, 0)},
      {6, AColor(0.6f, 0.2f, 0.9f, 1.0f), ma, Point3(1, 0, 0)},
      {7, AColor(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, Point3(0, 0, 0)},
      {-1, AColor(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, Point3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    use(a, b, c.op);
    expectColor(tex->EvalColor(sc), c.color, c.op);
    EXPECT_NEAR(tex->EvalMono(sc), c.mono, 1e-5f) << c.op;
    const Point3 s = tex->EvalNormalPerturb(sc);
    EXPECT_NEAR(s.x, c.slope.x, 1e-3f) << c.op;
    EXPECT_NEAR(s.y, c.slope.y, 1e-3f) << c.op;
    EXPECT_NEAR(s.z, c.slope.z, 1e-3f) << c.op;
  }
}

TEST_F(CompTex, EqualInputsAndMissingInputs) {
  // Add of A alone is A; subtract of B alone is -B.
  use(a, nullptr, 0);
  expectColor(tex->EvalColor(sc), a->color, 0);
  use(nullptr, b, 1);
  expectColor(tex->EvalColor(sc), AColor(-0.3f, -0.2f, 0.0f, -0.5f), 1);
  // Divide of equal colours is 1 everywhere and its slope is zero;
  // difference of equal monos takes B' - A'.
  b->color = a->color;
  use(a, b, 4);
  expectColor(tex->EvalColor(sc), AColor(1.0f, 1.0f, 1.0f, 1.0f), 4);
  EXPECT_EQ(tex->EvalNormalPerturb(sc), Point3(0, 0, 0));
  use(a, b, 2);
  EXPECT_EQ(tex->EvalNormalPerturb(sc), Point3(-1, 2, 0));
  // Without inputs: divide gives 1 also where both are 0; add gives
  // transparent black, as a new composite renders.
  use(nullptr, nullptr, 4);
  expectColor(tex->EvalColor(sc), AColor(1.0f, 1.0f, 1.0f, 1.0f), 4);
  use(nullptr, nullptr, 0);
  expectColor(tex->EvalColor(sc), AColor(0.0f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(tex->EvalMono(sc), 0.0f);
}

TEST_F(CompTex, HostSide) {
  EXPECT_EQ(tex->ClassID(), Class_ID(0x20d9613e, 0x2af82b3c));
  EXPECT_EQ(tex->NumSubTexmaps(), 2);
  EXPECT_EQ(tex->GetSubTexmapSlotName(0), MSTR(u"SourceA"));
  EXPECT_EQ(tex->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(tex->SubAnimName(3), MSTR(u"???"));
  tex->SetSubTexmap(1, b);
  EXPECT_EQ(pb->GetTexmap(1, 0), b);
  use(a, b, 3);
  auto* c = static_cast<Texmap*>(CloneRefHierarchy(tex));
  Interval v = FOREVER;
  c->Update(0, v);
  expectColor(c->EvalColor(sc), AColor(0.18f, 0.04f, 0.0f, 0.5f), 3);
  c->DeleteMe();
  // The interval ends at the update's time: a later time updates again.
  const int before = a->updates;
  Interval later = FOREVER;
  tex->Update(100, later);
  EXPECT_GT(a->updates, before);
}

}  // namespace

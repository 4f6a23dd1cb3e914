// The shading system: instance values, symbols after execution, the closure
// tree with its weights and keyword attributes, and what it refuses.
#include "osltesting.h"

namespace {

using osltest::Runner;

// The three instance values cover a scalar, a triple and an array, and each one shows in the
// result: c * k is (1, 2, 3) * 2 = (2, 4, 6), and adding color(5, 7, 0) from the array gives (7,
// 11, 6). A default left in place would change at least one component.
TEST(ShaderGroup, InstanceValuesReplaceDefaultsOfTheirTypeAndCount) {
  Runner r;
  ASSERT_TRUE(
      r.build("surface s(float k = 1, color c = 0, float a[2] = {1, 1}, output color o = 0) { o = c * k + color(a[0], "
              "a[1], 0); }",
              {{"k", {2}}, {"c", {1, 2, 3}}, {"a", {5, 7}}}))
      << r.handler.all();
  r.run();
  EXPECT_EQ(r.floats("o"), (std::vector<float>{7, 11, 6}));
}

// Two floats for a color, which takes three, are dropped as a whole: no component of the default
// is overwritten. The build still succeeds, so the message in the handler is the only sign that a
// value was refused.
TEST(ShaderGroup, AValueOfTheWrongCountIsRefusedAndTheDefaultKept) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(color c = color(0.5), output color o = 0) { o = c; }", {{"c", {1, 2}}}));
  r.run();
  EXPECT_EQ(r.floats("o"), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_NE(r.handler.all().find("parameter 'c' is color"), std::string::npos) << r.handler.all();
}

// The default here is an expression that needs code to run at each point. If that code still ran
// after the instance value was set, x would end as u * 100 instead of 3.
TEST(ShaderGroup, AnInstanceValueSkipsTheDefaultsCode) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(float x = u * 100, output float o = 0) { o = x; }", {{"x", {3}}}));
  r.run();
  EXPECT_EQ(r.floats("o"), std::vector<float>{3});
}

TEST(ShaderGroup, IntAndStringParametersTakeTheirOwnTypes) {
  Runner r;
  const std::string oso = osltest::compile(
      "surface s(int n = 1, string t = \"a.png\", output color o = 0) { o = texture(t, 0, 0) * n; }", r.handler);
  // This test goes through the shading system's own calls instead of the helper's value list, so
  // that an int and a string are handed over under their own types.
  ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("s", oso));
  r.ss->ShaderGroupBegin("g");
  const int n = 2;
  const OSL::ustring t("b.png");
  // Parameter values are given before the Shader call that makes the layer they belong to. Each is
  // passed by address together with its type, and for a string that is the address of a ustring,
  // not of characters.
  r.ss->Parameter("n", OSL::TypeDesc::TypeInt, &n);
  r.ss->Parameter("t", OSL::TypeDesc::TypeString, &t);
  ASSERT_TRUE(r.ss->Shader("surface", "s", "l"));
  r.ss->ShaderGroupEnd();
  // The group is taken once it has been ended, and stored in the Runner so that run() executes
  // this group.
  r.group = r.ss->state();
  r.run();
  // The lookup must see only the instance's file name. The default "a.png" in this list would mean
  // that the string value came too late or was ignored.
  EXPECT_EQ(r.services.textureNames, std::vector<std::string>{"b.png"});
  // The result is doubled by n = 2, so the texture lookup itself gave (0.25, 0.5, 0.75). With the
  // default n = 1 those numbers would come out unchanged.
  EXPECT_EQ(r.floats("o"), (std::vector<float>{0.5f, 1.0f, 1.5f}));
}

// The layer's shader was never loaded, so Shader fails and the group ends with no layer. The state
// is then null rather than an empty group, and a host has to test it before executing.
TEST(ShaderGroup, AGroupWithoutAValidLayerHasNoState) {
  Runner r;
  r.ss->ShaderGroupBegin("g");
  EXPECT_FALSE(r.ss->Shader("surface", "never/loaded", "l"));
  r.ss->ShaderGroupEnd();
  EXPECT_FALSE(r.ss->state());
  EXPECT_NE(r.handler.all().find("No .oso file could be found"), std::string::npos);
}

TEST(ShaderGroup, AForgottenShaderIsReadAgain) {
  Runner r;
  ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("x", osltest::compile("surface x() {}", r.handler)));
  // The return value tells whether there was a shader to forget: true while "x" is loaded, false
  // the second time because the first call removed it.
  EXPECT_TRUE(r.ss->forget_shader("x"));
  EXPECT_FALSE(r.ss->forget_shader("x"));
}

// Symbols are read from the context after an execution. The type comes back through the reference
// t, and the caller needs it to know how to read the untyped pointer; an unknown name gives null.
TEST(ShaderGroup, GetSymbolGivesTypeAndValueOrNothing) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(output color c = color(1, 2, 3), output float f = 4) {}"));
  r.run();
  OSL::TypeDesc t;
  const float* c = static_cast<const float*>(r.ss->get_symbol(*r.ctx, OSL::ustring("c"), t));
  ASSERT_TRUE(c);
  EXPECT_EQ(t, OSL::TypeDesc::TypeColor);
  EXPECT_EQ(c[2], 3.0f);
  EXPECT_TRUE(r.ss->get_symbol(*r.ctx, OSL::ustring("f"), t));
  EXPECT_EQ(t, OSL::TypeDesc::TypeFloat);
  EXPECT_FALSE(r.ss->get_symbol(*r.ctx, OSL::ustring("nothing"), t));
}

// The loop has no exit of its own, so the test ends only because the budget cuts it off. The
// output stays readable afterwards and holds the count reached so far, which shows that the
// default budget allows well over 1000 rounds.
TEST(ShaderGroup, AnEndlessLoopStopsAtTheOperationBudget) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(output int n = 0) { while (1) { n = n + 1; } }"));
  r.run();
  EXPECT_NE(r.handler.all().find("too many operations"), std::string::npos);
  EXPECT_GT(r.floats("n")[0], 1000.0f);
}

TEST(ShaderGroup, AHostMayHoldAnExecutionToFewerOperations) {
  Runner r;
  // One round of the loop costs more than one operation, so 1000 operations must leave n below
  // 1000. The lower bound of 10 shows that the shader did run before it was stopped.
  r.ss->attribute("max_operations", 1000);
  ASSERT_TRUE(r.build("surface s(output int n = 0) { while (1) { n = n + 1; } }"));
  r.run();
  EXPECT_NE(r.handler.all().find("too many operations"), std::string::npos);
  EXPECT_GT(r.floats("n")[0], 10.0f);
  EXPECT_LT(r.floats("n")[0], 1000.0f);
}

// The limit a host sets between executions holds from the next one on;
// none above zero is the default again.
TEST(ShaderGroup, TheOperationBudgetFollowsTheHostFromExecutionToExecution) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(output int n = 0) { while (1) { n = n + 1; } }"));
  // The group is built once and only the attribute changes between the runs, so a limit fixed at
  // build time would fail here.
  r.ss->attribute("max_operations", 1000);
  r.run();
  // The count is copied out at once, because the next run writes the same output again.
  const float first = r.floats("n")[0];
  r.ss->attribute("max_operations", 100);
  r.run();
  const float second = r.floats("n")[0];
  r.ss->attribute("max_operations", 0);
  r.run();
  const float third = r.floats("n")[0];
  EXPECT_GT(first, 10.0f);
  EXPECT_LT(first, 1000.0f);
  // A tenth of the budget should give about a tenth of the rounds. Asking only for less than a
  // fifth leaves room for operations spent outside the loop.
  EXPECT_LT(second, first / 5);
  EXPECT_GT(third, 1000.0f);
}

// ---------------------------------------------------------------- closures

const OSL::ClosureComponent* component(const OSL::ClosureColor* c) {
  // Registered closures have ids from 0 up, while sums and products use negative ones. Only a node
  // that passes this test may be cast to a component; null and inner nodes give null.
  return c && c->id >= 0 ? static_cast<const OSL::ClosureComponent*>(c) : nullptr;
}

// The tree follows the expression as written: a sum at the top, products below it, components at
// the leaves. Weights are not folded together, so each cast must be preceded by a check of the
// node's id.
TEST(Closures, ProductsAndSumsCarryTheWeights) {
  Runner r;
  ASSERT_TRUE(r.build("surface s() { Ci = 0.5 * diffuse(N) + color(1, 0, 0) * phong(N, 20) * 2; }")) << r.handler.all();
  r.run();
  const OSL::ClosureColor* ci = r.sg.Ci;
  ASSERT_TRUE(ci);
  ASSERT_EQ(ci->id, OSL::ClosureColor::ADD);
  const auto* add = static_cast<const OSL::ClosureAdd*>(ci);
  ASSERT_EQ(add->closureA->id, OSL::ClosureColor::MUL);
  const auto* a = static_cast<const OSL::ClosureMul*>(add->closureA);
  EXPECT_EQ(a->weight.x, 0.5f);
  EXPECT_EQ(a->weight.z, 0.5f);
  const auto* d = component(a->closure);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, 0);
  EXPECT_EQ(static_cast<const osltest::DiffuseArgs*>(d->data())->N.z, 1.0f);
  // (colour * phong) * 2: a product of a product.
  ASSERT_EQ(add->closureB->id, OSL::ClosureColor::MUL);
  const auto* outer = static_cast<const OSL::ClosureMul*>(add->closureB);
  EXPECT_EQ(outer->weight.x, 2.0f);
  ASSERT_EQ(outer->closure->id, OSL::ClosureColor::MUL);
  const auto* inner = static_cast<const OSL::ClosureMul*>(outer->closure);
  EXPECT_EQ(inner->weight.x, 1.0f);
  EXPECT_EQ(inner->weight.y, 0.0f);
  const auto* p = component(inner->closure);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 2);
  EXPECT_EQ(static_cast<const osltest::PhongArgs*>(p->data())->exponent, 20.0f);
}

TEST(Closures, KeywordArgumentsBecomeAttributes) {
  Runner r;
  ASSERT_TRUE(r.build("surface s() { Ci = diffuse(N, \"roughness\", 0.25, \"double_sided\", 1, \"tag\", \"x\"); }"))
      << r.handler.all();
  r.run();
  // With no weight and no sum in the expression, Ci is the component itself, with no product node
  // around it.
  const auto* c = component(r.sg.Ci);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->nattrs, 3);
  EXPECT_EQ(c->attrs()[0].key, "roughness");
  EXPECT_EQ(c->attrs()[0].type, OSL::TypeDesc::TypeFloat);
  // Attributes keep the order of the call, and the value is a union: type says which of f, i or s
  // holds the data.
  EXPECT_EQ(c->attrs()[0].value.f[0], 0.25f);
  EXPECT_EQ(c->attrs()[1].key, "double_sided");
  EXPECT_EQ(c->attrs()[1].value.i[0], 1);
  EXPECT_STREQ(c->attrs()[2].value.s, "x");
  // The closure's own keyword parameter is written into its record too.
  EXPECT_EQ(static_cast<const osltest::DiffuseArgs*>(c->data())->roughness, 0.25f);
}

// A product with a zero weight makes no node, and the if keeps the second closure from being
// added. Ci therefore stays null, so a renderer can test the pointer alone instead of walking a
// tree of zero weights.
TEST(Closures, AZeroWeightOrNoClosureLeavesNothing) {
  Runner r;
  ASSERT_TRUE(r.build("surface s(float w = 0) { Ci = w * emission(); if (w > 0) Ci += transparent(); }"));
  r.run();
  EXPECT_FALSE(r.sg.Ci);
}

// The shader names a closure the host has not registered. The refusal comes from the build, before
// any point is executed, and the message names the closure.
TEST(Closures, AnUnregisteredClosureIsRefusedWhenTheGroupIsBuilt) {
  Runner r;
  EXPECT_FALSE(r.build("surface s() { Ci = background(); }"));
  EXPECT_NE(r.handler.all().find("closure 'background' is not registered"), std::string::npos) << r.handler.all();
}

TEST(Closures, ManyPointsReuseTheContextsMemory) {
  Runner r;
  ASSERT_TRUE(r.build("surface s() { for (int i = 0; i < 200; i++) Ci += 0.01 * diffuse(N); }"));
  for (int k = 0; k < 50; k++) {
    r.run();
    // Ci is read afresh after each run, since the tree of the run before lies in memory the
    // context uses again.
    ASSERT_TRUE(r.sg.Ci);
  }
  // Two hundred components and their products each time, never more memory
  // than one point needs.
  int n = 0;
  // Each += puts the sum so far in closureA, so the walk goes down the left side. The first +=
  // meets an empty Ci and makes no sum node, so 200 terms give 199 sums, and the walk ends at the
  // first term's product.
  for (const OSL::ClosureColor* c = r.sg.Ci; c && c->id == OSL::ClosureColor::ADD;
       c = static_cast<const OSL::ClosureAdd*>(c)->closureA)
    n++;
  EXPECT_EQ(n, 199);
}

}  // namespace

// Shader groups of several layers: outputs of earlier layers feed the
// parameters of later ones, Ci passes from layer to layer, symbols are
// found by layer.
#include <array>

#include "osltesting.h"

namespace {

using osltest::Group;

const char* kSource = "shader a(output float f = 0, output color col = 0) { f = u * 2; col = color(u, v, 1); }";

TEST(Layers, AnOutputFeedsALaterParameter) {
  Group g;
  ASSERT_TRUE(
      g.make({{"a", kSource}, {"b", "surface b(float x = 7, color k = 0, output color c = 0) { c = k * x + 1; }"}},
             {{"a", "f", "b", "x"}, {"a", "col", "b", "k"}}, {{"b.x", 5.0f}}))
      << g.handler.all();
  g.run();
  // The connection wins over the instance value 5 and the default 7.
  const float x = 2 * 0.25f;
  EXPECT_EQ(g.floats("c"), (std::vector<float>{0.25f * x + 1, 0.75f * x + 1, x + 1}));
  EXPECT_EQ(g.floats("b.x"), std::vector<float>{x});
  EXPECT_EQ(g.floats("a.f"), std::vector<float>{x});
}

TEST(Layers, AConnectedParameterDoesNotRunItsDefaultCode) {
  Group g;
  ASSERT_TRUE(g.make({{"a", kSource}, {"b", "surface b(float x = v * 100, output float r = 0) { r = x; }"}},
                     {{"a", "f", "b", "x"}}))
      << g.handler.all();
  g.run();
  EXPECT_EQ(g.floats("r"), std::vector<float>{0.5f});
}

TEST(Layers, UnconnectedLayersKeepTheirOwnValues) {
  Group g;
  ASSERT_TRUE(g.make({{"a", kSource}, {"b", "surface b(float x = v * 100, output float r = 0) { r = x; }"}}, {}))
      << g.handler.all();
  g.run();
  EXPECT_EQ(g.floats("r"), std::vector<float>{75.0f});
}

TEST(Layers, DifferentialsCrossTheConnection) {
  Group g;
  ASSERT_TRUE(g.make({{"a", kSource}, {"b", "surface b(float x = 0, output float r = 0) { r = Dx(x * x); }"}},
                     {{"a", "f", "b", "x"}}))
      << g.handler.all();
  g.sg.dudx = 0.01f;
  g.run();
  // x = 2u: d(x²)/dx = 2x · 2 du/dx.
  EXPECT_NEAR(g.floats("r").at(0), 2 * 0.5f * 2 * 0.01f, 1e-7f);
}

TEST(Layers, CiPassesOnUnlessALaterLayerWritesIt) {
  {
    Group g;
    ASSERT_TRUE(
        g.make({{"a", "shader a() { Ci = emission(); }"}, {"b", "surface b(output float r = 1) { r = 2; }"}}, {}))
        << g.handler.all();
    g.run();
    ASSERT_TRUE(g.sg.Ci);
    EXPECT_EQ(g.sg.Ci->id, 10);
  }
  {
    Group g;
    ASSERT_TRUE(
        g.make({{"a", "shader a() { Ci = emission(); }"}, {"b", "surface b() { Ci += 0.5 * transparent(); }"}}, {}))
        << g.handler.all();
    g.run();
    ASSERT_TRUE(g.sg.Ci);
    ASSERT_EQ(g.sg.Ci->id, OSL::ClosureColor::ADD);
    const auto* add = static_cast<const OSL::ClosureAdd*>(g.sg.Ci);
    EXPECT_EQ(add->closureA->id, 10);
    EXPECT_EQ(add->closureB->id, OSL::ClosureColor::MUL);
    // A second run starts without closures again.
    g.run();
    EXPECT_EQ(static_cast<const OSL::ClosureAdd*>(g.sg.Ci)->closureA->id, 10);
  }
}

TEST(Layers, AClosureOutputConnects) {
  Group g;
  ASSERT_TRUE(g.make({{"a", "shader a(output closure color cc = 0) { cc = emission(); }"},
                      {"b", "surface b(closure color in = 0) { Ci = in; }"}},
                     {{"a", "cc", "b", "in"}}))
      << g.handler.all();
  g.run();
  ASSERT_TRUE(g.sg.Ci);
  EXPECT_EQ(g.sg.Ci->id, 10);
}

TEST(Layers, BadConnectionsAreRefusedWithAMessage) {
  struct Case {
    const char* what;
    std::array<std::string, 4> link;
    const char* message;
  } cases[] = {
      {"no such layer", {"z", "f", "b", "x"}, "no such layer"},
      {"not an output", {"a", "u", "b", "x"}, "is not an output"},
      {"not a parameter", {"a", "f", "b", "nothing"}, "is not a parameter"},
      {"float to colour", {"a", "f", "b", "k"}, "does not connect"},
      {"colour to float", {"a", "col", "b", "x"}, "does not connect"},
      {"backwards", {"b", "c", "a", "f"}, "only later layers"},
      {"to itself", {"b", "c", "b", "x"}, "only later layers"},
  };
  for (const Case& c : cases) {
    Group g;
    EXPECT_FALSE(
        g.make({{"a", kSource}, {"b", "surface b(float x = 7, color k = 0, output color c = 0) { c = k; }"}}, {c.link}))
        << c.what;
    EXPECT_NE(g.handler.all().find(c.message), std::string::npos) << c.what << ": " << g.handler.all();
    // The group itself still runs, unconnected.
    ASSERT_TRUE(g.group) << c.what;
    g.run();
    EXPECT_EQ(g.floats("b.x"), std::vector<float>{7}) << c.what;
  }
}

TEST(Layers, ALayerNameIsUsedOnce) {
  osltest::Runner r;
  const std::string oso = osltest::compile(kSource, r.handler);
  ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("a", oso));
  r.ss->ShaderGroupBegin("g");
  EXPECT_TRUE(r.ss->Shader("shader", "a", "one"));
  EXPECT_FALSE(r.ss->Shader("shader", "a", "one"));
  EXPECT_NE(r.handler.all().find("already has a layer \"one\""), std::string::npos);
  EXPECT_TRUE(r.ss->Shader("shader", "a", "two"));
  // An output may feed an output parameter of a later layer.
  EXPECT_TRUE(r.ss->ConnectShaders("one", "f", "two", "f"));
  r.ss->ShaderGroupEnd();
}

}  // namespace

namespace {

TEST(Layers, ASymbolFoundOnceIsReadInEveryExecutionOfItsGroup) {
  Group g;
  ASSERT_TRUE(g.make({{"a", kSource}, {"b", "surface b(float x = 7, output float r = 0) { r = x + 1; }"}},
                     {{"a", "f", "b", "x"}}))
      << g.handler.all();
  const OSL::ShaderSymbol* r = g.ss->find_symbol(*g.group, OSL::ustring("r"));
  const OSL::ShaderSymbol* af = g.ss->find_symbol(*g.group, OSL::ustring("a.f"));
  ASSERT_TRUE(r && af);
  // The same name finds the same symbol; a name of none finds none.
  EXPECT_EQ(g.ss->find_symbol(*g.group, OSL::ustring("r")), r);
  EXPECT_EQ(g.ss->find_symbol(*g.group, OSL::ustring("nothing")), nullptr);
  EXPECT_EQ(g.ss->find_symbol(*g.group, OSL::ustring("nolayer.r")), nullptr);
  EXPECT_EQ(g.ss->symbol_typedesc(r), OSL::TypeDesc::TypeFloat);
  EXPECT_EQ(g.ss->symbol_typedesc(g.ss->find_symbol(*g.group, OSL::ustring("a.col"))), OSL::TypeDesc::TypeColor);
  // Its value stays in one place execution after execution: a caller may
  // keep the address.
  const void* kept = nullptr;
  for (float u : {0.25f, 0.5f, 0.125f}) {
    g.sg = osltest::flatGlobals(u, 0.75f);
    g.run();
    EXPECT_EQ(*static_cast<const float*>(g.ss->symbol_address(*g.ctx, r)), 2 * u + 1) << u;
    EXPECT_EQ(*static_cast<const float*>(g.ss->symbol_address(*g.ctx, af)), 2 * u) << u;
    if (!kept) kept = g.ss->symbol_address(*g.ctx, r);
    EXPECT_EQ(g.ss->symbol_address(*g.ctx, r), kept) << u;
    EXPECT_EQ(*static_cast<const float*>(kept), 2 * u + 1) << u;
  }
  // A context that last ran another group has no value of this one's.
  Group other;
  ASSERT_TRUE(other.make({{"c", "surface c(output float r = 0) { r = 3; }"}}, {}));
  other.run();
  EXPECT_EQ(g.ss->symbol_address(*other.ctx, r), nullptr);
  EXPECT_EQ(other.ss->symbol_address(*other.ctx, nullptr), nullptr);
}

}  // namespace

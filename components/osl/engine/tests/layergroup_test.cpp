// Shader groups of several layers built by the engine: input layers
// (sources and object files) run before the shader's own layer and feed
// its parameters through links; a layer or link that cannot be made
// leaves no valid shader; the group is rebuilt render after render.
#include <gtest/gtest.h>

#include <memory>

#include "glslexec/valueiterator.h"
#include "kalotest/tempfolder.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "oslengine/maxrendererservice.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/uvwgenerator.h"

namespace {

struct Engine : KaloOSL::OSLIntegrator {
  std::vector<std::string> errors;
  void error(const char* t) override { errors.push_back(t); }
  std::string allErrors() const {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
  }
};

// Tweak values read in order: a name, then its numbers.
struct Tweaks : KUtils::ValueIteratorInterface {
  struct Item {
    std::string name;
    float number = 0;
  };
  std::vector<Item> items;
  std::size_t at = 0;
  int nextInt() override { return static_cast<int>(nextFloat()); }
  float nextFloat() override { return at < items.size() ? items[at++].number : 0.0f; }
  const char* name(bool* special) override {
    if (special) *special = false;
    return at < items.size() ? items[at++].name.c_str() : "";
  }
  void* nextTexture() override { return nullptr; }
  bool hasMore() override { return at < items.size(); }
  bool isValid() override { return true; }
  void skip() override { at++; }
};

const char* kRamp = "shader ramp(output float f = 0, output color c = 0) { f = u; c = color(v, u, 0.5); }";
const char* kMain =
    "surface main(float gain = 1, color tint = 0, float bias = 0, output color Cout = 0, output float a = 1) {"
    " Cout = tint * gain + bias; a = gain; }";

struct Fixture {
  KaloTest::TempFolder dir{"kalo_osllayers"};
  KaloOSL::MaxRendererService services{2};
  Engine e;
  Fixture() {
    e.services = &services;
    e.includePath = dir.path;
    e.createShadingSystem(2);
  }
  void build(const std::string& main) {
    e.setShaderFile(dir.write("main.osl", main));
    e.buildShaderGroup();
  }
  KUtils::Color colourAt(float u, float v, KUtils::Color* alpha = nullptr) {
    KUtils::Color c, a;
    e.executeAtUV(u, v, 0, 0, 0, c, a, nullptr);
    if (alpha) *alpha = a;
    return c;
  }
};

TEST(LayerGroup, AnInputLayerFeedsTheShadersParameters) {
  Fixture f;
  f.e.inputLayers = {{f.dir.write("ramp.osl", kRamp), "ramp", ""}};
  f.e.layerLinks = {{"ramp", "c", "", "tint"}, {"ramp", "f", "", "gain"}};
  f.build(kMain);
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  KUtils::Color a;
  const KUtils::Color c = f.colourAt(0.25f, 0.75f, &a);
  // tint = (v, u, 0.5), gain = u.
  EXPECT_FLOAT_EQ(c.r, 0.75f * 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.25f * 0.25f);
  EXPECT_FLOAT_EQ(c.b, 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(a.r, 0.25f);
  // The input layer was compiled once into memory, under its object name.
  EXPECT_EQ(f.e.inputLayers[0].shaderFile, f.dir.file("ramp.oso"));
  EXPECT_NE(f.e.inputLayers[0].compiled.find("shader ramp"), std::string::npos);
  // The next render rebuilds the group from what was compiled.
  f.e.releaseContexts();
  f.e.buildShaderGroup();
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  EXPECT_FLOAT_EQ(f.colourAt(0.5f, 1.0f).r, 0.5f);
}

TEST(LayerGroup, TweaksSetTheUnlinkedParametersALinkWinsOverATweak) {
  Fixture f;
  f.e.inputLayers = {{f.dir.write("ramp.osl", kRamp), "ramp", ""}};
  f.e.layerLinks = {{"ramp", "f", "", "gain"}};
  Tweaks t;
  t.items = {{"gain"}, {"", 9}, {"tint"}, {"", 1}, {"", 2}, {"", 3}, {"bias"}, {"", 0.5f}};
  f.e.parameterSource = &t;
  f.build(kMain);
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  // gain from the ramp (u), tint (1, 2, 3) and bias 0.5 from the tweaks.
  const KUtils::Color c = f.colourAt(0.25f, 0.0f);
  EXPECT_FLOAT_EQ(c.r, 0.25f * 1 + 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.25f * 2 + 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.25f * 3 + 0.5f);
}

TEST(LayerGroup, AChainOfLayersWithAnObjectFileAndARendererPoint) {
  Fixture f;
  // The middle layer is given as an object file: compiled here, written
  // beside the sources, loaded by the shading system from the file.
  KaloOSL::OSLIntegrator compiler;
  compiler.includePath = f.dir.path;
  compiler.setShaderFile(f.dir.write("twice.osl", "shader twice(float x = 0, output float y = 0) { y = 2 * x; }"));
  ASSERT_FALSE(compiler.compileShader().getHead());
  f.dir.write("twice.oso", compiler.compiledText());
  f.e.inputLayers = {{f.dir.write("ramp.osl", kRamp), "ramp", ""}, {f.dir.file("twice.oso"), "twice", ""}};
  f.e.layerLinks = {{"ramp", "f", "twice", "x"}, {"twice", "y", "", "bias"}, {"ramp", "c", "", "tint"}};
  f.build(kMain);
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  EXPECT_TRUE(f.e.inputLayers[1].compiled.empty());
  // Cout = tint * 1 + 2u at a renderer shading point.
  KaloOSL::MaxUVWGenerator uvw;
  uvw.setThreadCount(2);
  uvw.setThreadUVW({0.125f, 0.5f, 0, 0}, 1);
  f.e.uvwGenerator = &uvw;
  KaloMaterialsTesting::TestContext ctx(1);
  KUtils::Color c, a;
  f.e.execute(ctx, c, a);
  EXPECT_FLOAT_EQ(c.r, 0.5f + 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.125f + 0.25f);
  EXPECT_FLOAT_EQ(c.b, 0.5f + 0.25f);
}

TEST(LayerGroup, ClosuresOfAnInputLayerReachTheMaterial) {
  Fixture f;
  f.e.inputLayers = {
      {f.dir.write("base.osl", "surface base(output float w = 0) { w = 0.5; Ci = w * emission(); }"), "base", ""}};
  f.build("surface top(output color Cout = 0) { Cout = 1; }");
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  KaloMaterialsTesting::TestContext ctx(0);
  KUtils::Color c, a;
  const OSL::ClosureColor* tree = f.e.execute(ctx, c, a);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->id, OSL::ClosureColor::MUL);
  EXPECT_EQ(static_cast<const OSL::ClosureMul*>(tree)->closure->id, 10);  // emission
  EXPECT_EQ(c, KUtils::Color(1, 1, 1));
}

// The footprint of coordinates made in an input layer reaches a host map
// looked up in the shader's layer.
TEST(LayerGroup, DifferentialsCrossLayersIntoALookup) {
  struct FootprintMap : KaloMaterialsTesting::TestTexmap {
    Point3 seen;
    AColor EvalColor(ShadeContext& sc) override {
      seen = sc.DUVW(0);
      return AColor(sc.UVW(0).x, sc.UVW(0).y, 0, 1);
    }
  };
  Fixture f;
  f.e.inputLayers = {
      {f.dir.write("coords.osl", "shader coords(output float s = 0, output float t = 0) { s = 3 * u; t = v; }"),
       "coords", ""}};
  f.e.layerLinks = {{"coords", "s", "", "s"}, {"coords", "t", "", "t"}};
  f.build(
      "surface look(float s = 0, float t = 0, output color Cout = 0) {"
      " Cout = texture(\"map\", s, t); }");
  ASSERT_TRUE(f.e.shaderValid()) << f.e.allErrors();
  FootprintMap map;
  f.services.addTexture(OSL::ustring("map"), &map);
  TestShadeContext host;
  KUtils::Color c, a;
  f.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 0, c, a, &host);
  EXPECT_FLOAT_EQ(c.r, 0.75f);
  EXPECT_FLOAT_EQ(c.g, 0.5f);
  EXPECT_NEAR(map.seen.x, 3 * 0.03f, 1e-6f);
  EXPECT_NEAR(map.seen.y, 0.03f, 1e-6f);
}

TEST(LayerGroup, ALayerOrLinkThatCannotBeMadeLeavesNoValidShader) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> layers;  // file name and source, layer named after the file
    std::vector<KaloOSL::LayerLink> links;
    const char* message;  // part of an error
  } cases[] = {
      {"a syntax error in a layer", {{"bad", "shader bad(output float f = 0) {\n f = ;\n}"}}, {}, ":2: error:"},
      {"a link from a missing layer", {{"ramp", kRamp}}, {{"nowhere", "f", "", "gain"}}, "no such layer"},
      {"a link from an input", {{"ramp", kRamp}}, {{"ramp", "nothing", "", "gain"}}, "is not an output"},
      {"a link of the wrong type", {{"ramp", kRamp}}, {{"ramp", "c", "", "gain"}}, "does not connect"},
      {"a link to an earlier layer", {{"ramp", kRamp}, {"next", kRamp}}, {{"next", "f", "ramp", "f"}}, "later"},
      {"a layer taking the shader's name", {{"default_layer_name", kRamp}}, {}, "already has a layer"},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const auto& [name, src] : c.layers)
      f.e.inputLayers.push_back({f.dir.write(std::string(name) + ".osl", src), name, ""});
    f.e.layerLinks = c.links;
    f.build(kMain);
    EXPECT_FALSE(f.e.shaderValid()) << c.what;
    EXPECT_NE(f.e.allErrors().find(c.message), std::string::npos) << c.what << ": " << f.e.allErrors();
    KUtils::Color alpha;
    EXPECT_EQ(f.colourAt(0.5f, 0.5f, &alpha), KUtils::Color(0, 0, 0)) << c.what;
    EXPECT_EQ(alpha, KUtils::Color(1, 1, 1)) << c.what;
  }
  // An input layer whose source needs the include path shares the
  // shader's rule.
  Fixture f;
  f.e.includePath.clear();
  f.e.inputLayers = {{f.dir.write("ramp.osl", kRamp), "ramp", ""}};
  f.e.setShaderFile(f.dir.write("main.oso", ""));
  f.e.buildShaderGroup();
  EXPECT_FALSE(f.e.shaderValid());
  EXPECT_NE(f.e.allErrors().find("OSL include path not set"), std::string::npos) << f.e.allErrors();
}

}  // namespace

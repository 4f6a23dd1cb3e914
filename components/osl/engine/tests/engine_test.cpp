// The OSL engine: compile requests and their failures, set-up of the tweak
// values in parameter order, execution at renderer and flat points, the
// thread-count rule, the renderer services and the UVW generator.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "glslexec/valueiterator.h"
#include "materials_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "oslengine/uvwgenerator.h"

namespace {

using KaloOSL::OSLIntegrator;

// Records what reaches the hooks.
struct Engine : OSLIntegrator {
  // The hooks copy each message into a string, so a test can read it after the engine's own buffer
  // is gone. Order of arrival is kept, and the tests compare against it.
  std::vector<std::string> errors, warnings;
  void error(const char* t) override { errors.push_back(t); }
  void warning(const char* t) override { warnings.push_back(t); }
};

// A sequential reader of tweak values: names, numbers and maps in order.
struct Token {
  // One token serves as a name, a number or a map; which field counts depends on the reader method
  // that consumes it. Nothing checks that the kinds match, so a test must list its tokens in the
  // order in which the engine asks for them.
  std::string name;
  float number = 0;
  bool texture = false;
  void* map = nullptr;
};
// The readers share the cursor `at`, and each successful read moves it by one token. Reading a
// name, int or float past the end clears `validFlag` and yields an empty value; the flag is not
// set again afterwards, so one list serves one build.
struct Tweaks : KUtils::ValueIteratorInterface {
  std::vector<Token> tokens;
  std::size_t at = 0;
  bool validFlag = true;
  // The comma expression clears the flag and then yields 0. Numbers are stored as float and cut to
  // int here, so V(4) reads as 4.
  int nextInt() override { return at < tokens.size() ? static_cast<int>(tokens[at++].number) : (validFlag = false, 0); }
  float nextFloat() override { return at < tokens.size() ? tokens[at++].number : (validFlag = false, 0.0f); }
  const char* name(bool* special) override {
    // At the end `special` is left unwritten, so a caller has to look at the validity or the empty
    // name first.
    if (at >= tokens.size()) {
      validFlag = false;
      return "";
    }
    // The flag is read before the cursor moves on the next line; swapping the two would report the
    // following token's kind. A null `special` is accepted.
    if (special) *special = tokens[at].texture;
    // The pointer refers to the string inside `tokens`, so it holds as long as that vector is not
    // changed.
    return tokens[at++].name.c_str();
  }
  // Unlike the number readers, this one leaves `validFlag` alone at the end and reports the lack
  // of a map by null.
  void* nextTexture() override { return at < tokens.size() ? tokens[at++].map : nullptr; }
  bool hasMore() override { return at < tokens.size(); }
  bool isValid() override { return validFlag; }
  // The cursor may run past the end here; the other methods compare it with the size before they
  // index.
  void skip() override { at++; }
};

// The fields left out take their defaults: number 0, not a texture, no map.
Token N(const char* n) { return {n}; }
Token V(float f) { return {"", f}; }

// The path depends on the process id alone, so two of these in one process share a directory, and
// the first to be destroyed removes the other's files. Keep one alive at a time, as each test here
// does; one that has a Built uses its `dir`.
struct TempDir {
  std::string path = "/tmp/kalo_oslengine_" + std::to_string(getpid());
  TempDir() { std::system(("mkdir -p " + path).c_str()); }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string write(const std::string& name, const std::string& text) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete on disk before its path is handed out.
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
};

// An engine set up for one thread with the source in a file.
struct Built {
  // Declared first, so the directory exists before the engine needs it and is removed after the
  // engine is destroyed.
  TempDir dir;
  Engine e;
  // Four thread slots against the shading system's two: when threads 2 and 3 are turned away, the
  // limit that applies is the shading system's.
  KaloOSL::KaloRendererService services{4};
  // A failed build does not show here, so tests look at shaderValid() afterwards. The engine keeps
  // the raw `tweaks` pointer, and the caller owns what it points to.
  explicit Built(const std::string& source, KUtils::ValueIteratorInterface* tweaks = nullptr) {
    e.services = &services;
    e.includePath = dir.path;
    e.setShaderFile(dir.write("shader.osl", source));
    // Two threads, so the indices 0 and 1 are the valid ones in the tests built on this.
    e.createShadingSystem(2);
    // Has to be set before the group is built, because the build is what reads the values.
    e.parameterSource = tweaks;
    e.buildShaderGroup();
  }
};

TEST(Compile, HandsTheCompilerExactlyTheFourOptions) {
  Engine e;
  // None of these paths has to exist: the test looks at the request's contents and does not run
  // it.
  e.includePath = "/opt/osl/include";
  e.setShaderFile("/scenes/shaders/marble.osl");
  const OSL::CompileRequest r = e.compileRequest();
  EXPECT_EQ(r.options,
            (std::vector<std::string>{"-D__KALO_OSL__=110", "-D__KALO_HOST__=320", "-O2", "-I/opt/osl/include"}));
  EXPECT_EQ(r.stdoslPath, "/opt/osl/include/stdosl.h");
  EXPECT_EQ(r.sourceFile, "/scenes/shaders/marble.osl");
  EXPECT_EQ(r.writeFile, 0);
  EXPECT_EQ(r.keepInMemory, 1);
  EXPECT_EQ(KaloOSL::shaderNameOf("/scenes/shaders/marble.osl"), "/scenes/shaders/marble");
  // Backslashes turn into slashes, and the extension is dropped whether it is .osl or .oso.
  EXPECT_EQ(KaloOSL::shaderNameOf("C:\\shaders\\wood.oso"), "C:/shaders/wood");
}

TEST(Compile, WithoutAnIncludePathASourceIsRefused) {
  Engine e;
  e.setShaderFile("/x/a.osl");
  const KUtils::ErrorCode r = e.compileShader();
  EXPECT_EQ(r.getCode(), -3);
  EXPECT_STREQ(r.getErrorString().ptr(), "OSL include path not set");
}

TEST(Compile, AnObjectFileIsNeverCompiledAnUpperCaseSourceIs) {
  TempDir d;
  Engine e;
  e.includePath = d.path;
  e.setShaderFile(d.write("given.oso", "not even object text"));
  // getHead() is false on success, here and in the other tests. The file's contents are no object
  // text, yet there is no error, which shows that this step leaves an .oso unread.
  EXPECT_FALSE(e.compileShader().getHead());
  EXPECT_TRUE(e.compiledText().empty());
  EXPECT_EQ(e.shaderFile(), d.path + "/given.oso");

  // The extension is matched without regard to case, so .OSL is compiled like .osl.
  e.setShaderFile(d.write("UPPER.OSL", "surface upper(output color c = 1) {}"));
  EXPECT_FALSE(e.compileShader().getHead()) << (e.errors.empty() ? "" : e.errors[0]);
  EXPECT_NE(e.compiledText().find("surface upper"), std::string::npos);
  EXPECT_EQ(e.shaderFile(), d.path + "/UPPER.oso");  // later steps see the object's name
  // Once compiled, a second compile does nothing.
  const std::string before = e.compiledText();
  EXPECT_FALSE(e.compileShader().getHead());
  EXPECT_EQ(e.compiledText(), before);
}

// An object file the reader refuses is named with the reader's reason.
TEST(Compile, ARefusedObjectFileIsNamedWithTheReason) {
  TempDir d;
  Engine e;
  e.includePath = d.path;
  const std::string file = d.write("damaged.oso", "not even object text");
  e.setShaderFile(file);
  const KUtils::ErrorCode r = e.setupShader();
  ASSERT_TRUE(r.getHead());
  const std::string text = r.getErrorString().ptr();
  // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  EXPECT_EQ(text.rfind("\"" + file + "\" is refused: ", 0), 0u) << text;
  // The prefix takes 15 characters besides the file name, so more than 16 means that at least two
  // characters of reason follow it.
  EXPECT_GT(text.size(), file.size() + 16);
  // A missing one: the reader's words already name it.
  e.setShaderFile(d.path + "/gone.oso");
  // The error object is a temporary; its text is copied into `gone` before the statement ends and
  // the object goes.
  const std::string gone = e.setupShader().getErrorString().ptr();
  EXPECT_NE(gone.find(d.path + "/gone.oso"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("is refused"), std::string::npos) << gone;
}

TEST(Compile, ASyntaxErrorReachesTheErrorHookWithItsLine) {
  TempDir d;
  Engine e;
  e.includePath = d.path;
  const std::string file = d.write("bad.osl", "surface bad(output float r = 0) {\n  r = 1 +;\n}\n");
  e.setShaderFile(file);
  const KUtils::ErrorCode r = e.compileShader();
  EXPECT_EQ(r.getCode(), -2);
  EXPECT_EQ(std::string(r.getErrorString().ptr()), "Could not compile shader " + file + " (OSL to OSO)");
  // One entry: the compiler's message goes to the hook, while the general failure comes back as
  // the return value and is not sent to the hook as well.
  ASSERT_EQ(e.errors.size(), 1u);
  EXPECT_EQ(e.errors[0].rfind(file + ":2: error:", 0), 0u) << e.errors[0];
}

TEST(Compile, CheckShaderSourceWantsAnObjectFile) {
  Engine e;
  EXPECT_STREQ(e.checkShaderSource().getErrorString().ptr(), "Shader source not specified");
  EXPECT_EQ(e.checkShaderSource().getCode(), -5);
  e.setShaderFile("/a/b.osl");
  EXPECT_STREQ(e.checkShaderSource().getErrorString().ptr(), "Shader source must be an OSO file");
  // No such file exists, so the check is on the name alone, and it accepts the upper-case
  // extension.
  e.setShaderFile("/a/b.OSO");
  EXPECT_FALSE(e.checkShaderSource().getHead());
}

// With the defaults Cout is 0.5 * 2 = 1 and Aout is 1 + 10 = 11. The tests below choose values
// that move these results, so it shows which parameters were set.
const char* const kTwoParams =
    "surface two(float a = 1, color c = color(0.5), int n = 2, float b = 10, output color Cout = 0, output float Aout "
    "= 0)\n"
    "{ Cout = c * n; Aout = a + b; }";

TEST(Setup, TweakValuesReachTheirParametersWithTypeAndCount) {
  Tweaks t;
  // Each name is followed by as many numbers as its parameter's type takes: three for the color c,
  // one for the float and int parameters. A wrong count would make the next name be read from a
  // number's token.
  t.tokens = {N("a"), V(3), N("c"), V(1), V(2), V(3), N("n"), V(4), N("b"), V(0.5f)};
  Built b(kTwoParams, &t);
  ASSERT_TRUE(b.e.shaderValid()) << (b.e.errors.empty() ? "" : b.e.errors[0]);
  EXPECT_EQ(t.at, t.tokens.size());
  KUtils::Color c, a;
  b.e.executeAtUV(0.5f, 0.5f, 0, 0, 0, c, a, nullptr);
  // (1, 2, 3) * 4 from c and n; the alpha below is 3 + 0.5 from a and b.
  EXPECT_EQ(c, KUtils::Color(4, 8, 12));
  EXPECT_EQ(a, KUtils::Color(3.5f));
}

TEST(Setup, ATweakWhoseParameterCameEarlierStopsTheLaterOnes) {
  Tweaks t;  // b comes after a in the shader: a is never reached, nor are c and n
  t.tokens = {N("b"), V(5), N("a"), V(7), N("n"), V(3)};
  Built b(kTwoParams, &t);
  ASSERT_TRUE(b.e.shaderValid());
  KUtils::Color c, a;
  b.e.executeAtUV(0, 0, 0, 0, 0, c, a, nullptr);
  // 6 tells the cases apart: it would be 12 had a been set to 7, and 11 had b kept its default.
  EXPECT_EQ(a, KUtils::Color(1 + 5));  // b applied, a kept its default
  // 0.5 * 2; had n been set to 3, this would be 1.5.
  EXPECT_EQ(c, KUtils::Color(1.0f));   // n kept its default 2
}

TEST(Setup, TextureTweaksRegisterTheirMapsOnce) {
  Tweaks t;
  int first = 0, second = 0;
  // The texture's name (flagged), then its map.
  t.tokens = {N("t1"), {"wood.png", 0, true}, {"", 0, false, &first},
              N("t2"), {"wood.png", 0, true}, {"", 0, false, &second}};
  Built b("surface tex(string t1 = \"\", string t2 = \"\", output color Cout = 0) { Cout = 1; }", &t);
  ASSERT_TRUE(b.e.shaderValid());
  // Both parameters name wood.png, so there is one entry, and it keeps the map that came with t1.
  EXPECT_EQ(b.services.textureCount(), 1u);
  EXPECT_EQ(b.services.findTexture(OSL::ustring("wood.png")), reinterpret_cast<Texmap*>(&first));
}

TEST(Setup, OutputsArePickedFirstOfTheirKind) {
  Built b(
      "surface o(output float f1 = 0.25, output color c1 = color(1, 0, 0), output color c2 = 1, "
      "output closure color cl = 0, output float f2 = 1) {}");
  // The choice goes by type and declaration order: the first float becomes the alpha, the first
  // color the colour and the first closure the closure output. c2 and f2 are passed over.
  EXPECT_EQ(b.e.alphaOutput, "f1");
  EXPECT_EQ(b.e.colourOutput, "c1");
  EXPECT_EQ(b.e.closureOutput, "cl");
  KUtils::Color c, a;
  b.e.executeAtUV(0, 0, 0, 0, 1, c, a, nullptr);
  EXPECT_EQ(c, KUtils::Color(1, 0, 0));
  EXPECT_EQ(a, KUtils::Color(0.25f));
}

TEST(Execute, WithoutOutputsBlackAndOpaque) {
  Built b("surface none() {}");
  ASSERT_TRUE(b.e.shaderValid());
  // The 9s make it visible if execution leaves a result unwritten.
  KUtils::Color c(9.0f), a(9.0f);
  b.e.executeAtUV(0, 0, 0, 0, 0, c, a, nullptr);
  EXPECT_EQ(c, KUtils::Color(0.0f));
  EXPECT_EQ(a, KUtils::Color(1.0f));
}

// A thread outside the system's, or no shading system left, gives the
// defaults, also after flat points that took the shortest way.
TEST(Execute, AThreadOutsideTheSystemsGivesTheDefaults) {
  Built b("surface s(output color c = 0) { c = color(u, v, 1) * 2; }");
  ASSERT_TRUE(b.e.shaderValid());
  KUtils::Color c, a;
  // Repeated so that the shortest way is in use before the bad thread numbers come; they must be
  // turned away there too.
  for (int k = 0; k < 3; k++) b.e.executeAtUV(0.25f, 0.5f, 0, 0, 1, c, a, nullptr);
  ASSERT_EQ(c, KUtils::Color(0.5f, 1, 2));
  // 2 is the first index outside the system. The negative and extreme values guard against a check
  // of the upper bound alone or one that overflows.
  for (const int thread : {2, 3, -1, INT_MIN, INT_MAX}) {
    c = a = KUtils::Color(9.0f);
    b.e.executeAtUV(0.25f, 0.5f, 0, 0, thread, c, a, nullptr);
    EXPECT_EQ(c, KUtils::Color(0.0f)) << thread;
    EXPECT_EQ(a, KUtils::Color(1.0f)) << thread;
  }
  // From here on threads 0 and 1, which gave colours above, must fall back to black and opaque as
  // well.
  b.e.releaseShadingSystem();
  EXPECT_FALSE(b.e.shaderValid());
  for (const int thread : {0, 1}) {
    c = a = KUtils::Color(9.0f);
    b.e.executeAtUV(0.25f, 0.5f, 0, 0, thread, c, a, nullptr);
    EXPECT_EQ(c, KUtils::Color(0.0f)) << thread;
    EXPECT_EQ(a, KUtils::Color(1.0f)) << thread;
  }
}

// An alpha named after flat points of the colour alone (which took the
// shortest way) is read at the next point, and no longer once unnamed.
TEST(Execute, AnAlphaNamedAfterColourOnlyPointsIsRead) {
  Built b("surface s(output color c = 0, output float f = 0) { c = color(u, v, 1); f = u + v; }");
  ASSERT_TRUE(b.e.shaderValid());
  // The build has already picked f as the alpha output, so it is cleared to get points that read
  // the colour alone.
  b.e.alphaOutput.clear();
  KUtils::Color c, a;
  for (int k = 0; k < 3; k++) {
    b.e.executeAtUV(0.25f, 0.5f, 0, 0, 0, c, a, nullptr);
    ASSERT_EQ(a, KUtils::Color(1.0f));
  }
  b.e.alphaOutput = "f";
  b.e.executeAtUV(0.25f, 0.5f, 0, 0, 0, c, a, nullptr);
  EXPECT_EQ(c, KUtils::Color(0.25f, 0.5f, 1));
  // u + v = 0.25 + 0.5.
  EXPECT_EQ(a, KUtils::Color(0.75f));
  b.e.alphaOutput.clear();
  b.e.executeAtUV(0.25f, 0.5f, 0, 0, 0, c, a, nullptr);
  EXPECT_EQ(a, KUtils::Color(1.0f));
}

TEST(Execute, AnInvalidShaderGivesTheDefaults) {
  Built b("surface broken( {");
  EXPECT_FALSE(b.e.shaderValid());
  ASSERT_FALSE(b.e.errors.empty());
  KaloMaterialsTesting::TestContext ctx(0);
  KUtils::Color c, a;
  // No closure tree comes back, but the colour and alpha are still written with their defaults.
  EXPECT_EQ(b.e.execute(ctx, c, a), nullptr);
  EXPECT_EQ(c, KUtils::Color(0.0f));
  EXPECT_EQ(a, KUtils::Color(1.0f));
}

TEST(Execute, AFlatPointSeesTheFixedGlobals) {
  Built b(
      "surface g(output color n = 0, output color i = 0, output float area = 0, output color uv = 0) {\n"
      "  n = color(N[0], N[1], N[2]); i = color(I[0], I[1], I[2]); area = surfacearea(); uv = color(u, v, P[0]); }");
  b.e.alphaOutput = "area";
  KUtils::Color c, a;
  b.e.executeAtUV(0.25f, 0.75f, 0.01f, 0.02f, 1, c, a, nullptr);
  EXPECT_EQ(c, KUtils::Color(0, 0, 1));  // the first colour output: N
  EXPECT_EQ(a, KUtils::Color(0.31830987f));
  b.e.colourOutput = "i";
  b.e.executeAtUV(0.25f, 0.75f, 0.01f, 0.02f, 1, c, a, nullptr);
  EXPECT_EQ(c, KUtils::Color(0, 0, -1));
  b.e.colourOutput = "uv";
  b.e.executeAtUV(0.25f, 0.75f, 0.01f, 0.02f, 1, c, a, nullptr);
  // The third component is P[0], which equals u: a flat point's position is taken from its
  // coordinates.
  EXPECT_EQ(c, KUtils::Color(0.25f, 0.75f, 0.25f));
  EXPECT_EQ(b.e.globalsOf(1).dudx, 0.01f);
  EXPECT_EQ(b.e.globalsOf(1).dvdy, 0.02f);
}

// The colour read is the one named at each point, whatever the name was at
// the last: a colour output alone, black for anything else.
TEST(Execute, TheColourOutputIsTheOneNamedAtEachPoint) {
  Built b(
      "surface s(output color c1 = 0, output color c2 = 0, output point p = 0, output float f = 0) {\n"
      "  c1 = color(u, v, 0); c2 = color(v, u, 1); p = point(u, 1, 2); f = u; }");
  ASSERT_TRUE(b.e.shaderValid());
  b.e.alphaOutput.clear();
  // Expected result for each name: c1 gives (u, v, 0), and c2, marked swapped, gives (v, u, 1).
  // The point p has three components too, yet it counts as no colour and gives black. c1 and c2
  // come again after the names that give black, so a stale choice would show.
  const struct {
    const char* name;
    bool black;
    bool swapped;
  } names[] = {{"c1", false, false}, {"c2", false, true}, {"p", true, false},  {"f", true, false},
               {"", true, false},    {"c3", true, false}, {"c2", false, true}, {"c1", false, false}};
  for (int round = 0; round < 2; round++)
    for (const auto& n : names)
      for (int thread : {0, 1})
        for (const float u : {0.25f, 0.625f}) {
          b.e.colourOutput = n.name;
          KUtils::Color c(9.0f), a(9.0f);
          b.e.executeAtUV(u, 0.5f, 0, 0, thread, c, a, nullptr);
          const KUtils::Color want = n.black     ? KUtils::Color(0.0f)
                                     : n.swapped ? KUtils::Color(0.5f, u, 1)
                                                 : KUtils::Color(u, 0.5f, 0);
          EXPECT_EQ(c, want) << n.name << " thread " << thread << " u " << u << " round " << round;
          EXPECT_EQ(a, KUtils::Color(1.0f)) << n.name;
        }
}

// Flat points one after another, a renderer point among them: each gives
// its own coordinates and differentials, none the last one's.
TEST(Execute, FlatPointsInARowEachGiveTheirOwn) {
  Built b(
      "surface s(output color c = 0, output float d = 0) { c = color(u, v, P[1] + P[2]); d = Dx(u) + Dy(v) * 10; }");
  ASSERT_TRUE(b.e.shaderValid());
  b.e.alphaOutput = "d";
  KaloMaterialsTesting::TestContext ctx(1);
  // With these the renderer point has P[1] + P[2] = 8. A flat point that kept them would show 8 in
  // its third component instead of its own v.
  ctx.hitPoint[1] = 5.0;
  ctx.hitPoint[2] = 3.0;
  struct Point {
    float u, v, dx, dy;
  };
  const Point points[] = {{0.25f, 0.5f, 0.01f, 0.02f}, {0.75f, 0.125f, 0.04f, 0.08f}};
  KUtils::Color c, a;
  for (int round = 0; round < 3; round++)
    for (const Point& p : points) {
      b.e.executeAtUV(p.u, p.v, p.dx, p.dy, 1, c, a, nullptr);
      EXPECT_EQ(c, KUtils::Color(p.u, p.v, p.v)) << round;
      // Dx(u) is dx and Dy(v) is dy; the factor 10 keeps them apart. The first point gives 0.01 +
      // 0.2 = 0.21.
      EXPECT_EQ(a, KUtils::Color(p.dx + p.dy * 10)) << round;
      // In the middle round a renderer point on the same thread comes after each flat point, so
      // the next flat point has to replace everything it left behind.
      if (round == 1) b.e.execute(ctx, c, a);
    }
}

// A group built again with other values (and a shader changed in its file)
// after both threads shaded with the first: each thread's next points give
// the new group's results, not what its context kept of the old one.
TEST(Execute, AGroupBuiltAgainAfterExecutionsRunsWithItsOwnValues) {
  const char* const source =
      "surface s(float scale = 8, color a = color(1, 0.5, 0.25), color b = 0.1, output color c = 0) {\n"
      "  float s = floor(u * scale) + floor(v * scale);\n  c = mod(s, 2) < 1 ? a : b;\n}\n";
  Tweaks first;
  first.tokens = {N("scale"), V(8), N("a"), V(1), V(0.5f), V(0.25f), N("b"), V(0.1f), V(0.1f), V(0.1f)};
  Built b(source, &first);
  ASSERT_TRUE(b.e.shaderValid());
  b.e.colourOutput = "c";
  // Works out the shader's checker again in C++. With scale 8, u = 3/16 and v = 0.37 the floors
  // are 1 and 2, so s = 3; 3 - 2 * 1 = 1 is not below 1, and the second colour is chosen.
  auto checker = [](float scale, float u, float v, const KUtils::Color& a, const KUtils::Color& k) {
    const float s = std::floor(u * scale) + std::floor(v * scale);
    return s - 2 * std::floor(s / 2) < 1 ? a : k;
  };
  const KUtils::Color a1(1, 0.5f, 0.25f), b1(0.1f, 0.1f, 0.1f), a2(0, 1, 0), b2(0.5f, 0.5f, 0.5f);
  KUtils::Color c, alpha;
  for (int thread = 0; thread < 2; thread++)
    for (int i = 0; i < 16; i++) {
      // Sixteenths are exact in binary, so u * 8 and u * 3 carry no rounding and fall in the same
      // cell here and in the shader. 0.37 lies well away from a cell edge at either scale.
      const float u = static_cast<float>(i) / 16.0f, v = 0.37f;
      b.e.executeAtUV(u, v, 0.001f, 0.001f, thread, c, alpha, nullptr);
      ASSERT_EQ(c, checker(8, u, v, a1, b1)) << "thread " << thread << ", point " << i;
    }
  Tweaks second;
  second.tokens = {N("scale"), V(3), N("a"), V(0), V(1), V(0), N("b"), V(0.5f), V(0.5f), V(0.5f)};
  // The first reader has been read to its end, so building again needs a fresh one.
  b.e.parameterSource = &second;
  b.e.buildShaderGroup();
  ASSERT_TRUE(b.e.shaderValid());
  // Thread 1 shaded last before the rebuild and goes first now, so a result held over from the old
  // group would appear at once.
  for (int thread = 1; thread >= 0; thread--)
    for (int i = 0; i < 16; i++) {
      const float u = static_cast<float>(i) / 16.0f, v = 0.37f;
      b.e.executeAtUV(u, v, 0.001f, 0.001f, thread, c, alpha, nullptr);
      ASSERT_EQ(c, checker(3, u, v, a2, b2)) << "rebuilt, thread " << thread << ", point " << i;
    }
  // Another shader in the file: its own stream, over the same contexts.
  b.e.setShaderFile(b.dir.write("other.osl", "surface o(output color c = 0) { c = color(v, u * 2, 1 - u); }"));
  // `second` is used up, and the new shader has no such parameters.
  b.e.parameterSource = nullptr;
  b.e.buildShaderGroup();
  ASSERT_TRUE(b.e.shaderValid());
  for (int thread = 0; thread < 2; thread++) {
    b.e.executeAtUV(0.25f, 0.75f, 0.001f, 0.001f, thread, c, alpha, nullptr);
    // (v, u * 2, 1 - u) with u = 0.25 and v = 0.75.
    EXPECT_EQ(c, KUtils::Color(0.75f, 0.5f, 0.75f)) << "thread " << thread;
  }
}

// Both threads shading flat points at once, each its own sweep: every
// result is that thread's point, through its own record, context and
// spaces.
TEST(Execute, FlatPointsOnTwoThreadsAtOnceEachGiveTheirOwn) {
  Built b(
      "surface s(output color c = 0) { point q = transform(\"shader\", P); c = color(u + q[0], v * 2 - q[1], "
      "Dx(u)); }");
  ASSERT_TRUE(b.e.shaderValid());
  // Each worker writes its own slot, and the main thread reads them after the joins, so no lock is
  // needed. Counting also keeps test assertions out of the workers.
  int bad[2] = {0, 0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; t++)
    workers.emplace_back([&b, &bad, t] {
      KUtils::Color c, a;
      for (int i = 0; i < 3000; i++) {
        // The thread number shifts u up and v down by one and doubles dx, so a value taken from
        // the other thread's point gives a mismatch. The periods 97 and 89 differ, so u and v do
        // not repeat together within the 3000 points.
        const float u = static_cast<float>(i % 97) / 97.0f + static_cast<float>(t);
        const float v = static_cast<float>(i % 89) / 89.0f - static_cast<float>(t);
        const float dx = 0.001f * static_cast<float>(t + 1);
        b.e.executeAtUV(u, v, dx, dx, t, c, a, nullptr);
        // In a flat point's shader space q equals P, that is (u, v), so the shader's sums come to
        // 2u and v.
        if (!(c == KUtils::Color(u + u, v * 2 - v, dx))) bad[t]++;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
}

TEST(Execute, ARendererPointSeesItsContext) {
  Built b(
      "surface r(output color p = 0, output float area = 0) { p = color(P[0], N[1], -I[2]); area = surfacearea(); }");
  KaloOSL::MaxUVWGenerator uvw;
  // The count comes before the values: coordinates for a thread outside the table are ignored, and
  // enlarging the table clears it.
  uvw.setThreadCount(2);
  uvw.setThreadUVW({0.5f, 0.25f, 0.1f, 0.2f}, 1);
  b.e.uvwGenerator = &uvw;
  KaloMaterialsTesting::TestContext ctx(1);
  ctx.hitPoint[0] = 2.0;
  ctx.normal = KUtils::Vector(0, 1, 0);
  ctx.rayDir = KUtils::Vector(0, 0, -1);
  // The frame origin is added to the hit point: 2 + 10 gives the 12 expected in P[0] below.
  b.e.frameOrigin[0] = 10.0;
  KUtils::Color c, a;
  b.e.execute(ctx, c, a);
  EXPECT_EQ(c, KUtils::Color(12, 1, 1));
  EXPECT_EQ(a, KUtils::Color(0.31830987f));
  EXPECT_EQ(b.e.globalsOf(1).u, 0.5f);
  EXPECT_EQ(b.e.globalsOf(1).dvdy, 0.2f);
  // The globals hold the address of the context itself, so `ctx` has to outlive whatever still
  // uses them.
  EXPECT_EQ(b.e.globalsOf(1).renderstate, &ctx);
}

TEST(Execute, AClosureOutputFoundByNameReplacesCi) {
  Built b("surface cl(output closure color out = 0) { Ci = 0.25 * transparent(); out = 0.5 * emission(); }");
  ASSERT_TRUE(b.e.shaderValid()) << (b.e.errors.empty() ? "" : b.e.errors[0]);
  // The tree returned is now the one from `out`, 0.5 * emission(). Its root is a multiply node,
  // and the id below it tells the two closures of this shader apart.
  b.e.closureOutput = "out";
  KaloMaterialsTesting::TestContext ctx(0);
  KUtils::Color c, a;
  const OSL::ClosureColor* tree = b.e.execute(ctx, c, a);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->id, OSL::ClosureColor::MUL);
  EXPECT_EQ(static_cast<const OSL::ClosureMul*>(tree)->closure->id, 10);
  // With no name the result is Ci again, whose component is transparent().
  b.e.closureOutput = "";
  tree = b.e.execute(ctx, c, a);
  ASSERT_TRUE(tree);
  EXPECT_EQ(static_cast<const OSL::ClosureMul*>(tree)->closure->id, 9);
}

TEST(Threads, FewerThreadsKeepTheShadingSystemMoreRebuildIt) {
  Engine e;
  KaloOSL::KaloRendererService s(8);
  e.services = &s;
  // True means that a shading system was made. Asking for 2 when 4 exist gives false and keeps the
  // same pointer, while 6 exceeds 4 and makes a new one.
  EXPECT_TRUE(e.ensureThreads(4));
  OSL::ShadingSystem* first = e.shadingSystem();
  EXPECT_EQ(e.threadCount(), 4);
  EXPECT_FALSE(e.ensureThreads(2));
  EXPECT_EQ(e.shadingSystem(), first);
  EXPECT_EQ(e.threadCount(), 4);
  EXPECT_TRUE(e.ensureThreads(6));
  EXPECT_EQ(e.threadCount(), 6);
}

TEST(Services, TransformsAndTheCameraSpace) {
  KaloOSL::KaloRendererService s(2);
  KaloOSL::TransformRecord t;
  t.t[0] = 1;
  t.t[1] = 2;
  t.t[2] = 3;
  OSL::Matrix44 m;
  ASSERT_TRUE(s.get_inverse_matrix(nullptr, m, &t));
  // The translation sits in the last row, since points multiply from the left as row vectors.
  // Inverting a pure translation negates it and leaves the identity part.
  EXPECT_EQ(m.m[3][0], -1.0f);
  EXPECT_EQ(m.m[3][1], -2.0f);
  EXPECT_EQ(m.m[3][2], -3.0f);
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_FALSE(s.get_matrix(nullptr, m, OSL::TransformationPtr(nullptr)));

  // A rotation with a translation: the inverse undoes it.
  KaloOSL::TransformRecord r;
  // The entries not named keep their identity defaults. The result is a quarter turn in x and y
  // with z doubled, so a mere transpose would not pass for the inverse.
  r.m[0][0] = 0, r.m[0][1] = 1, r.m[1][0] = -1, r.m[1][1] = 0, r.m[2][2] = 2;
  r.t[0] = 4, r.t[1] = 5, r.t[2] = 6;
  const KaloOSL::TransformRecord inv = KaloOSL::KaloRendererService::inverse(r);
  const float p[3] = {1, 2, 3};
  float q[3], back[3];
  // Takes p = (1, 2, 3) to q = (2, 6, 12); the line below has to bring it back.
  for (int j = 0; j < 3; j++) q[j] = p[0] * r.m[0][j] + p[1] * r.m[1][j] + p[2] * r.m[2][j] + r.t[j];
  for (int j = 0; j < 3; j++) back[j] = q[0] * inv.m[0][j] + q[1] * inv.m[1][j] + q[2] * inv.m[2][j] + inv.t[j];
  for (int j = 0; j < 3; j++) EXPECT_NEAR(back[j], p[j], 1e-5f);

  KaloOSL::TransformRecord c2w, w2c;
  c2w.t[0] = 1;
  w2c.t[0] = -1;
  const double origin[3] = {100, 200, 300};
  // World-to-camera comes first, then camera-to-world. Both have the same type, so a swap would
  // compile unnoticed.
  s.setCameraTransforms(w2c, c2w, origin);
  ASSERT_TRUE(s.get_matrix(nullptr, m, OSL::ustring("camera")));
  // The origin is added on the way out, 1 + 100, and taken off in the inverse, -1 - 100 = -101.
  EXPECT_EQ(m.m[3][0], 101.0f);
  EXPECT_EQ(m.m[3][1], 200.0f);
  ASSERT_TRUE(s.get_inverse_matrix(nullptr, m, OSL::ustring("camera")));
  EXPECT_EQ(m.m[3][0], -101.0f);
  EXPECT_EQ(m.m[3][2], -300.0f);
  // The service answers false for these names in both directions and does not hand back an
  // identity in their place.
  for (const char* other : {"object", "world", "common", "shader"}) {
    EXPECT_FALSE(s.get_matrix(nullptr, m, OSL::ustring(other))) << other;
    EXPECT_FALSE(s.get_inverse_matrix(nullptr, m, OSL::ustring(other))) << other;
  }
  // Per-thread slots, none beyond the thread count.
  EXPECT_NE(s.setShaderTransform(t, 1), nullptr);
  // Shader and object transforms have separate slots for the same thread, so setting one does not
  // overwrite the other.
  EXPECT_NE(s.setShaderTransform(t, 1), s.setObjectTransform(t, 1));
  EXPECT_EQ(s.setShaderTransform(t, 2), nullptr);
}

TEST(Services, TheFirstMapOfANameStays) {
  KaloOSL::KaloRendererService s(1);
  int a = 0, b = 0;
  s.addTexture(OSL::ustring("x"), reinterpret_cast<Texmap*>(&a));
  // The second map under the same name is dropped without a report; replacing one takes
  // clearTextures() first.
  s.addTexture(OSL::ustring("x"), reinterpret_cast<Texmap*>(&b));
  EXPECT_EQ(s.findTexture(OSL::ustring("x")), reinterpret_cast<Texmap*>(&a));
  s.clearTextures();
  EXPECT_EQ(s.findTexture(OSL::ustring("x")), nullptr);
}

TEST(UVWGenerator, ThreadsOutsideTheTableGetNothing) {
  KaloOSL::MaxUVWGenerator g;
  g.setThreadCount(2);
  g.setThreadUVW({0.25f, 0.5f, 0.1f, 0.2f}, 1);
  // With two threads, 2 is the first index outside the table.
  g.setThreadUVW({9, 9, 9, 9}, 2);  // ignored
  KaloMaterialsTesting::TestContext in(1), out(2);
  float v[3];
  bool ok = false;
  g.getUVWcoords(in, v, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(v[0], 0.25f);
  EXPECT_EQ(v[1], 0.5f);
  EXPECT_EQ(v[2], 0.0f);
  g.getUVWderivs(in, v, ok);
  // The four values are u, v and then the two differentials, so the second derivative is the last
  // of them, 0.2.
  EXPECT_EQ(v[1], 0.2f);
  g.getUVWcoords(out, v, ok);
  EXPECT_FALSE(ok);
  // v[0] still held 0.1 from the derivatives, so the 0 shows that a refused call clears the output
  // as well as `ok`.
  EXPECT_EQ(v[0], 0.0f);
  g.setThreadCount(1);  // smaller: kept
  EXPECT_EQ(g.capacity(), 2);
  g.getUVWcoords(in, v, ok);
  EXPECT_EQ(v[0], 0.25f);
  g.setThreadCount(3);  // larger: cleared
  g.getUVWcoords(in, v, ok);
  EXPECT_EQ(v[0], 0.0f);
}

}  // namespace

namespace {

TEST(Globals, RayTypeBitsFromTheContextsRayFlags) {
  Built b("surface r(output color Cout = 1) {}");
  // Pairs of context flags and expected ray type. The bits are moved and not copied: 0x8 becomes
  // 2, 0x2 becomes 4 and 0x4 becomes 8. Flags combine, 0x1 | 0x10 giving 1 + 16 = 17, and 0x20 has
  // no counterpart and gives 0.
  const std::pair<std::uint32_t, int> rows[] = {{0x1, 1},   {0x8, 2},     {0x2, 4},         {0x4, 8},
                                                {0x10, 16}, {0x1000, 32}, {0x1 | 0x10, 17}, {0x20, 0}};
  for (const auto& [flags, bits] : rows) {
    KaloMaterialsTesting::TestContext ctx(0);
    ctx.rayFlags = flags;
    KUtils::Color c, a;
    b.e.execute(ctx, c, a);
    // The rows share one engine and thread, so this also fails if bits of an earlier row stay in
    // the globals.
    EXPECT_EQ(b.e.globalsOf(0).raytype, bits) << std::hex << flags;
  }
  KaloMaterialsTesting::TestContext back(0);
  back.backSide = 1;
  KUtils::Color c, a;
  b.e.execute(back, c, a);
  EXPECT_EQ(b.e.globalsOf(0).backfacing, 1);
  // No UVW bases: zero dPdu and dPdv, an identity shader transform.
  EXPECT_EQ(b.e.globalsOf(0).dPdu.x, 0.0f);
  OSL::Matrix44 m;
  // The globals carry the transform as an opaque pointer, and the services turn it into a matrix.
  ASSERT_TRUE(b.services.get_matrix(nullptr, m, b.e.globalsOf(0).shader2common));
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[3][0], 0.0f);
}

TEST(Messages, WarningsAndErrorsReachTheirHooksTheRestIsDropped) {
  Engine e;
  // The request is a temporary that ends with this statement, so the handler has to belong to
  // something that lives on, or the calls below would use a dead object.
  OSL::ErrorHandler& h = *e.compileRequest().errhandler;
  h(OSL::ErrorHandler::EH_WARNING, "w");
  h(OSL::ErrorHandler::EH_ERROR, "e");
  h(OSL::ErrorHandler::EH_SEVERE, "s");
  h(OSL::ErrorHandler::EH_INFO, "i");
  h(OSL::ErrorHandler::EH_DEBUG, "d");
  EXPECT_EQ(e.warnings, std::vector<std::string>{"w"});
  // A severe message joins the plain errors in order of arrival; the info and debug ones reach
  // neither list.
  EXPECT_EQ(e.errors, (std::vector<std::string>{"e", "s"}));
}

}  // namespace

// The library's forms by their signatures: the named and periodic noises
// with their optional arguments, getmatrix, fprintf and trace's options.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "osltesting.h"

namespace {

using Case = osltest::PrintCase;

// The fixture is empty because a case needs nothing but its parameter. Each table below is
// instantiated under a prefix of its own, such as Noises/Signatures, which keeps these apart from
// the plain tests named Signatures.
class Signatures : public ::testing::TestWithParam<Case> {};

// The body of a case becomes a whole surface shader, which is compiled and run, and its printed
// text is compared exactly. Messages reported during execution appear in that text in brackets, so
// a case also fails when its output is right but something was reported.
TEST_P(Signatures, PrintTheManualsValues) {
  const std::string src = std::string("surface s() {\n") + GetParam().body + "\n}\n";
  EXPECT_EQ(osltest::printed(src), GetParam().prints) << src;
}

// The tables title their cases in plain words, but gtest accepts only letters, digits and
// underscores in a test's name and needs the names to be unique within a suite. This function
// makes the name from the case.
const auto name = osltest::printCaseName;

// A named noise is the unnamed function of that noise; its optional
// arguments change nothing the noise does not understand.
const Case kNoises[] = {
    {"perlin and uperlin are snoise and noise",
     R"(printf("%d %d %d %d", noise("perlin", 0.3) == snoise(0.3), noise("snoise", 0.3, 0.6) == snoise(0.3, 0.6), noise("uperlin", point(0.5, 1, 2)) == noise(point(0.5, 1, 2)), noise("noise", point(0.5), 0.7) == noise(point(0.5), 0.7));)",
     "1 1 1 1"},
    {"perlin is 0 and uperlin one half at the lattice",
     R"(vector g = noise("perlin", point(1, 2, 3)); printf("%g %g %g", noise("perlin", 3), noise("uperlin", 3, 4), g[1]);)",
     "0 0.5 0"},
    {"cell is constant over a cell",
     R"(printf("%d %d", noise("cell", 2.1) == noise("cell", 2.9), noise("cell", 2.9) == noise("cell", 3.1));)", "1 0"},
    {"the periodic named forms are pnoise and psnoise",
     R"(printf("%d %d %d", pnoise("perlin", 0.5, 2) == psnoise(0.5, 2), pnoise("uperlin", 0.5, 0.25, 2, 3) == pnoise(0.5, 0.25, 2, 3), pnoise("uperlin", point(0.5), 1.5, point(2), 3) == pnoise(point(0.5), 1.5, point(2), 3));)",
     "1 1 1"},
    {"a periodic noise repeats",
     R"(printf("%d", pnoise("perlin", point(0.25, 0.5, 0.75), point(2)) == pnoise("perlin", point(2.25, 4.5, -1.25), point(2)));)",
     "1"},
    {"hashnoise repeats at the same point only",
     R"(printf("%d %d %d %d", hashnoise(point(0.5)) == hashnoise(point(0.5)), hashnoise(point(0.5)) != hashnoise(point(0.5000001)), noise("hash", 0.25) == hashnoise(0.25), hashnoise(0.0) == hashnoise(-0.0));)",
     "1 1 1 1"},
    {"gabor takes its options",
     R"(float g = noise("gabor", point(0.5), "bandwidth", 2.0, "impulses", 8, "anisotropic", 1, "direction", vector(0, 1, 0), "do_filter", 0); printf("%d", g >= -1 && g <= 1);)",
     "1"},
    {"simplex is a noise of its own, usimplex its unsigned form, 0 and one half at the lattice",
     R"(point p = point(0.3, 0.6, 0.9); float a = noise("simplex", p); float b = noise("usimplex", p); printf("%d %d %g %g %g", a != snoise(p), b == 0.5 * a + 0.5, noise("simplex", 0.0, 0.0), noise("usimplex", 0), noise("simplex", -4));)",
     "1 1 0 0.5 0"},
    {"gabor is a noise of its own",
     R"(point p = point(0.3, 0.6, 0.9); printf("%d %d", noise("gabor", p) != snoise(p), noise("gabor", p, "bandwidth", 2.0) != noise("gabor", p));)",
     "1 1"},
    {"periodic cells and hashes repeat with their periods",
     R"(point p = point(0.25, 1.5, 2.5); point w = point(2, 3, 4); printf("%d %d %d %d %d %d", pnoise("cell", 0.5, 2) == pnoise("cell", 4.5, 2), pnoise("cell", p, w) == pnoise("cell", point(2.25, -1.5, 6.5), w), pnoise("cell", p, w) == noise("cell", p), pnoise("cell", point(0.5), 1.5, point(2), 3) == pnoise("cell", point(2.5), 4.5, point(2), 3), pnoise("hash", 0.25, 4) == pnoise("hash", -3.75, 4), pnoise("hash", 0.25, 4) == hashnoise(0.25));)",
     "1 1 1 1 1 1"},
    {"a periodic cell differs from its neighbours",
     R"(printf("%d %d", pnoise("cell", 0.5, 4) != pnoise("cell", 1.5, 4), pnoise("cell", 3.5, 4) != pnoise("cell", 4.5, 4));)",
     "1 1"},
    {"an option a noise does not understand is passed over",
     R"(printf("%d", noise("perlin", 0.3, "bandwidth", 4.0) == snoise(0.3));)", "1"},
    {"a triple noise has components of their own",
     R"(color c = noise("perlin", point(0.5), 2.0); printf("%d", c[0] != c[1]);)", "1"},
};
// Many cases compare two calls inside the shader and print 1 for equal, so the table holds few
// noise values of its own. The periodic ones shift a point by whole periods: with period 2, (2.25,
// 4.5, -1.25) is (0.25, 0.5, 0.75) moved by 2, 4 and -2. Keep such coordinates exact in binary, as
// quarters and halves are, or rounding would break the equality.
INSTANTIATE_TEST_SUITE_P(Noises, Signatures, ::testing::ValuesIn(kNoises), name);

// getmatrix: the matrix of a known pair of spaces and 1, or 0 and the
// matrix as it was (the camera is the common space moved by (5, 6, 7)).
const Case kGetmatrix[] = {
    {"of known spaces", R"(matrix m = 5; int ok = getmatrix("camera", "common", m); printf("%d %g", ok, m);)",
     "1 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1"},
    {"the other way",
     R"(matrix m; int ok = getmatrix("common", "camera", m); printf("%d %g %g %g", ok, m[3][0], m[3][1], m[3][2]);)",
     "1 -5 -6 -7"},
    {"of an unknown space leaves the matrix",
     R"(matrix a = 3; matrix b = 4; int x = getmatrix("nowhere", "common", a); int y = getmatrix("common", "nowhere", b); printf("%d %d %g %g", x, y, a[0][0], b[1][1]);)",
     "0 0 3 4"},
    {"reports nothing of an unknown space", R"(matrix m; if (!getmatrix("nowhere", "world", m)) printf("no");)", "no"},
};
// The starting values matter: 5 must be overwritten by the matrix found, while 3 and 4 must
// survive a failed lookup. The offset stands in row 3, so m[3][0] to m[3][2] are read for the
// inverse. The last case prints just "no", which shows that the failed lookup sent no message into
// the text.
INSTANTIATE_TEST_SUITE_P(Getmatrix, Signatures, ::testing::ValuesIn(kGetmatrix), name);

// The physically based closures reach the renderer's closest lobes with
// their weights; volumes and the debug output add nothing at a surface.
const Case kClosures[] = {
    // A sheen head on reflects its directional albedo there: 0.1458 at roughness 0.5.
    {"diffuse ones by their albedo",
     R"(closure color c = burley_diffuse_bsdf(N, color(0.5), 0.2) + sheen_bsdf(N, color(0.25), 0.5); printf("%s", c);)",
     "(0.5, 0.5, 0.5) * diffuse + (0.03645, 0.03645, 0.03645) * diffuse"},
    {"emission and transparency",
     R"(closure color c = uniform_edf(color(1, 0, 0)) + transparent_bsdf(); printf("%s", c);)",
     "(1, 0, 0) * emission + (1, 1, 1) * transparent"},
    {"volumes and debug are empty",
     R"(closure color c = medium_vdf(color(1), 1, color(1), 0, 1.5, 0) + anisotropic_vdf(color(1), color(1), 0.5) + debug("aov"); printf("%s", c);)",
     "0"},
    {"weights scale them", R"(closure color c = 0.5 * burley_diffuse_bsdf(N, color(0.5, 1, 1), 0); printf("%s", c);)",
     "(0.25, 0.5, 0.5) * diffuse"},
    // The renderer's lobes carry no thin film: with one, the lobe is the
    // one without it.
    {"the thin-film options are taken, the lobes those without the film",
     R"(float t = 250; printf("%s|%s|%s|%s", dielectric_bsdf(N, vector(1, 0, 0), color(1), color(0), 0.1, 0.1, 1.5, "ggx", "thinfilm_thickness", t, "thinfilm_ior", 1.3), dielectric_bsdf(N, vector(1, 0, 0), color(1), color(0), 0.1, 0.1, 1.5, "ggx"), conductor_bsdf(N, vector(1, 0, 0), 0.1, 0.1, color(0.2), color(3), "ggx", "thinfilm_ior", 2), generalized_schlick_bsdf(N, vector(0), color(1), color(0), 0.2, 0.2, color(0.5), color(1), 5, "ggx", "thinfilm_thickness", 100, "thinfilm_ior", 1.5,));)",
     "(1, 1, 1) * microfacet_ggx|(1, 1, 1) * microfacet_ggx|(0.923372, 0.923372, 0.923372) * "
     "microfacet_ggx|(0.5, 0.5, 0.5) * microfacet_ggx"},
};
// The expected weights can be worked out by hand. Sheen gives 0.25 * 0.1458 = 0.03645. The
// conductor of index 0.2 and extinction 3 reflects (0.8 * 0.8 + 9) / (1.2 * 1.2 + 9) = 9.64 /
// 10.44 = 0.923372 head on, and the Schlick lobe its head-on color, 0.5. A change in how a lobe is
// weighted has to be followed here.
INSTANTIATE_TEST_SUITE_P(Closures, Signatures, ::testing::ValuesIn(kClosures), name);

// artistic_ior: a conductor of the index and extinction it gives reflects
// head on the reflectivity it was given (clamped below 1), whatever the
// edge tint; an edge tint of 1 gives the least index.
const Case kArtisticIor[] = {
    {"the head-on reflectance is the reflectivity",
     R"(color n; color k; artistic_ior(color(0.9, 0.5, 0), color(0.5, 0.2, 0.9), n, k); printf("%.4f", ((n - 1) * (n - 1) + k * k) / ((n + 1) * (n + 1) + k * k));)",
     "0.9000 0.5000 0.0000"},
    {"a full edge tint gives the least index",
     R"(color n; color k; artistic_ior(color(0.25), color(1), n, k); printf("%.4f %.4f", n[0], k[0]);)",
     "0.6000 0.8000"},
    {"a reflectivity of 1 is held below it",
     R"(color n; color k; artistic_ior(color(1), color(0), n, k); printf("%d", n[0] > 1 && n[0] == n[0]);)", "1"},
};
// For reflectivity r the least index is (1 - r) / (1 + r): 0.25 gives 0.75 / 1.25 = 0.6, and an
// extinction of 0.8 then brings the reflectance back to (0.16 + 0.64) / (2.56 + 0.64) = 0.25. In
// the last case n[0] == n[0] is false only for a value that is not a number.
INSTANTIATE_TEST_SUITE_P(ArtisticIor, Signatures, ::testing::ValuesIn(kArtisticIor), name);

TEST(Signatures, WhatTheLibraryRefusesIsAnErrorAtItsLine) {
  // Each pair is one faulty shader line and a part of the message it must draw. The line has to be
  // wrong in one way only, since exactly one message is expected for it.
  const std::pair<const char*, const char*> cases[] = {
      {"  float x = noise(\"wobbly\", 0.5);", "unknown noise \"wobbly\""},
      {"  string k = \"perlin\"; float x = noise(k, 0.5);", "the name of a noise must be a constant string"},
      {"  float x = noise(\"gabor\", P, \"anisotropic\", 1.5);", "bad value of the option \"anisotropic\""},
      {"  float x = noise(\"gabor\", P, \"direction\", 1.0);", "bad value of the option \"direction\""},
      {"  float x = noise(\"perlin\", P, \"bandwidth\");", "come as \"name\", value pairs"},
      {"  matrix m; int k = getmatrix(\"a\", 1, m);", "'getmatrix' takes the names of two spaces"},
      {"  float m; int k = getmatrix(\"a\", \"b\", m);", "'getmatrix' writes a matrix"},
      {"  fprintf(\"f.txt\");", "'fprintf' takes a file name and a format string"},
      {"  fprintf(1, \"%d\", 2);", "'fprintf' takes a file name and a format string"},
      {"  int h = trace(P, N, \"shade\", 1.5);", "the \"shade\" of 'trace' is an int"},
      {"  int h = trace(P, N, \"maxdist\", \"far\");", "the \"maxdist\" of 'trace' is a float"},
      {"  int h = trace(P, N, \"traceset\", 2);", "the \"traceset\" of 'trace' is a string"},
      {"  int h = trace(P, N, \"mindist\");", "optional arguments of 'trace' come in pairs"},
      {"  int r = 0; int k = getattribute(\"camera:resolution\", 1.0, r);", "'getattribute' takes a name"},
      {"  int r = 0; int k = getattribute(\"a\", \"b\", \"c\", r);", "the array index of 'getattribute' is an int"},
      {"  int r = 0; int k = getattribute(1, 0, r);", "'getattribute' takes a name"},
      {"  color c = texture(\"a.png\", u, v, 0.1, 0.2, \"x\", 0.4);", "the differentials of 'texture' are floats"},
      {"  color c = environment(\"e.exr\", N, 1.0, N);", "the differentials of 'environment' are vectors"},
      {"  int r[2]; int k = gettextureinfo(\"a.png\", 0.5, \"resolution\", r);", "wrong number of arguments"},
      {"  int r[2]; int k = gettextureinfo(\"a.png\", \"s\", 0.5, \"resolution\", r);",
       "the texture coordinates of 'gettextureinfo' are floats"},
      {"  closure color c = conductor_bsdf(N, N, 0, 0, color(1), color(1), \"ggx\", \"label\", \"x\");",
       "'conductor_bsdf' has no optional argument 'label'"},
      {"  closure color c = dielectric_bsdf(N, N, 1, 1, 0, 0, 1.5, \"ggx\", \"thinfilm_ior\", \"thick\");",
       "the optional argument 'thinfilm_ior' of 'dielectric_bsdf' must be a 'float', not a 'string'"},
      {"  closure color c = dielectric_bsdf(N, N, 1, 1, 0, 0, 1.5, \"ggx\", \"thinfilm_ior\");",
       "no function 'dielectric_bsdf' takes these arguments"},
  };
  for (const auto& [line, says] : cases) {
    // A handler of its own for each case keeps the count of messages from including those of the
    // cases before.
    osltest::RecordingHandler h;
    const std::string src = std::string("surface s() {\n") + line + "\n}\n";
    // A failed compile returns an empty string instead of partial output. The path passed here is
    // only a name for the messages; the source comes from memory.
    EXPECT_TRUE(osltest::compile(src, h, "/shaders/sig.osl").empty()) << line;
    // One mistake must give one message, with no further errors caused by it. This is an ASSERT
    // because the lines below read messages[0], which would not exist if nothing had been
    // reported.
    ASSERT_EQ(h.messages.size(), 1u) << h.all();
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/sig.osl:2: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find(says), std::string::npos) << h.messages[0].second;
  }
}

// The deprecated oren_nayar is the renderer's Oren-Nayar lobe with the
// manual's sigma; the manual's subsurface_bssrdf() of no arguments the
// renderer's subsurface closure at its defaults.
TEST(Signatures, DeprecatedAndArgumentlessClosuresReachTheRenderersLobes) {
  // The host's record for the subsurface closure. The parameter table below ties each argument to
  // a field by its offset and type, so a field added or retyped here needs its entry changed too.
  struct Subsurface {
    float scale, anisotropy;
    OSL::Vec3 radius, albedo;
  };
  // PhongArgs serves as the Oren-Nayar record because it has the same shape, a normal followed by
  // one float. The roughness therefore ends up in the field called exponent.
  static const OSL::ClosureParam orennayar[] = {CLOSURE_VECTOR_PARAM(osltest::PhongArgs, N),
                                                CLOSURE_FLOAT_PARAM(osltest::PhongArgs, exponent),
                                                CLOSURE_FINISH_PARAM(osltest::PhongArgs)};
  // The entries stand in the order of the closure's arguments, and the finish entry closes the
  // list and gives the size of the record.
  static const OSL::ClosureParam subsurface[] = {
      CLOSURE_FLOAT_PARAM(Subsurface, scale), CLOSURE_FLOAT_PARAM(Subsurface, anisotropy),
      CLOSURE_COLOR_PARAM(Subsurface, radius), CLOSURE_COLOR_PARAM(Subsurface, albedo),
      CLOSURE_FINISH_PARAM(Subsurface)};
  osltest::Runner r;
  // Both closures are registered before the build, because building a group refuses any closure
  // the system does not know.
  r.ss->register_closure("orennayar", 1, orennayar, nullptr, nullptr);
  r.ss->register_closure("kalo_subsurface", 14, subsurface, nullptr, nullptr);
  ASSERT_TRUE(r.build("surface s() {\n  printf(\"%s|%s\", 0.5 * oren_nayar(N, 0.3), subsurface_bssrdf());\n}\n"))
      << r.handler.all();
  // A closure printed with %s shows its weight and its registered name. The factor 0.5 appears on
  // the first, and the second, which was called without arguments, has the full weight of 1.
  EXPECT_EQ(osltest::printedBy(r), "(0.5, 0.5, 0.5) * orennayar|(1, 1, 1) * kalo_subsurface");
}

// The closures whose lobe shows only in their arguments: translucency is
// the diffuse lobe about -N, Oren-Nayar's diffuse (with or without energy
// compensation, which the renderer's lobe has no switch for) the
// renderer's Oren-Nayar lobe of that roughness, weighted by the albedo;
// scattering in a volume and a holdout leave nothing at a surface.
TEST(Signatures, TranslucentAndOrenNayarClosuresReachTheirLobesArguments) {
  // As in the test above, PhongArgs stands in for the Oren-Nayar record and its exponent receives
  // the roughness. Here that value is read back, which printing the closure would not show.
  static const OSL::ClosureParam orennayar[] = {CLOSURE_VECTOR_PARAM(osltest::PhongArgs, N),
                                                CLOSURE_FLOAT_PARAM(osltest::PhongArgs, exponent),
                                                CLOSURE_FINISH_PARAM(osltest::PhongArgs)};
  // This local type hides the namespace's Case, which holds a shader body and its printed text;
  // here the fields describe the lobe expected in Ci.
  struct Case {
    const char* closure;
    int id;            // of the lobe; -1 for none
    float weight, nz;  // the weight's red, the lobe's N.z
    float roughness;   // of an Oren-Nayar lobe
  } cases[] = {
      {"translucent_bsdf(N, color(0.5, 1, 1))", 0, 0.5f, -1, 0},
      {"translucent()", 0, 1, -1, 0},
      {"oren_nayar_diffuse_bsdf(N, color(0.25, 1, 1), 0.3)", 1, 0.25f, 1, 0.3f},
      {"oren_nayar_diffuse_bsdf(N, color(0.75, 1, 1), 0.6, 1)", 1, 0.75f, 1, 0.6f},
      {"henyey_greenstein(0.3) + absorption() + holdout()", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new Runner for each case means that no closure tree or message is left over from the one
    // before.
    osltest::Runner r;
    r.ss->register_closure("orennayar", 1, orennayar, nullptr, nullptr);
    ASSERT_TRUE(r.build(std::string("surface s() { Ci = ") + c.closure + "; }")) << c.closure << r.handler.all();
    r.run();
    // The sum of three closures without a surface lobe must leave Ci null, not a tree of empty
    // nodes. There is nothing more to inspect then, so the loop moves on before Ci is used.
    if (c.id < 0) {
      EXPECT_EQ(r.sg.Ci, nullptr) << c.closure;
      continue;
    }
    const OSL::ClosureColor* ci = r.sg.Ci;
    ASSERT_TRUE(ci) << c.closure;
    // The weight may sit in a product node around the lobe, in the component's own w, or in both.
    // Collecting the outer one here and multiplying it by w below makes the check hold for either
    // form. Without a product node the outer weight is 1.
    float weight = 1;
    if (ci->id == OSL::ClosureColor::MUL) {
      weight = static_cast<const OSL::ClosureMul*>(ci)->weight.x;
      ci = static_cast<const OSL::ClosureMul*>(ci)->closure;
    }
    ASSERT_TRUE(ci && ci->id >= 0) << c.closure;
    const auto* lobe = static_cast<const OSL::ClosureComponent*>(ci);
    EXPECT_EQ(lobe->id, c.id) << c.closure;
    EXPECT_FLOAT_EQ(weight * lobe->w.x, c.weight) << c.closure;
    const auto* args = static_cast<const osltest::PhongArgs*>(lobe->data());
    // The point's normal is (0, 0, 1), so the translucent lobes, turned to the far side, must show
    // -1 here and the Oren-Nayar ones 1.
    EXPECT_EQ(args->N.z, c.nz) << c.closure;
    // Only the Oren-Nayar record has a roughness in this field. The diffuse lobe, id 0, has a
    // record of another type, so nothing beyond its normal is looked at.
    if (c.id == 1) {
      EXPECT_FLOAT_EQ(args->exponent, c.roughness) << c.closure;
    }
  }
}

// A constant format that does not fit its values is the shader's mistake:
// a warning at its line (an error under -Werror); the text still prints as
// the rules make it. What fits, and what is not constant, says nothing.
TEST(Signatures, FormatsThatDoNotFitTheirValuesAreWarnedAtTheirLine) {
  // The second text is the whole message after the position, not a part of it, so any change of
  // wording in these warnings must be made here as well.
  const std::pair<const char*, const char*> cases[] = {
      {"printf(\"%g %g\", 1.0);", "'printf': the format has more conversions than values (no value for '%g')"},
      {"printf(\"%g\", 1.0, 2.0);", "'printf': the format has fewer conversions than values (1 left over)"},
      {"printf(\"%q\", 1);", "'printf': '%q' is not a conversion of the format"},
      {"printf(\"%5\", 1);", "'printf': '%5' is not a conversion of the format"},
      {"printf(\"%d\", 1.5);", "'printf': '%d' prints an int, not a 'float'"},
      {"string t = format(\"%-4x\", color(1));", "'format': '%-4x' prints an int, not a 'color'"},
      {"printf(\"%6.2f\", \"s\");", "'printf': '%6.2f' prints a number, not a 'string'"},
      {"warning(\"%e\", diffuse(N));", "'warning': '%e' prints a number, not a 'closure color'"},
      {"fprintf(\"/dev/null\", \"%d %d\", 1);",
       "'fprintf': the format has more conversions than values (no value for '%d')"},
  };
  for (const auto& [line, says] : cases) {
    const std::string src = std::string("surface s() {\n  ") + line + "\n}\n";
    osltest::RecordingHandler h;
    // A warning does not stop the compile: the output is still there, in contrast to the errors
    // tested further up.
    EXPECT_FALSE(osltest::compile(src, h, "/shaders/fmt.osl").empty()) << h.all();
    ASSERT_EQ(h.messages.size(), 1u) << line << "\n" << h.all();
    EXPECT_EQ(h.messages[0].first, OSL::ErrorHandler::EH_WARNING);
    EXPECT_EQ(h.messages[0].second, std::string("/shaders/fmt.osl:2: warning: ") + says) << line;
    // The same source is compiled again with -Werror into a second handler, so that its messages
    // do not mix with those already checked. Now the output must be empty.
    osltest::RecordingHandler strict;
    EXPECT_TRUE(osltest::compile(src, strict, "/shaders/fmt.osl", {"-Werror"}).empty()) << line;
  }
  osltest::RecordingHandler h;
  // None of this may warn. %% takes no value, and one conversion takes a whole value however many
  // numbers it has: %d the array a, %5.1f the color, %g the matrix. That makes eight conversions
  // for eight values. The format f holds %d and is given 1.5, which would draw a warning if
  // written as a constant, but a variable is not checked.
  const std::string fits =
      "surface s() {\n  string f = \"%d\"; int a[2] = {1, 2}; printf(\"%%d %d|%5.1f %s %s %c %x|%g %s\", a, "
      "color(1), \"s\", diffuse(N), 65, 255, matrix(1), 3);\n  printf(\"%a %E %G %u\", 0.5, 1.0, 2.0, 3);\n  printf(f, "
      "1.5);\n  printf(\"none\");\n}\n";
  EXPECT_FALSE(osltest::compile(fits, h).empty()) << h.all();
  EXPECT_TRUE(h.messages.empty()) << h.all();
}

// The test's renderer services keep the options of the last trace call, so the values can be
// compared after the shader has run. The int 2 for "maxdist" must arrive as the float 2, and the
// comma after the last argument is accepted.
TEST(Signatures, TraceHandsEveryOptionToTheRenderer) {
  osltest::Runner r;
  ASSERT_TRUE(
      r.build("surface s() {\n  int h = trace(P, N, \"mindist\", 0.25, \"maxdist\", 2, \"shade\", 1, "
              "\"traceset\", \"-glass\",);\n  printf(\"%d\", h);\n}\n"))
      << r.handler.all();
  // printedBy also executes the group, so it has to come before the checks of lastTrace. The
  // printed 1 is the result of trace itself.
  EXPECT_EQ(osltest::printedBy(r), "1");
  EXPECT_EQ(r.services.lastTrace.mindist, 0.25f);
  EXPECT_EQ(r.services.lastTrace.maxdist, 2.0f);
  EXPECT_EQ(r.services.lastTrace.shade, 1);
  EXPECT_EQ(r.services.lastTrace.traceset, "-glass");
  // Without options, the manual's defaults.
  ASSERT_TRUE(r.build("surface s() { int h = trace(P, N); }"));
  // The second shader is built in the same Runner, and its call replaces the options recorded
  // before. Values still left from the first call, such as the shade of 1, would fail the checks
  // that follow.
  r.run();
  EXPECT_EQ(r.services.lastTrace.mindist, 0.0f);
  EXPECT_GE(r.services.lastTrace.maxdist, 1e30f);
  EXPECT_EQ(r.services.lastTrace.shade, 0);
  EXPECT_TRUE(r.services.lastTrace.traceset.empty());
}

// A folder that lives as long as the object. Declare it before anything that writes into it, such
// as a Runner: locals are destroyed in reverse order, so the writer is gone before the folder is
// removed.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id separates test processes running at the same time, and the object's address
    // separates folders alive together in one process.
    path = std::filesystem::temp_directory_path() / ("kalo_fprintf_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Signatures, FprintfAppendsToTheFileAndReportsOneItCannotWrite) {
  TempDir dir;
  // The file is given a first line and closed again before the shader runs, so that appending can
  // be told from overwriting. Its path goes into the shader's source as it is and must not contain
  // quotes or backslashes.
  const std::string file = (dir.path / "log.txt").string();
  { std::ofstream(file) << "before\n"; }
  const std::string out =
      osltest::printed("surface s() {\n  fprintf(\"" + file + "\", \"%d %s\\n\", 7, \"x\");\n  fprintf(\"" + file +
                       "\", \"%g\\n\", point(1, 2, 3));\n  printf(\"done\");\n}\n");
  EXPECT_EQ(out, "done");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The earlier line is still first, and the two calls follow in the order of the shader. A point
  // under one %g prints its three numbers with spaces between them.
  EXPECT_EQ(text, "before\n7 x\n1 2 3\n");
  const std::string missing = (dir.path / "no" / "such.txt").string();
  // The folder "no" does not exist, so the file cannot be opened. The shader is not stopped by
  // this: the message, with the shader's name and line, comes first in the text, and the printf
  // after the failed call still gives "on".
  EXPECT_EQ(osltest::printed("surface s() {\n  fprintf(\"" + missing + "\", \"%d\", 1);\n  printf(\"on\");\n}\n"),
            "[shader s line 2: cannot write to \"" + missing + "\": No such file or directory]on");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// All threads append to one file through one group. The long text gives a line written in pieces a
// chance to be mixed with another, and the u at its end tells which thread wrote it.
TEST(Signatures, FprintfFromManyThreadsKeepsEachLineWhole) {
  TempDir dir;
  const std::string file = (dir.path / "lines.txt").string();
  osltest::Runner r;
  ASSERT_TRUE(r.build("surface s() {\n  fprintf(\"" + file +
                      "\", \"%s %g\\n\", \"a-rather-long-line-of-text-that-would-show-a-split\", u);\n}\n"))
      << r.handler.all();
  constexpr int kThreads = 8, kRuns = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      // The group is shared, but each thread makes its own thread info and context, since an
      // execution keeps its state in the context.
      OSL::PerThreadInfo* info = r.ss->create_thread_info();
      OSL::ShadingContext* ctx = r.ss->get_context(info);
      // The thread's number serves as u. A small whole number prints under %g without a decimal
      // point, so thread 3 writes a line ending in "3", the same text std::to_string gives in the
      // check at the end.
      OSL::ShaderGlobals sg = osltest::flatGlobals(static_cast<float>(t), 0.5f);
      for (int i = 0; i < kRuns; i++)
        if (!r.ss->execute(ctx, *r.group, sg)) failed++;
      // The context was made from the thread info, so it is released first.
      r.ss->release_context(ctx);
      r.ss->destroy_thread_info(info);
    });
  // The file is read only after all the threads have ended; before that, lines could still be
  // missing.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  std::ifstream in(file);
  std::string line;
  std::map<std::string, int> counts;
  int lines = 0;
  while (std::getline(in, line)) {
    lines++;
    counts[line]++;
  }
  // The two checks work together. The total of 8 * 200 = 1600 rules out extra or lost lines, and
  // the exact text of each thread being found 200 times accounts for all of them, so none can be
  // split or mixed. A text that never occurred counts as 0, because the map makes a missing entry
  // zero.
  EXPECT_EQ(lines, kThreads * kRuns);
  for (int t = 0; t < kThreads; t++)
    EXPECT_EQ(counts["a-rather-long-line-of-text-that-would-show-a-split " + std::to_string(t)], kRuns) << t;
}

}  // namespace

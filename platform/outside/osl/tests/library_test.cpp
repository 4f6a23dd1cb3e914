// The library's functions that reach past one shading point: spectra over
// their whole domain, displacement with the surface's differentials,
// connections and messages between layers, dictionaries and point clouds
// read from files (and refused when the bytes are not one).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "kalotest/tempfolder.h"
#include "osltesting.h"

namespace {

using osltest::Group;
using osltest::printed;
using osltest::Runner;

// A folder of its own per test, removed after it.
struct TempDir : KaloTest::TempFolder {
  TempDir() : TempFolder("kalo_osl_lib") {}
};

// ------------------------------------------------------------ spectra

// Components of an output colour array the shader fills.
std::vector<float> colours(const std::string& body, int n) {
  Runner r;
  const std::string src = "surface s(output color c[" + std::to_string(n) + "] = {0}) {\n" + body + "\n}\n";
  EXPECT_TRUE(r.build(src)) << r.handler.all();
  r.run();
  return r.floats("c");
}

TEST(Spectra, AWavelengthsColourIsNeverNegativeAndBlackOutsideTheVisible) {
  // 300 to 850 nm by half nanometres.
  const int n = 1101;
  const auto c = colours("for (int i = 0; i < arraylength(c); i++) c[i] = wavelength_color(300 + i * 0.5);", n);
  ASSERT_EQ(c.size(), 3u * n);
  for (int i = 0; i < n; i++) {
    const float nm = 300 + i * 0.5f;
    const float r = c[3 * i], g = c[3 * i + 1], b = c[3 * i + 2];
    ASSERT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) << nm;
    EXPECT_GE(std::min({r, g, b}), 0.0f) << nm;
    if (nm < 380 || nm > 780)
      EXPECT_EQ(r + g + b, 0.0f) << nm;
    else if (nm >= 390 && nm <= 760) {
      EXPECT_GT(r + g + b, 0.0f) << nm;
    }
  }
}

TEST(Spectra, AWavelengthLooksItsHue) {
  // The channel that dominates, across the spectrum.
  const std::pair<float, int> cases[] = {{420, 2}, {450, 2}, {470, 2}, {510, 1}, {530, 1},
                                         {550, 1}, {600, 0}, {650, 0}, {700, 0}};
  for (const auto& [nm, channel] : cases) {
    const auto c = colours("c[0] = wavelength_color(" + std::to_string(nm) + ");", 1);
    const int top = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
    EXPECT_EQ(top, channel) << nm;
  }
}

TEST(Spectra, WavelengthsThatAreNoNumberAreBlack) {
  const auto c = colours("c[0] = wavelength_color(sqrt(-1) * 0 + 1.0 / 0.0); c[1] = wavelength_color(-500);", 2);
  for (float v : c) EXPECT_EQ(v, 0.0f);
}

TEST(Spectra, ABlackBodyBrightensAndBluesAsItHeats) {
  // 100 K to 100,000 K, 200 steps of the same ratio.
  const int n = 200;
  const auto c = colours("for (int i = 0; i < arraylength(c); i++) c[i] = blackbody(100 * pow(1000, i / 199.0));", n);
  ASSERT_EQ(c.size(), 3u * n);
  float lastY = -1, lastBlue = -1;
  for (int i = 0; i < n; i++) {
    const float r = c[3 * i], g = c[3 * i + 1], b = c[3 * i + 2];
    ASSERT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) << i;
    EXPECT_GE(std::min({r, g, b}), 0.0f) << i;
    const float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Strictly brighter once there is light at all (below about 300 K it is
    // past what a float holds).
    EXPECT_GE(Y, lastY) << i;
    if (lastY > 0) {
      EXPECT_GT(Y, lastY) << i;
    }
    lastY = Y;
    if (r > 0 && b > 0) {
      EXPECT_GE(b / r, lastBlue * 0.9999f) << i;
      lastBlue = b / r;
    }
  }
  // A cool body is red; the standard daylight's temperature near white; a
  // hot one blue.
  EXPECT_GT(c[3 * 60], 10 * c[3 * 60 + 2] + 1e-30f);
  const auto d65 = colours("c[0] = blackbody(6504); c[1] = blackbody(30000);", 2);
  const float mean = (d65[0] + d65[1] + d65[2]) / 3;
  for (int k = 0; k < 3; k++) EXPECT_NEAR(d65[k] / mean, 1.0f, 0.06f) << k;
  EXPECT_GT(d65[5], d65[3]);
}

TEST(Spectra, ABlackBodyOfNoTemperatureIsDarkAndAnEndlessOneBounded) {
  const auto c =
      colours("c[0] = blackbody(0); c[1] = blackbody(-300); c[2] = blackbody(1e30); c[3] = blackbody(0.5);", 4);
  for (int k = 0; k < 6; k++) EXPECT_EQ(c[static_cast<std::size_t>(k)], 0.0f) << k;
  for (int k = 6; k < 9; k++) {
    EXPECT_TRUE(std::isfinite(c[static_cast<std::size_t>(k)])) << k;
    EXPECT_GE(c[static_cast<std::size_t>(k)], 0.0f) << k;
  }
  EXPECT_GT(c[6], 1e30f);
  for (int k = 9; k < 12; k++) EXPECT_EQ(c[static_cast<std::size_t>(k)], 0.0f) << k;
}

// ------------------------------------------------------------ displacement

// The tests' shading point with the surface's differentials: P moves by
// 0.01 along x and y per pixel, u by 0.01 along x, v by 0.01 along y.
std::string displaced(const std::string& body, OSL::Vec3 N = {0, 0, 1}, bool derivs = true) {
  Runner r;
  if (derivs) {
    r.sg.dPdx = {0.01f, 0, 0};
    r.sg.dPdy = {0, 0.01f, 0};
    r.sg.dudx = 0.01f;
    r.sg.dvdy = 0.01f;
  }
  r.sg.N = N;
  if (!r.build("displacement d() {\n" + body + "\nprintf(\"%g|%g\", P, N);\n}\n")) return "error: " + r.handler.all();
  return osltest::printedBy(r);
}

TEST(Displacement, MovesThePointAndTurnsTheNormal) {
  // P = (0.25, 0.75, 0), N = (0, 0, 1): displace(u) moves by u along N and
  // the moved surface's tangents are (0.01, 0, 0.01) and (0, 0.01, 0).
  const std::pair<const char*, const char*> cases[] = {
      {"displace(u);", "0.25 0.75 0.25|-0.707107 0 0.707107"},
      {"bump(u);", "0.25 0.75 0|-0.707107 0 0.707107"},
      {"bump(-u);", "0.25 0.75 0|0.707107 0 0.707107"},
      {"displace(\"common\", v);", "0.25 0.75 0.75|0 -0.707107 0.707107"},
      // A constant offset moves without turning.
      {"displace(vector(0, 0, 1));", "0.25 0.75 1|0 0 1"},
      {"displace(vector(u, 0, 0));", "0.5 0.75 0|0 0 1"},
      // An amount in a space twice as large is twice as far in common.
      {"displace(\"big\", 1);", "0.25 0.75 2|0 0 1"},
      {"displace(\"camera\", 1);", "0.25 0.75 1|0 0 1"},
      // N need not be of unit length.
      {"N = N * 4; bump(u);", "0.25 0.75 0|-0.707107 0 0.707107"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(displaced(body), want) << body;
}

TEST(Displacement, TheMovedPointCarriesItsDifferentials) {
  EXPECT_EQ(displaced("displace(u); printf(\"%g|%g|\", Dx(P), Dy(P));"),
            "0.01 0 0.01|0 0.01 0|0.25 0.75 0.25|-0.707107 0 0.707107");
}

TEST(Displacement, TheNormalStaysOnItsSide) {
  EXPECT_EQ(displaced("bump(0);", {0, 0, -1}), "0.25 0.75 0|0 0 -1");
  EXPECT_EQ(displaced("bump(u);", {0, 0, -1}), "0.25 0.75 0|-0.707107 0 -0.707107");
}

TEST(Displacement, WithoutDifferentialsTheNormalIsKept) {
  EXPECT_EQ(displaced("displace(u);", {0, 0, 1}, false), "0.25 0.75 0.25|0 0 1");
  EXPECT_EQ(displaced("displace(\"nosuch\", 1);"),
            "[shader d line 2: unknown transformation \"nosuch\"]0.25 0.75 1|0 0 1");
}

// ------------------------------------------------------------ volumes

TEST(Volumes, ALookupGetsItsOptionsAndDifferentials) {
  Runner r;
  r.sg.dPdx = {0.01f, 0, 0};
  r.sg.dPdy = {0, 0.02f, 0};
  ASSERT_TRUE(r.build(
      "surface s() {\n"
      "  color a = texture3d(\"v.vdb\", P, \"blur\", 0.5, \"rwrap\", \"periodic\", \"width\", 2.0, \"time\", 0.25,"
      " \"firstchannel\", 1);\n"
      "  color b = texture3d(\"w.vdb\", P * 2, vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1), \"sblur\", 0.1,"
      " \"tblur\", 0.2, \"rblur\", 0.3, \"swrap\", \"clamp\", \"rwidth\", 4.0);\n"
      "  float c = texture3d(\"x.vdb\", point(1, 2, 3));\n"
      "  printf(\"%g|%g|%g\", a, b, c);\n}\n"))
      << r.handler.all();
  EXPECT_EQ(osltest::printedBy(r), "0.25 0.75 0|0.5 1.5 0|1");
  const auto& v = r.services.volumes;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].name, "v.vdb");
  // The position's own differentials when none are given.
  EXPECT_EQ(v[0].dPdx.x, 0.01f);
  EXPECT_EQ(v[0].dPdy.y, 0.02f);
  EXPECT_EQ(v[0].dPdz.x + v[0].dPdz.y + v[0].dPdz.z, 0.0f);
  EXPECT_EQ(v[0].opt.sblur, 0.5f);
  EXPECT_EQ(v[0].opt.tblur, 0.5f);
  EXPECT_EQ(v[0].opt.rblur, 0.5f);
  EXPECT_EQ(v[0].opt.rwrap, OIIO::TextureOpt::WrapPeriodic);
  EXPECT_EQ(v[0].opt.swidth, 2.0f);
  EXPECT_EQ(v[0].opt.rwidth, 2.0f);
  EXPECT_EQ(v[0].opt.time, 0.25f);
  EXPECT_EQ(v[0].opt.firstchannel, 1);
  EXPECT_EQ(v[0].nchannels, 3);
  EXPECT_EQ(v[1].P.x, 0.5f);
  EXPECT_EQ(v[1].dPdx.x, 1.0f);
  EXPECT_EQ(v[1].dPdy.y, 1.0f);
  EXPECT_EQ(v[1].dPdz.z, 1.0f);
  EXPECT_EQ(v[1].opt.sblur, 0.1f);
  EXPECT_EQ(v[1].opt.tblur, 0.2f);
  EXPECT_EQ(v[1].opt.rblur, 0.3f);
  EXPECT_EQ(v[1].opt.swrap, OIIO::TextureOpt::WrapClamp);
  EXPECT_EQ(v[1].opt.twrap, OIIO::TextureOpt::WrapDefault);
  EXPECT_EQ(v[1].opt.rwidth, 4.0f);
  EXPECT_EQ(v[1].opt.swidth, 1.0f);
  EXPECT_EQ(v[2].nchannels, 1);
}

// ------------------------------------------------------------ layers

TEST(Layers, IsconnectedTellsWhatFeedsAndIsFed) {
  Group g;
  ASSERT_TRUE(g.make({{"a",
                       "shader a(output float f = 0, output float spare = 0, float g = 0) { f = u; "
                       "printf(\"%d %d %d|\", isconnected(f), isconnected(spare), isconnected(g)); }"},
                      {"b",
                       "int probe(float p) { return isconnected(p); }\n"
                       "shader b(float x = 0, float y = 0, output float o = 0) { o = x; "
                       "printf(\"%d %d %d %d|\", isconnected(x), isconnected(y), isconnected(o), probe(x)); }"},
                      {"c", "surface c(float z = 0) { printf(\"%d\", isconnected(z)); }"}},
                     {{"a", "f", "b", "x"}, {"a", "f", "b", "o"}, {"b", "o", "c", "z"}}))
      << g.handler.all();
  EXPECT_EQ(osltest::printedBy(g), "2 0 0|1 0 3 1|1");
}

TEST(Layers, AMessageGoesToLaterLayersOfTheSameExecutionOnly) {
  Group g;
  ASSERT_TRUE(g.make({{"a", "shader a() { if (u < 0.5) setmessage(\"m\", u * 2); }"},
                      {"b", "surface b() { float m = -1; int k = getmessage(\"m\", m); printf(\"%d %g\", k, m); }"}},
                     {}))
      << g.handler.all();
  EXPECT_EQ(osltest::printedBy(g), "1 0.5");
  // The next execution sets none: the last one's is gone.
  g.sg = osltest::flatGlobals(0.75f, 0.75f);
  EXPECT_EQ(osltest::printedBy(g), "0 -1");
  g.sg = osltest::flatGlobals(0.125f, 0.75f);
  EXPECT_EQ(osltest::printedBy(g), "1 0.25");
}

// A group of one layer alone: what an execution sets is gone in the next
// one on the same context.
TEST(Layers, AMessageOfALayerAloneIsGoneInTheNextExecution) {
  Runner r;
  ASSERT_TRUE(r.build(
      "surface s() { float m = -1; int k = getmessage(\"m\", m); printf(\"%d %g|\", k, m); setmessage(\"m\", u); }"))
      << r.handler.all();
  EXPECT_EQ(osltest::printedBy(r), "0 -1|");
  EXPECT_EQ(osltest::printedBy(r), "0 -1|");
}

// One context running a group of one layer and one of two in turn: each
// execution gives its own group's values, whatever the context ran before.
TEST(Layers, OneContextRunsGroupsOfOneAndOfTwoLayersInTurn) {
  Group g;
  ASSERT_TRUE(g.make({{"a", "shader a(output float f = 0) { f = u * 2; }"},
                      {"b", "surface b(float x = 0) { printf(\"%g|\", x + v); }"}},
                     {{"a", "f", "b", "x"}}))
      << g.handler.all();
  const OSL::ShaderGroupRef two = g.group;
  ASSERT_TRUE(g.build("surface s(float k = 3) { printf(\"%g|\", k * u); }")) << g.handler.all();
  const OSL::ShaderGroupRef one = g.group;
  for (int round = 0; round < 2; round++) {
    g.group = one;
    EXPECT_EQ(osltest::printedBy(g), "0.75|") << round;
    g.group = two;
    EXPECT_EQ(osltest::printedBy(g), "1.25|") << round;
  }
}

// Two groups of one layer in turn on one context: each execution answers
// its own layer's and group's names.
TEST(Layers, EachGroupOfOneLayerAnswersItsOwnNames) {
  Runner r;
  ASSERT_TRUE(
      r.build("surface s() { string l = \"\", g = \"\"; getattribute(\"shader:layername\", l); "
              "getattribute(\"shader:groupname\", g); printf(\"%s %s|\", l, g); }"))
      << r.handler.all();
  const OSL::ShaderGroupRef first = r.group;
  r.ss->ShaderGroupBegin("other");
  ASSERT_TRUE(r.ss->Shader("surface", "/tmp/t", "second"));
  r.ss->ShaderGroupEnd();
  const OSL::ShaderGroupRef second = r.ss->state();
  ASSERT_TRUE(second);
  for (int round = 0; round < 2; round++) {
    r.group = first;
    EXPECT_EQ(osltest::printedBy(r), "layer g|") << round;
    r.group = second;
    EXPECT_EQ(osltest::printedBy(r), "second other|") << round;
  }
}

// ------------------------------------------------------------ dictionaries

std::string dictLookup(const std::string& dictionary, const std::string& query = "/a/b") {
  return printed("surface s() {\n  int n = dict_find(\"" + dictionary + "\", \"" + query +
                 "\");\n  string t; dict_value(n, \"k\", t);\n  printf(\"%d %s\", n, t);\n}\n");
}

TEST(Dictionaries, AFileIsReadByItsNameWithEitherSeparator) {
  TempDir d;
  const std::string path = d.write("lenses.xml", "<a><b k=\"first\"/><b k=\"second\"/></a>");
  EXPECT_EQ(dictLookup(path), "1 first");
  std::string back = path;
  std::replace(back.begin(), back.end(), '/', '\\');
  std::string escaped;
  for (char c : back) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(dictLookup(escaped), "1 first");
  const std::string json = d.write("lenses.json", "{\"a\": {\"b\": [{\"k\": \"x\"}, {\"k\": \"y\"}]}}");
  EXPECT_EQ(dictLookup(json, "/a/b[2]"), "1 y");
}

TEST(Dictionaries, AFileIsReadOnceThoughItChanges) {
  Runner r;
  TempDir d;
  const std::string path = d.write("d.xml", "<a><b k=\"old\"/></a>");
  ASSERT_TRUE(r.build("surface s() { int n = dict_find(\"" + path +
                      "\", \"/a/b\"); string t; dict_value(n, \"k\", t); printf(\"%s\", t); }"))
      << r.handler.all();
  EXPECT_EQ(osltest::printedBy(r), "old");
  d.write("d.xml", "<a><b k=\"new\"/></a>");
  EXPECT_EQ(osltest::printedBy(r), "old");
}

TEST(Dictionaries, WhatIsNoDictionaryIsAnErrorOfTheLookup) {
  TempDir d;
  const std::string fifo = d.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = d.path + "/big.xml";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 17 << 20), 0);
    ::close(fd);
  }
  std::string deepXml, deepJson = "{";
  for (int i = 0; i < 300; i++) deepXml += "<a>";
  for (int i = 0; i < 300; i++) deepXml += "</a>";
  for (int i = 0; i < 300; i++) deepJson += "\"a\": {";
  deepJson += std::string(301, '}');
  const std::pair<std::string, std::string> cases[] = {
      {d.path + "/none.xml", "cannot open"},
      {d.path, "is not a regular file"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {big, "is larger than"},
      {d.write("cut.xml", "<a><b k=\"x\""), "unterminated tag <b>"},
      {d.write("two.xml", "<a/><b/>"), "more than one top element"},
      {d.write("text.xml", "<a/>trailing"), "text outside the top element"},
      {d.write("deep.xml", deepXml), "nested too deeply"},
      {d.write("deep.json", deepJson), "nested too deeply"},
      {d.write("cut.json", "{\"a\": [1, 2"), "expected ',' or ']'"},
      {d.write("bad.json", "{\"a\": tru}"), "bad literal 'tru'"},
      {d.write("arrays.json", "{\"a\": [[1]]}"), "an array of arrays"},
      {d.write("empty.xml", ""), "empty dictionary"},
      {d.write("binary.xml", std::string("\x01\x02\x03", 3)), "neither XML nor JSON"},
  };
  for (const auto& [file, why] : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = dictLookup(file);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << file;
    EXPECT_EQ(out.rfind("[shader s line 2: dictionary could not be read: ", 0), 0u) << out;
    EXPECT_NE(out.find(why), std::string::npos) << file << ": " << out;
    EXPECT_EQ(out.substr(out.size() - 3), "-1 ") << out;
  }
}

TEST(Dictionaries, TheDictionariesOneSystemKeepsAreBounded) {
  const std::string out = printed(
      "surface s() {\n  int n = 0;\n  for (int k = 0; k < 4100; k++)\n"
      "    n += dict_find(format(\"<a k=\\\"%d\\\"/>\", k), \"/a\") > 0;\n  printf(\"%d\", n);\n}\n");
  EXPECT_NE(out.find("[shader s line 4: too many dictionaries]"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 5), "]4096") << out.substr(out.size() - 200);
}

TEST(Dictionaries, ManyNodesAtOneLevelAreFound) {
  // Wide rather than deep: no recursion grows with the breadth.
  std::string xml = "<a>";
  for (int i = 0; i < 20000; i++) xml += "<b k=\"" + std::to_string(i) + "\"/>";
  xml += "</a>";
  TempDir d;
  EXPECT_EQ(dictLookup(d.write("wide.xml", xml), "/a/b[19999]"), "1 19998");
  EXPECT_EQ(dictLookup(d.write("wide2.xml", xml), "//b[@k='12345']"), "1 12345");
}

// ------------------------------------------------------------ point clouds

// A cloud file built byte by byte as the format is laid out.
struct CloudFile {
  struct Attr {
    std::string name;
    int kind, semantics, components;
    std::vector<float> floats;  // or ints, by kind
  };
  std::vector<float> positions;
  std::vector<Attr> attrs;
  std::string bytes() const {
    std::string b = "KALOPTC1";
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    u32(static_cast<std::uint32_t>(positions.size() / 3));
    u32(static_cast<std::uint32_t>(attrs.size()));
    for (const auto& a : attrs) {
      b += static_cast<char>(a.name.size() & 0xff);
      b += static_cast<char>(a.name.size() >> 8);
      b += a.name;
      b += static_cast<char>(a.kind);
      b += static_cast<char>(a.semantics);
      b += static_cast<char>(a.components & 0xff);
      b += static_cast<char>(a.components >> 8);
    }
    auto f32 = [&](float f) {
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      u32(u);
    };
    for (float f : positions) f32(f);
    for (const auto& a : attrs)
      for (float f : a.floats) a.kind ? u32(static_cast<std::uint32_t>(static_cast<int>(f))) : f32(f);
    return b;
  }
};

// Four points around the shading point (0.25, 0.75, 0): at distance 0.5,
// 0.25, 1 and 3.
CloudFile fourPoints() {
  CloudFile c;
  c.positions = {0.25f, 0.75f, 0.5f, 0.25f, 1.0f, 0, 1.25f, 0.75f, 0, 0.25f, 0.75f, 3};
  c.attrs = {{"temp", 0, 0, 1, {10, 20, 30, 40}},
             {"col", 0, 1, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}},
             {"id", 1, 0, 1, {7, 8, 9, 10}},
             {"quat", 0, 0, 2, {1, 2, 3, 4, 5, 6, 7, 8}}};
  return c;
}

std::string cloudShader(const std::string& file, const std::string& body) {
  return printed("#define CLOUD \"" + file + "\"\nsurface s() {\n" + body + "\n}\n");
}

TEST(PointClouds, ASearchFindsTheNearestWithinTheRadiusNearestFirst) {
  TempDir d;
  const std::string f = d.write("c.ptc", fourPoints().bytes());
  const std::pair<const char*, const char*> cases[] = {
      {"int idx[4]; float dist[4]; int n = pointcloud_search(CLOUD, P, 1.0, 4, \"index\", idx, \"distance\", dist);"
       " printf(\"%d|%d|%g\", n, idx, dist);",
       "3|1 0 2 0|0.25 0.5 1 0"},
      // At most maxpoints, and no more than the arrays hold.
      {"int idx[4]; int n = pointcloud_search(CLOUD, P, 10.0, 2, \"index\", idx); printf(\"%d|%d\", n, idx);",
       "2|1 0 0 0"},
      {"int idx[2]; float t[3]; int n = pointcloud_search(CLOUD, P, 10.0, 4, 1, \"index\", idx, \"temp\", t);"
       " printf(\"%d|%d|%g\", n, idx, t);",
       "2|1 0|20 10 0"},
      {"int idx[4]; int n = pointcloud_search(CLOUD, P, 0.1, 4, \"index\", idx); printf(\"%d\", n);", "0"},
      {"int idx[4]; int n = pointcloud_search(CLOUD, P, 0.25, 4, \"index\", idx); printf(\"%d %d\", n, idx[0]);",
       "1 1"},
      {"int idx[4]; int n = pointcloud_search(CLOUD, P, 1.0, 0, \"index\", idx); printf(\"%d\", n);", "0"},
      {"int idx[4]; int n = pointcloud_search(CLOUD, P, -1.0, 4, \"index\", idx); printf(\"%d\", n);", "0"},
      // Positions, colours into any triple, ints, arrays of floats concatenated.
      {"point p[2]; normal c[2]; int id[2]; float q[4]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"position\", p,"
       " \"col\", c, \"id\", id, \"quat\", q); printf(\"%d|%g|%g|%d|%g\", n, p, c, id, q);",
       "2|0.25 1 0 0.25 0.75 0.5|0 1 0 1 0 0|8 7|3 4 1 2"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(cloudShader(f, body), want) << body;
}

TEST(PointClouds, TheSortFlagAndTheNamesMayBeVariables) {
  TempDir d;
  const std::string f = d.write("c.ptc", fourPoints().bytes());
  EXPECT_EQ(cloudShader(f,
                        "string cloud = CLOUD; string what = \"temp\"; int sorted = 1; float t[4];"
                        " int n = pointcloud_search(cloud, P, 1.0, 4, sorted, what, t); printf(\"%d|%g\", n, t);"),
            "3|20 10 30 0");
}

TEST(PointClouds, DataOfTheWrongTypeIsAnError) {
  TempDir d;
  const std::string f = d.write("c.ptc", fourPoints().bytes());
  const std::pair<const char*, const char*> cases[] = {
      {"float id[2]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"id\", id); printf(\"%d\", n);",
       "point cloud attribute \"id\" does not fit 'float[2]'"},
      {"color t[2]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"temp\", t); printf(\"%d\", n);",
       "point cloud attribute \"temp\" does not fit 'color[2]'"},
      {"int i[2]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"position\", i); printf(\"%d\", n);",
       "point cloud attribute \"position\" does not fit 'int[2]'"},
      {"float x[2]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"nosuch\", x); printf(\"%d\", n);",
       "point cloud has no attribute \"nosuch\""},
  };
  for (const auto& [body, says] : cases) {
    const std::string out = cloudShader(f, body);
    EXPECT_NE(out.find(says), std::string::npos) << out;
    EXPECT_EQ(out.back(), '0') << out;
  }
}

TEST(PointClouds, GetReadsThePointsNamedByIndex) {
  TempDir d;
  const std::string f = d.write("c.ptc", fourPoints().bytes());
  EXPECT_EQ(cloudShader(f,
                        "int i[3] = {3, 0, 2}; float t[3]; color c[3]; int ok = pointcloud_get(CLOUD, i, 3, \"temp\","
                        " t, \"col\", c); printf(\"%d|%g|%g\", ok, t, c);"),
            "1|40 10 30|1 1 1 1 0 0 0 0 1");
  // A count past the indices reads only those there are.
  EXPECT_EQ(cloudShader(f,
                        "int i[1] = {1}; float t[2]; int ok = pointcloud_get(CLOUD, i, 5, \"temp\", t);"
                        " printf(\"%d|%g\", ok, t);"),
            "1|20 0");
  EXPECT_EQ(cloudShader(f,
                        "int i[2] = {1, 4}; float t[2]; int ok = pointcloud_get(CLOUD, i, 2, \"temp\", t);"
                        " printf(\"%d|%g\", ok, t);"),
            "[shader s line 3: point cloud \"" + f + "\" has no point 4]0|0 0");
  EXPECT_EQ(cloudShader(f,
                        "int i[2] = {1, 0}; float t[1]; int ok = pointcloud_get(CLOUD, i, 2, \"temp\", t);"
                        " printf(\"%d\", ok);"),
            "[shader s line 3: point cloud data array too short]0");
}

TEST(PointClouds, BytesThatAreNoCloudAreAnErrorOfTheLookup) {
  TempDir d;
  auto header = [](std::uint32_t points, std::uint32_t attrs) {
    std::string b = "KALOPTC1";
    for (std::uint32_t v : {points, attrs})
      for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  auto attr = [](const std::string& name, int kind, int sem, int comps) {
    std::string b;
    b += static_cast<char>(name.size());
    b += '\0';
    b += name;
    b += static_cast<char>(kind);
    b += static_cast<char>(sem);
    b += static_cast<char>(comps & 0xff);
    b += static_cast<char>(comps >> 8);
    return b;
  };
  const std::string good = fourPoints().bytes();
  const std::string fifo = d.path + "/fifo.ptc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {d.write("magic.ptc", "KALOPTC2" + good.substr(8)), "not a point cloud file"},
      {d.write("short.ptc", "KALO"), "not a point cloud file"},
      {d.write("header.ptc", good.substr(0, 14)), "bad point cloud header"},
      {d.write("many.ptc", header(1, 65)), "bad point cloud header"},
      {d.write("name.ptc", header(1, 1) + std::string("\xff\x00"
                                                      "ab",
                                                      4)),
       "bad attribute 0"},
      {d.write("kind.ptc", header(0, 1) + attr("a", 2, 0, 1)), "bad attribute 0"},
      {d.write("none.ptc", header(0, 1) + attr("a", 0, 0, 0)), "bad attribute 0"},
      {d.write("wide.ptc", header(0, 1) + attr("a", 0, 0, 65)), "bad attribute 0"},
      {d.write("intcolor.ptc", header(0, 1) + attr("a", 1, 1, 3)), "bad attribute 0"},
      {d.write("twice.ptc", header(0, 2) + attr("a", 0, 0, 1) + attr("a", 0, 0, 1)), "bad attribute 1"},
      {d.write("cut.ptc", good.substr(0, good.size() - 4)), "bytes of data"},
      {d.write("long.ptc", good + "abcd"), "bytes of data"},
      {d.write("huge.ptc", header(0xffffffffu, 0) + std::string(12, '\0')), "bytes of data"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {d.path, "is not a regular file"},
      {d.path + "/missing.ptc", "cannot open"},
  };
  for (const auto& [file, why] : cases) {
    const std::string out =
        cloudShader(file, "int i[2]; int n = pointcloud_search(CLOUD, P, 1.0, 2, \"index\", i); printf(\"%d\", n);");
    EXPECT_EQ(out.rfind("[shader s line 3: point cloud \"" + file + "\": ", 0), 0u) << out;
    EXPECT_NE(out.find(why), std::string::npos) << file << ": " << out;
    EXPECT_EQ(out.back(), '0') << out;
  }
}

TEST(PointClouds, TheCloudsOneSystemKeepsAreBounded) {
  // Names past the bound are refused as such, written or read.
  const std::string out = printed(
      "surface s() {\n  int n = 0; int i[1];\n  for (int k = 0; k < 300; k++) {\n"
      "    n += pointcloud_search(format(\"/nonexistent/%d.ptc\", k), P, 1.0, 1, \"index\", i);\n"
      "    n += pointcloud_write(format(\"/nonexistent/w%d.ptc\", k), P, \"a\", 1.0);\n  }\n"
      "  printf(\"%d\", n);\n}\n");
  EXPECT_NE(out.find("\"/nonexistent/255.ptc\": cannot open"), std::string::npos);
  EXPECT_NE(out.find("\"/nonexistent/256.ptc\": too many point clouds]"), std::string::npos);
  EXPECT_NE(out.find("\"/nonexistent/w256.ptc\": too many point clouds written]"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "]256") << out.substr(out.size() - 200);
}

TEST(PointClouds, WrittenPointsAreSavedWhenTheSystemIsDoneAndReadBack) {
  TempDir d;
  const std::string f = d.path + "/out.ptc";
  {
    Runner r;
    ASSERT_TRUE(r.build("surface s() { int ok = pointcloud_write(\"" + f +
                        "\", P, \"temp\", u * 10, \"col\", color(u, v, 1), \"n\", 3);"
                        " printf(\"%d\", ok); }"))
        << r.handler.all();
    EXPECT_EQ(osltest::printedBy(r), "1");
    r.sg = osltest::flatGlobals(0.5f, 0.5f);
    EXPECT_EQ(osltest::printedBy(r), "1");
    // Nothing is written before the frame is done.
    struct stat st {};
    EXPECT_NE(stat(f.c_str(), &st), 0);
  }
  EXPECT_EQ(cloudShader(f,
                        "float t[4]; color c[4]; int n[4]; point p[4]; int k = pointcloud_search(CLOUD, P, 1.0, 4, "
                        "\"temp\", t, \"col\", c, \"n\", n, \"position\", p);"
                        " printf(\"%d|%g|%g|%d|%g\", k, t, c, n, p);"),
            "2|2.5 5 0 0|0.25 0.75 1 0.5 0.5 1 0 0 0 0 0 0|3 3 0 0|0.25 0.75 0 0.5 0.5 0 0 0 0 0 0 0");
}

TEST(PointClouds, APointOfOtherAttributesIsRefused) {
  TempDir d;
  const std::string f = d.path + "/out.ptc";
  Runner r;
  ASSERT_TRUE(r.build("surface s() { printf(\"%d%d%d%d\", pointcloud_write(\"" + f +
                      "\", P, \"a\", 1.0), pointcloud_write(\"" + f + "\", P, \"a\", 2), pointcloud_write(\"" + f +
                      "\", P, \"b\", 1.0), pointcloud_write(\"" + f + "\", P, \"a\", 1.0, \"b\", 1.0)); }"))
      << r.handler.all();
  const std::string out = osltest::printedBy(r);
  EXPECT_EQ(out.substr(out.size() - 4), "1000") << out;
  EXPECT_NE(out.find("attribute \"a\" differs from the points before"), std::string::npos) << out;
  EXPECT_NE(out.find("a point of other attributes than those before"), std::string::npos) << out;
}

TEST(PointClouds, ACloudThatCannotBeSavedIsReported) {
  Runner r;
  ASSERT_TRUE(r.build("surface s() { pointcloud_write(\"/nonexistent-folder/x.ptc\", P, \"a\", 1.0); }"));
  r.run();
  r.handler.messages.clear();
  r.close();
  ASSERT_EQ(r.handler.messages.size(), 1u) << r.handler.all();
  EXPECT_EQ(r.handler.messages[0].first, OSL::ErrorHandler::EH_ERROR);
  EXPECT_EQ(r.handler.messages[0].second.rfind("point cloud \"/nonexistent-folder/x.ptc\" could not be saved", 0), 0u)
      << r.handler.all();
}

}  // namespace

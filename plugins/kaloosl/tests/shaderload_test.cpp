// The life of an OSL object's shader file: loading into the message log,
// the output lists and the tweak records (their kinds chosen by the
// parameters' metadata), failures, the compiled-object export, the
// recently used list and the desktop launcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "glsltweaks/mrulist.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "max/shading/testshadecontext.h"
#include "opener_test_support.h"
#include "oslplugin.h"

namespace KaloOSLPlugin {
namespace {

// Each test that touches files builds one of these first. The process id in the path keeps two
// test processes apart, and the destructor removes the tree after the test's objects have gone.
struct Folder {
  std::string path;
  explicit Folder(const std::string& tag) : path("/tmp/kaloosl_load_" + tag + "_" + std::to_string(getpid())) {
    // The tree is removed before it is made, so files left by an earlier process with the same id
    // do not leak in. The single quotes keep spaces, dollar signs and double quotes in the tag
    // literal; a tag must not hold a single quote itself.
    std::system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str());
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the path is handed back for loading.
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
};

// Widens byte by byte, which is right for ASCII paths alone: a UTF-8 sequence would come out as
// several wrong characters.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Setting the file parameter is itself what triggers the load; the tests read the log and the
// records straight after this call. It is a template so that the texture and the material go
// through the same steps.
template <class T>
void choose(T* object, const std::string& file) {
  object->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(file).c_str());
}

// One parameter per kind, with defaults that tell a conversion from a copy: the check box default
// 5 must become 1. The array and the matrix are there to be left out of the records, and the two
// with both help and description give them in opposite orders.
const char* const kParams = R"(
shader p(
  int flag = 5 [[ string widget = "checkBox" ]],
  int off = 0 [[ string widget = "checkBox" ]],
  int count = 3,
  string name = "abc" [[ string widget = "string" ]],
  string map = "",
  color tint = color(1, 0.5, 0) [[ string help = "first", string description = "second", string label = "Tint" ]],
  vector dir = vector(0, 0, 1) [[ string description = "d", string help = "h" ]],
  point at = point(1, 2, 3),
  normal up = normal(0, 1, 0),
  float gain = 0.25,
  float pair[2] = {1, 2},
  matrix m = 1,
  output color Cout = 0,
  output float A = 1,
  output color C2 = 0)
{
  Cout = tint * gain;
}
)";

// The records must follow the order of declaration, since the checks pair them with the table by
// index alone.
TEST(ShaderLoad, MetadataChoosesTheRecordKinds) {
  Folder dir("meta");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, dir.write("p.osl", kParams));
  EXPECT_EQ(tex->messageLog(), "p.osl loaded successfully");
  ASSERT_EQ(tex->tweakSets.size(), 1u);
  EXPECT_EQ(tex->tweakSets[0].name, "Shader parameters");
  const auto& r = tex->tweakSets[0].tweaks;
  // The expected records in declaration order. Neither pair nor m has a row, so the size check
  // below also proves that arrays and matrices yield no record.
  struct Expect {
    const char* name;
    int type;
    float f[3];
    int i;
  } expect[] = {
      {"flag", KaloTweaks::kBool, {}, 1},         {"off", KaloTweaks::kBool, {}, 0},
      {"count", KaloTweaks::kInt, {}, 3},         {"name", KaloTweaks::kString, {}, 0},
      {"map", KaloTweaks::kTexture, {}, 0},       {"tint", KaloTweaks::kColor, {1, 0.5f, 0}, 0},
      {"dir", KaloTweaks::kFloat3, {0, 0, 1}, 0}, {"at", KaloTweaks::kFloat3, {1, 2, 3}, 0},
      {"up", KaloTweaks::kFloat3, {0, 1, 0}, 0},  {"gain", KaloTweaks::kFloat, {0.25f, 0, 0}, 0},
  };
  // This has to stop the test on failure: the loop runs to r.size() and would read past the end of
  // expect if there were more records than rows.
  ASSERT_EQ(r.size(), sizeof expect / sizeof expect[0]);
  for (std::size_t k = 0; k < r.size(); k++) {
    const Expect& e = expect[k];
    EXPECT_EQ(r[k].name, e.name);
    EXPECT_EQ(r[k].displayName, e.name);
    EXPECT_EQ(r[k].type, e.type) << e.name;
    // The integer slot is compared just for the kinds that use it; the float slots are treated the
    // same way below.
    if (e.type == KaloTweaks::kBool || e.type == KaloTweaks::kInt) {
      EXPECT_EQ(r[k].value.i[0], e.i) << e.name;
    }
    if (e.type == KaloTweaks::kFloat || e.type == KaloTweaks::kColor || e.type == KaloTweaks::kFloat3) {
      for (int c = 0; c < 3; c++) EXPECT_EQ(r[k].value.f[c], e.f[c]) << e.name << c;
      // The fourth float must be zero even for kinds of three or fewer components.
      EXPECT_EQ(r[k].value.f[3], 0.0f) << e.name;
    }
  }
  EXPECT_EQ(r[3].text, "abc");
  // The later of help and description wins; the label as written.
  EXPECT_EQ(r[5].description, "second");
  EXPECT_EQ(r[5].label, "Tint");
  EXPECT_EQ(r[6].description, "h");
  // Outputs by kind, the first of each selected.
  EXPECT_EQ(tex->parameters.colourOutputs, (std::vector<std::string>{"Cout", "C2"}));
  EXPECT_EQ(tex->parameters.alphaOutputs, (std::vector<std::string>{"A"}));
  EXPECT_EQ(tex->colourOutput, "Cout");
  EXPECT_EQ(tex->alphaOutput, "A");
  // One tweak block for the group, holding the records' values.
  ASSERT_EQ(tex->tweakBlockCount(), 1);
  // paramId takes the record's own index in its group, so gain, the tenth record, passes 9. The
  // default 0.25 is exact in binary, which allows the plain comparison.
  EXPECT_EQ(tex->tweakBlock(0)->GetFloat(r[9].paramId(9), 0), 0.25f);
  tex->DeleteMe();
}

// The first five parameters get option tables and the last three must not. Where there is a table,
// the entry whose converted value equals the default becomes the current one.
TEST(ShaderLoad, PopupAndMapperOptionsBecomeTheRecordsOptionTables) {
  Folder dir("options");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, dir.write("o.osl", R"(
shader o(
  int mode = 1 [[ string widget = "popup", string options = "Off|On|Auto" ]],
  int level = 4 [[ string widget = "mapper", string options = "Low:2|High:4.9" ]],
  float amount = 0.5 [[ string widget = "mapper", string options = "None:0|Half:0.5|All:1 1 1" ]],
  color tint = color(0, 1, 0) [[ string widget = "mapper", string options = "Red:1 0 0|Green:0 1 0|Grey:0.5" ]],
  vector dir = vector(0, 0, 1) [[ string widget = "mapper", string options = "Up:0 0 1|Side:2" ]],
  int broken = 0 [[ string widget = "mapper", string options = "Low|High" ]],
  int plain = 0 [[ string options = "A|B" ]],
  string name = "x" [[ string widget = "popup", string options = "A|B" ]],
  output color c = 0)
{
  c = tint;
}
)"));
  ASSERT_EQ(tex->messageLog(), "o.osl loaded successfully");
  const auto& r = tex->tweakSets.at(0).tweaks;
  ASSERT_EQ(r.size(), 8u);
  // Gathers the labels alone, so a popup's whole list can be compared in one expression.
  auto labels = [](const KaloTweaks::TweakInfo& t) {
    std::vector<std::string> out;
    for (const auto& o : t.options) out.push_back(o.label);
    return out;
  };
  // A popup's entries stand for their positions; the default selects its own.
  EXPECT_EQ(labels(r[0]), (std::vector<std::string>{"Off", "On", "Auto"}));
  EXPECT_TRUE(r[0].hasOptions());
  EXPECT_EQ(r[0].options[2].value.type, TYPE_INT);
  EXPECT_EQ(r[0].options[2].value.i, 2);
  EXPECT_EQ(r[0].currentOption, 1);
  // Values converted to the record's kind: a float truncated for an integer.
  EXPECT_EQ(r[1].options[1].value.i, 4);
  // High:4.9 is cut to 4 for an integer parameter, and that equals the default 4, so entry 1 is
  // current. Rounding to 5 would leave the default without a match.
  EXPECT_EQ(r[1].currentOption, 1);
  EXPECT_EQ(r[2].options[1].value.type, TYPE_FLOAT);
  EXPECT_EQ(r[2].options[1].value.f, 0.5f);
  // Three equal numbers given for a single float still make one value, 1.
  EXPECT_EQ(r[2].options[2].value.f, 1.0f);
  EXPECT_EQ(r[2].currentOption, 1);
  ASSERT_EQ(r[3].options.size(), 3u);
  EXPECT_EQ(r[3].options[0].value.p.x, 1.0f);
  EXPECT_EQ(r[3].options[0].value.p.y, 0.0f);
  // A colour option with one number spreads it over the three channels; blue is looked at because
  // it is the last to be filled.
  EXPECT_EQ(r[3].options[2].value.p.z, 0.5f);
  EXPECT_EQ(r[3].currentOption, 1);
  ASSERT_EQ(r[4].options.size(), 2u);
  // Vector options travel as a table of three floats, unlike colours, which use the point member.
  // Side:2 therefore becomes 2, 2, 2.
  EXPECT_EQ(r[4].options[1].value.type, TYPE_FLOAT_TAB);
  ASSERT_EQ(r[4].options[1].value.tab.size(), 3u);
  for (const FPValue& v : r[4].options[1].value.tab) EXPECT_EQ(v.f, 2.0f);
  EXPECT_EQ(r[4].currentOption, 0);
  // Unreadable options, no drop-down widget, a kind without options: none.
  for (int k : {5, 6, 7}) {
    // Index 5 has mapper entries without values, 6 has options but no widget, and 7 is a string,
    // which takes no options even with a popup widget.
    EXPECT_TRUE(r[static_cast<std::size_t>(k)].options.empty()) << r[static_cast<std::size_t>(k)].name;
    EXPECT_FALSE(r[static_cast<std::size_t>(k)].hasOptions()) << r[static_cast<std::size_t>(k)].name;
  }
  tex->DeleteMe();
}

// The shader has one closure and one plain colour output, so the empty colour list shows that c
// was passed over rather than absent.
TEST(ShaderLoad, AMaterialListsItsClosureOutputsOnly) {
  Folder dir("mtl");
  auto* mtl = new KaloOSLMtl();
  mtl->includePath = dir.path;
  choose(mtl,
         dir.write("m.osl", "surface m(output closure color glow = 0, output color c = 0) { glow = emission(); }"));
  EXPECT_EQ(mtl->messageLog(), "m.osl loaded successfully");
  EXPECT_EQ(mtl->parameters.closureOutputs, (std::vector<std::string>{"glow"}));
  EXPECT_TRUE(mtl->parameters.colourOutputs.empty());
  EXPECT_EQ(mtl->closureOutput, "glow");
  // Only outputs: no tweak group and no block.
  EXPECT_TRUE(mtl->tweakSets.empty());
  EXPECT_EQ(mtl->tweakBlockCount(), 0);
  mtl->DeleteMe();
}

TEST(ShaderLoad, FailuresReachTheMessageLog) {
  Folder dir("fail");
  // The missing expression stands on the third line of this text, which is why the syntax case
  // looks for ":3" in the log.
  const std::string broken = dir.write("broken.osl", "shader b(output color c = 0)\n{\n  c = ;\n}\n");
  const std::string good = dir.write("good.osl", "shader g(float k = 1, output color c = 0) { c = k; }");
  // The include case uses a shader that compiles, so the empty include folder is the one thing
  // that can fail it.
  struct Case {
    const char* what;
    std::string file;
    std::string include;
    std::string expect;
  } cases[] = {
      {"missing", dir.path + "/none.osl", dir.path, "file not found: " + dir.path + "/none.osl"},
      {"a folder", dir.path, dir.path, "file not found: " + dir.path},
      {"no include folder", good, "", "KALO_OSL_PATH_3DSMAX2017_x64 does not exist"},
      {"syntax", broken, dir.path, ":3"},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps the log free of the messages of the case before.
    auto* tex = new KaloOSLTex();
    tex->includePath = c.include;
    choose(tex, c.file);
    // Searched rather than compared whole, because the compiler's message holds more than the line
    // number expected here.
    EXPECT_NE(tex->messageLog().find(c.expect), std::string::npos) << c.what << ": " << tex->messageLog();
    EXPECT_EQ(tex->messageLog().find("loaded successfully"), std::string::npos) << c.what;
    // The file name stays; nothing is offered.
    EXPECT_EQ(std::string(tex->GetParamBlock(0)->GetStr(kShaderFile, 0) ? "set" : ""), "set") << c.what;
    EXPECT_TRUE(tex->tweakSets.empty()) << c.what;
    EXPECT_EQ(tex->tweakBlockCount(), 0) << c.what;
    // An index of -1 goes with the empty lists: no output is selected after a failed load.
    EXPECT_EQ(tex->colourIndex, -1) << c.what;
    tex->DeleteMe();
  }
}

TEST(ShaderLoad, AReportedErrorAlsoReachesTheRenderersLogWithTheObjectsName) {
  Folder dir("renderlog");
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  // The callback is global and points at a local log, so it is set back to null before the test
  // ends; later reports would otherwise go to a destroyed object.
  KUtils::setKaloProgressCallback(&log);
  auto* tex = new KaloOSLTex();
  tex->SetName(u"Checks");
  tex->includePath = dir.path;
  choose(tex, dir.path + "/none.osl");
  choose(tex, dir.write("good.osl", "shader g(output color c = 0) { c = 1; }"));
  KUtils::setKaloProgressCallback(nullptr);
  std::vector<KUtils::KaloLog::Message> said;
  // The double-dash separator marks a report that carries an object's name. Other messages may
  // reach the log as well and are left out of the count.
  for (const auto& m : log.messages())
    if (m.text.find("  --  ") != std::string::npos) said.push_back(m);
  ASSERT_EQ(said.size(), 1u);  // the success is not reported
  EXPECT_EQ(said[0].level, 9998);
  EXPECT_EQ(said[0].text, tex->GetFullName().ToUTF8() + "  --  file not found: " + dir.path + "/none.osl");
  EXPECT_NE(said[0].text.find("Checks"), std::string::npos);
  tex->DeleteMe();
}

// Both shaders declare a float k with default 1 in the same place, so the old value would fit the
// new shader. That it is dropped can then be due to the change of file alone.
TEST(ShaderLoad, ReloadingTheSameFileKeepsTheValuesAnotherDropsThem) {
  Folder dir("keep");
  const std::string a = dir.write("a.osl", "shader a(float k = 1, output color c = 0) { c = k; }");
  const std::string b = dir.write("b.osl", "shader b(float k = 1, output color c = 0) { c = k; }");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, a);
  const ParamID id = static_cast<ParamID>(tex->tweakSets[0].tweaks[0].paramId(0));
  // 7 differs from the default 1, so a reload that rebuilt the block from defaults would show.
  tex->tweakBlock(0)->SetValue(id, 0, 7.0f);
  tex->loadShader(true);
  EXPECT_EQ(tex->tweakBlock(0)->GetFloat(id, 0), 7.0f);
  // The record must carry the kept value too, not just the block.
  EXPECT_EQ(tex->tweakSets[0].tweaks[0].value.f[0], 7.0f);
  choose(tex, b);
  tex->loadShader(true);
  // The id taken from the first shader still names k here, since k is again the first record.
  EXPECT_EQ(tex->tweakBlock(0)->GetFloat(id, 0), 1.0f);
  tex->DeleteMe();
}

// The shader multiplies its two parameters, so one evaluation proves that both block values
// arrived: 0.5 times (1, 0.5, 0.25) gives (0.5, 0.25, 0.125), all exact in binary.
TEST(ShaderLoad, TheTweakBlocksValuesReachTheShader) {
  Folder dir("values");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, dir.write("v.osl",
                        "shader v(float k = 1, color tint = color(1, 1, 1), output color c = 0) { c = k * tint; }"));
  ASSERT_EQ(tex->tweakBlockCount(), 1);
  const auto& r = tex->tweakSets[0].tweaks;
  tex->tweakBlock(0)->SetValue(static_cast<ParamID>(r[0].paramId(0)), 0, 0.5f);
  tex->tweakBlock(0)->SetValue(static_cast<ParamID>(r[1].paramId(1)), 0, Color(1.0f, 0.5f, 0.25f));
  Interval valid = FOREVER;
  // Update comes between setting the block and evaluating; it is the step that brings the object
  // up to date for time 0.
  tex->Update(0, valid);
  TestShadeContext sc;
  const AColor c = tex->EvalColor(sc);
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, 0.25f);
  EXPECT_EQ(c.b, 0.125f);
  tex->DeleteMe();
}

TEST(ShaderLoad, RolloutRowsOfTheShadersRecords) {
  Folder dir("rows");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, dir.write("r.osl",
                        "shader r(int n = 2, point at = point(1, 2, 3), color tint = 1, string map = \"\", "
                        "output color c = 0) { c = n; }"));
  ASSERT_EQ(tex->tweakSets.size(), 1u);
  auto& r = tex->tweakSets[0].tweaks;
  ASSERT_EQ(r.size(), 4u);
  // The ids are pinned as numbers. The first edit box of record k is 1009 + 58k, giving 1067 for k
  // = 1 and 1125 for k = 2; a component adds 1, a spinner 4 and a combo box 60000. The map button
  // is the exception: 1177, 6 below the 1183 of its row.
  struct Row {
    int record, component, part, id;
  } rows[] = {
      {0, 0, 0, 1009}, {0, 0, 1, 1013}, {0, 0, 2, 61009},                   // integer: edit box, spinner, combo
      {1, 0, 0, 1067}, {1, 2, 0, 1069}, {1, 0, 1, 1071},  {1, 2, 1, 1073},  // float triple
      {2, 0, 0, 1125},                                                      // colour swatch
      {3, 0, 0, 1177},                                                      // map button
  };
  for (const Row& w : rows)
    EXPECT_EQ(r[static_cast<std::size_t>(w.record)].controlId(w.record, -1, w.component, w.part), w.id)
        << w.record << " " << w.component << " " << w.part;
  tex->DeleteMe();
}

TEST(ShaderLoad, ExportWritesTheCompiledTextBesideNothingElse) {
  Folder dir("export");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, dir.write("e.osl", "shader e(output color c = 0) { c = 1; }"));
  // Without this check an empty compile result and an empty file would compare equal below.
  ASSERT_FALSE(tex->compiledText().empty());
  const std::string out = dir.path + "/e.oso";
  EXPECT_EQ(tex->exportCompiledShader(out), "OSO shader saved successfully!");
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), tex->compiledText());
  // The temporary name beside the target must be gone once the export reports success.
  EXPECT_NE(::access((out + ".kalotmp").c_str(), F_OK), 0);
  // The parent folder does not exist, so the export has to answer with its failure text.
  EXPECT_EQ(tex->exportCompiledShader(dir.path + "/no/such/folder/e.oso"), "Failed to save OSO shader!");
  tex->DeleteMe();
}

TEST(ShaderLoad, LoadsJoinTheRecentlyUsedListCaseBlind) {
  Folder dir("mru");
  KaloTweaks::MRUList& list = KaloTweaks::getMRUList();
  // The list is shared by the whole process: entries from loads in other tests would upset the
  // count, so it is cleared here and again at the end.
  list.clear();
  const std::string lower = dir.write("x.osl", "shader x(output color c = 0) { c = 1; }");
  // On a case-sensitive file system this is a second file, yet the list takes both names for one.
  const std::string upper = dir.write("X.osl", "shader X(output color c = 0) { c = 1; }");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  choose(tex, lower);
  choose(tex, upper);
  ASSERT_EQ(list.count(), 1);
  // The spelling that came first is the one that stays.
  EXPECT_EQ(list.at(0), lower);
  // The list file keeps 20 of 25 lines.
  std::string lines;
  for (int i = 0; i < 25; i++) lines += dir.path + "/s" + std::to_string(i) + ".osl\n";
  const std::string file = dir.write("list.mru", lines);
  KaloTweaks::MRUList read(20);
  ASSERT_TRUE(read.readFile(file));
  EXPECT_EQ(read.count(), 20);
  // With 25 lines and room for 20, the file's first line must survive, at the last index, 19.
  EXPECT_EQ(read.at(19), dir.path + "/s0.osl");
  tex->DeleteMe();
  list.clear();
}

TEST(ShaderLoad, TheLauncherGetsThePathAsOneArgument) {
  // The tag holds a space, a semicolon, a dollar sign and double quotes; a shell given the path
  // unquoted would split or expand it.
  Folder dir("open it; $HOME \"q\"");
  // The record lies outside the odd folder: the script names it itself.
  const RecordingOpener opener(dir.path + "/opener.sh", "/tmp/kaloosl_args_" + std::to_string(getpid()) + ".txt");
  auto* tex = new KaloOSLTex();
  tex->includePath = dir.path;
  const std::string shader = dir.write("a b.osl", "shader s(output color c = 0) { c = 1; }");
  choose(tex, shader);
  auto readBack = [&] { return opener.heard(); };
  EXPECT_EQ(tex->openInExternalEditor(), 0);
  // The recorder's text must be the path and one line end: a path split at its spaces would not
  // read back like this.
  EXPECT_EQ(readBack(), shader + "\n");
  EXPECT_EQ(tex->openContainingFolder(), 0);
  EXPECT_EQ(readBack(), dir.path + "\n");
  ::setenv("KALO_DESKTOP_OPENER", (dir.path + "/missing").c_str(), 1);
  // A launcher that does not exist has to show in the return value.
  EXPECT_EQ(tex->openInExternalEditor(), -1);
  ::unsetenv("KALO_DESKTOP_OPENER");
  tex->DeleteMe();
}

}  // namespace
}  // namespace KaloOSLPlugin

namespace KaloOSLPlugin {
namespace {

// A run-time error comes from every shading point and every render thread
// that meets it: the message log holds each text once (appending every
// copy grew the log with the render, each copy longer than the last),
// while the renderer's log hears every report.
TEST(ShaderLoad, TheMessageLogHoldsARunTimeErrorOnceFromManyThreads) {
  // No shader is loaded here: error and warning are called directly, so the counts below depend on
  // this test alone.
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::setKaloProgressCallback(&log);
  auto* tex = new KaloOSLTex();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([tex, t] {
      for (int k = 0; k < 200; k++) {
        tex->error("shader spin line 1: too many operations in one execution");
        // True for k = 0, 50, 100 and 150, so each thread warns four times with a text of its own.
        if (k % 50 == 0) tex->warning(("a warning of thread " + std::to_string(t)).c_str());
      }
    });
  // The threads hold the raw pointer and report to the local log, so they must end before either
  // is read or released.
  for (std::thread& th : threads) th.join();
  KUtils::setKaloProgressCallback(nullptr);
  const std::string text = tex->messageLog();
  std::vector<std::string> lines;
  // Cuts the log at its line ends. The condition allows at == size, so a log ending in a separator
  // would yield one more, empty line and fail the count; after the last piece, at is size + 2 and
  // the loop ends.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // One shared error and eight warnings, one for each thread's text.
  ASSERT_EQ(lines.size(), 9u) << text.substr(0, 500);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "shader spin line 1: too many operations in one execution"), 1);
  for (int t = 0; t < 8; t++)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a warning of thread " + std::to_string(t)), 1) << t;
  // Repeats do count here: 1600 errors and 32 warnings make 1632.
  EXPECT_EQ(log.countAtOrBelow(9998), 8 * 200 + 8 * 4);
  tex->DeleteMe();
}

}  // namespace
}  // namespace KaloOSLPlugin

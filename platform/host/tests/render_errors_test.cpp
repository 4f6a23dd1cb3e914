// What a render could not do reaches the user of the render command: a
// shader refused or stopped by its budget, a texture file missing or
// unreadable, a material whose file is refused. Each cause is told once on
// standard error with its text, however many shading points meet it, and
// the exit status says the images were written with errors (3), apart from
// a clean render (0) and one that wrote nothing (1).
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {

// Occurrences of `what` in `text`.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small frame of two spheres, both in the material "probe" that the
// objects given define (with whatever it uses).
std::string sceneWith(const std::string& objects) {
  return R"({"objects": [)" + objects + R"(],
  "render": {
    "width": 8, "height": 6, "threads": 2, "pixelSubdivs": 1, "gi": false,
    "camera": {"position": [0, -6, 2], "target": [0, 0, 0.5], "fov": 40},
    "lights": [{"type": "point", "position": [2, -3, 5], "intensity": 40}],
    "geometry": [{"type": "sphere", "center": [-1, 0, 1], "radius": 1, "material": "probe"},
                 {"type": "sphere", "center": [1, 0, 1], "radius": 1, "material": "probe"}]
  }})";
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

// Renders the scene file; standard output and standard error apart.
Outcome renderFile(const std::string& path, const std::string& name, const std::string& env = "") {
  const std::string errors = hosttest::tempPath(name + ".stderr");
  const std::string image = hosttest::tempPath(name + ".png");
  std::remove(image.c_str());
  Outcome r;
  r.out = hosttest::runCommand("{ " + env + " " + KALOHOST_EXE + " render " + kalotest::pluginDir() + " " + path +
                                   " -o " + image + " 2>" + errors + "; }",
                               r.status);
  r.err = slurp(errors);
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) r.out += "\n(no image written)";
  return r;
}

// Renders the scene; standard output and standard error apart.
Outcome render(const std::string& name, const std::string& scene, const std::string& env = "") {
  return renderFile(hosttest::writeTemp(name + ".json", scene), name, env);
}

int exitCode(const Outcome& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// A folder as the host names it: absolute, without links or a final '/'.
std::string realFolder(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string r = real ? real : path;
  std::free(real);
  return r;
}

// A file of the temporary folder by its name there (the scene names its
// files beside it).
std::string besideScene(const std::string& name, const std::string& text) {
  const std::string path = hosttest::writeTemp(name, text);
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

TEST(RenderErrors, EachFailureIsToldOnceAndTheExitStatusSaysTheRenderHadErrors) {
  const std::string osl = "KALO_OSL_PATH_3DSMAX" + std::to_string(KALO_TEST_HOST_YEAR) +
                          "_x64=" + std::string(KALO_SOURCE_DIR) + "/scenes/osl";
  const std::string badFrag = besideScene("bad.frag", "void main() { this is not glsl }\n");
  const std::string spinFrag =
      besideScene("spin.frag", "void main() { float x = 0.0; for (;;) { x += 1.0; } gl_FragColor = vec4(x); }\n");
  const std::string hugeFrag =
      besideScene("huge.frag", "uniform float big[2000000];\nvoid main() { gl_FragColor = vec4(big[7]); }\n");
  const std::string badOsl = besideScene("bad.osl", "shader bad(output color Cout = 0) { Cout = nothing + ; }\n");
  const std::string spinOsl =
      besideScene("spin.osl", "shader spin(output color Cout = 0) { float x = 0; while (1) { x = x + 1; } }\n");
  const std::string junk = besideScene("junk.ptx", "not a ptex file at all");
  const std::string junkScan = hosttest::writeTemp("junk.klscan", "not a measured material");
  const std::string junkMat = hosttest::writeTemp("junk.klmat", "not a material file");
  auto map = [](const std::string& cls, const std::string& params) {
    return R"({"name": "map", "class": ")" + cls + R"(", "params": {)" + params +
           R"(}}, {"name": "probe", "class": "KaloTestMapMtl", "params": {"texmap": "map"}})";
  };
  auto mtl = [](const std::string& cls, const std::string& params) {
    return R"({"name": "probe", "class": ")" + cls + R"(", "params": {)" + params + "}}";
  };
  auto file = [](const std::string& key, const std::string& name) { return "\"" + key + "\": \"" + name + "\""; };
  struct Row {
    const char* what;
    std::string objects;
    std::string says;  // a part of the one line that tells the cause
    std::string env;
  };
  const Row rows[] = {
      {"GLSL compile error", mtl("KaloGLSLMtl", file("shader_file", badFrag)), "Reserved word", ""},
      {"GLSL shader file missing", mtl("KaloGLSLMtl", file("shader_file", "nothere.frag")),
       "file not found: " + realFolder(::testing::TempDir()) + "/nothere.frag", ""},
      {"GLSL size refused", mtl("KaloGLSLMtl", file("shader_file", hugeFrag)), "'big' is too large", ""},
      {"GLSL budget, bytecode", mtl("KaloGLSLMtl", file("shader_file", spinFrag)), "Shader execution timed out",
       "KALO_GLSL_BACKEND=0"},
      {"GLSL budget, native code, texture", map("KaloGLSLTex", file("shader_file", spinFrag)),
       "Shader execution timed out", ""},
      {"OSL compile error", mtl("KaloOSLMtl", file("shader_file", badOsl)), "syntax error", osl},
      {"OSL budget", map("KaloOSLTex", file("shader_file", spinOsl)), "too many operations in one execution", osl},
      {"texture missing", map("KaloPtex", file("filename", "nothere.ptx")), "Can't find ptex file", ""},
      {"texture unreadable", map("KaloPtex", file("filename", junk)), "Can't open ptex file", ""},
      {"material data refused", mtl("KaloScannedMtl", file("filename", junkScan)), "is refused", ""},
      {"material file refused", mtl("KaloKLmatMtl", file("filename", junkMat) + R"(, "matname": "Gold")"),
       "the material file cannot be rendered", ""},
  };
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Outcome run = render("errors" + std::to_string(i++), sceneWith(r.objects), r.env);
    EXPECT_EQ(exitCode(run), 3) << run.out << run.err;
    EXPECT_NE(run.out.find("rendered"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("no image written"), std::string::npos) << run.out;
    // Once, though both spheres and every pixel of them meet it.
    EXPECT_EQ(count(run.err, r.says), 1) << run.err;
    EXPECT_EQ(count(run.err, "the render completed with"), 1) << run.err;
  }
}

TEST(RenderErrors, ACleanRenderSaysNothingAndEndsWithZero) {
  const Outcome run = render("errors_clean", sceneWith(R"({"name": "probe", "class": "KaloTestDiffuseMtl"})"));
  EXPECT_EQ(exitCode(run), 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("no image written"), std::string::npos) << run.out;
}

// What a user gets wrong in a scene (a file name, a typo in the JSON) is
// told with the file it names, where the scene's files are looked for and
// what to set; a relative name is of the scene's folder wherever the host
// is started from (here from "/", where none of them is).
TEST(RenderErrors, AUsersMistakeNamesTheFileOrTheLineAndTheColumn) {
  const std::string made = hosttest::tempPath("userfiles");
  ASSERT_EQ(std::system(("rm -rf '" + made + "' && mkdir -p '" + made + "/maps'").c_str()), 0);
  const std::string dir = realFolder(made);
  const std::string src = std::string(KALO_SOURCE_DIR) + "/scenes/filetex/";
  ASSERT_EQ(std::system(("cp '" + src + "warm.cube' '" + src + "srgb.icc' '" + dir + "/maps/'").c_str()), 0);
  std::ofstream(dir + "/junk.ptx") << "not a ptex file at all";
  const std::string checker = R"({"name": "checker", "class": "KaloTestWaveTex", "params": {"frequency": 4.0}})";
  auto graded = [&](const std::string& cls, const std::string& key, const std::string& name) {
    return checker + R"(, {"name": "map", "class": ")" + cls + R"(", "params": {"basemap": "checker", ")" + key +
           R"(": ")" + name + R"("}}, {"name": "probe", "class": "KaloTestMapMtl", "params": {"texmap": "map"}})";
  };
  const std::string ptex = R"({"name": "map", "class": "KaloPtex", "params": {"filename": "%"}},
      {"name": "probe", "class": "KaloTestMapMtl", "params": {"texmap": "map"}})";
  auto with = [](std::string text, const std::string& name) { return text.replace(text.find('%'), 1, name); };
  std::string grid = sceneWith(R"({"name": "probe", "class": "KaloTestDiffuseMtl"}, {"name": "grid",
      "class": "KaloVolumeGrid", "params": {"rendinput": "caches/ball_####.zfc", "rendMode": 0}})");
  grid.insert(grid.find("\"render\""), R"("nodes": [{"name": "gridNode", "object": "grid"}], )");
  struct Row {
    const char* what;
    std::string scene;
    int status;
    std::string says;     // with $ for the scene's folder; empty: nothing on standard error
    std::string notSays;  // what a fault of old said instead
  };
  const Row rows[] = {
      {"LUT missing", sceneWith(graded("KaloLut", "lutfile", "maps/nothere.cube")), 3,
       "KaloLut: cannot open \"$/maps/nothere.cube\": No such file or directory (set \"lutfile\"", ""},
      {"LUT beside the scene", sceneWith(graded("KaloLut", "lutfile", "maps/warm.cube")), 0, "", ""},
      {"ICC profile missing", sceneWith(graded("KaloICC", "iccfile", "nothere.icc")), 3,
       "KaloICC: cannot use \"$/nothere.icc\": No such file or directory (set \"iccfile\"", ""},
      {"ICC profile beside the scene, Windows separator", sceneWith(graded("KaloICC", "iccfile", "maps\\\\srgb.icc")),
       0, "", ""},
      {"Ptex missing", sceneWith(with(ptex, "nothere.ptx")), 3, "Can't find ptex file: $/nothere.ptx (set \"filename\"",
       ""},
      {"Ptex beside the scene, unreadable", sceneWith(with(ptex, "./junk.ptx")), 3, "$/junk.ptx", "Can't find"},
      {"DarkTree shader missing",
       sceneWith(R"({"name": "probe", "class": "KaloSimbiontMtl", "params": {"DarkTree_shader": "nothere.dsts"}})"), 3,
       "DarkTree: cannot read the shader file \"$/nothere.dsts\": No such file or directory (set \"DarkTree_shader\"",
       "\"\""},
      {"volume grid cache missing", grid, 3,
       "$/caches/ball_####.zfc: no cache file for the frame matches it (set the grid's input path \"rendinput\"", ""},
      {"JSON trailing comma", "{\"objects\": [\n  {\"name\": \"a\", \"class\": \"X\",}\n]}\n", 1,
       "userfiles/scene.json: line 2, column 30: unexpected '}'", "not valid JSON\n"},
      {"JSON missing comma, after a multibyte name",
       "{\"objects\": [\n {\"name\": \"\xc3\xa9t\xc3\xa9\"\n  \"class\": 1}]}", 1,
       "userfiles/scene.json: line 3, column 3: unexpected string literal \"class\"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir + "/scene.json";
    std::ofstream(path, std::ios::binary) << r.scene;
    const Outcome run = renderFile(path, "userfiles", "cd / &&");
    EXPECT_EQ(exitCode(run), r.status) << run.out << run.err;
    std::string says = r.says;
    if (says.find('$') != std::string::npos) says.replace(says.find('$'), 1, dir);
    if (says.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(count(run.err, says), 1) << run.err;
    }
    if (!r.notSays.empty()) {
      EXPECT_EQ(run.err.find(r.notSays), std::string::npos) << run.err;
    }
  }
}

// What a render could not do reaches the user of the render command: a
// shader refused or stopped by its budget, a texture file missing or
// unreadable, a material whose file is refused. Each cause is told once on
// standard error with its text, however many shading points meet it, and
// the exit status says the images were written with errors (3), apart from
// a clean render (0) and one that wrote nothing (1).
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"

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

// Renders the scene; standard output and standard error apart.
Outcome render(const std::string& name, const std::string& scene, const std::string& env = "") {
  const std::string path = hosttest::writeTemp(name + ".json", scene);
  const std::string errors = hosttest::tempPath(name + ".stderr");
  const std::string image = hosttest::tempPath(name + ".png");
  std::remove(image.c_str());
  Outcome r;
  r.out = hosttest::runCommand("{ " + env + " " + KALOHOST_EXE + " render " + KALO_PLUGIN_DIR + " " + path + " -o " +
                                   image + " 2>" + errors + "; }",
                               r.status);
  r.err = slurp(errors);
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) r.out += "\n(no image written)";
  return r;
}

int exitCode(const Outcome& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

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
  // These by their whole paths (their plug-ins look for a relative name in
  // the working folder).
  const std::string badOsl =
      hosttest::writeTemp("bad.osl", "shader bad(output color Cout = 0) { Cout = nothing + ; }\n");
  const std::string spinOsl =
      hosttest::writeTemp("spin.osl", "shader spin(output color Cout = 0) { float x = 0; while (1) { x = x + 1; } }\n");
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
       "file not found: nothere.frag", ""},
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

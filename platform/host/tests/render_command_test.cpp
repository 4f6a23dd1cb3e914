// The host's render command: a scene description rendered through the
// renderer stand-in with a deliverable's material, and descriptions it
// refuses with a message instead of a crash.
#include <sys/stat.h>
#include <sys/wait.h>

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMatrixAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {

// Joins the program path and the arguments into one command line, so a caller must quote paths
// that hold spaces itself. `status` receives a wait status, not an exit code: read it through
// WIFEXITED and WEXITSTATUS.
std::string runHost(const std::string& args, int& status) {
  return hosttest::runCommand(std::string(KALOHOST_EXE) + " " + args, status);
}

// The result of kalohost::ReadFile is dropped here, so a failed read is not reported. Tests check
// the size of the returned bytes before they index into them.
std::vector<unsigned char> readFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  kalohost::ReadFile(path, bytes);
  return bytes;
}

// Several tests edit this text by searching for exact pieces of it: `"threads": 2, `, `"width":
// 24` and `"objects": [`, and one inserts right after the opening brace. Keep the spelling and
// spacing of those pieces. A lost piece makes std::string::erase or replace throw, but the
// insertion 12 characters past `"objects": [` would go to a wrong place without a sound.
const char* kScene = R"({
  "objects": [{"name": "flat", "class": "KaloTestMtl", "params": {"colorParam": [0.2, 0.4, 0.6]}}],
  "render": {
    "width": 24, "height": 16, "threads": 2, "pixelSubdivs": 1, "giRays": 2,
    "camera": {"position": [0, -6, 2], "target": [0, 0, 0.5], "fov": 40},
    "lights": [{"type": "point", "position": [2, -3, 5], "intensity": 40}, {"type": "dome", "intensity": 0.2, "subdivs": 2}],
    "geometry": [{"type": "quad", "corner": [-5, -5, 0], "edge1": [10, 0, 0], "edge2": [0, 10, 0], "color": [0.7, 0.7, 0.7]},
                 {"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "flat"}]
  }
})";

}  // namespace

// One run of the command writes both formats, and the folder name holds a space, which is why the
// output paths stand in single quotes in the command.
TEST(RenderCommand, RendersADescriptionToPngAndExr) {
  std::string scene = hosttest::writeTemp("render_ok.json", kScene);
  std::string png = hosttest::tempPath("render out/ok.png");
  std::string exr = hosttest::tempPath("render out/ok.exr");
  // Files left by an earlier run would satisfy the checks below even if this run wrote nothing, so
  // both go first.
  std::remove(png.c_str());
  std::remove(exr.c_str());
  int status = 0;
  std::string out =
      runHost("render " + kalotest::pluginDir() + " " + scene + " -o '" + png + "' -o '" + exr + "'", status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("24 x 16"), std::string::npos) << out;
  // The scene sets pixelSubdivs to 1, which gives one sample per pixel: 24 * 16 = 384. A change to
  // the size or to the subdivs in kScene changes this number.
  EXPECT_NE(out.find("384 camera samples"), std::string::npos) << out;
  auto p = readFile(png), e = readFile(exr);
  // A PNG signature is 8 bytes long, so a larger file has content after it. The assertion also
  // guards the indexing below, which would read past the end of an empty vector. Byte 0 is not a
  // letter, so the letters start at index 1.
  ASSERT_GT(p.size(), 8u);
  EXPECT_EQ(p[1], 'P');
  EXPECT_EQ(p[2], 'N');
  EXPECT_EQ(p[3], 'G');
  ASSERT_GT(e.size(), 4u);
  // The four magic bytes that open an OpenEXR file, in file order.
  EXPECT_EQ(e[0], 0x76);
  EXPECT_EQ(e[1], 0x2f);
  EXPECT_EQ(e[2], 0x31);
  EXPECT_EQ(e[3], 0x01);
}

TEST(RenderCommand, WorkerCountComesFromTheProcessorCountUnlessTheSceneGivesOne) {
  // Without "threads" the render uses the library's processor count, which
  // KALO_NUM_THREADS sets; a count in the scene still wins.
  std::string unpinned = kScene;
  // The trailing comma and space belong to the piece, so the text stays valid JSON once it is cut
  // out and `"pixelSubdivs"` follows `"height"` directly.
  const std::string pin = "\"threads\": 2, ";
  unpinned.erase(unpinned.find(pin), pin.size());
  const std::string scene = hosttest::writeTemp("render_threads.json", unpinned);
  const std::string pinned = hosttest::writeTemp("render_threads_pinned.json", kScene);
  const std::string png = hosttest::tempPath("render_threads.png");
  // Two counts that differ from each other and from the 2 in the scene: a fixed default could
  // match one of them but not both.
  for (const char* count : {"3", "5"}) {
    int status = 0;
    std::string out = hosttest::runCommand(std::string("KALO_NUM_THREADS=") + count + " " + KALOHOST_EXE + " render " +
                                               kalotest::pluginDir() + " " + scene + " -o '" + png + "'",
                                           status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find(std::string("on ") + count + " thread(s)"), std::string::npos) << out;
    // The environment still asks for 3 or 5 here while the scene says 2, so the log line shows
    // which of the two sources won.
    out = hosttest::runCommand(std::string("KALO_NUM_THREADS=") + count + " " + KALOHOST_EXE + " render " +
                                   kalotest::pluginDir() + " " + pinned + " -o '" + png + "'",
                               status);
    EXPECT_NE(out.find("on 2 thread(s)"), std::string::npos) << out;
  }
}

// Every row is a complete description with one thing wrong, run through the real command. The exit
// code must be 1 and the output must hold the row's message, so a refusal for some other reason
// does not count.
TEST(RenderCommand, RefusesBadDescriptionsWithAMessage) {
  struct Row {
    const char* what;
    // Owned text, since many rows are put together at run time from raw strings and the shared
    // geometry.
    std::string text;
    // A part of the expected message, searched for anywhere in the output. Keep it specific enough
    // that another row's refusal could not contain it.
    const char* message;
  };
  // A valid geometry list for the rows whose error lies elsewhere, so that missing geometry is not
  // what gets them refused.
  const std::string geometry = R"("geometry": [{"type": "sphere", "radius": 1}])";
  // Many numbers sit just past a conversion limit. Index 4294967298 is 2^32 + 2 and would become
  // 2, a valid vertex of the three, if cut to 32 bits. Subdivs of 18446744073709551615 is 2^64 -
  // 1, which reads as -1 when signed. 1e300 and -1e39 exceed the float range of about 3.4e38. The
  // camera points 3e38 and -3e38 each fit a float, but their difference of 6e38 does not.
  const Row rows[] = {
      {"not JSON", "{ nope", "not valid JSON"},
      {"no render section", R"({"objects": []})", "no \"render\" section"},
      {"geometry not a list", R"({"objects": [], "render": {"geometry": 5}})", "\"geometry\" must be an array"},
      {"bad size", R"({"objects": [], "render": {"width": -3, )" + geometry + "}}", "\"width\""},
      {"bad vector", R"({"objects": [], "render": {"geometry": [{"type": "sphere", "center": [1, 2]}]}})",
       "\"center\""},
      {"unknown material", R"({"objects": [], "render": {"geometry": [{"type": "sphere", "material": "nothing"}]}})",
       "\"material\" must name a material of the scene"},
      {"index out of range",
       R"({"objects": [], "render": {"geometry": [{"type": "mesh", "positions": [0,0,0, 1,0,0, 0,1,0], "faces": [0, 1, 7]}]}})",
       "malformed"},
      {"index beyond 32 bits",
       R"({"objects": [], "render": {"geometry": [{"type": "mesh", "positions": [0,0,0, 1,0,0, 0,1,0], "faces": [0, 1, 4294967298]}]}})",
       "\"faces\" must hold vertex indices"},
      {"unknown light", R"({"objects": [], "render": {"lights": [{"type": "laser"}], )" + geometry + "}}", "\"type\""},
      {"unknown camera type", R"({"objects": [], "render": {"camera": {"type": "fisheye"}, )" + geometry + "}}",
       "unknown camera type \"fisheye\""},
      {"field of view out of range", R"({"objects": [], "render": {"camera": {"fov": 180}, )" + geometry + "}}",
       "\"camera\": \"fov\" must lie in"},
      {"a light's parameter out of range",
       R"({"objects": [], "render": {"lights": [{"type": "point", "intensity": -2}], )" + geometry + "}}",
       "a light's \"type\" or parameters: \"intensity\" must lie in"},
      {"a spot light without a direction",
       R"({"objects": [], "render": {"lights": [{"type": "spot", "direction": [0, 0, 0]}], )" + geometry + "}}",
       "\"direction\" must be a direction (not zero)"},
      {"camera at its target",
       R"({"objects": [], "render": {"camera": {"position": [1,1,1], "target": [1,1,1]}, )" + geometry + "}}",
       "looks at its own position"},
      {"image too large", R"({"objects": [], "render": {"width": 16384, "height": 16384, )" + geometry + "}}",
       "too large"},
      {"size beyond 64 bits", R"({"objects": [], "render": {"width": 18446744073709551615, )" + geometry + "}}",
       "\"width\""},
      {"subdivs wrapping to -1",
       R"({"objects": [], "render": {"lights": [{"type": "dome", "subdivs": 18446744073709551615}], )" + geometry +
           "}}",
       "\"subdivs\""},
      {"threads out of range", R"({"objects": [], "render": {"threads": 5000, )" + geometry + "}}", "\"threads\""},
      {"vector beyond float",
       R"({"objects": [], "render": {"geometry": [{"type": "sphere", "center": [1e300, 0, 0]}]}})",
       "\"center\" must be finite"},
      {"camera not an object", R"({"objects": [], "render": {"camera": 5, )" + geometry + "}}",
       "\"camera\" must be an object"},
      {"camera too far",
       R"({"objects": [], "render": {"camera": {"position": [3e38,0,0], "target": [-3e38,0,0]}, )" + geometry + "}}",
       "too far"},
      {"light not an object", R"({"objects": [], "render": {"lights": [7], )" + geometry + "}}",
       "each light must be an object"},
      {"geometry not an object", R"({"objects": [], "render": {"geometry": ["sphere"]}})",
       "geometry 0: must be an object"},
      {"position beyond float",
       R"({"objects": [], "render": {"geometry": [{"type": "mesh", "positions": [0,0,0, 1,0,0, 0,1e300,0], "faces": [0, 1, 2]}]}})",
       "\"positions\" must hold finite numbers"},
      {"normal beyond float",
       R"({"objects": [], "render": {"geometry": [{"type": "mesh", "positions": [0,0,0, 1,0,0, 0,1,0], "faces": [0, 1, 2], "normals": [0,0,1, 0,0,1, 0,0,-1e39]}]}})",
       "\"normals\" must hold finite numbers"},
      {"normals not an array",
       R"({"objects": [], "render": {"geometry": [{"type": "mesh", "positions": [0,0,0, 1,0,0, 0,1,0], "faces": [0, 1, 2], "normals": 1}]}})",
       "\"normals\" must be an array"},
      // Errors in "objects" come while the scene holds plug-in objects.
      {"unknown parameter of a deliverable's material",
       R"({"objects": [{"name": "m", "class": "KaloTestDiffuseMtl", "params": {"nope": 1}}], "render": {)" + geometry +
           "}}",
       "object \"m\": no parameter \"nope\""},
      {"unknown parameter after a good object",
       R"({"objects": [{"name": "a", "class": "KaloTestMtl"}, {"name": "m", "class": "KaloTestMtl", "params": {"nope": 1}}], "render": {)" +
           geometry + "}}",
       "object \"m\": no parameter \"nope\""},
      {"object of no loaded class",
       R"({"objects": [{"name": "a", "class": "KaloTestMtl"}, {"name": "m", "class": "NoSuchMtl"}], "render": {)" +
           geometry + "}}",
       "no loaded plug-in provides class \"NoSuchMtl\""},
      {"two objects of one name",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl"}, {"name": "m", "class": "KaloTestMtl"}], "render": {)" +
           geometry + "}}",
       "the name is used twice"},
      {"object without a class",
       R"({"objects": [{"name": "a", "class": "KaloTestMtl"}, {"name": "m"}], "render": {)" + geometry + "}}",
       "object 1: needs a \"name\" and a \"class\""},
      {"params not an object",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": 3}], "render": {)" + geometry + "}}",
       "\"params\" must be an object"},
      {"value of the wrong type",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"colorParam": 5}}], "render": {)" + geometry +
           "}}",
       "parameter \"colorParam\": an array of three numbers is expected"},
      {"reference to no object",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"texmapParam": "gone"}}], "render": {)" +
           geometry + "}}",
       "no scene object is named \"gone\""},
      {"reference of the wrong kind",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"texmapParam": "m"}}], "render": {)" +
           geometry + "}}",
       "is of the wrong kind or would make a reference loop"},
      {"objects not an array", R"({"objects": {"m": 1}, "render": {)" + geometry + "}}", "needs an \"objects\" array"},
      // Copying and writing out a parsed description recurse per level.
      {"an array 100,000 deep under a key no reader reads",
       R"({"objects": [], "ignored": )" + std::string(100000, '[') + std::string(100000, ']') + R"(, "render": {)" +
           geometry + "}}",
       "line 1: arrays and objects nest deeper than 256 levels"},
      {"objects 100,000 deep in a parameter",
       std::string(R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam":)") + "\n" +
           [] {
             std::string d;
             for (int i = 0; i < 100000; i++) d += "{\"a\":";
             return d + "1" + std::string(100000, '}');
           }() +
           R"(}}], "render": {)" + geometry + "}}",
       "line 2: arrays and objects nest deeper than 256 levels"},
  };
  for (const Row& r : rows) {
    // The rows share one file name, so each row overwrites the description of the row before it
    // and the runs must stay one after another.
    std::string scene = hosttest::writeTemp("render_bad.json", r.text);
    int status = 0;
    std::string out =
        runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + hosttest::tempPath("bad.png"), status);
    // A crash fails this check whether it shows up as a signal, where WIFEXITED is false, or as an
    // exit code other than 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << r.what << ": " << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.what << ": " << out;
  }
  // Outside the table because the exit code differs: 2 stands for a command line that cannot be
  // used, apart from 1 for a description that was refused.
  int status = 0;
  std::string out = runHost("render " + hosttest::writeTemp("render_no_output.json", kScene), status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;  // no -o
}

// Tests both sides of the nesting bound with the same text: 256 levels render, and one array more
// is refused. The table of bad descriptions goes far past the bound and would not notice a bound
// that was off by one.
TEST(RenderCommand, NestingUpToTheBoundRendersAndBracketsInTextsAreNoNesting) {
  // 256 levels with the description's own object; brackets inside a string
  // (an escaped quote does not end it) are text, not nesting.
  const std::string deep = std::string(255, '[') + std::string(255, ']');
  std::string text = kScene;
  // Position 1 is just inside the description's opening brace. The note's value begins with an
  // escaped quote followed by 100,000 opening brackets. A level counter that took the escaped
  // quote for the end of the string would count those brackets and refuse the text.
  text.insert(1, R"("ignored": )" + deep + R"(, "note": "\")" + std::string(100000, '[') + "\", ");
  const std::string scene = hosttest::writeTemp("render_deep_ok.json", text);
  int status = 0;
  const std::string out =
      runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + hosttest::tempPath("deep_ok.png"), status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Wraps the arrays in one more pair: 256 arrays and the description's own object make 257
  // levels. The search finds the arrays and not the note, because the note holds no closing
  // brackets.
  text.replace(text.find(deep), deep.size(), "[" + deep + "]");
  const std::string over = hosttest::writeTemp("render_deep_over.json", text);
  const std::string refused =
      runHost("render " + kalotest::pluginDir() + " " + over + " -o " + hosttest::tempPath("deep_over.png"), status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused;
  EXPECT_NE(refused.find("nest deeper than 256 levels"), std::string::npos) << refused;
}

// Shaders whose expressions chain 50,000 terms deep, and a macro bomb,
// through the render command: each is refused with its message and line in
// the render's log, and the render goes on without it.
TEST(RenderCommand, DeepShaderChainsAndMacroBombsAreRefusedWithAMessage) {
  struct Row {
    const char* what;
    // Statements for the body of the shader. They can use the float `x` and the output `Cout`,
    // which the text around them declares.
    std::string body;
    const char* says;
  };
  // Joins n copies of a term with n - 1 separators: chain("x", " + ", 3) gives "x + x + x". The
  // separator goes before every term but the first, so nothing dangles at either end.
  auto chain = [](const std::string& term, const std::string& between, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? between : "") + term;
    return s;
  };
  // Each macro stands for ten of the one before it: A1 is ten x, A2 is a hundred, and A9 would
  // expand to 10^9 of them from ten short lines. The limit therefore has to act during expansion,
  // since the source itself is tiny.
  std::string bomb = "#define A0 x\n";
  for (int i = 1; i < 10; i++)
    bomb += "#define A" + std::to_string(i) + " " + chain("A" + std::to_string(i - 1), " ", 10) + "\n";
  // The chains nest in different ways. Assignments and conditionals group to the right, additions
  // to the left, and the indexes open 50,000 brackets before the first one closes. Together they
  // reach the depth limit by several grammar rules.
  const Row rows[] = {
      {"assignments", "  x = " + chain("x", " = ", 50000) + ";\n", "nested too deeply"},
      {"additions", "  Cout = color(" + chain("x", " + ", 50000) + ");\n", "nested too deeply"},
      {"conditionals", "  x = " + chain("x > 0 ? x", " : ", 50000) + " : 0;\n", "nested too deeply"},
      {"indexes", "  int a[2] = {0, 1};\n  x = " + chain("a[", " ", 50000) + " 0" + chain("]", " ", 50000) + ";\n",
       "nested too deeply"},
      {"a macro bomb", "  x = A9;\n", "macro expansion"},
  };
  for (const Row& r : rows) {
    // The macro definitions go in front for the bomb row alone, which is recognised by its label.
    // Whoever renames that label must change this comparison too, or A9 is left undefined and the
    // row tests something else.
    const std::string shader = hosttest::writeTemp(
        "deep.osl", (std::string(r.what) == "a macro bomb" ? bomb : std::string()) +
                        "shader deep(output color Cout = 0, output float Alpha = 1)\n{\n  float x = 1;\n" + r.body +
                        "}\n");
    std::string scene = kScene;
    // The 12 is the length of `"objects": [`, so the texture becomes the first object of the list,
    // and the inserted text ends in a comma for the material after it. Nothing in the scene refers
    // to the texture, so its refusal is reported without a material that uses it.
    scene.insert(scene.find("\"objects\": [") + 12,
                 R"({"name": "deep", "class": "KaloOSLTex", "params": {"shader_file": ")" + shader + R"("}}, )");
    const std::string path = hosttest::writeTemp("render_deep_osl.json", scene);
    int status = 0;
    // Calls runCommand directly because the environment setting must stand before the program
    // name, and runHost puts the program first.
    const std::string out = hosttest::runCommand(
        "KALO_OSL_PATH_3DSMAX2017_x64=" + std::string(KALO_SOURCE_DIR) + "/scenes/osl " + KALOHOST_EXE + " render " +
            kalotest::pluginDir() + " " + path + " -o " + hosttest::tempPath("deep_osl.png"),
        status);
    // Rendered, with the refusal as its error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << r.what << ": " << out.substr(0, 2000);
    // The shader's path with a colon after it is how the message starts to name the place. The
    // line number that follows is not pinned. Output is cut to 2000 characters in the failure text
    // because the shader lines here run to many thousands.
    EXPECT_NE(out.find(shader + ":"), std::string::npos) << r.what << ": " << out.substr(0, 2000);
    EXPECT_NE(out.find(r.says), std::string::npos) << r.what << ": " << out.substr(0, 2000);
  }
}

TEST(RenderCommand, RefusesAnUnknownImageTypeBeforeRendering) {
  std::string scene = hosttest::writeTemp("render_bad_type.json", kScene);
  // The names cover a type that is not offered, a known type that is not the last suffix, and a
  // bare name that spells a type but has no dot.
  for (const char* name : {"out.jpg", "out.PNG.txt", "png"}) {
    int status = 0;
    std::string out =
        runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + hosttest::tempPath(name), status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << name << ": " << out;
    EXPECT_NE(out.find("unknown image type"), std::string::npos) << name << ": " << out;
    // The log of a finished render contains "rendered", so its absence shows that the refusal came
    // before the work and not at the time of writing.
    EXPECT_EQ(out.find("rendered"), std::string::npos) << name << ": " << out;
  }
}

// Opening a pipe for reading blocks until a writer comes, and /dev/zero can be read without ever
// reaching an end. The command has to look at the kind of file before it reads, or one path hangs
// and the other fills memory.
TEST(RenderCommand, RefusesADescriptionThatIsNoRegularFile) {
  const std::string fifo = hosttest::tempPath("render_pipe.json");
  // mkfifo fails when the name is already taken, for example by a pipe left over from an
  // interrupted run.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    int status = 0;
    // A reader that waited on the pipe would be stopped here.
    std::string out =
        hosttest::runCommand("timeout 20 " + std::string(KALOHOST_EXE) + " render " + kalotest::pluginDir() + " " +
                                 path + " -o " + hosttest::tempPath("never.png"),
                             status);
    // When its limit runs out, `timeout` ends with 124, so asking for exit code 1 also rules out a
    // command that hung and was stopped.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << path << ": " << out;
    EXPECT_NE(out.find("cannot read " + path + ": not a regular file"), std::string::npos) << out;
  }
  std::remove(fifo.c_str());
}

// Each row makes the image write fail at a known point, then looks at the file system: folders
// made for the write must be gone, and a folder that existed before must still be there.
TEST(RenderCommand, AFailedImageWriteRemovesTheFoldersItMade) {
  std::string scene = hosttest::writeTemp("render_folders.json", kScene);
  const std::string base = hosttest::tempPath("render folders");
  std::string deep;
  // The parts add up to 10 * 7 + 90 * 8 + 500 * 9 = 5290 characters, past the 4096 that Linux
  // allows for a path, while every single name stays short. The failure thus comes part way
  // through making the folders.
  for (int i = 0; i < 600; i++) deep += "level" + std::to_string(i) + "/";
  struct Row {
    const char* what;
    std::string image;
    std::string kept;  // a folder that was there before and stays
    // Checking this topmost folder is enough, because nothing below it can exist once it is gone.
    std::string gone;  // the first folder the write made
    const char* said;  // the write failed after the render; the folders, before it
  };
  // A name of 300 characters is over the usual limit of 255 bytes for one name, yet its parent
  // folders can be made. Those rows fail after the render, when the file is opened, so the log
  // already says "rendered". The long path fails earlier, with the folders.
  const Row rows[] = {
      {"a file name too long for the file system", base + "/a/b/" + std::string(300, 'x') + ".png", "", base,
       "rendered"},
      {"a path too long for the system", base + "/" + deep + "x.png", "", base, "cannot make the folder"},
      {"below a folder that was there", base + "/there/new/" + std::string(300, 'x') + ".exr", base + "/there",
       base + "/there/new", "rendered"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts every row without the base folder; leftovers from the row before would be taken for
    // folders that were there first. The quotes are needed because the name holds a space.
    std::system(("rm -rf '" + base + "'").c_str());
    if (!r.kept.empty()) {
      ASSERT_EQ(std::system(("mkdir -p '" + r.kept + "'").c_str()), 0);
    }
    int status = 0;
    std::string out = runHost("render " + kalotest::pluginDir() + " " + scene + " -o '" + r.image + "'", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find(r.said), std::string::npos) << out;
    struct stat st;
    EXPECT_NE(stat(r.gone.c_str(), &st), 0) << r.gone;
    if (!r.kept.empty()) {
      // Guards against a cleanup that climbs too far and removes parents that the write did not
      // make.
      EXPECT_EQ(stat(r.kept.c_str(), &st), 0) << r.kept;
    }
  }
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST(RenderCommand, RendersFramesOfAnAnimatedSceneThroughItsCameraNodeAndASavedScene) {
  // The ball's position has keys at frames 0 and 10, taking x from -2 to 2, so the two frames that
  // are compared show it 4 units apart. The view comes from the node "cam", which is named as a
  // string where other scenes give a camera object.
  const char* anim = R"({"time": {"frameRate": 30, "start": 0, "end": 30},
    "objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}},
                {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}}, {"name": "aim", "class": "Target"}],
    "nodes": [{"name": "ball", "object": "ball", "motionBlur": true,
               "position": {"keys": [[0, [-2, 0, 0]], [10, [2, 0, 0]]]}},
              {"name": "aim", "object": "aim"},
              {"name": "cam", "object": "lens", "position": [0, -8, 0], "target": "aim", "userProps": {"Kalo_Aperture": 0.2}}],
    "render": {"width": 16, "height": 12, "threads": 2, "pixelSubdivs": 1, "frames": [0, 10],
               "motionBlur": {"duration": 0.5}, "camera": "cam", "lights": [{"type": "dome", "subdivs": 1}]}})";
  std::string scene = hosttest::writeTemp("render_anim.json", anim);
  std::string png = hosttest::tempPath("anim.png");
  // Removes the numbered names and not anim.png, since those are the files whose presence is
  // tested afterwards.
  for (const char* f : {"anim_0000.png", "anim_0010.png"}) std::remove(hosttest::tempPath(f).c_str());
  int status = 0;
  std::string out = runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + png, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The frame number goes into the given name before its extension, padded to four digits:
  // anim.png becomes anim_0000.png and anim_0010.png.
  auto a = readFile(hosttest::tempPath("anim_0000.png")), b = readFile(hosttest::tempPath("anim_0010.png"));
  ASSERT_GT(a.size(), 8u);
  ASSERT_GT(b.size(), 8u);
  EXPECT_NE(a, b);  // the ball moved

  // A camera name that names no camera.
  std::string bad = hosttest::writeTemp(
      "render_nocam.json", R"({"objects": [], "render": {"camera": "nobody", "geometry": [{"type": "sphere"}]}})");
  // Reuses the output name, but the check rests on the exit code and the message, so the images of
  // the earlier run do not matter.
  out = runHost("render " + kalotest::pluginDir() + " " + bad + " -o " + png, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("no camera node is named \"nobody\""), std::string::npos) << out;

  // The same scene saved: rendered from its first camera at frame 0.
  std::string kscn = hosttest::tempPath("render_anim.kscn");
  // `build` turns the description into a saved scene file, which the next command renders in place
  // of a JSON description.
  out = runHost("build " + kalotest::pluginDir() + " " + scene + " " + kscn, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::string saved = hosttest::tempPath("saved.png");
  std::remove(saved.c_str());
  out = runHost("render " + kalotest::pluginDir() + " " + kscn + " -o " + saved, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The size differs from the 16 x 12 in the description's render section, so this also shows that
  // the section's size does not travel with the saved scene. The image keeps its plain name,
  // without a frame number.
  EXPECT_NE(out.find("320 x 240"), std::string::npos) << out;
  EXPECT_GT(readFile(saved).size(), 8u);
}

// -o SCENE.kscn saves the host scene the description became: its camera a
// target camera and target node, its lights nodes of the renderer's own
// light with their parameters; `kalohost load` reads it back.
TEST(RenderCommand, SavesTheHostSceneOfItsCameraAndLightNodes) {
  // The two lights differ in type and in values, so that the output of `load` can show both. The
  // camera gives an aperture and a focus distance, which are looked for later as properties of its
  // node.
  const std::string scene = hosttest::writeTemp("render_saved_nodes.json", R"({"objects": [], "render": {
      "width": 4, "height": 4, "camera": {"type": "thinlens", "aperture": 0.1, "focusDistance": 7.5},
      "lights": [{"type": "spot", "position": [0, 0, 5], "hotspot": 10, "intensity": 12.5},
                 {"type": "dome", "intensity": 0.25}],
      "geometry": [{"type": "sphere"}]}})");
  const std::string kscn = hosttest::tempPath("render_saved_nodes.kscn");
  std::remove(kscn.c_str());
  int status = 0;
  // The extension .kscn on -o selects saving the scene; the same option with .png or .exr writes
  // an image.
  std::string out = runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + kscn, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("saved " + kscn), std::string::npos) << out;
  out = runHost("load " + kalotest::pluginDir() + " " + kscn, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Each text is searched for by itself, so neither order nor owner is checked. Lights are
  // numbered from 0 in the order of the description. The aperture 0.1 has no exact float and
  // prints as 0.100000001 at nine digits, while 7.5, 12.5 and 0.25 are exact and print as written.
  for (const char* seen : {"scene \"<render camera>\"", "TargetCamera (", "scene \"<render camera target>\"",
                           "Target (", "scene \"<render light 0>\"", "scene \"<render light 1>\"", "KaloLight (",
                           "type = \"spot\"", "hotspot = 10", "intensity = 12.5", "type = \"dome\"", "intensity = 0.25",
                           "Kalo_Aperture = 0.100000001", "Kalo_FocusDistance = 7.5"})
    EXPECT_NE(out.find(seen), std::string::npos) << seen << "\n" << out;
}

// Without a "camera", the render looks through the description's own first
// camera node (the one the command makes for the default view comes after
// it); with none of its own, through the default view.
TEST(RenderCommand, WithoutACameraTheDescriptionsOwnCameraNodeIsTheView) {
  // The objects, nodes and render settings are kept as separate pieces so that the rows below can
  // differ in the camera alone. The images are compared byte for byte, so two runs of the same
  // view must give the same file: keep the settings repeatable.
  const std::string objects = R"("objects": [{"name": "lens", "class": "TargetCamera", "params": {"fov": 0.5}},
      {"name": "aim", "class": "Target"}])";
  const std::string nodes = R"("nodes": [{"name": "aim", "object": "aim", "position": [0.5, 0, 1]},
      {"name": "mycam", "object": "lens", "position": [4, -5, 2], "target": "aim"}])";
  const std::string render = R"("width": 12, "height": 8, "threads": 1, "pixelSubdivs": 1, "gi": false,
      "lights": [{"type": "point", "position": [2, -3, 5], "intensity": 40}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1}, {"type": "box", "min": [2, 0, 0], "max": [3, 1, 1]}])";
  struct Row {
    const char* what;
    std::string text;
  } const rows[] = {
      {"no camera", "{" + objects + ", " + nodes + R"(, "render": {)" + render + "}}"},
      {"its camera by name", "{" + objects + ", " + nodes + R"(, "render": {"camera": "mycam", )" + render + "}}"},
      {"no camera node", R"({"objects": [], "render": {)" + render + "}}"},
  };
  // Filled in the order of the rows; the comparisons at the end rely on that order for their
  // indexes.
  std::vector<std::vector<unsigned char>> images;
  for (const Row& r : rows) {
    const std::string scene = hosttest::writeTemp("render_own_camera.json", r.text);
    const std::string png = hosttest::tempPath("own_camera.png");
    // All rows write to the same name. Without the removal, a run that wrote nothing would hand on
    // the image of the row before, and the equality below would hold for the wrong reason.
    std::remove(png.c_str());
    int status = 0;
    const std::string out = runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + png, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.what << ": " << out;
    images.push_back(readFile(png));
    ASSERT_GT(images.back().size(), 8u) << r.what;
  }
  // The first comparison shows that leaving the camera out gives the same view as naming the node.
  // The second shows that the default view looks different, without which the first would prove
  // nothing.
  EXPECT_EQ(images[0], images[1]);
  EXPECT_NE(images[0], images[2]);
}

// The render goes through the frame buffer: its EXR carries the frame's
// camera and information, and holds the render elements as channels; each
// element also has a file of its own beside every image.
TEST(RenderCommand, WritesThroughTheFrameBufferWithItsAttributesAndTheElementFiles) {
  std::string text = kScene;
  // A replacement of length 0 is an insertion: the elements go in front of the width and the rest
  // of the scene stays as it is.
  text.replace(text.find("\"width\": 24"), 0, "\"elements\": [\"zdepth\", \"renderID\"], ");
  std::string scene = hosttest::writeTemp("render_elements.json", text);
  const std::string exr = hosttest::tempPath("elements/beauty.exr"), png = hosttest::tempPath("elements/beauty.png");
  // Removes the whole folder, so the render has to make it again and no element file of an earlier
  // run can be counted.
  std::system(("rm -rf '" + hosttest::tempPath("elements") + "'").c_str());
  int status = 0;
  std::string out = runHost("render " + kalotest::pluginDir() + " " + scene + " -o " + exr + " -o " + png, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Two images, each with a file for itself and one for each of the two elements, make six. The
  // element's name goes between the base name and the extension, as "Z_depth" for "zdepth" and
  // "Render_ID" for "renderID".
  const char* written[] = {"elements/beauty.exr",         "elements/beauty.png",
                           "elements/beauty.Z_depth.exr", "elements/beauty.Render_ID.exr",
                           "elements/beauty.Z_depth.png", "elements/beauty.Render_ID.png"};
  for (const char* f : written) {
    EXPECT_GT(readFile(hosttest::tempPath(f)).size(), 8u) << f;
    EXPECT_NE(out.find("wrote " + hosttest::tempPath(f)), std::string::npos) << out;
  }

  Imf::InputFile in(exr.c_str());
  const Imf::Header& h = in.header();
  // The frame buffer's camera record: the camera at (0, -6, 2).
  const auto* camera = h.findTypedAttribute<Imf::M44fAttribute>("cameraTransform");
  // A missing attribute, or one of another type, comes back as a null pointer, so the test must
  // stop here before it reads the value.
  ASSERT_NE(camera, nullptr);
  // Imath matrices keep the translation in the last row, so [3][1] and [3][2] are the y and z of
  // the camera position.
  EXPECT_FLOAT_EQ(camera->value()[3][1], -6.0f);
  EXPECT_FLOAT_EQ(camera->value()[3][2], 2.0f);
  ASSERT_NE(h.findTypedAttribute<Imf::FloatAttribute>("cameraFov"), nullptr);
  // The angle is stored in degrees, as the scene gives it.
  EXPECT_NEAR(h.findTypedAttribute<Imf::FloatAttribute>("cameraFov")->value(), 40.0f, 1e-3f);
  const auto* renderer = h.findTypedAttribute<Imf::StringAttribute>("kaloInfo/renderer");
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->value(), "Kalo");
  // Imf::ChannelList offers iterators but no size, so the channels are counted by walking them.
  int channels = 0;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) channels++;
  EXPECT_GT(channels, 4);  // R, G, B, A and the elements'

  // The depth file holds the sphere's distance where it covers the centre.
  Imf::InputFile depth(hosttest::tempPath("elements/beauty.Z_depth.exr").c_str());
  const Imath::Box2i dw = depth.header().dataWindow();
  // Both corners of an OpenEXR data window belong to the image, hence the + 1: x from 0 to 23
  // makes 24 columns.
  const int w = dw.max.x - dw.min.x + 1, hh = dw.max.y - dw.min.y + 1;
  ASSERT_EQ(w, 24);
  ASSERT_EQ(hh, 16);
  // Takes the first channel, whatever its name is, so the test does not depend on how the element
  // file calls it; the name is printed on failure.
  const char* name = depth.header().channels().begin().name();
  std::vector<float> z(std::size_t(w) * hh);
  Imf::FrameBuffer fb;
  // OpenEXR takes the base pointer as the address of pixel (0, 0), so the buffer fits a data
  // window that starts there. The strides are in bytes: 4 from one pixel to the next and 24 * 4 =
  // 96 from one row to the next.
  fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), sizeof(float), sizeof(float) * w));
  depth.setFrameBuffer(fb);
  depth.readPixels(dw.min.y, dw.max.y);
  // Row 8 and column 12 of the 24 x 16 image, index 8 * 24 + 12 = 204, lie next to the middle of
  // the view, where the sphere is.
  const float centre = z[std::size_t(8) * w + 12];
  // The camera is 6.3 units from the sphere's centre, radius 1.
  EXPECT_GT(centre, 4.5f) << name;
  // The upper bound tells the sphere from the ground behind it. The line of sight falls 1.5 over 6
  // units, so it would meet the ground at y = 2, about 8.2 units from the camera.
  EXPECT_LT(centre, 6.0f) << name;

  // An unknown element is refused before the render.
  text = kScene;
  // Starts again from the plain scene, so the unknown element is the one difference from a
  // description that renders.
  text.replace(text.find("\"width\": 24"), 0, "\"elements\": [\"sparkle\"], ");
  out = runHost(
      "render " + kalotest::pluginDir() + " " + hosttest::writeTemp("render_badelement.json", text) + " -o " + png,
      status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("a render element is"), std::string::npos) << out;
  // The earlier run left its images in the folder, so the files cannot show whether a second
  // render took place; the log has to.
  EXPECT_EQ(out.find("rendered"), std::string::npos) << out;
  std::system(("rm -rf '" + hosttest::tempPath("elements") + "'").c_str());
}

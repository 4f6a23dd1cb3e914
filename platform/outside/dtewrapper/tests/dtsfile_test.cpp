// The engine stand-in: its shader-file reader (header, tweaks, the pattern
// body, refusals of damaged files), the evaluation of every pattern, and
// the library as a plug-in binds it by name (component folders, handles,
// many render threads on one handle).
// kalo-test: threads DteLibrary
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "dte/dtsfile.h"
#include "kalotest/fifo.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"

namespace {

using Dte::Input;
using Dte::Shader;

// The length is passed beside the pointer, so a text with a NUL byte inside reaches the reader
// whole.
bool parse(const std::string& text, Shader& s, std::string& error) {
  return Dte::parseShader(text.data(), text.size(), s, error);
}

// For texts that must parse. A refusal is recorded with its reason, but the test goes on with
// whatever the shader then holds, since a function returning a value cannot use ASSERT.
Shader parsed(const std::string& text) {
  Shader s;
  std::string error;
  EXPECT_TRUE(parse(text, s, error)) << error;
  return s;
}

// Fields not set here are zero. The normal is (0, 0, 1) and the bump factor 1; tests overwrite
// single fields where they need something else.
Input inputAt(float x, float y, float z, int channel) {
  Input in{};
  in.point[0] = x;
  in.point[1] = y;
  in.point[2] = z;
  in.normal[2] = 1.0f;
  in.bumpFactor = 1.0f;
  in.channel = channel;
  return in;
}

// The buffer starts at -99, so a component that evaluate leaves unwritten shows up in the
// comparison. It is then cut to the channel's size, which lets a one-value channel be compared
// with a one-element vector.
std::vector<float> eval(const Shader& s, const Input& in, const Dte::TweakValue* t = nullptr, int n = 0) {
  std::vector<float> out(3, -99.0f);
  Dte::evaluate(s, in, t, n, out.data());
  out.resize(std::size_t(Dte::channelSize(in.channel)));
  return out;
}

// The order of the tweaks matters: bark_tint, mossy and roughness get the indices 0, 1 and 2,
// which later tests use as tags. The entry of unknown type takes no index.
const char* const kBark =
    "// Bark\n"
    "Scale: 2.5\n"
    "Unit_Scale: cm\n"
    "Tweaker\n"
    "Tweak : IF_COLOR\n"
    "Name:   bark_tint\n"
    "Default: 255 , 128 , 0\n"
    "Tweak : IF_BOOL\n"
    "Name: mossy\n"
    "Default: 1\n"
    "Tweak : IF_PERCENT\n"
    "Name: roughness\n"
    "Default: 0.25\n"
    "Tweak : IF_WHATEVER\n"
    "Name: skipped\n"
    "Default: 3\n"
    "Channel 0 tweak bark_tint\n"
    "Channel 3 tweak roughness\n"
    "Channel 13 tweak mossy\n";

TEST(DteShaderFile, HeaderAndTweaks) {
  const Shader s = parsed(kBark);
  EXPECT_EQ(s.scale, 2.5f);
  EXPECT_EQ(s.unit, Dte::kCentimetres);
  EXPECT_EQ(s.type, Dte::kTypeMaterial);
  // ASSERT, because the lines below index the list and would read past its end if it were shorter.
  ASSERT_EQ(s.tweaks.size(), 3u);
  EXPECT_EQ(s.tweaks[0].name, "bark_tint");
  EXPECT_EQ(s.tweaks[0].type, Dte::kTweakColor);
  // The parser keeps a colour default as the file writes it, here 128; the division by 255 happens
  // in the evaluation.
  EXPECT_EQ(s.tweaks[0].defaults[1], 128.0f);
  EXPECT_EQ(s.tweaks[1].type, Dte::kTweakBool);
  EXPECT_EQ(s.tweaks[1].defaults[0], 1.0f);
  EXPECT_EQ(s.tweaks[2].type, Dte::kTweakPercent);
  EXPECT_EQ(s.findTweak("skipped"), -1);

  // Without the header lines: scale 1, inches; a texture is typed so.
  const Shader bare = parsed("Shader_Type: texture\nTweaker\n");
  EXPECT_EQ(bare.scale, 1.0f);
  EXPECT_EQ(bare.unit, Dte::kInches);
  EXPECT_EQ(bare.type, Dte::kTypeTexture);
  EXPECT_EQ(parsed("Shader_Type: light\n").type, 1);
}

// The codes are part of what callers see, so they are spelt out as numbers. A word that is not
// known, and the empty word, fall back to 0, the code of inches.
TEST(DteShaderFile, UnitWords) {
  const struct {
    const char* word;
    int code;
  } rows[] = {{"in", 0}, {"ft", 1}, {"mi", 2}, {"mm", 3}, {"cm", 4}, {"m", 5}, {"km", 6}, {"parsec", 0}, {"", 0}};
  for (const auto& r : rows) EXPECT_EQ(Dte::unitCode(r.word), r.code) << r.word;
}

TEST(DteShaderFile, CutEntryBeginsAnew) {
  // A line without ':' where the name should be ends the entry; it is read
  // again as a line of its own.
  const Shader s = parsed("Tweaker\nTweak : IF_INT\nChannel 3 constant 0.5\nTweak : IF_FLOAT\nName: f\nDefault: 0.5\n");
  EXPECT_TRUE(s.defined[3]);
  // The IF_INT entry never got its name and is dropped, so f is the only tweak and has index 0.
  ASSERT_EQ(s.tweaks.size(), 1u);
  EXPECT_EQ(s.tweaks[0].name, "f");
  EXPECT_EQ(s.tweaks[0].defaults[0], 0.5f);
}

// A row pairs a damaged text with a part of the expected reason, so a file refused for some other
// cause still fails the test. The value rows cover counts (channel 0 takes three numbers, channel
// 3 one), numbers that are not finite, a checker size of 0 and a gradient axis outside 0..2. The
// axis 1e34 fits a float but no int, so it has to be refused before any conversion.
TEST(DteShaderFile, DamagedFilesAreRefusedWithTheReason) {
  std::string many = "Tweaker\n";
  // One more than the limit of 64. The names differ, so a repeated name cannot be what gets the
  // file refused.
  for (int i = 0; i < 65; i++) many += "Tweak : IF_INT\nName: t" + std::to_string(i) + "\nDefault: 1\n";
  const struct {
    // A std::string and not a char pointer, because one row holds a NUL byte and must keep its
    // full length.
    std::string text;
    const char* reason;
  } rows[] = {
      {"Tweaker\nChannel 23 constant 1\n", "channel number"},
      {"Tweaker\nChannel -1 constant 1\n", "channel number"},
      {"Tweaker\nChannel 2.5 constant 1\n", "channel number"},
      {"Tweaker\nChannel 3\n", "channel number"},
      {"Tweaker\nChannel 3 constant 1\nChannel 3 constant 2\n", "given twice"},
      {"Tweaker\nChannel 3 noise 1\n", "unknown pattern"},
      {"Tweaker\nChannel 3 bumps 1 1\n", "unknown pattern"},
      {"Tweaker\nChannel 0 constant 1 1\n", "wrong values"},
      {"Tweaker\nChannel 3 constant 1 2\n", "wrong values"},
      {"Tweaker\nChannel 3 constant nan\n", "wrong values"},
      {"Tweaker\nChannel 3 constant 1e999\n", "wrong values"},
      {"Tweaker\nChannel 3 checker 0 1 2\n", "wrong values"},
      {"Tweaker\nChannel 3 gradient 3 1 2\n", "wrong values"},
      {"Tweaker\nChannel 3 gradient 1e34 0 1\n", "wrong values"},
      {"Tweaker\nChannel 3 gradient -1e34 0 1\n", "wrong values"},
      {"Tweaker\nChannel 21 bumps 1 0\n", "wrong values"},
      {"Tweaker\nChannel 3 tweak nothing\n", "does not declare"},
      {"Scale: 0\n", "positive number"},
      {"Scale: -2\n", "positive number"},
      {"Scale:\n", "positive number"},
      {std::string("// a\0b\n", 7), "NUL byte at offset 4"},
      {"Tweaker\nTweak : IF_INT\nName: " + std::string(256, 'n') + "\nDefault: 1\n", "longer than 255"},
      {many, "more than 64 tweaks"},
      {std::string(Dte::kMaxFileBytes + 1, ' '), "larger than"},
  };
  for (const auto& r : rows) {
    Shader s;
    // A value that is neither the default nor in any row: finding 1 afterwards proves that the
    // parser reset the shader, not that it left it alone.
    s.scale = 7.0f;
    std::string error;
    // The message is cut to 60 characters because the last row is larger than the biggest file
    // allowed.
    EXPECT_FALSE(parse(r.text, s, error)) << r.text.substr(0, 60);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    // Nothing of a refused file is kept.
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_TRUE(s.tweaks.empty());
  }
}

// Opening a FIFO for plain reading waits for a writer, and /dev/zero has no end, so a loader that
// did not check the kind of file would hang here and not just fail.
TEST(DteShaderFile, FilesThatAreNoRegularFilesAreRefused) {
  KaloTest::TempFolder dir("dts");
  const std::string good = dir.write("good.dsts", kBark);
  const std::string fifo = dir.file("pipe.dsts");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Shader s;
  std::string error;
  EXPECT_TRUE(Dte::loadShaderFile(good, s, error)) << error;
  const struct {
    std::string path;
    const char* reason;
  } rows[] = {{fifo, "not a regular file"},
              {"/dev/zero", "not a regular file"},
              {dir.path, "not a regular file"},
              {dir.file("missing.dsts"), "cannot open"}};
  for (const auto& r : rows) {
    EXPECT_FALSE(Dte::loadShaderFile(r.path, s, error)) << r.path;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
  // Channel 0 needs three numbers and gets two. The reason must name the file and the line,
  // counted from 1.
  dir.write("cut.dsts", "Tweaker\nChannel 0 constant 1 2\n");
  EXPECT_FALSE(Dte::loadShaderFile(dir.file("cut.dsts"), s, error));
  EXPECT_NE(error.find("cut.dsts\": line 2"), std::string::npos) << error;
}

TEST(DteEvaluation, ChannelsTheFileDoesNotGive) {
  const Shader s = parsed("Tweaker\n");
  Input in = inputAt(0.3f, 0.2f, 0.1f, 0);
  // With z = 0.8 this normal still has length 1, but it differs from the (0, 0, 1) of inputAt, so
  // the row for channel 21 shows that the input's own normal is handed back.
  in.normal[0] = 0.6f;
  in.normal[2] = 0.8f;
  const struct {
    int channel;
    std::vector<float> expected;
  } rows[] = {{0, {0.8f, 0.8f, 0.8f}}, {3, {1.0f}},  {6, {0.0f}},  {9, {1.0f}},  {13, {0.0f}},
              {16, {1.55f}},           {18, {1.0f}}, {15, {0.0f}}, {22, {1.0f}}, {5, {0.0f, 0.0f, 0.0f}},
              {21, {0.6f, 0.0f, 0.8f}}};
  for (const auto& r : rows) {
    in.channel = r.channel;
    EXPECT_EQ(eval(s, in), r.expected) << r.channel;
  }
  // A channel outside the table writes nothing.
  in.channel = 23;
  // Filled with 5 so that any write would show; the last valid channel is 22.
  float out[3] = {5, 5, 5};
  Dte::evaluate(s, in, nullptr, 0, out);
  EXPECT_EQ(out[0], 5.0f);
}

TEST(DteEvaluation, Patterns) {
  const Shader s = parsed(
      "Tweaker\n"
      "Channel 0 checker 0.5 1 0 0 0 0 1\n"
      "Channel 3 gradient 1 0 1\n"
      "Channel 13 constant 0.75\n"
      "Channel 21 bumps 0.5 1\n");
  // The colour follows from the sum of the cell numbers, floor(coordinate / 0.5): an even sum
  // gives the first colour, an odd one the second. x = 0.6 is in cell 1, so red is 0. x = -0.1 is
  // in cell -1, also odd; rounding towards zero would put it in cell 0 and give red 1.
  const struct {
    float x, y, z;
    float red;
  } cells[] = {{0.1f, 0.1f, 0.1f, 1.0f},  {0.6f, 0.1f, 0.1f, 0.0f},   {0.6f, 0.6f, 0.1f, 1.0f},
               {-0.1f, 0.1f, 0.1f, 0.0f}, {-0.1f, -0.1f, 0.1f, 1.0f}, {-0.6f, 0.1f, 0.1f, 1.0f}};
  for (const auto& c : cells) EXPECT_EQ(eval(s, inputAt(c.x, c.y, c.z, 0))[0], c.red) << c.x << " " << c.y;
  EXPECT_FLOAT_EQ(eval(s, inputAt(0.0f, 0.25f, 0.0f, 3))[0], 0.25f);
  // The gradient runs along y and repeats with each whole unit: 1.75 leaves 0.75, and -0.25 -
  // floor(-0.25) is 0.75 as well.
  EXPECT_FLOAT_EQ(eval(s, inputAt(0.0f, 1.75f, 0.0f, 3))[0], 0.75f);
  EXPECT_FLOAT_EQ(eval(s, inputAt(0.0f, -0.25f, 0.0f, 3))[0], 0.75f);
  EXPECT_EQ(eval(s, inputAt(9.0f, 9.0f, 9.0f, 13))[0], 0.75f);

  // Bumps: a unit normal, tilted by the bump factor, untilted without one.
  Input in = inputAt(0.25f, 0.0f, 0.0f, 21);
  std::vector<float> n = eval(s, in);
  EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
  EXPECT_GT(n[0], 0.4f);
  in.bumpFactor = 0.0f;
  EXPECT_EQ(eval(s, in), (std::vector<float>{0.0f, 0.0f, 1.0f}));
  // A point that is no number still answers numbers.
  in = inputAt(NAN, INFINITY, 0.0f, 21);
  for (float v : eval(s, in)) EXPECT_TRUE(std::isfinite(v));
  // The checker is tried too, since a coordinate that is NaN or infinite has no cell number, and
  // converting it to an integer is undefined.
  in.channel = 0;
  for (float v : eval(s, in)) EXPECT_TRUE(std::isfinite(v));
}

TEST(DteEvaluation, TweaksFromTheListElseTheirDefaults) {
  const Shader s = parsed(kBark);
  Input in = inputAt(0, 0, 0, 0);
  // Defaults: the colour on the 0..255 scale made 0..1.
  EXPECT_EQ(eval(s, in), (std::vector<float>{1.0f, 128.0f / 255.0f, 0.0f}));
  in.channel = 13;
  EXPECT_EQ(eval(s, in)[0], 1.0f);
  const float colour[3] = {0.1f, 0.2f, 0.3f};
  const std::int32_t mossy = 0;
  const float rough = 0.5f;
  // The entries are out of order, so a match by position instead of by tag would give wrong
  // values. The last one has tag -1 and no data and must be passed over. A bool is read as a
  // 32-bit integer, the others as floats, and a colour from the list is taken as it is, without
  // the division by 255.
  const Dte::TweakValue list[] = {{2, 0, &rough}, {0, 0, colour}, {1, 0, &mossy}, {-1, 0, nullptr}};
  in.channel = 0;
  EXPECT_EQ(eval(s, in, list, 4), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  in.channel = 3;
  EXPECT_EQ(eval(s, in, list, 4)[0], 0.5f);
  in.channel = 13;
  EXPECT_EQ(eval(s, in, list, 4)[0], 0.0f);
  // The count bounds the list.
  in.channel = 3;
  // With a count of 0 even the first entry, which is for roughness, is ignored and the default
  // 0.25 returns.
  EXPECT_EQ(eval(s, in, list, 0)[0], 0.25f);
}

// ---- the library, bound by name as the material binds it

class DteLibrary : public ::testing::Test {
 protected:
  // When this ASSERT fails, gtest skips the test body but still runs TearDown, hence the null
  // check there. RTLD_NOW makes an unresolved symbol fail here and not at a later call.
  void SetUp() override {
    lib = ::dlopen(KALO_DTEWRAPPER_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
  }
  void TearDown() override {
    if (lib) ::dlclose(lib);
  }
  // F must match the exported function's real signature, as dlsym gives only an address and the
  // compiler cannot check the cast. A missing name is recorded and null returned.
  template <class F>
  F fn(const char* name) {
    void* p = ::dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  // The engine started on a folder of good components.
  void start(const std::string& folder) {
    // The order is fixed: initialize, add the folder, rebuild. A failing ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(fn<Dte::InitializeFn>("dteInitialize")(), 1);
    ASSERT_EQ(fn<Dte::ComponentLibsAddFn>("dteComponentLibsAdd")(folder.c_str()), 1);
    fn<Dte::ComponentLibsRebuildFn>("dteComponentLibsRebuild")();
  }
  void* lib = nullptr;
};

TEST_F(DteLibrary, ExportsEveryCall) {
  for (const char* name : {"dteInitialize", "dteComponentLibsAdd", "dteComponentLibsRebuild", "dteCreate", "dteLoad",
                           "dteType", "dteScaleUnit", "dteScale", "dteTweak_AccessTag", "dteTweak_Type", "dteEvaluate",
                           "dteDestroy", "dteLastError", "dteComponentFolderCount"})
    EXPECT_NE(::dlsym(lib, name), nullptr) << name;
}

TEST_F(DteLibrary, ComponentFoldersAreAddedOnceAndCheckedOnRebuild) {
  KaloTest::TempFolder dir("dtc");
  dir.write("DTE_Components/a.dtc", "DTC1\n");
  const std::string folder = dir.file("DTE_Components");
  auto add = fn<Dte::ComponentLibsAddFn>("dteComponentLibsAdd");
  auto count = fn<Dte::ComponentFolderCountFn>("dteComponentFolderCount");
  auto rebuild = fn<Dte::ComponentLibsRebuildFn>("dteComponentLibsRebuild");
  fn<Dte::InitializeFn>("dteInitialize")();
  // Counts are compared with this one and not with 0, because folders added earlier in the same
  // process may still be listed.
  const int before = count();
  EXPECT_EQ(add(folder.c_str()), 1);
  EXPECT_EQ(add(folder.c_str()), 1);
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(add(dir.file("none").c_str()), 0);
  EXPECT_EQ(add(dir.write("file.txt").c_str()), 0);
  EXPECT_EQ(add(nullptr), 0);
  EXPECT_EQ(count(), before + 1);
  EXPECT_NO_THROW(rebuild());
  // A damaged component makes the rebuild throw, and no engine can be
  // made until it is mended.
  dir.write("DTE_Components/b.dtc", "DTC");
  EXPECT_THROW(rebuild(), std::runtime_error);
  EXPECT_EQ(fn<Dte::CreateFn>("dteCreate")(4, 0), nullptr);
  dir.write("DTE_Components/b.dtc", "DTC1 mended\n");
  EXPECT_NO_THROW(rebuild());
  {
    // A FIFO among the components is refused at once, not waited on.
    KaloTest::Fifo fifo(dir.file("DTE_Components/c.dtc"));
    ASSERT_TRUE(fifo.ok());
    EXPECT_THROW(rebuild(), std::runtime_error);
    EXPECT_FALSE(fifo.released());
  }
  EXPECT_NO_THROW(rebuild());
  void* h = fn<Dte::CreateFn>("dteCreate")(4, 0);
  EXPECT_NE(h, nullptr);
  fn<Dte::DestroyFn>("dteDestroy")(h);
  // A folder removed since it was added is forgotten, not fatal.
  std::filesystem::remove_all(folder);
  // Taken after the folder is deleted but before the rebuild, so it still includes the folder;
  // only the rebuild drops it.
  const int withIt = count();
  EXPECT_NO_THROW(rebuild());
  EXPECT_LT(count(), withIt);
  h = fn<Dte::CreateFn>("dteCreate")(4, 0);
  EXPECT_NE(h, nullptr);
  fn<Dte::DestroyFn>("dteDestroy")(h);
}

TEST_F(DteLibrary, LoadReportsARefusedFile) {
  KaloTest::TempFolder dir("dte");
  dir.write("c/a.dtc", "DTC1\n");
  start(dir.file("c"));
  void* h = fn<Dte::CreateFn>("dteCreate")(2, 0);
  ASSERT_NE(h, nullptr);
  auto load = fn<Dte::LoadFn>("dteLoad");
  auto type = fn<Dte::TypeFn>("dteType");
  auto why = fn<Dte::LastErrorFn>("dteLastError");
  EXPECT_EQ(type(h), 0);
  load(h, dir.write("bark.dsts", kBark).c_str());
  EXPECT_EQ(type(h), 4);
  EXPECT_STREQ(why(h), "");
  EXPECT_EQ(fn<Dte::ScaleUnitFn>("dteScaleUnit")(h), 4);
  EXPECT_EQ(fn<Dte::ScaleFn>("dteScale")(h), 2.5f);
  // The tag is the tweak's index in the file, the same number a TweakValue carries.
  EXPECT_EQ(fn<Dte::TweakAccessTagFn>("dteTweak_AccessTag")(h, "roughness"), 2);
  EXPECT_EQ(fn<Dte::TweakAccessTagFn>("dteTweak_AccessTag")(h, "nothing"), -1);
  EXPECT_EQ(fn<Dte::TweakTypeFn>("dteTweak_Type")(h, "mossy"), Dte::kTweakBool);
  EXPECT_EQ(fn<Dte::TweakTypeFn>("dteTweak_Type")(h, "nothing"), 0);
  load(h, dir.write("bad.dsts", "Tweaker\nChannel 99 constant 1\n").c_str());
  EXPECT_EQ(type(h), 0);
  EXPECT_NE(std::string(why(h)).find("channel number"), std::string::npos) << why(h);
  // The scale of 2.5 from the file loaded before is gone: a refused load empties the handle and
  // does not keep the old shader.
  EXPECT_EQ(fn<Dte::ScaleFn>("dteScale")(h), 1.0f);
  // An unloaded shader answers zeros.
  Input in = inputAt(0, 0, 0, 0);
  float out[3] = {7, 7, 7};
  fn<Dte::EvaluateFn>("dteEvaluate")(out, h, &in, nullptr, 0);
  EXPECT_EQ(out[0], 0.0f);
  fn<Dte::DestroyFn>("dteDestroy")(h);
  EXPECT_EQ(fn<Dte::CreateFn>("dteCreate")(0, 0), nullptr);
}

TEST_F(DteLibrary, SixteenThreadsEvaluateOneHandle) {
  KaloTest::TempFolder dir("dte");
  dir.write("c/a.dtc", "DTC1\n");
  start(dir.file("c"));
  void* h = fn<Dte::CreateFn>("dteCreate")(16, 0);
  ASSERT_NE(h, nullptr);
  fn<Dte::LoadFn>("dteLoad")(h, dir.write("bark.dsts", kBark).c_str());
  auto evaluate = fn<Dte::EvaluateFn>("dteEvaluate");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++)
    threads.emplace_back([&, t] {
      // Each thread has its own colour, and t / 16 is exact in binary (t = 4 gives 0.25), so a
      // value leaking in from another thread is caught by a plain comparison.
      const float colour[3] = {t / 16.0f, 0.5f, 0.25f};
      const Dte::TweakValue list[] = {{0, 0, colour}};
      for (int i = 0; i < 2000; i++) {
        Input in = inputAt(float(i), float(t), 0.0f, i % 2 ? 0 : 21);
        float out[3];
        evaluate(out, h, &in, list, 1);
        if (in.channel == 0 && (out[0] != colour[0] || out[2] != 0.25f)) wrong++;
        // The bark file does not give channel 21, so the input normal (0, 0, 1) must come back
        // unchanged.
        if (in.channel == 21 && out[2] != 1.0f) wrong++;
      }
    });
  // Joined before the count is read and the handle destroyed, since the threads use both by
  // reference.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  fn<Dte::DestroyFn>("dteDestroy")(h);
}

}  // namespace

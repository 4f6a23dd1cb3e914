// The tweak store of a GLSL object through its compiles: blocks kept or
// made again by the layout signature, failed compiles, clear, reset, the
// quick shader, the log and the export of the compiled shader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "glsl_store_fixture.h"
#include "glsltweaks/tweaksignature.h"
#include "kalotest/measured.h"
#include "kalotest/tempfolder.h"

namespace KaloTweaks {
namespace {

using namespace TweakTesting;
using KUtils::glsltype::Float;
using KUtils::glsltype::Vec3;

// Binary mode keeps zero bytes and line ends as stored, so exported images can be compared byte
// for byte. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A compile result is planted in shaders() under the shader's path before the object loads it, so
// a test changes a shader by replacing that entry and leaves the text in wood.glsl alone. Member
// order matters: core is built before obj and destroyed after it, and wood's initializer needs
// folder.
struct StoreTest : ::testing::Test {
  CoreScope core;
  KaloTest::TempFolder folder{"tweakstore"};
  GlslObject obj;
  std::string wood = folder.write("wood.glsl", "shader");

  // Storing the path in parameter 0 does not compile by itself here; the explicit load does. A
  // load through this path drops the user's values when the file name changes, unless
  // kTweakLoadRequest is set.
  void setFile(const std::string& path) {
    obj.pblock->SetValue(0, 0, MSTR::FromUTF8(path).data());
    obj.loadShaderFromFile();
  }
};

TEST_F(StoreTest, ReloadingTheSameFileKeepsTheValues) {
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}, {"tint", Vec3, {1, 0, 0}, 0x19}}};
  setFile(wood);
  ASSERT_EQ(obj.shaderIsLoaded, 1);
  ASSERT_EQ(obj.tweakSets.size(), 1u);
  EXPECT_EQ(obj.tweakSets[0].name, "Shader Tweaks");
  ASSERT_EQ(obj.tweakSets[0].tweaks.size(), 2u);
  EXPECT_EQ(obj.tweakSets[0].tweaks[1].type, kColor);  // the colour flag
  IParamBlock2* b = obj.getTweakBlock(0);
  ASSERT_TRUE(b);
  // Ids are 500 + 10 * slot + kind: 503 is the float table of slot 0 (gain), and 514 is the colour
  // of slot 1 (tint).
  EXPECT_EQ(b->GetFloat(503, 0, 0), 0.5f);  // the shader's value
  EXPECT_EQ(b->GetColor(514, 0).r, 1.0f);
  b->SetValue(503, 0, 0.75f, 0);  // the user's
  const std::uint64_t key = obj.tweakLayoutKey;
  // Zero is what clear leaves behind, so a nonzero key shows that a layout was recorded.
  EXPECT_NE(key, 0u);
  obj.reloadShaderFile(1);
  // The same pointer proves that the block itself was kept, not made again with the values copied
  // over. The argument 1 asks for that, and the unchanged key permits it.
  EXPECT_EQ(obj.getTweakBlock(0), b);
  EXPECT_EQ(b->GetFloat(503, 0, 0), 0.75f);
  EXPECT_EQ(obj.tweakLayoutKey, key);
}

// Even with the keep argument 1, a changed layout wins. Float and Vec3 both live in table 503, so
// a block kept by mistake would still show the user's 0.75 at index 0 where the shader now gives
// 0.1.
TEST_F(StoreTest, AChangedUniformTypeRebuildsFromTheShader) {
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  setFile(wood);
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  const int resets = obj.nameCache ? 0 : -1;
  (void)resets;
  shaders()[wood] = Shader{true, "", {{"gain", Vec3, {0.1f, 0.2f, 0.3f}}}};
  obj.reloadShaderFile(1);
  IParamBlock2* b = obj.getTweakBlock(0);
  ASSERT_TRUE(b);
  EXPECT_EQ(obj.tweakSets[0].tweaks[0].type, kFloat3);
  EXPECT_EQ(b->GetFloat(503, 0, 0), 0.1f);
  EXPECT_EQ(b->GetFloat(503, 0, 2), 0.3f);
}

// A failed compile drops the records and the loaded state but leaves blocks, key and file name.
// The next good compile then finds a matching key and takes up the old blocks with the user's
// values.
TEST_F(StoreTest, AFailedCompileLogsAndKeepsTheBlocks) {
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  setFile(wood);
  IParamBlock2* b = obj.getTweakBlock(0);
  b->SetValue(503, 0, 0.75f, 0);
  const std::uint64_t key = obj.tweakLayoutKey;
  // The text holds "% s", which printf reads as a conversion with a space flag, so a message
  // passed on as a format string would come out changed or crash.
  shaders()[wood] = Shader{false, "syntax error, 100% sure", {}};
  obj.reloadShaderFile(1);
  const std::string expected = "Could not load " + wood + " (syntax error, 100% sure)";
  EXPECT_EQ(obj.getCompilerOutput().ToUTF8(), expected);
  // An error the user must see, not a line of information.
  ASSERT_FALSE(obj.errors.empty());
  EXPECT_EQ(obj.errors.back(), expected);  // data, not a format
  EXPECT_EQ(obj.shaderIsLoaded, 0);
  EXPECT_TRUE(obj.tweakSets.empty());
  // The block is still found although tweakSets is empty, so a block's presence does not imply
  // that there are records to go with it.
  EXPECT_EQ(obj.getTweakBlock(0), b);
  EXPECT_EQ(b->GetFloat(503, 0, 0), 0.75f);
  EXPECT_EQ(obj.tweakLayoutKey, key);
  EXPECT_TRUE(obj.hasShaderFile());
  // Fixed again with the same layout: the values survived.
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  obj.reloadShaderFile(1);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.75f);
}

// Three routes are told apart by value: 0.5 comes from wood, 0.25 from oak and 0.75 from the user.
// Reloading with 0 or switching files gives the shader's value, while a load under
// kTweakLoadRequest keeps the user's.
TEST_F(StoreTest, ResetAndAnotherFileStartFromTheShader) {
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  const std::string oak = folder.write("oak.glsl", "shader");
  shaders()[oak] = Shader{true, "", {{"gain", Float, {0.25f}}}};
  setFile(wood);
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  obj.reloadShaderFile(0);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.5f);
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  setFile(oak);  // same layout, another name
  // The file name goes into the signature along with the layout, so oak does not match wood's key
  // and the 0.75 is discarded.
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.25f);
  // A scripted load (or a re-path) of a file with the same layout keeps them.
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  obj.flags |= kTweakLoadRequest;
  setFile(wood);
  obj.flags &= ~kTweakLoadRequest;
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.75f);
  // The key was recomputed for wood even though the values were carried over from oak; otherwise
  // the next plain reload would see a mismatch and lose them.
  EXPECT_EQ(obj.tweakLayoutKey, computeShaderSignature(wood.c_str(), obj.tweakSets, 0));
}

// Five uniforms go in and two tweaks come out: the one with only the plain Uniform flag, the array
// of four and the matrix are dropped, leaving the sampler and the bool.
TEST_F(StoreTest, OnlyHostParametersWithATweakFormBecomeTweaks) {
  Uniform internal{"internal", Float, {1}, KUtils::glslvarflags::Uniform};
  Uniform array{"weights", Float, {1}};
  array.arrayCount = 4;
  Uniform matrix{"m", KUtils::glsltype::Mat3, {}};
  Uniform sampler{"tex", -84, {}};
  shaders()[wood] = Shader{true, "", {internal, array, matrix, sampler, {"on", KUtils::glsltype::Bool, {1}}}};
  setFile(wood);
  ASSERT_EQ(obj.tweakSets[0].tweaks.size(), 2u);
  EXPECT_EQ(obj.tweakSets[0].tweaks[0].type, kTexture);
  // The texture is record 0 yet carries 3, since parameters that gave no tweak still count toward
  // the place. hideTag therefore cannot serve as an index into the records.
  EXPECT_EQ(obj.tweakSets[0].tweaks[0].hideTag, 3);  // its place among the parameters
  EXPECT_EQ(obj.tweakSets[0].tweaks[1].type, kBool);
  // Slots follow the surviving records, not the uniforms: the bool is record 1, so its value is at
  // 500 + 10 * 1 + 0 = 510.
  EXPECT_EQ(obj.getTweakBlock(0)->GetInt(510, 0), 1);
}

TEST_F(StoreTest, ClearEmptiesEverythingButWhatItIsToldToKeep) {
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  setFile(wood);
  // Puts a line in the log first, so that the null output after clear proves it was emptied.
  obj.logMessage(MSTR(u"old"));
  obj.clear(kKeepShaderFile);
  EXPECT_EQ(obj.tweakLayoutKey, 0u);
  EXPECT_TRUE(obj.tweakBlocks.empty());
  EXPECT_TRUE(obj.tweakSets.empty());
  EXPECT_EQ(obj.shaderIsLoaded, 0);
  EXPECT_TRUE(obj.getCompilerOutput().isNull());
  EXPECT_TRUE(obj.hasShaderFile());
  // Loads again because the first clear zeroed the key, and a surviving key can be shown only when
  // there is a nonzero one to keep.
  setFile(wood);
  obj.flags |= kTweakSceneLoading;
  const std::uint64_t key = obj.tweakLayoutKey;
  obj.clear(0);  // while a scene loads the key survives
  EXPECT_EQ(obj.tweakLayoutKey, key);
  EXPECT_FALSE(obj.hasShaderFile());
}

// For the quick shader the planted results are keyed by the source text instead of a path. The
// argument has the same meaning as for files: 1 keeps values when the signature matches, 0 starts
// from the shader.
TEST_F(StoreTest, QuickShaderCompilesWithAndWithoutKeepingTweaks) {
  obj.recompileQuickShader(1);  // no source yet: nothing, no message
  EXPECT_TRUE(obj.getCompilerOutput().isNull());
  obj.setQuickShaderText(u"void main() {}");
  obj.setUseQuickShader(1);
  shaders()["void main() {}"] = Shader{true, "", {{"gain", Float, {0.5f}}}};
  obj.recompileQuickShader(1);
  EXPECT_EQ(obj.getCompilerOutput(), MSTR(u"Quick Shader compiled successfully"));
  // "/QS" stands where the file path would be, so a quick shader and a file with the same layout
  // still have different signatures.
  EXPECT_EQ(obj.tweakLayoutKey, computeShaderSignature("/QS", obj.tweakSets, 0));
  obj.getTweakBlock(0)->SetValue(503, 0, 0.75f, 0);
  obj.recompileQuickShader(1);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.75f);
  obj.recompileQuickShader(0);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0, 0), 0.5f);
  shaders()["void main() {}"] = Shader{false, "no main", {}};
  obj.recompileQuickShader(1);
  EXPECT_EQ(obj.getCompilerOutput(), MSTR(u"Could not compile Quick Shader: no main"));
  EXPECT_EQ(obj.shaderIsLoaded, 1);  // a failed quick shader does not unload
}

TEST_F(StoreTest, ExportWritesTheImageOrReportsFailure) {
  const std::string out = folder.file("wood.pfrag");
  EXPECT_FALSE(obj.writeShader(MSTR::FromUTF8(out).data(), true));  // nothing compiled
  // The length 8 must be given: the literal has a zero as its second byte, and a string built from
  // the bare pointer would end after one byte.
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}, std::string("\x01\x00\x02pfrag", 8)};
  setFile(wood);
  // A shader is compiled by now, so this refusal is due to the empty path alone.
  EXPECT_FALSE(obj.writeShader(u"", false));
  EXPECT_TRUE(obj.writeShader(MSTR::FromUTF8(out).data(), true));
  // The second argument of writeShader, true here, reaches the serializer as flag 1.
  EXPECT_EQ(Program::lastSerializeFlags(), 1);
  EXPECT_EQ(readFile(out), std::string("\x01\x00\x02pfrag", 8));
  // A folder that does not exist, a device of that name, and a write cut
  // short by the file-size limit: failures, and the old file stays.
  EXPECT_FALSE(obj.writeShader(MSTR::FromUTF8(folder.file("none/x.pfrag")).data(), false));
  EXPECT_FALSE(obj.writeShader(u"/dev/null", false));
  shaders()[wood].image = std::string(200000, 'z');  // past the stream's buffer
  // The object exports what it last compiled, so the larger image takes effect only after a
  // reload.
  obj.reloadShaderFile(1);
  const bool written =
      KaloTest::withFileSizeLimit(16, [&] { return obj.writeShader(MSTR::FromUTF8(out).data(), false); });
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
  EXPECT_EQ(readFile(out), std::string("\x01\x00\x02pfrag", 8));
  // Looks through the whole folder, so a temporary file left under some other name than .partial
  // would be caught too.
  for (const auto& e : std::filesystem::directory_iterator(folder.path))
    EXPECT_TRUE(e.path().filename() == "wood.glsl" || e.path().filename() == "wood.pfrag") << e.path();
}

// Two hosts exporting one file at once, 200 times: each says it succeeded
// and the file is always one of the two images, whole.
TEST_F(StoreTest, TwoProcessesExportingOneFileEachLeaveAWholeOne) {
  const std::string out = folder.file("shared.pfrag");
  // Different letters and lengths make a mixture visible: 70000 b's written over the longer image
  // would leave a tail of 50000 a's and match neither string.
  const std::string images[2] = {std::string(120000, 'a'), std::string(70000, 'b')};
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}, images[0]};
  setFile(wood);
  ASSERT_EQ(obj.shaderIsLoaded, 1);
  for (int round = 0; round < 200; round++) {
    EXPECT_TRUE(KaloTest::eachChildSucceeds(2,
                                            [&](int c) {
                                              // The children are separate processes, so each one's
                                              // change to the planted image stays its own and the
                                              // parent's entry is untouched.
                                              shaders()[wood].image = images[c];
                                              obj.reloadShaderFile(1);
                                              return obj.writeShader(MSTR::FromUTF8(out).data(), false);
                                            }))
        << "round " << round;
    const std::string now = readFile(out);
    ASSERT_TRUE(now == images[0] || now == images[1]) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST_F(StoreTest, APlantedPartialLinkIsNotFollowed) {
  const std::string out = folder.write("wood.pfrag", "old export");
  const std::string victim = folder.write("victim.txt", "victim");
  // The link is in place before the export starts. Opening this name for writing would go through
  // to victim.txt, so the export has to succeed without doing that.
  std::filesystem::create_symlink(victim, out + ".partial");
  shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}}, std::string("\x01\x00\x02pfrag", 8)};
  setFile(wood);
  ASSERT_TRUE(obj.writeShader(MSTR::FromUTF8(out).data(), false));
  EXPECT_EQ(readFile(out), std::string("\x01\x00\x02pfrag", 8));
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(readFile(victim), "victim");
  // The link is still there, so the export neither wrote through it nor removed it to make room.
  EXPECT_TRUE(std::filesystem::is_symlink(out + ".partial"));
}

}  // namespace
}  // namespace KaloTweaks

namespace KaloTweaks {
namespace {

using namespace TweakTesting;

// With one group the slot count is its number of records, here 5. With several it is 24 for each
// group once a shader is loaded, so 2 * 24 = 48, and unused slots are counted as well.
TEST_F(StoreTest, SubTexmapSlotsOfTheTextureTweaks) {
  obj.tweakSets.resize(1);
  obj.tweakSets[0].tweaks.assign(5, record("x", kFloat));
  EXPECT_EQ(obj.numSubTexmaps(), 5);
  obj.tweakSets.resize(2);
  EXPECT_EQ(obj.numSubTexmaps(), 0);  // no shader loaded: no slots per group
  obj.shaderIsLoaded = 1;
  EXPECT_EQ(obj.numSubTexmaps(), 48);
  obj.tweakSets[1].tweaks.assign(7, record("x", kFloat));
  obj.tweakSets[1].tweaks[6] = record("grain", kTexture);
  // Slot 30 splits into group 30 / 24 = 1 and record 30 % 24 = 6. Slot 31 would be record 7 of a
  // group that has seven, numbered 0 to 6.
  EXPECT_EQ(obj.subTexmapSlotName(30), MSTR(u"grain"));
  EXPECT_EQ(obj.subTexmapSlotName(29), MSTR());  // not a texture
  EXPECT_EQ(obj.subTexmapSlotName(31), MSTR());  // beyond the group's records
  EXPECT_EQ(obj.subTexmapSlotName(-1), MSTR());
  obj.tweakSets.clear();
  EXPECT_EQ(obj.subTexmapSlotName(0), MSTR());
}

// The caption is the file name without folder and extension, and backslashes count as separators.
// The quick-shader switch takes precedence although the file parameter is still set.
TEST_F(StoreTest, TheExportButtonNamesTheShader) {
  EXPECT_EQ(obj.exportButtonCaption(), MSTR(u"Export"));
  obj.pblock->SetValue(0, 0, u"C:\\shaders\\wood.glsl");
  EXPECT_EQ(obj.exportButtonCaption(), MSTR(u"Export wood"));
  obj.setUseQuickShader(1);
  EXPECT_EQ(obj.exportButtonCaption(), MSTR(u"Export Quick Shader"));
}

}  // namespace
}  // namespace KaloTweaks

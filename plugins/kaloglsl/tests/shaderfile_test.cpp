// Loading the shader file of a GLSL object: resolution, the outcome in the
// message log, the recently used list, and what a failure keeps.
#include <sys/stat.h>

#include <cstdlib>

#include "glslplugin.h"
#include "glsltesting.h"
#include "glsltweaks/mrulist.h"
#include "kbitmaps/assetpaths.h"
#include "max/io/assetmanagement.h"

namespace KaloGLSL {
namespace {

using KaloGLSLTesting::ShaderFixture;

// Tests of loading through the kShaderFile parameter and through loadShaderFromFile.
class GlslShaderFile : public ShaderFixture {};

TEST_F(GlslShaderFile, ACompilableFileLoadsAndIsRemembered) {
  const std::string path = shader("wood.glsl");
  // The recently used list is reached through a global accessor, so an entry left by another test
  // could satisfy the checks below if it were not emptied first.
  KaloTweaks::getMRUList().clear();
  auto* t = new KaloGLSLTex();
  // Setting the parameter is enough to load the file: this test never calls loadShaderFromFile
  // itself.
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  // The message gives the bare file name, while lastLoadedFile, the recent list and the log line
  // below carry the full path.
  EXPECT_EQ(t->messageLog(), "file 'wood.glsl' loaded successfully");
  EXPECT_EQ(t->shaderIsLoaded, 1);
  EXPECT_TRUE(t->isShaderValid());
  EXPECT_EQ(t->lastLoadedFile, path);
  ASSERT_GE(KaloTweaks::getMRUList().count(), 1);
  EXPECT_EQ(KaloTweaks::getMRUList().at(0), path);
  EXPECT_TRUE(logged("::" + path + " loaded."));
  t->DeleteMe();
}

TEST_F(GlslShaderFile, DuringASceneLoadNothingGoesToTheRecentList) {
  const std::string path = shader("wood.glsl");
  KaloTweaks::getMRUList().clear();
  auto* t = new KaloGLSLTex();
  // Set before the name is, because the reaction to the parameter change is what this flag must
  // hold back.
  t->flags |= KaloTweaks::kTweakSceneLoading;
  t->loadShaderFromFile();  // an empty name: not found
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  EXPECT_EQ(t->shaderIsLoaded, 0);  // no load while the scene loads
  // An explicit call loads in spite of the flag; only the automatic load on a parameter change is
  // held back.
  t->loadShaderFromFile();
  EXPECT_EQ(t->shaderIsLoaded, 1);
  EXPECT_EQ(t->messageLog(), "file 'wood.glsl' loaded successfully");
  // The load has just succeeded, so the list is empty because of the flag and not because of a
  // failure.
  EXPECT_EQ(KaloTweaks::getMRUList().count(), 0);
  t->DeleteMe();
}

TEST_F(GlslShaderFile, FailuresAreReportedAndKeepTheTweaks) {
  // The third argument is the error the compile reports; it comes back in brackets at the end of
  // the expected message.
  const std::string broken = shader("broken.frag", 0, "line 3: syntax error");
  const std::string fifo = folder.file("pipe.frag");
  // A pipe exists but is no regular file, and opening one to read would normally block until a
  // writer came. Like /dev/zero, which never ends, it must therefore be reported as not found
  // instead of being read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    std::string log;
  } rows[] = {
      {"x.frag", "file not found: x.frag"},
      {"", "file not found: "},
      {broken, "Could not load " + broken + " (line 3: syntax error)"},
      {fifo, "file not found: " + fifo},
      {"/dev/zero", "file not found: /dev/zero"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto* m = new KaloGLSLMtl();
    // No shader loads here to create blocks, so two are made by hand and a value is put in the
    // second.
    m->setTweakBlockCount(2);
    IParamBlock2* kept = m->tweakBlock(1);
    kept->SetValue(tweakParamId(0, 3), 0, 4.0f, 0);
    m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(r.name).data());
    m->loadShaderFromFile();  // the empty name changes nothing to react to
    // A name that is not empty is tried twice, once on the parameter change and once by the call,
    // yet the log holds a single message: each attempt replaces the text.
    EXPECT_EQ(m->messageLog(), r.log);
    EXPECT_TRUE(logged(r.log));
    EXPECT_EQ(m->shaderIsLoaded, 0);
    EXPECT_FALSE(m->isShaderValid());
    // The blocks, their values and the name stay.
    ASSERT_EQ(m->tweakBlockCount(), 2);
    // The pointer is compared so that a rebuilt block holding a copied value would not pass.
    EXPECT_EQ(m->tweakBlock(1), kept);
    EXPECT_EQ(kept->GetFloat(tweakParamId(0, 3), 0, 0), 4.0f);
    EXPECT_EQ(m->getShaderFile().ToUTF8(), r.name);
    m->DeleteMe();
  }
}

TEST_F(GlslShaderFile, ABareNameIsFoundThroughTheHostsFoldersAndTheAssetPaths) {
  // The two files lie in different subfolders, one known only to the host's file manager and the
  // other only to the asset paths, so each row shows which search found it.
  const std::string viaHost = shader("host/rings.frag");
  const std::string viaAssets = shader("assets/checks.frag");
  IFileResolutionManager::GetInstance()->AddSearchFolder(MSTR::FromUTF8(folder.file("host")));
  const char* before = std::getenv("KALO_ASSETS_PATH");
  // Copied because later changes to the environment may invalidate the pointer from getenv. After
  // this, before only tells whether the variable was set.
  const std::string saved = before ? before : "";
  KUtils::addAssetPath(folder.file("assets").c_str(), nullptr);
  const struct {
    const char* name;
    std::string resolved;
  } rows[] = {
      {"rings.frag", viaHost},
      {"some\\where\\rings.frag", viaHost},  // a backslash separates
      {"checks.frag", viaAssets},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto* t = new KaloGLSLTex();
    t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(r.name).data());
    // For some\where\rings.frag the result is still host/rings.frag: the folders in the name play
    // no part, only its last component does.
    EXPECT_EQ(t->resolvedShaderFile(), r.resolved);
    EXPECT_EQ(t->shaderIsLoaded, 1) << t->messageLog();
    EXPECT_EQ(t->lastLoadedFile, r.resolved);
    t->DeleteMe();
  }
  // The manager is a singleton, so a folder left in it would change how later tests resolve names.
  IFileResolutionManager::GetInstance()->ClearSearchFolders();
  // An unset variable and an empty one both leave saved empty, so before decides between setting
  // and unsetting.
  if (before)
    setenv("KALO_ASSETS_PATH", saved.c_str(), 1);
  else
    unsetenv("KALO_ASSETS_PATH");
  // The variable has to be restored before this call, so that the list is rebuilt from the old
  // value, and once more after it, since adding a path can change the variable again.
  KUtils::addAssetPath(folder.file("nothing").c_str(), nullptr);  // the list is read again
  if (before)
    setenv("KALO_ASSETS_PATH", saved.c_str(), 1);
  else
    unsetenv("KALO_ASSETS_PATH");
}

TEST_F(GlslShaderFile, AClosureShaderInATextureWarnsOnce) {
  const std::string path = shader("closures.frag", 2);
  auto* t = new KaloGLSLTex();
  t->SetName(MSTR(u"skin"));
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  const std::string warning =
      "skin (KaloGLSLTex)  --  KaloGLSLTex does not support BRDF calls and will render black. Use KaloGLSLMtl "
      "instead.";
  int seen = 0;
  // The whole text is compared and counted, so a second copy of the warning from the same load
  // would fail the test.
  for (const auto& m : renderLog.messages())
    if (m.text == warning) {
      seen++;
      EXPECT_EQ(m.level, 19998);
    }
  EXPECT_EQ(seen, 1);
  t->DeleteMe();
  // The material's compile of the same shader warns of nothing.
  renderLog.clear();
  // Same file, other plugin class: the log was emptied just before, so the texture's warning
  // cannot be taken for one of the material's.
  auto* m = new KaloGLSLMtl();
  m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  EXPECT_FALSE(logged("does not support BRDF calls"));
  m->DeleteMe();
}

TEST_F(GlslShaderFile, TurningTheQuickShaderOnClearsAllButTheFileName) {
  const std::string path = shader("wood.glsl");
  auto* t = new KaloGLSLTex();
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  // Added by hand so that there is a block to lose; otherwise a count of 0 after the switch would
  // prove nothing.
  t->setTweakBlockCount(1);
  ASSERT_EQ(t->shaderIsLoaded, 1);
  t->GetParamBlock(0)->SetValue(kUseQuickShader, 0, TRUE);
  EXPECT_EQ(t->shaderIsLoaded, 0);
  EXPECT_EQ(t->tweakBlockCount(), 0);
  EXPECT_EQ(t->messageLog(), "");
  EXPECT_EQ(t->getShaderFile().ToUTF8(), path);
  t->DeleteMe();
}

// Keeps the reported files in call order, with paths turned into UTF-8 so that they compare with
// std::string.
struct RecordedAssets : AssetEnumCallback {
  void RecordAsset(const MCHAR* path, int type) override { files.push_back({MSTR(path).ToUTF8(), type}); }
  std::vector<std::pair<std::string, int>> files;
};

TEST_F(GlslShaderFile, TheShaderFileIsAnAssetAndTheEnumerationFlagGoesBack) {
  const std::string path = shader("wood.glsl");
  auto* m = new KaloGLSLMtl();
  m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  // Assigned after the file name, since the flag would stop the load, and as the whole value, so
  // that the comparison after the enumeration catches any bit left set or lost.
  m->flags = KaloTweaks::kTweakSceneLoading;
  RecordedAssets assets;
  m->EnumAuxFiles(assets, 0);
  ASSERT_EQ(assets.files.size(), 1u);
  EXPECT_EQ(assets.files[0].first, path);
  EXPECT_EQ(assets.files[0].second, int(MaxSDK::AssetManagement::kBitmapAsset));
  EXPECT_EQ(m->flags, KaloTweaks::kTweakSceneLoading);
  m->flags = 0;
  m->DeleteMe();
}

}  // namespace
}  // namespace KaloGLSL

namespace KaloGLSL {
namespace {

// Tests of what becomes of the user's tweak values when the shader is loaded again, in a clone or
// after an error.
class GlslShaderClone : public KaloGLSLTesting::ShaderFixture {
 protected:
  // A shader with one float uniform of value 2.
  std::string gainShader() {
    const std::string path = shader("gain.frag");
    GlslTesting::Variable gain("gain", KUtils::glsltype::Float, 4);
    gain.fill(2.0f);
    // The script is stored under the path that is returned, so a test can change the outcome of
    // the next compile through the same key.
    KaloGLSLTesting::ScriptedCore::scripts()[path].variables = {gain};
    return path;
  }
};

TEST_F(GlslShaderClone, ACopyWhoseShaderLoadsKeepsTheSourcesValuesInBlocksOfItsOwn) {
  const std::string path = gainShader();
  auto* t = new KaloGLSLTex();
  t->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  ASSERT_EQ(t->tweakBlockCount(), 1);
  IParamBlock2* block = t->tweakBlock(0);
  EXPECT_EQ(block->ID(), kGlslBlockID);
  EXPECT_EQ(block->GetFloat(tweakParamId(0, 3), 0, 0), 2.0f);  // the shader's value
  // 7.5 differs from the shader's own 2, so a clone that took its values from the fresh load would
  // be noticed.
  block->SetValue(tweakParamId(0, 3), 0, 7.5f, 0);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloGLSLTex*>(t->Clone(remap));
  remap.DeleteThis();
  EXPECT_EQ(copy->shaderIsLoaded, 1);
  EXPECT_EQ(copy->tweakLayoutKey, t->tweakLayoutKey);
  ASSERT_EQ(copy->tweakBlockCount(), 1);
  EXPECT_NE(copy->tweakBlock(0), block);
  EXPECT_EQ(copy->tweakBlock(0)->GetFloat(tweakParamId(0, 3), 0, 0), 7.5f);
  // The value is held both in the parameter block and in tweakSets, and the two must agree in the
  // copy.
  EXPECT_EQ(copy->tweakSets[0].tweaks[0].value.f[0], 7.5f);
  // Changing the source after the clone shows that the blocks are separate: a shared one would now
  // read 1.
  block->SetValue(tweakParamId(0, 3), 0, 1.0f, 0);
  EXPECT_EQ(copy->tweakBlock(0)->GetFloat(tweakParamId(0, 3), 0, 0), 7.5f);
  copy->DeleteMe();
  t->DeleteMe();
}

TEST_F(GlslShaderClone, AFailedReloadKeepsTheUsersValues) {
  const std::string path = gainShader();
  auto* m = new KaloGLSLMtl();
  m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path).data());
  ASSERT_EQ(m->tweakBlockCount(), 1);
  m->tweakBlock(0)->SetValue(tweakParamId(0, 3), 0, 7.5f, 0);
  // Changed after the first load, so the same path compiles once and then fails.
  KaloGLSLTesting::ScriptedCore::scripts()[path].succeeds = false;
  KaloGLSLTesting::ScriptedCore::scripts()[path].error = "line 1: gone";
  // The file name has not changed, so the reload is asked for explicitly.
  m->loadShaderFromFile();
  EXPECT_EQ(m->messageLog(), "Could not load " + path + " (line 1: gone)");
  ASSERT_EQ(m->tweakBlockCount(), 1);
  EXPECT_EQ(m->tweakBlock(0)->GetFloat(tweakParamId(0, 3), 0, 0), 7.5f);
  m->DeleteMe();
}

}  // namespace
}  // namespace KaloGLSL

#include "rendererlibs.h"

#include <gtest/gtest.h>

#include "kalo/core.h"
#include "kalotest/runtimepaths.h"
#include "klmatmtl.h"
#include "klmattesting.h"

using namespace KaloKLmat;
using namespace KLmatTesting;

namespace {

bool hasPlugin(DefaultPluginManager* m, const char* name) { return m && m->findPluginDescByName(name) != nullptr; }

}  // namespace

TEST(KLmatLibraries, TheVariableOfEachHostYear) {
  EXPECT_EQ(pluginFolderVariable(2017), "KALO30_RT_FOR_3DSMAX2017_PLUGINS_x64");
  EXPECT_EQ(pluginFolderVariable(2014), "KALO30_RT_FOR_3DSMAX2014_PLUGINS_x64");
  EXPECT_EQ(buildHostYear(), KALO_TEST_HOST_YEAR);
}

TEST(KLmatLibraries, UnsetVariableLoadsNothingAndSaysWhatToSet) {
  ::unsetenv(variable().c_str());
  DebugCapture debug;
  RendererLibraries libs;
  libs.setUp(KALO_TEST_HOST_YEAR);
  ASSERT_TRUE(libs.isSetUp());
  EXPECT_EQ(libs.getMaterialList, nullptr);
  EXPECT_EQ(libs.getEncodedThumbnail, nullptr);
  EXPECT_FALSE(hasPlugin(libs.getManager(), "MtlKLmat"));
  ASSERT_EQ(debug.lines.size(), 1u);
  EXPECT_EQ(debug.lines[0], "Could not read Kalo environment variable \"" + variable() + "\". Please re-install.\n");
  // What the render's log is told: the variable and what it should hold.
  EXPECT_EQ(libs.problem(), variable() +
                                " is not set: set it to the renderer's plug-in folder (folders separated by ':' or "
                                "';'), the one that holds kalo_mtlklmat.so");
  // Set up once: a second call changes nothing and says nothing.
  libs.setUp(KALO_TEST_HOST_YEAR);
  EXPECT_EQ(debug.lines.size(), 1u);
}

TEST(KLmatLibraries, AFolderWithoutTheMaterialLibraryIsNamed) {
  KaloTest::TempFolder dir;
  ::setenv(variable().c_str(), dir.path.c_str(), 1);
  RendererLibraries libs;
  libs.setUp(KALO_TEST_HOST_YEAR);
  EXPECT_EQ(libs.getMaterialList, nullptr);
  EXPECT_EQ(libs.problem(), "kalo_mtlklmat.so was not loaded from the folders " + variable() + " names (\"" + dir.path +
                                "\"): it should name the renderer's plug-in folder");
  ::setenv(variable().c_str(), KALO_MTLKLMAT_DIR, 1);
  RendererLibraries found;
  found.setUp(KALO_TEST_HOST_YEAR);
  EXPECT_EQ(found.problem(), "");
}

TEST(KLmatLibraries, EveryFolderOfTheListLoads) {
  const std::string fixture = std::string(KALO_PLUGIN_FIXTURE_DIR) + "/two/libkalo_fx_alpha.so";
  for (const char* separator : {";", ":", ";\t ", ": "}) {
    KaloTest::TempFolder dir;
    copyLibrary(materialLibrary(), dir.file("one"), "kalo_mtlklmat.so");
    copyLibrary(fixture, dir.file("two"), "kalo_alpha.so");
    // A file of the folder that does not match the pattern stays unloaded.
    copyLibrary(fixture, dir.file("two"), "alpha_kalo.so");
    ::setenv(variable().c_str(), (dir.file("one") + separator + dir.file("two")).c_str(), 1);
    RendererLibraries libs;
    libs.setUp(KALO_TEST_HOST_YEAR);
    EXPECT_TRUE(hasPlugin(libs.getManager(), "MtlKLmat")) << separator;
    EXPECT_TRUE(hasPlugin(libs.getManager(), "Alpha")) << separator;
    // The built-in library and one of each folder.
    EXPECT_EQ(libs.getManager()->enumLibraries(nullptr), 3) << separator;
    EXPECT_NE(libs.getMaterialList, nullptr) << separator;
    EXPECT_NE(libs.getEncodedThumbnail, nullptr) << separator;
  }
}

TEST(KLmatLibraries, TheFunctionsComeOnlyFromTheMaterialLibrary) {
  // The same library under a name that differs by case, or one letter
  // longer: loaded, its plug-in known, the functions not bound.
  for (const char* name : {"kalo_MtlKLmat.so", "kalo_mtlklmat2.so"}) {
    KaloTest::TempFolder dir;
    copyLibrary(materialLibrary(), dir.path, name);
    ::setenv(variable().c_str(), dir.path.c_str(), 1);
    RendererLibraries libs;
    libs.setUp(KALO_TEST_HOST_YEAR);
    EXPECT_TRUE(hasPlugin(libs.getManager(), "MtlKLmat")) << name;
    EXPECT_EQ(libs.getMaterialList, nullptr) << name;
    EXPECT_EQ(libs.getEncodedThumbnail, nullptr) << name;
  }
}

TEST(KLmatLibraries, BoundFunctionsListAndPreview) {
  KaloTest::TempFolder dir;
  ::setenv(variable().c_str(), KALO_MTLKLMAT_DIR, 1);
  RendererLibraries libs;
  libs.setUp(KALO_TEST_HOST_YEAR);
  ASSERT_NE(libs.getMaterialList, nullptr);
  const std::string path = writeMaterials(
      dir, "m.klmat",
      {material("b", KLmat::Kind::diffuse, 0.5f, 0.5f, 0.5f, {1, 2, 3, 4}), material("a", KLmat::Kind::metal)});
  NameTable names;
  libs.getMaterialList(path.c_str(), &names);
  ASSERT_EQ(names.count(), 2);
  EXPECT_STREQ(names[0].ptr(), "b");
  EXPECT_STREQ(names[1].ptr(), "a");
  int length = -1;
  char* text = libs.getEncodedThumbnail(path.c_str(), "b", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "AQIDBA==");
  EXPECT_EQ(length, 9);  // the zero counted
  delete[] text;
  // No preview, no material, no file: null.
  EXPECT_EQ(libs.getEncodedThumbnail(path.c_str(), "a", &length), nullptr);
  EXPECT_EQ(libs.getEncodedThumbnail(path.c_str(), "c", &length), nullptr);
  EXPECT_EQ(libs.getEncodedThumbnail(dir.file("none.klmat").c_str(), "a", &length), nullptr);
  names.setCount(0);
  libs.getMaterialList(dir.file("none.klmat").c_str(), &names);
  EXPECT_EQ(names.count(), 0);
}

TEST(KLmatLibraries, LastMaterialReleasesAndTheNextDoesNotReload) {
  ProcessLibraries processLibraries(KALO_MTLKLMAT_DIR);
  RendererLibraries& libs = RendererLibraries::process();
  auto* a = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  auto* b = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  ASSERT_TRUE(libs.isSetUp());
  DefaultPluginManager* manager = libs.getManager();
  const auto list = libs.getMaterialList;
  const auto thumb = libs.getEncodedThumbnail;
  const int libraries = manager->enumLibraries(nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(libs.materialInstanceCount, 2);
  // A render leaves a plug-in and two parameter objects behind.
  KUtils::KaloCore core;
  a->renderBegin(0, &core);
  EXPECT_EQ(manager->enumPlugins(nullptr), 1);
  EXPECT_EQ(libs.keptParameterCount(), 2);
  a->DeleteMe();
  // One material still lives: nothing is released.
  EXPECT_EQ(libs.keptParameterCount(), 2);
  b->DeleteMe();
  EXPECT_EQ(libs.materialInstanceCount, 0);
  EXPECT_EQ(libs.keptParameterCount(), 0);
  EXPECT_EQ(manager->enumPlugins(nullptr), 0);
  // The folder the variable names now holds nothing: a new material must
  // neither load nor bind again.
  ::setenv(variable().c_str(), "/nonexistent", 1);
  auto* c = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  EXPECT_EQ(libs.getManager(), manager);
  EXPECT_EQ(libs.getMaterialList, list);
  EXPECT_EQ(libs.getEncodedThumbnail, thumb);
  EXPECT_EQ(manager->enumLibraries(nullptr), libraries);
  c->DeleteMe();
}

TEST(KLmatLibraries, TheProcessSetIsResetOnlyWhenNoMaterialLives) {
  KaloTest::TempFolder empty;
  ProcessLibraries processLibraries(empty.path.c_str());
  auto* a = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  EXPECT_EQ(RendererLibraries::process().getMaterialList, nullptr);
  // A living material keeps the set it was made with.
  EXPECT_FALSE(RendererLibraries::resetProcess());
  EXPECT_TRUE(RendererLibraries::process().isSetUp());
  a->DeleteMe();
  EXPECT_TRUE(RendererLibraries::resetProcess());
  // The next material sets up again, from the variable as it is now.
  ::setenv(variable().c_str(), KALO_MTLKLMAT_DIR, 1);
  auto* b = static_cast<TolmatMaterial*>(tolmatClassDesc().Create(FALSE));
  EXPECT_NE(RendererLibraries::process().getMaterialList, nullptr);
  EXPECT_EQ(RendererLibraries::process().problem(), "");
  b->DeleteMe();
}

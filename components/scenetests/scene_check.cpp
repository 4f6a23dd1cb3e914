// The scene test every deliverable gets: kalo_scene_check NAME TYPE FOLDER
// YEARS (the host versions it is built for, comma-separated). Every one of
// its builds is listed by that version's host program; in the tests' host
// runtime its entry points answer as the host expects and every class it
// offers is created, saved and loaded back unchanged; a scene of all its
// classes saved by its oldest host version loads in its newest and the other
// way round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "max/core/plugapi.h"
#include "scenetests/scenetests.h"
#include "win32/module.h"

namespace {

// main fills these from the command line before RUN_ALL_TESTS, so they hold nothing useful during
// static initialisation.
std::string gName, gType, gFolder;
// Set when every build has this one file name, each in its year's folder.
std::string gFileName;
// Kept in command-line order without sorting. The cross-version test takes front() as the oldest
// and back() as the newest, so the list must be given in ascending order.
std::vector<int> gYears;

// For name "Foo", type "dlt" and year 2024 this gives "Foo2024.dlt"; with the file name "Bar" set
// it gives "Bar.dlt" for every year.
std::string moduleFile(int year) {
  return gFileName.empty() ? gName + std::to_string(year) + "." + gType : gFileName + "." + gType;
}
// Since a shared file name no longer tells the years apart, the year becomes a folder:
// "folder/2024/Bar.dlt" instead of "folder/Foo2024.dlt".
std::string modulePath(int year) {
  return gFileName.empty() ? gFolder + "/" + moduleFile(year)
                           : gFolder + "/" + std::to_string(year) + "/" + moduleFile(year);
}

// Eight upper-case hex digits after a lower-case "0x". The listing is searched for this exact
// text, so the format has to agree with what the host prints.
std::string versionText(int year) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(maxsdk::libVersionWord(year)));
  return text;
}

TEST(Deliverable, EveryHostVersionListsItsModule) {
  for (int year : gYears) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = scenetests::runCommand(scenetests::host(year) + " list " + gFolder, status);
    ASSERT_EQ(status, 0) << out;
    // The trailing space pins the end of the file name, so a longer name that merely begins the
    // same way does not match.
    const size_t at = out.find(moduleFile(year) + " ");
    ASSERT_NE(at, std::string::npos) << moduleFile(year) << " not listed:\n" << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("class(es), version " + versionText(year)), std::string::npos) << line;
  }
}

class Loaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp, and googletest then leaves out the test body but still runs
    // TearDown, which must therefore cope with nothing having been loaded.
    if (std::find(gYears.begin(), gYears.end(), KALO_TEST_HOST_YEAR) == gYears.end())
      GTEST_SKIP() << "not built for the tests' host version " << KALO_TEST_HOST_YEAR;
    std::vector<std::string> messages;
    ASSERT_TRUE(loader.LoadModule(modulePath(KALO_TEST_HOST_YEAR), messages))
        << (messages.empty() ? "" : messages.back());
    // module() relies on this: it takes the front of the list without checking.
    ASSERT_EQ(loader.Modules().size(), 1u);
  }
  void TearDown() override {
    // The objects' code lives in the loaded module, so they have to be gone before it is unloaded.
    scene.Clear();
    loader.UnloadAll();
  }
  const kalohost::LoadedModule& module() const { return loader.Modules().front(); }
  kalohost::PluginLoader loader;
  kalohost::Scene scene;
};

TEST_F(Loaded, EntryPointsAnswerAsTheHostExpects) {
  const kalohost::LoadedModule& m = module();
  auto classDesc = reinterpret_cast<LibClassDescFn>(GetProcAddress(m.handle, "LibClassDesc"));
  auto count = reinterpret_cast<LibNumberClassesFn>(GetProcAddress(m.handle, "LibNumberClasses"));
  ASSERT_NE(classDesc, nullptr);
  ASSERT_NE(count, nullptr);
  // Valid indices run from 0 to count() - 1, so count() is the first one past the end; it and -1
  // must both give null.
  EXPECT_EQ(classDesc(count()), nullptr);
  EXPECT_EQ(classDesc(-1), nullptr);
  EXPECT_EQ(m.version, maxsdk::libVersionWord(KALO_TEST_HOST_YEAR));
  EXPECT_FALSE(m.description.ToUTF8().empty());
  // The module entry point stored the handle the descriptors report.
  for (ClassDesc* cd : m.classes) EXPECT_EQ(cd->HInstance(), m.handle) << MSTR(cd->ClassName()).ToUTF8();
}

TEST_F(Loaded, EveryClassIsCreatedSavedAndLoadedUnchanged) {
  int created = 0;
  for (ClassDesc* cd : module().classes) {
    if (!cd->IsPublic()) continue;
    const MSTR name(cd->ClassName());
    // An object that is not a ReferenceTarget becomes null in the dynamic_cast and fails the
    // assertion below.
    auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
    ASSERT_NE(obj, nullptr) << name.ToUTF8() << " could not be created";
    ASSERT_TRUE(scene.Add(name, obj)) << name.ToUTF8();
    created++;
  }
  if (created == 0) GTEST_SKIP() << "no public class";
  // This dump is the reference for the reloaded scene. The scene is cleared before loading, so the
  // final count and dump cover loaded objects alone.
  const std::string before = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(scene.Count(), created);
  EXPECT_EQ(kalohost::DumpScene(scene), before);
}

TEST_F(Loaded, ASceneSavedByOneHostVersionLoadsInAnother) {
  // Two public classes A and B give {"objects": [{"name": "o0", "class": "A"}, {"name": "o1",
  // "class": "B"}]}. The counter makes the names unique and also decides whether a comma is
  // needed.
  std::string json = "{\"objects\": [";
  int n = 0;
  for (ClassDesc* cd : module().classes) {
    if (!cd->IsPublic()) continue;
    json += std::string(n ? ", " : "") + "{\"name\": \"o" + std::to_string(n) + "\", \"class\": \"" +
            MSTR(cd->ClassName()).ToUTF8() + "\"}";
    n++;
  }
  json += "]}";
  if (n == 0) GTEST_SKIP() << "no public class";
  // A path that hides the fixture's scene member; the objects of this test live in the host
  // processes it starts.
  const std::string scene = hosttest::writeTemp(gName + "_scene.json", json);
  const std::vector<int>& years = gYears;
  // For 2022, 2023 and 2024 the pairs are 2022 -> 2024 and 2024 -> 2022. With a single year both
  // pairs are that year with itself.
  const int pairs[2][2] = {{years.front(), years.back()}, {years.back(), years.front()}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " -> " + std::to_string(p[1]));
    const std::string file = hosttest::tempPath(gName + std::to_string(p[0]) + ".kscn");
    int status = 0;
    const std::string built =
        scenetests::runCommand(scenetests::host(p[0]) + " build " + gFolder + " " + scene + " " + file, status);
    ASSERT_EQ(status, 0) << built;
    const std::string loaded = scenetests::runCommand(scenetests::host(p[1]) + " load " + gFolder + " " + file, status);
    ASSERT_EQ(status, 0) << loaded;
    // Both commands print the scene, so equal output means the other version read back what was
    // saved.
    EXPECT_EQ(loaded, built);
    std::remove(file.c_str());
  }
  std::remove(scene.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Counted after InitGoogleTest, which removes the --gtest_ options it recognises from argv.
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: kalo_scene_check NAME TYPE FOLDER YEARS [FILE_NAME]\n");
    return 2;
  }
  gName = argv[1];
  gType = argv[2];
  gFolder = argv[3];
  if (argc == 6) gFileName = argv[5];
  // For "2022,2024" strtol stops at the comma, which is stepped over, and the next round reads
  // 2024. On another character such as ";" p stays there, the next strtol converts nothing, and
  // end == p reports the list as bad. One trailing comma is accepted.
  for (const char* p = argv[4]; *p;) {
    char* end = nullptr;
    const long year = std::strtol(p, &end, 10);
    if (end == p || year < 1990 || year > 2100) {
      std::fprintf(stderr, "kalo_scene_check: bad host version list \"%s\"\n", argv[4]);
      return 2;
    }
    gYears.push_back(static_cast<int>(year));
    p = *end == ',' ? end + 1 : end;
  }
  // An empty YEARS argument skips the loop altogether; front() and back() on an empty vector would
  // be undefined.
  if (gYears.empty()) {
    std::fprintf(stderr, "kalo_scene_check: no host version\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}

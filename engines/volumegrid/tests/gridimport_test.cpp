// The grid-import binding: a library binds from its folder with all five
// entry points or with none, is never looked for by bare name, and gets the
// pool handed on only while bound.
#include <string>

#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "volumegrid/gridimport.h"
#include "win32/module.h"

namespace CacheIO {
namespace {

// Binds small test libraries from fixture folders and checks which of the two are bound, what the
// lookups then answer and which calls the libraries receive. Libraries are given as bits, 1 for
// Field3D and 2 for OpenVDB, and a load returns the bits of everything bound so far. That state
// belongs to the process, not to a test, so the fixture class unloads before and after each test.
// The calls are read back from a text log that each test library keeps of its own entry points.
std::string fixtures(const char* folder) { return std::string(KALO_GRIDIMPORT_FIXTURES) + "/" + folder; }

class GridImport : public ::testing::Test {
 protected:
  void SetUp() override { unloadGridImportLibraries(); }
  void TearDown() override { unloadGridImportLibraries(); }
};

// The log a loaded fixture keeps of the calls into it.
std::string fixtureLog(const std::string& folder, const char* file) {
  const std::string path = folder + "/" + file;
  // If the binding already holds the library, this gives the same instance and so the log of the
  // binding's calls. If not, a fresh instance is loaded and its log is empty.
  HMODULE h = LoadLibraryA(path.c_str());
  // The markers differ from an empty log, so a file that cannot be loaded does not pass for a
  // library that got no calls.
  if (!h) return "<not loaded>";
  auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(h, "GridImportTestLog"));
  // The text is copied before FreeLibrary, because the returned pointer may lie in memory that
  // goes away with the library.
  std::string text = log ? log() : "<no log>";
  FreeLibrary(h);
  return text;
}

TEST_F(GridImport, FileNamesCarryTheSuffix) {
  EXPECT_EQ(gridImportFileName(kField3D, "kalo"), "field3dio_kalo.so");
  EXPECT_EQ(gridImportFileName(kOpenVDB, "kalo"), "openvdbio_kalo.so");
}

struct BindCase {
  const char* name;
  std::string folders;
  // The libraries asked for, as bits; bound holds the expected result in the same bits. Asking for
  // 3 in the partial folder gives 1: OpenVDB lacks an entry point there, and Field3D stays bound.
  int which;
  int bound;
};

TEST_F(GridImport, BindsAllFiveEntryPointsOrNone) {
  const BindCase cases[] = {
      {"both complete", fixtures("good"), 3, 3},
      {"only Field3D asked for", fixtures("good"), 1, 1},
      {"only OpenVDB asked for", fixtures("good"), 2, 2},
      {"one entry point missing clears that library", fixtures("partial"), 3, 1},
      {"Initialize failing clears it", fixtures("failinit"), 1, 0},
      {"second folder of the list", "/nonexistent/folder;" + fixtures("good"), 3, 3},
      {"backslashes read as separators", fixtures("good") + "\\", 3, 3},
      {"no folder: never a bare name", "", 3, 0},
      {"relative folder refused", "good", 3, 0},
      {"folder without the files", "/tmp", 3, 0},
  };
  for (const BindCase& c : cases) {
    // Libraries bound by an earlier row would still count in the result, so a row expecting 0
    // could see 3.
    unloadGridImportLibraries();
    EXPECT_EQ(loadGridImportLibraries(c.which, c.folders.c_str(), "kalo", 1), c.bound) << c.name;
    EXPECT_EQ(isField3DAvailable(), (c.bound & 1) != 0) << c.name;
    EXPECT_EQ(isOpenVDBAvailable(), (c.bound & 2) != 0) << c.name;
    EXPECT_EQ(importFrameEntry(kField3D) != nullptr, (c.bound & 1) != 0) << c.name;
    EXPECT_EQ(availableChannelsEntry(kOpenVDB) != nullptr, (c.bound & 2) != 0) << c.name;
  }
  // The last row left nothing bound, so this 0 is the answer to the null folder list.
  EXPECT_EQ(loadGridImportLibraries(3, nullptr, "kalo", 1), 0);
}

TEST_F(GridImport, InitializeGetsTheAxisConventionOnce) {
  ASSERT_EQ(loadGridImportLibraries(1, fixtures("good").c_str(), "kalo", 4), 1);
  EXPECT_EQ(gridImportAxisConvention(), 4);
  // A second load of a bound library binds nothing again.
  EXPECT_EQ(loadGridImportLibraries(1, fixtures("good").c_str(), "kalo", 4), 1);
  // A single init shows that the second load returned 1 without running Initialize again.
  EXPECT_EQ(fixtureLog(fixtures("good"), "field3dio_kalo.so"), "init 4;");
}

TEST_F(GridImport, ThePoolGoesToEveryBoundLibrary) {
  // The test object's own address is passed as the pool; the log records that a pool was set, not
  // which one.
  auto* pool = reinterpret_cast<KUtils::ThreadManager*>(this);
  EXPECT_FALSE(setGridImportThreadManager(pool)) << "nothing bound";
  ASSERT_EQ(loadGridImportLibraries(3, fixtures("good").c_str(), "kalo", 1), 3);
  EXPECT_TRUE(setGridImportThreadManager(pool));
  releaseGridImportThreadManager();
  EXPECT_EQ(fixtureLog(fixtures("good"), "field3dio_kalo.so"), "init 1;set;release;");
  EXPECT_EQ(fixtureLog(fixtures("good"), "openvdbio_kalo.so"), "init 1;set;release;");
}

TEST_F(GridImport, OneLibraryRefusingThePoolFailsTheHandOver) {
  ASSERT_EQ(loadGridImportLibraries(1, fixtures("good").c_str(), "kalo", 1), 1);
  // The result also counts the library bound by the line before: 1 | 2 = 3, though only 2 was
  // asked for here.
  ASSERT_EQ(loadGridImportLibraries(2, fixtures("refuses").c_str(), "kalo", 1), 3);
  EXPECT_FALSE(setGridImportThreadManager(reinterpret_cast<KUtils::ThreadManager*>(this)));
}

// Deferred, a library binds only when asked for, each on its own, gets
// the pool given before it bound, and a folder without it is not
// searched again.
TEST_F(GridImport, ADeferredLibraryBindsWhenFirstAskedForAndGetsThePool) {
  const std::string good = fixtures("good");
  deferGridImportLibraries(3, good.c_str(), "kalo", 2);
  // The call reports false, yet the pool is kept: the log further down shows set right after init
  // with no second hand-over.
  EXPECT_FALSE(setGridImportThreadManager(reinterpret_cast<KUtils::ThreadManager*>(this))) << "nothing bound yet";
  // Reading the log loads the library and frees it again, which does not bind it; the later bind
  // starts with an empty log.
  EXPECT_EQ(fixtureLog(good, "openvdbio_kalo.so"), "") << "not loaded before it is asked for";
  EXPECT_EQ(fixtureLog(good, "field3dio_kalo.so"), "");
  // The question itself triggers the bind; asking for an entry point, as done below for Field3D,
  // does the same.
  EXPECT_TRUE(isOpenVDBAvailable());
  EXPECT_EQ(fixtureLog(good, "openvdbio_kalo.so"), "init 2;set;");
  EXPECT_EQ(fixtureLog(good, "field3dio_kalo.so"), "") << "the other one stays out";
  EXPECT_NE(importFrameEntry(kField3D), nullptr);
  EXPECT_NE(availableChannelsEntry(kOpenVDB), nullptr);
  EXPECT_EQ(fixtureLog(good, "field3dio_kalo.so"), "init 2;set;");
  EXPECT_EQ(gridImportAxisConvention(), 2);
  releaseGridImportThreadManager();
  EXPECT_EQ(fixtureLog(good, "openvdbio_kalo.so"), "init 2;set;release;");

  unloadGridImportLibraries();
  deferGridImportLibraries(1, good.c_str(), "kalo", 1);
  EXPECT_EQ(importFrameEntry(kOpenVDB), nullptr) << "only what was deferred binds";
  EXPECT_FALSE(isOpenVDBAvailable());
  EXPECT_EQ(fixtureLog(good, "field3dio_kalo.so"), "");
  EXPECT_TRUE(isField3DAvailable());

  unloadGridImportLibraries();
  deferGridImportLibraries(3, "/nonexistent/folder", "kalo", 1);
  // The second round asks again after a failed search and must get the same answer.
  for (int i = 0; i < 2; i++) {
    EXPECT_FALSE(isField3DAvailable());
    EXPECT_EQ(importFrameEntry(kOpenVDB), nullptr);
  }
  deferGridImportLibraries(3, "", "kalo", 1);
  EXPECT_FALSE(isOpenVDBAvailable()) << "no folder: never a bare name";
}

TEST_F(GridImport, AnUnboundLibraryGetsNoCalls) {
  ASSERT_EQ(loadGridImportLibraries(3, fixtures("partial").c_str(), "kalo", 1), 1);
  setGridImportThreadManager(reinterpret_cast<KUtils::ThreadManager*>(this));
  releaseGridImportThreadManager();
  EXPECT_EQ(fixtureLog(fixtures("partial"), "openvdbio_kalo.so"), "") << "Initialize runs only once all resolve";
  EXPECT_EQ(fixtureLog(fixtures("partial"), "field3dio_kalo.so"), "init 1;set;release;");
}

}  // namespace
}  // namespace CacheIO

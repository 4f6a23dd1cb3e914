// Resolving texture paths through the scene base folder, ${NAME}
// references and the asset search folders, in a temporary tree.
#include "kbitmaps/assetpaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testlog.h"
#include "testtree.h"

using namespace KUtils;
using BitmapTest::TempTree;
using BitmapTest::TestLog;

namespace {

// Environment and cached list set for one case, cleared afterwards.
class AssetEnv {
 public:
  // A null value removes the variable, which differs from setting it to an empty string. The
  // cached list is dropped after both variables are in place, so the next lookup builds it from
  // them.
  AssetEnv(const char* base, const char* assets) {
    set("KALO_SCENE_BASE_PATH", base);
    set("KALO_ASSETS_PATH", assets);
    setAssetFolderProbe(nullptr);  // forgets the cached folder list
  }
  // The variables and the cached list belong to the whole process, so both are cleared or the next
  // test would search this one's folders.
  ~AssetEnv() {
    unsetenv("KALO_SCENE_BASE_PATH");
    unsetenv("KALO_ASSETS_PATH");
    setAssetFolderProbe(nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

// Returns the path text after the attempt, found or not, so callers can also check what a failure
// leaves behind. A null text becomes an empty string, because std::string cannot be built from
// null.
std::string resolved(const char* input, bool* ok) {
  CharString p(input);
  *ok = resolveAssetPath(p, nullptr);
  return p.ptr() ? p.ptr() : "";
}

}  // namespace

// Each row: the files that exist, the two variables (with @ standing for the
// tree's root), the path asked for, and what resolves.
TEST(AssetPaths, ResolutionTable) {
  // One case of the table. A null base or assets leaves that variable unset, while an empty string
  // sets it to nothing.
  struct Row {
    const char* what;
    std::vector<const char*> files;
    const char* base;
    const char* assets;
    const char* input;
    const char* expect;  // null: not found, input restored
  };
  // The folder rows pin the search order: folder by folder, the bare file name first, then the
  // whole relative path. For sub/a.png over @/one;@/two/ the candidates are one/a.png,
  // one/sub/a.png, two/a.png and two/sub/a.png.
  const Row rows[] = {
      {"relative path below the scene base folder",
       {"scene/tex/a.png"},
       "@/scene",
       nullptr,
       "tex/a.png",
       "@/scene/tex/a.png"},
      {"one leading slash is not doubled", {"scene/tex/a.png"}, "@/scene", nullptr, "/tex/a.png", "@/scene/tex/a.png"},
      {"a base folder with its own slash", {"scene/tex/a.png"}, "@/scene/", nullptr, "tex/a.png", "@/scene/tex/a.png"},
      {"backslashes read as separators", {"scene/tex/a.png"}, "@\\scene\\", nullptr, "tex\\a.png", "@/scene/tex/a.png"},
      {"scene base first, then the folders",
       {"scene/a.png", "one/a.png"},
       "@/scene",
       "@/one",
       "a.png",
       "@/scene/a.png"},
      {"first folder by file name",
       {"one/a.png", "two/sub/a.png"},
       nullptr,
       "@/one;@/two/",
       "sub/a.png",
       "@/one/a.png"},
      {"first folder by whole relative path before the second folder",
       {"one/sub/a.png", "two/a.png"},
       nullptr,
       "@/one;@/two/",
       "sub/a.png",
       "@/one/sub/a.png"},
      {"second folder by file name before its whole path",
       {"two/a.png", "two/sub/a.png"},
       nullptr,
       "@/one;@/two/",
       "sub/a.png",
       "@/two/a.png"},
      {"second folder by whole relative path",
       {"two/sub/a.png"},
       nullptr,
       "@/one;@/two/",
       "sub/a.png",
       "@/two/sub/a.png"},
      {"a drive path is searched by file name only",
       {"two/a.png", "two/C:/x/b.png"},
       nullptr,
       "@/two",
       "C:/x/a.png",
       "@/two/a.png"},
      {"a drive path never with its whole path", {"two/C:/x/b.png"}, nullptr, "@/two", "C:/x/b.png", nullptr},
      {"a folder that does not exist is skipped", {"two/a.png"}, nullptr, "@/gone;@/two", "a.png", "@/two/a.png"},
      {"an empty variable searches nothing", {"a.png"}, nullptr, "", "a.png", nullptr},
      {"not found anywhere: the text is restored", {"two/b.png"}, "@/scene", "@/two", "sub\\a.png", nullptr},
      {"a folder is no file", {"two/a.png/x"}, nullptr, "@/two", "a.png", nullptr},
  };
  for (const Row& row : rows) {
    TempTree tree;
    for (const char* f : row.files) tree.write(f);
    // These three folders exist in all rows, with or without files, so a miss there comes from the
    // file. @/gone is not made, which is what its row relies on.
    tree.dir("one"), tree.dir("two"), tree.dir("scene");
    // Puts the tree's root in place of each @: with a root of /tmp/t, @/one;@/two/ becomes
    // /tmp/t/one;/tmp/t/two/.
    auto at = [&](const char* s) -> std::string {
      std::string out;
      for (const char* p = s; *p; p++) out += *p == '@' ? tree.root : std::string(1, *p);
      return out;
    };
    const std::string base = row.base ? at(row.base) : "";
    const std::string assets = row.assets ? at(row.assets) : "";
    // The strings above turn a null into an empty text, so the row is asked again here; otherwise
    // an unset variable would become an empty one.
    AssetEnv env(row.base ? base.c_str() : nullptr, row.assets ? assets.c_str() : nullptr);
    bool ok = false;
    const std::string got = resolved(row.input, &ok);
    if (row.expect) {
      EXPECT_TRUE(ok) << row.what;
      EXPECT_EQ(got, at(row.expect)) << row.what;
      // Base and path are joined with a single separator, whichever of them brings its own slash.
      EXPECT_EQ(got.find("//"), std::string::npos) << row.what;
    } else {
      EXPECT_FALSE(ok) << row.what;
      // Separators are rewritten during the search, so sub\a.png must come back with its
      // backslash.
      EXPECT_EQ(got, row.input) << row.what << ": the caller's exact text comes back";
    }
  }
}

// An absolute path of this system still opens when a scene base folder is
// set: the base is tried first, then the path as it stands.
TEST(AssetPaths, AbsolutePathWithSceneBase) {
  TempTree tree;
  const std::string file = tree.write("abs/a.png");
  tree.dir("scene");
  AssetEnv env(tree.path("scene").c_str(), nullptr);
  bool ok = false;
  // Nothing lies below the scene folder yet, so the base candidate fails and the path is opened as
  // given.
  EXPECT_EQ(resolved(file.c_str(), &ok), file);
  EXPECT_TRUE(ok);
  // The base candidate wins when both exist.
  tree.write("scene" + file);
  // file starts with a slash, so for a root of /tmp/t the winner is /tmp/t/scene/tmp/t/abs/a.png.
  EXPECT_EQ(resolved(file.c_str(), &ok), tree.path("scene") + file);
}

TEST(AssetPaths, EnvironmentReferencesAndCycles) {
  TempTree tree;
  tree.write("lib/wood/a.png");
  AssetEnv env(nullptr, nullptr);
  setenv("KALO_TEST_TEXROOT", tree.path("lib").c_str(), 1);
  setenv("KALO_TEST_KIND", "wood", 1);
  bool ok = false;
  // Two references in one path are both replaced: the first gives the lib folder, the second gives
  // wood.
  EXPECT_EQ(resolved("${KALO_TEST_TEXROOT}/${KALO_TEST_KIND}/a.png", &ok), tree.path("lib/wood/a.png"));
  EXPECT_TRUE(ok);

  // A variable that refers to itself is reported, not looped on, and the
  // path comes back as given.
  setenv("KALO_TEST_SELF", "${KALO_TEST_SELF}/x", 1);
  TestLog log;
  CharString p("${KALO_TEST_SELF}/a.png");
  EXPECT_FALSE(resolveAssetPath(p, &log));
  EXPECT_STREQ(p.ptr(), "${KALO_TEST_SELF}/a.png");
  EXPECT_EQ(log.count("Asset path \"${KALO_TEST_SELF}/a.png\" refers to environment variables that never come to an "
                      "end"),
            1);
  // Without the added /x the text stays the same length at each replacement, so a limit on growth
  // alone would not end the loop. p can be reused because the failed call restored it.
  setenv("KALO_TEST_SELF", "${KALO_TEST_SELF}", 1);
  EXPECT_FALSE(resolveAssetPath(p, &log));
  unsetenv("KALO_TEST_SELF");
  unsetenv("KALO_TEST_TEXROOT");
  unsetenv("KALO_TEST_KIND");
}

TEST(AssetPaths, AddAssetPath) {
  TempTree tree;
  tree.write("extra/a.png");
  AssetEnv env(nullptr, nullptr);
  TestLog log;
  const std::string folder = tree.path("extra");
  bool ok = false;
  EXPECT_EQ(resolved("a.png", &ok), "a.png");
  EXPECT_FALSE(ok) << "builds the (empty) list";

  addAssetPath(folder.c_str(), &log);
  // The entry is stored with a closing slash and a semicolon, so /t/extra becomes /t/extra/;.
  EXPECT_EQ(std::string(std::getenv("KALO_ASSETS_PATH")), folder + "/;");
  EXPECT_EQ(log.count("Setting assets search paths to \"" + folder + "/;\""), 1);
  EXPECT_EQ(log.levelOf("Setting assets search paths to \"" + folder + "/;\""), 20000);
  EXPECT_EQ(resolved("a.png", &ok), tree.path("extra/a.png")) << "the change discards the kept list";

  log.clear();
  addAssetPath(folder.c_str(), &log);
  // The folder is tried with and without its closing slash; both spellings match the stored entry.
  addAssetPath((folder + "/").c_str(), &log);
  EXPECT_EQ(std::string(std::getenv("KALO_ASSETS_PATH")), folder + "/;");
  EXPECT_TRUE(log.all().empty()) << "an entry already listed changes nothing and reports nothing";

  // A folder whose name ends another entry's is still added in front.
  const std::string shorter = tree.path("tra");
  // The two pieces join to the entry of the extra folder. The new folder tra then goes in front of
  // it, since entries are compared whole and not by their endings.
  setenv("KALO_ASSETS_PATH", (tree.path("ex") + "tra/;").c_str(), 1);
  addAssetPath(shorter.c_str(), nullptr);
  EXPECT_EQ(std::string(std::getenv("KALO_ASSETS_PATH")), shorter + "/;" + tree.path("extra") + "/;");
  // An empty or null folder is ignored without a message.
  addAssetPath("", &log);
  addAssetPath(nullptr, &log);
  EXPECT_TRUE(log.all().empty());
}

// The list is built once: a folder added to the variable by other means is
// not searched until addAssetPath runs.
TEST(AssetPaths, ListIsKeptUntilAddAssetPath) {
  TempTree tree;
  tree.write("late/a.png");
  AssetEnv env(nullptr, tree.path("early").c_str());
  bool ok = false;
  // This lookup builds the list while the variable still names early, a folder that does not
  // exist, so the kept list has nothing to search.
  resolved("a.png", &ok);
  setenv("KALO_ASSETS_PATH", tree.path("late").c_str(), 1);
  EXPECT_EQ(resolved("a.png", &ok), "a.png");
  // The folder other is not created and finds nothing itself. Adding it discards the kept list,
  // and the rebuilt one picks up late from the variable.
  addAssetPath(tree.path("other").c_str(), nullptr);
  EXPECT_EQ(resolved("a.png", &ok), tree.path("late/a.png"));
}

namespace {
// The probe is a plain function that cannot capture, so the time it reports is passed through this
// variable.
double probeMs = 0.0;
// Stands in for the disk check: reports probeMs as the time taken and treats a folder as missing
// when its name contains gone.
bool probeResult(const char* folder, double* ms) {
  *ms = probeMs;
  return std::string(folder).find("gone") == std::string::npos;
}
}  // namespace

TEST(AssetPaths, SlowFolderIsNamed) {
  struct Case {
    double ms;
    const char* folder;
    const char* state;  // null: no report
  } cases[] = {{1500.0, "/net/share", ""}, {1500.0, "/net/gone", "not "}, {1000.0, "/net/share", nullptr}};
  for (const Case& c : cases) {
    AssetEnv env(nullptr, c.folder);
    probeMs = c.ms;
    // Must follow the AssetEnv constructor, which resets the probe to null.
    setAssetFolderProbe(probeResult);
    TestLog log;
    CharString list = getAssetSearchList(&log);
    const std::string first = std::string("Time for checking KALO_ASSETS_PATH path \"") + c.folder +
                              "\" : 1.50 seconds! Path was " + (c.state ? c.state : "") + "accessible.\n";
    const std::string second = std::string("Removing \"") + c.folder +
                               "\" from the KALO_ASSETS_PATH environment variable will speed up rendering!\n";
    if (c.state) {
      EXPECT_EQ(log.count(first), 1) << c.folder;
      EXPECT_EQ(log.levelOf(first), 19998);
      EXPECT_EQ(log.count(second), 1);
      EXPECT_EQ(log.levelOf(second), 19998);
    } else {
      EXPECT_TRUE(log.all().empty());
    }
    const bool exists = std::string(c.folder).find("gone") == std::string::npos;
    // A missing folder is left out of the list. One that exists is listed as folder and semicolon,
    // here without an added slash.
    EXPECT_EQ(std::string(list.ptr() ? list.ptr() : ""), exists ? std::string(c.folder) + ";" : "");
    setAssetFolderProbe(nullptr);
  }
}

// A FIFO where the texture is expected is no file: the search moves on and
// never waits for a writer.
TEST(AssetPaths, FifoIsNotOpened) {
  TempTree tree;
  tree.dir("one");
  tree.write("two/a.png");
  // The folder one is searched first, so the FIFO is met before the regular file in two.
  ASSERT_EQ(mkfifo(tree.path("one/a.png").c_str(), 0600), 0);
  AssetEnv env(nullptr, (tree.path("one") + ";" + tree.path("two")).c_str());
  bool ok = false;
  EXPECT_EQ(resolved("a.png", &ok), tree.path("two/a.png"));
}

namespace {
// Records the arguments and the number of calls. With a null answer it declines with 0 and leaves
// the path alone; otherwise it writes the answer and returns 1.
class FetchingResolver final : public AssetResolver {
 public:
  int resolveAsset(CharString& path, int reserved, int checkFlag, PreTransferAssetCallback* cb) override {
    seenReserved = reserved, seenCheck = checkFlag, seenCallback = cb, calls++;
    if (!answer) return 0;
    path.set(answer);
    return 1;
  }
  const char* answer = nullptr;
  int seenReserved = -1, seenCheck = -1, calls = 0;
  PreTransferAssetCallback* seenCallback = nullptr;
};
}  // namespace

TEST(AssetPaths, CheckAssetPathResolverAndAbort) {
  AssetEnv env(nullptr, nullptr);
  FetchingResolver resolver;
  TestLog log;
  CharString p("missing.png");
  // The fourth argument is the abort-on-missing switch, off here; the last one reaches the
  // resolver as its check flag.
  EXPECT_FALSE(checkAssetPath(p, &log, &resolver, 0, 1));
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_EQ(resolver.seenReserved, 0);
  EXPECT_EQ(resolver.seenCheck, 1);
  EXPECT_EQ(log.abortRequested, 0);
  EXPECT_TRUE(log.all().empty());

  // No resolver and the switch on: the miss is logged as an error and the log is asked to abort.
  EXPECT_FALSE(checkAssetPath(p, &log, nullptr, 1));
  EXPECT_EQ(log.levelOf("Missing asset \"missing.png\"; aborting render"), 9998);
  EXPECT_EQ(log.abortRequested, 1);

  resolver.answer = "/fetched/missing.png";
  // The call above left the request at 1, so it is cleared for the last expectation to mean
  // something.
  log.abortRequested = 0;
  // The resolver's answer is accepted as it stands; this test creates no file at that path.
  EXPECT_TRUE(checkAssetPath(p, &log, &resolver, 1));
  EXPECT_STREQ(p.ptr(), "/fetched/missing.png");
  EXPECT_EQ(log.abortRequested, 0);
}

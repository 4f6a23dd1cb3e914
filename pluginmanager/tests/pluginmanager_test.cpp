/*
 * Drives DefaultPluginManager against prepared fixture libraries, files written on the spot and
 * descriptors defined here. A typical test makes a fresh manager, loads through loadLibrary or
 * loadLibraries with a RecordingProgress, and compares the reports with what enumeration and
 * lookup then answer. Where attach and detach calls are counted, a FixtureHandle opens the same
 * library beside the manager, so that the counters stay readable after the manager closes it.
 * Library counts include the built-in entry, which is there from the start.
 */
#include "kplugin/pluginmanager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "kutils/errorcode.h"
#include "recordingprogress.h"

namespace {

using pmtest::RecordingProgress;

// Expected messages are built from this path while loadLibraries reports absolute ones, so it has
// to be absolute, without a separator at its end.
const std::string kFixtures = KALO_PLUGIN_FIXTURE_DIR;

// fixture("two", "alpha") gives kFixtures + "/two/libkalo_fx_alpha.so". The names also fix the
// load order, because loadLibraries sorts its matches.
std::string fixture(const char* folder, const char* name) {
  return kFixtures + "/" + folder + "/libkalo_fx_" + name + ".so";
}

// The manager comes from a factory function, so it goes back through the matching one instead of a
// plain delete.
struct ManagerDeleter {
  void operator()(DefaultPluginManager* m) const { deleteDefaultPluginManager(m); }
};
using ManagerPtr = std::unique_ptr<DefaultPluginManager, ManagerDeleter>;

ManagerPtr newManager() { return ManagerPtr(newDefaultPluginManager()); }

// Keeps a fixture library loaded on its own, so that its counters can be
// read after the manager let go of it.
class FixtureHandle {
 public:
  // The system loader maps a file once and counts its handles, so this handle and the manager's
  // reach the same counters. The tests declare it before the manager, which makes it the later of
  // the two to be closed.
  explicit FixtureHandle(const std::string& path) : module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~FixtureHandle() {
    if (module) dlclose(module);
  }
  bool ok() const { return module != nullptr; }
  int attaches() const { return call<int>("fixtureAttachCount"); }
  int detaches() const { return call<int>("fixtureDetachCount"); }
  // Attach and detach both update this value, so it tells which host context came with the latest
  // of either.
  void* lastHost() const { return call<void*>("fixtureLastHostContext"); }

 private:
  // The symbol is looked up at each call; if the library does not export it, the result is 0 or
  // null instead of a call through a null pointer.
  template <class R>
  R call(const char* symbol) const {
    auto f = reinterpret_cast<R (*)()>(dlsym(module, symbol));
    return f ? f() : R{};
  }
  void* module;
};

// RTLD_NOLOAD gives a handle only if the file is already mapped. That handle counts as a reference
// too, so it is closed again; otherwise the question itself would keep the library in memory.
bool isLoaded(const std::string& path) {
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (m) dlclose(m);
  return m != nullptr;
}

// The reports loadLibrary makes for a library with exactly one accepted descriptor. Each further
// descriptor would add its own "Found plugin" line before the last one.
std::vector<std::string> loadSequence(const std::string& path, const char* descName) {
  return {"debug Loading plugin \"" + path + "\"", std::string("debug Found plugin \"") + descName + "\"",
          "debug Plugin library \"" + path + "\" loaded"};
}

TEST(PluginManager, NewManagerHasOnlyTheBuiltInLibrary) {
  ManagerPtr m = newManager();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  EXPECT_EQ(m->enumPluginDescs(nullptr), 0);
  EXPECT_EQ(m->getLibraryProcAddress("", "getLibDesc"), nullptr);
  EXPECT_EQ(m->findPluginDescByName("Alpha"), nullptr);
  EXPECT_EQ(m->findPluginDescByName(nullptr), nullptr);
  EXPECT_TRUE(m->unloadAllLibraries(nullptr));
  // No PluginLibDesc lives at this address, so the manager may only compare the pointer with its
  // table, not call through it.
  int dummy = 0;
  EXPECT_FALSE(m->unloadLibrary(reinterpret_cast<PluginLibDesc*>(&dummy), nullptr));
  // Returning 1 continues the walk, so seen ends up as the last library visited; with one entry in
  // the table that is the built-in one.
  struct First : EnumPluginLibCallback {
    PluginLibDesc* seen = nullptr;
    int visit(PluginLibDesc* l) override {
      seen = l;
      return 1;
    }
  } first;
  m->enumLibraries(&first);
  ASSERT_NE(first.seen, nullptr);
  EXPECT_STREQ(first.seen->getName(), "SystemLib");
  EXPECT_STREQ(first.seen->getDescription(), "System plugins");
  EXPECT_FALSE(m->unloadLibrary(first.seen, nullptr));  // the built-in library is never unloaded
}

TEST(PluginManager, LoadingTwoLibrariesReportsTheSequenceInOrder) {
  const std::string alpha = fixture("two", "alpha"), beta = fixture("two", "beta");
  FixtureHandle alphaLib(alpha);
  ASSERT_TRUE(alphaLib.ok());
  ManagerPtr m = newManager();
  RecordingProgress progress;
  int host = 0;
  const std::string pattern = kFixtures + "/two/*.so";
  // The result is the library loaded last, and sorting puts alpha before beta.
  PluginLibDesc* last = m->loadLibraries(pattern.c_str(), &host, &progress);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->getName(), "beta");

  std::vector<std::string> expected = {"debug loadLibrary(" + pattern + ")"};
  for (const auto& line : loadSequence(alpha, "Alpha")) expected.push_back(line);
  for (const auto& line : loadSequence(beta, "Beta")) expected.push_back(line);
  expected.push_back("info 2 plugin(s) loaded successfully");
  EXPECT_EQ(progress.lines(), expected);
  // loadLibraries calls spare() once, after its summary, however many libraries it loaded.
  EXPECT_EQ(progress.spares, 1);

  // The built-in library plus alpha and beta.
  EXPECT_EQ(m->enumLibraries(nullptr), 3);
  EXPECT_EQ(m->enumPluginDescs(nullptr), 2);
  ASSERT_NE(m->findPluginDescByName("Alpha"), nullptr);
  EXPECT_EQ(m->findPluginDescByName("Alpha")->getPluginID(), 0xA1u);
  ASSERT_NE(m->findPluginDescByID(0xB2), nullptr);
  EXPECT_STREQ(m->findPluginDescByID(0xB2)->getName(), "Beta");
  EXPECT_EQ(m->findPluginDescByID(0x99), nullptr);
  EXPECT_EQ(alphaLib.attaches(), 1);
  // The host pointer has travelled from loadLibraries through loadLibrary and the descriptor
  // callback to the plug-in's attach.
  EXPECT_EQ(alphaLib.lastHost(), &host);

  // Libraries are addressed here by bare file name, although the table holds their full paths.
  EXPECT_NE(m->getLibraryProcAddress("libkalo_fx_alpha.so", "fixtureAttachCount"), nullptr);
  EXPECT_EQ(m->getLibraryProcAddress("libkalo_fx_alpha.so", "noSuchSymbol"), nullptr);
  EXPECT_EQ(m->getLibraryProcAddress("libkalo_fx_gamma.so", "fixtureAttachCount"), nullptr);

  // A second host address, so that the value seen at detach cannot be a leftover from attach.
  int otherHost = 0;
  EXPECT_TRUE(m->unloadAllLibraries(&otherHost));
  EXPECT_EQ(alphaLib.detaches(), 1);
  EXPECT_EQ(alphaLib.lastHost(), &otherHost);
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  EXPECT_EQ(m->findPluginDescByName("Alpha"), nullptr);
  // Asked of beta, because alphaLib still holds alpha in memory at this point.
  EXPECT_FALSE(isLoaded(beta));
}

TEST(PluginManager, DuplicatePluginIDIsSkippedAndTheFirstDescriptorStays) {
  // The "z" sorts this file behind the one with Alpha, so Alpha is in place when AlphaAgain is
  // visited with the same ID.
  const std::string duplicate = fixture("dup", "zdup");
  FixtureHandle dupLib(duplicate);
  ManagerPtr m = newManager();
  RecordingProgress progress;
  const std::string pattern = kFixtures + "/dup/*.so";
  m->loadLibraries(pattern.c_str(), nullptr, &progress);

  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Duplicate plugin IDs: Alpha and AlphaAgain"));
  ASSERT_FALSE(progress.messages.empty());
  // A library that offers nothing new makes loadLibrary return null, so it is missing from this
  // count.
  EXPECT_EQ(progress.lines().back(), "info 2 plugin(s) loaded successfully");
  ASSERT_NE(m->findPluginDescByID(0xA1), nullptr);
  EXPECT_STREQ(m->findPluginDescByID(0xA1)->getName(), "Alpha");
  EXPECT_EQ(m->findPluginDescByName("AlphaAgain"), nullptr);
  EXPECT_STREQ(m->findPluginDescByName("Alpha")->getName(), "Alpha");
  // Its only descriptor was skipped, so the library itself was let go again,
  // and nothing that was never attached was detached.
  EXPECT_EQ(m->enumLibraries(nullptr), 3);
  EXPECT_EQ(dupLib.attaches(), 0);
  EXPECT_EQ(dupLib.detaches(), 0);
  const std::string unloaded = "Plugin library \"" + duplicate + "\" offers no new plugin and is unloaded";
  EXPECT_TRUE(progress.has(KUtils::levelWarning, unloaded));
}

TEST(PluginManager, TwoDescriptorsWithOneIDInOneLibraryAreBothSkipped) {
  ManagerPtr m = newManager();
  RecordingProgress progress;
  // The library enters the table before its descriptors are visited, so the ID search walks it
  // too: visiting PairOne finds PairTwo, visiting PairTwo finds PairOne. That makes two listed and
  // none accepted, and the library is taken out again.
  EXPECT_EQ(m->loadLibrary(fixture("pair", "pair").c_str(), nullptr, &progress), nullptr);
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Duplicate plugin IDs: PairTwo and PairOne"));
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Duplicate plugin IDs: PairOne and PairTwo"));
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  EXPECT_EQ(m->findPluginDescByID(0xC3), nullptr);
  EXPECT_FALSE(isLoaded(fixture("pair", "pair")));
}

TEST(PluginManager, FilesThatAreNoPluginLibrariesAreReportedAndSkipped) {
  const std::string noDesc = fixture("bad", "nodesc"), notLib = fixture("bad", "notalib"),
                    nullDesc = fixture("bad", "nulldesc");
  ManagerPtr m = newManager();
  RecordingProgress progress;
  const std::string pattern = kFixtures + "/bad/*.so";
  EXPECT_EQ(m->loadLibraries(pattern.c_str(), nullptr, &progress), nullptr);
  const std::vector<std::string> lines = progress.lines();
  // One line for the pattern, two for each of the three files and one for the summary: 1 + 3 * 2 +
  // 1 = 8.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "debug loadLibrary(" + pattern + ")");
  EXPECT_EQ(lines[1], "debug Loading plugin \"" + noDesc + "\"");
  // This library fails at the symbol lookup, before it gets a table entry.
  EXPECT_EQ(lines[2], "error Error getting library description \"" + noDesc + "\"");
  EXPECT_EQ(lines[3], "debug Loading plugin \"" + notLib + "\"");
  // The number and the text behind it come from the file check or the system loader, so the
  // comparison ends at the opening parenthesis.
  const std::string prefix = "error Error loading plugin library \"" + notLib + "\": LoadLibrary failed (";
  EXPECT_EQ(lines[4].compare(0, prefix.size(), prefix), 0) << lines[4];
  EXPECT_EQ(lines[5], "debug Loading plugin \"" + nullDesc + "\"");
  // The same text as for the missing function, but reached later: getLibDesc exists here and
  // returned null.
  EXPECT_EQ(lines[6], "error Error getting library description \"" + nullDesc + "\"");
  EXPECT_EQ(lines[7], "info 0 plugin(s) loaded successfully");
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  // Libraries that were not taken are not kept in memory either.
  EXPECT_FALSE(isLoaded(noDesc));
  // This one already had a table entry, which loadLibrary removes before it closes the module.
  EXPECT_FALSE(isLoaded(nullDesc));
}

// A folder of its own under the system's temporary folder, removed with
// everything in it.
struct TempFolder : KaloTest::TempFolder {
  TempFolder() : KaloTest::TempFolder("kalo_pm") {}
};

// A file that cannot be opened reads as an empty string, so callers have to check the size.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete before
// anything tries to load it.
void writeAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(PluginManager, DamagedAndSpecialFilesNamedLikeLibrariesAreReportedAndSkipped) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string good = readAll(fixture("two", "beta"));
  // Ensures that the cuts below really shorten the library, and that half of it, over 2000 bytes,
  // is a different case from the first 1000.
  ASSERT_GT(good.size(), 4000u);
  // Sorted by name, the good library comes last: the scan must get there.
  writeAll(dir.file("a_cut.so"), good.substr(0, 1000));
  writeAll(dir.file("b_half.so"), good.substr(0, good.size() / 2));
  writeAll(dir.file("c_empty.so"), "");
  writeAll(dir.file("c_header.so"), good.substr(0, 64));
  // Opening a pipe for reading normally waits for a writer, and here there is none: if its type
  // were not checked first, the scan could hang.
  ASSERT_EQ(mkfifo(dir.file("d_pipe.so").c_str(), 0600), 0);
  // The link leads to a device that never reports an end of file, so reading it whole would not
  // finish.
  ASSERT_EQ(symlink("/dev/zero", dir.file("e_zero.so").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("f_folder.so").c_str(), 0700), 0);
  writeAll(dir.file("z_good.so"), good);
  const char* refused[] = {"a_cut.so",  "b_half.so", "c_empty.so", "c_header.so",
                           "d_pipe.so", "e_zero.so", "f_folder.so"};

  ManagerPtr m = newManager();
  RecordingProgress progress;
  const std::string pattern = dir.file("*.so");
  PluginLibDesc* last = m->loadLibraries(pattern.c_str(), nullptr, &progress);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->getName(), "beta");
  const std::vector<std::string> lines = progress.lines();
  for (const char* name : refused) {
    const std::string path = dir.file(name);
    const std::string prefix = "error Error loading plugin library \"" + path + "\": LoadLibrary failed (";
    // Counted rather than searched for, so that a file reported twice fails the test as well as
    // one passed over in silence.
    int reports = 0;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) reports++;
    EXPECT_EQ(reports, 1) << name;
  }
  EXPECT_EQ(lines.back(), "info 1 plugin(s) loaded successfully");
  // The built-in library and z_good.so.
  EXPECT_EQ(m->enumLibraries(nullptr), 2);
  EXPECT_NE(m->findPluginDescByName("Beta"), nullptr);

  // loadLib itself says what is wrong.
  KUtils::ErrorCode error;
  EXPECT_EQ(loadLib(dir.file("d_pipe.so").c_str(), error), nullptr);
  ASSERT_NE(error.getHead(), nullptr);
  EXPECT_NE(std::string(error.getHead()->message).find("not a regular file"), std::string::npos)
      << error.getHead()->message;
  // The same ErrorCode can be passed again because loadLib resets it on entry; the head read below
  // belongs to this call.
  EXPECT_EQ(loadLib(dir.file("b_half.so").c_str(), error), nullptr);
  ASSERT_NE(error.getHead(), nullptr);
  EXPECT_NE(std::string(error.getHead()->message).find("truncated"), std::string::npos) << error.getHead()->message;
}

TEST(PluginManager, NullEntriesInADescriptorListAreSkipped) {
  ManagerPtr m = newManager();
  RecordingProgress progress;
  // AttachDescCb returns 1 for a null entry without counting it as listed, so the walk goes on to
  // the descriptors behind the holes.
  ASSERT_NE(m->loadLibrary(fixture("holes", "holes").c_str(), nullptr, &progress), nullptr);
  EXPECT_EQ(m->enumPluginDescs(nullptr), 2);
  // The duplicate search walks the first library's list, holes and all;
  // the second library offers nothing new and goes again.
  EXPECT_EQ(m->loadLibrary(fixture("holes", "holesdup").c_str(), nullptr, &progress), nullptr);
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Duplicate plugin IDs: HoleOne and HoleAgain"));
  struct Seen : EnumPluginDescCallback {
    int nulls = 0, descs = 0;
    // Nulls are counted as well, so that a hole passed on to a callback would show up below.
    int visit(PluginDesc* d) override {
      (d ? descs : nulls)++;
      return 1;
    }
  } seen;
  EXPECT_EQ(m->enumPluginDescs(&seen), 2);
  EXPECT_EQ(seen.nulls, 0);
  EXPECT_EQ(seen.descs, 2);
  ASSERT_NE(m->findPluginDescByID(0x92), nullptr);
  EXPECT_STREQ(m->findPluginDescByID(0x91)->getName(), "HoleOne");
  EXPECT_TRUE(m->unloadAllLibraries(nullptr));
  EXPECT_EQ(m->findPluginDescByName("HoleOne"), nullptr);

  PluginDesc* list[] = {nullptr};
  EXPECT_EQ(enumPluginDescArray(list, 1, nullptr), 0);
  // The same one-element list answers 0 without a callback and 1 with one. The null itself is not
  // handed on, so seen.nulls stays 0.
  EXPECT_EQ(enumPluginDescArray(list, 1, &seen), 1);
  EXPECT_EQ(seen.nulls, 0);
}

TEST(PluginManager, TheNameMapOutlivesTheNamesItWasGiven) {
  // The descriptor answers "Shifty" and "ShiftyToo" by turns, from its
  // library's memory; with or without reports, which ask for names too.
  for (bool reports : {false, true}) {
    ManagerPtr m = newManager();
    RecordingProgress progress;
    // Without a progress callback loadLibrary skips the name requests made for its messages, which
    // changes whose turn it is when the manager asks for the name.
    PluginLibDesc* lib = m->loadLibrary(fixture("shifty", "shifty").c_str(), nullptr, reports ? &progress : nullptr);
    ASSERT_NE(lib, nullptr);
    const bool plain = m->findPluginDescByName("Shifty") != nullptr;
    const bool too = m->findPluginDescByName("ShiftyToo") != nullptr;
    // Exactly one of the two names must be registered. Which one depends on how often the name was
    // asked for, so neither is expected by itself.
    EXPECT_NE(plain, too) << reports;
    EXPECT_TRUE(m->unloadLibrary(lib, nullptr));
    EXPECT_FALSE(isLoaded(fixture("shifty", "shifty")));
    // The library's memory is unmapped by now, so a map that held the descriptor's own character
    // pointers would read freed addresses in this lookup.
    EXPECT_EQ(m->findPluginDescByName("Shifty"), nullptr) << reports;
    EXPECT_EQ(m->findPluginDescByName("ShiftyToo"), nullptr) << reports;
  }
}

TEST(PluginManager, PatternsThatCannotBeLoaded) {
  ManagerPtr m = newManager();
  RecordingProgress progress;
  EXPECT_EQ(m->loadLibraries(nullptr, nullptr, &progress), nullptr);
  // splitPattern finds nothing behind the last separator and fails, which happens before the first
  // debug message; hence the empty list below.
  EXPECT_EQ(m->loadLibraries((kFixtures + "/two/").c_str(), nullptr, &progress), nullptr);  // no file-name part
  EXPECT_TRUE(progress.messages.empty());
  const std::string none = kFixtures + "/two/*.nothing";
  EXPECT_EQ(m->loadLibraries(none.c_str(), nullptr, &progress), nullptr);
  // Without a match loadLibraries returns before its summary, so there is no "0 plugin(s)" line,
  // unlike a folder whose files were all refused.
  EXPECT_EQ(progress.lines(), std::vector<std::string>{"debug loadLibrary(" + none + ")"});
  EXPECT_EQ(m->loadLibrary(nullptr, nullptr, &progress), nullptr);

  // 604 characters: the separator, 600 times "x" and the three of ".so".
  const std::string tooLong = "/" + std::string(600, 'x') + ".so";
  progress.messages.clear();
  EXPECT_EQ(m->loadLibrary(tooLong.c_str(), nullptr, &progress), nullptr);
  // The debug line that announces the path, then the refusal, which comes before the file is
  // touched.
  ASSERT_EQ(progress.messages.size(), 2u);
  EXPECT_EQ(progress.messages[1].level, KUtils::levelError);
  // The message itself is cut to the progress callback's buffer.
  EXPECT_EQ(progress.messages[1].text.rfind("Error loading plugin library \"/xxx", 0), 0u);

  KUtils::ErrorCode error;
  EXPECT_EQ(loadLib((kFixtures + "/missing.so").c_str(), error), nullptr);
  ASSERT_NE(error.getHead(), nullptr);
  EXPECT_STREQ(error.getHead()->source, "loadLib");
  // The loadLib failure paths carry a number other than 0; if dlopen fails and leaves errno at 0,
  // ENOEXEC stands in.
  EXPECT_NE(error.getCode(), 0);
}

TEST(PluginManager, AnExceptionWhileReadingDescriptorsTakesTheLibraryBackOut) {
  const std::string path = fixture("throws", "throws");
  FixtureHandle lib(path);
  ManagerPtr m = newManager();
  RecordingProgress progress;
  EXPECT_EQ(m->loadLibrary(path.c_str(), nullptr, &progress), nullptr);
  // No reason follows the path here, since the catch-all handler has no exception object to quote.
  EXPECT_TRUE(progress.has(KUtils::levelError, "Error loading plugin library \"" + path + "\""));
  EXPECT_EQ(m->enumLibraries(nullptr), 1);
  // The descriptor accepted before the failure is withdrawn again.
  EXPECT_EQ(lib.attaches(), 1);
  // The manager has closed the library already; the count can still be read because lib keeps it
  // mapped.
  EXPECT_EQ(lib.detaches(), 1);
  EXPECT_EQ(m->findPluginDescByName("Fine"), nullptr);
  EXPECT_EQ(m->findPluginDescByID(0xE5), nullptr);
}

TEST(PluginManager, ANameStaysWhileALibraryThatHasItIsLoaded) {
  ManagerPtr m = newManager();
  PluginLibDesc* alpha = m->loadLibrary(fixture("samename", "alpha").c_str(), nullptr, nullptr);
  // Both libraries have a descriptor named "Alpha", but under different IDs. The duplicate check
  // compares IDs only, so both are accepted.
  PluginLibDesc* alias = m->loadLibrary(fixture("samename", "alias").c_str(), nullptr, nullptr);
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(alias, nullptr);
  ASSERT_NE(m->findPluginDescByName("Alpha"), nullptr);
  EXPECT_EQ(m->findPluginDescByName("Alpha")->getPluginID(), 0xA1u);  // accepted first
  EXPECT_TRUE(m->unloadLibrary(alpha, nullptr));
  ASSERT_NE(m->findPluginDescByName("Alpha"), nullptr);
  // The name does not vanish with its holder: it passes to the remaining descriptor, 0xD4.
  EXPECT_EQ(m->findPluginDescByName("Alpha")->getPluginID(), 0xD4u);

  // Unloading the one whose descriptor does not hold the name keeps it too.
  alpha = m->loadLibrary(fixture("samename", "alpha").c_str(), nullptr, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(m->unloadLibrary(alpha, nullptr));
  ASSERT_NE(m->findPluginDescByName("Alpha"), nullptr);
  // The reloaded 0xA1 came second this time and never held the name, so unloading it must leave
  // the entry of 0xD4 alone.
  EXPECT_EQ(m->findPluginDescByName("Alpha")->getPluginID(), 0xD4u);
  EXPECT_TRUE(m->unloadLibrary(alias, nullptr));
  EXPECT_EQ(m->findPluginDescByName("Alpha"), nullptr);
}

TEST(PluginManager, TheSameFileLoadedTwiceIsTwoEntries) {
  const std::string path = fixture("two", "alpha");
  FixtureHandle lib(path);
  ManagerPtr m = newManager();
  RecordingProgress progress;
  PluginLibDesc* first = m->loadLibrary(path.c_str(), nullptr, &progress);
  PluginLibDesc* second = m->loadLibrary(path.c_str(), nullptr, &progress);
  ASSERT_NE(first, nullptr);
  // Both loads get the same mapped module, and its getLibDesc returns the same object.
  EXPECT_EQ(first, second);
  EXPECT_EQ(m->enumLibraries(nullptr), 3);
  EXPECT_EQ(lib.attaches(), 2);
  // The descriptor found in the first entry is the very one being loaded, and the ID search leaves
  // that one out. The list of descriptors already seen starts empty for each load, so no "offered
  // twice" warning comes either.
  for (const auto& msg : progress.messages) EXPECT_NE(msg.level, KUtils::levelWarning) << msg.text;
  // Unloaded by position, since the pointer is the same for both entries. Position 0 is the
  // built-in library, so 1 is the first one loaded.
  EXPECT_TRUE(m->unloadLibraryAt(1, nullptr));
  EXPECT_NE(m->findPluginDescByName("Alpha"), nullptr);
  EXPECT_NE(m->findPluginDescByID(0xA1), nullptr);
  EXPECT_TRUE(m->unloadLibrary(second, nullptr));
  EXPECT_EQ(m->findPluginDescByName("Alpha"), nullptr);
  EXPECT_EQ(lib.detaches(), 2);
  // Both entries are gone, so position 1 no longer exists; position 0 does, but cannot be
  // unloaded.
  EXPECT_FALSE(m->unloadLibraryAt(1, nullptr));
  EXPECT_FALSE(m->unloadLibraryAt(0, nullptr));
}

// A descriptor that lives in the test itself and writes its attach and detach calls to a log
// shared with others. It owns neither the name nor the log, so both have to outlive it.
class BuiltInDesc : public PluginDesc {
 public:
  BuiltInDesc(PluginID id, const char* name, std::vector<std::string>* log) : id(id), name(name), log(log) {}
  PluginID getPluginID() override { return id; }
  Plugin* newPlugin(void*) override { return nullptr; }
  void deletePlugin(Plugin*) override {}
  const char* getName() override { return name; }
  void attach(void*) override { log->push_back(std::string("attach ") + name); }
  void detach(void*) override { log->push_back(std::string("detach ") + name); }

 private:
  PluginID id;
  const char* name;
  std::vector<std::string>* log;
};

TEST(PluginManager, BuiltInDescriptors) {
  std::vector<std::string> log;
  // Declared before the manager, so that they still exist when it is destroyed. Clash takes 0xA1,
  // the ID of the fixture's Alpha, to provoke the conflict below.
  BuiltInDesc one(0x1, "One", &log), two(0x2, "Two", &log), clash(0xA1, "Clash", &log);
  ManagerPtr m = newManager();
  EXPECT_EQ(m->registerPluginDesc(&one, nullptr), 1);
  EXPECT_EQ(m->registerPluginDesc(&one, nullptr), 1);  // detached and attached again, one element
  EXPECT_EQ(m->registerPluginDesc(&two, nullptr), 1);
  EXPECT_EQ(m->registerPluginDesc(&clash, nullptr), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"attach One", "detach One", "attach One", "attach Two", "attach Clash"}));
  EXPECT_EQ(m->enumPluginDescs(nullptr), 3);
  EXPECT_EQ(m->findPluginDescByName("Two"), &two);
  EXPECT_EQ(m->findPluginDescByID(0x1), &one);

  // A library descriptor with a built-in's ID is a duplicate too.
  RecordingProgress progress;
  // The ID search covers registered descriptors too. Alpha is the library's only descriptor, so
  // once it is skipped the library is unloaded and null comes back.
  EXPECT_EQ(m->loadLibrary(fixture("two", "alpha").c_str(), nullptr, &progress), nullptr);
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Duplicate plugin IDs: Clash and Alpha"));
  EXPECT_EQ(m->findPluginDescByID(0xA1), &clash);

  // Emptied so that the comparison below sees the detach calls alone.
  log.clear();
  EXPECT_EQ(m->unregisterPluginDesc(&two, nullptr), 1);
  EXPECT_EQ(m->findPluginDescByName("Two"), nullptr);
  EXPECT_EQ(m->unregisterPluginDesc(&two, nullptr), 1);  // not there: nothing happens
  EXPECT_EQ(m->unregisterAllPluginDescs(nullptr), 1);
  // The last registered first; removing Two moved Clash into its place.
  EXPECT_EQ(log, (std::vector<std::string>{"detach Two", "detach Clash", "detach One"}));
  EXPECT_EQ(m->findPluginDescByName("One"), nullptr);
  EXPECT_EQ(m->findPluginDescByName("Clash"), nullptr);
  EXPECT_EQ(m->enumPluginDescs(nullptr), 0);
}

TEST(PluginManager, EnumerationStopsWhereTheCallbackSays) {
  ManagerPtr m = newManager();
  m->loadLibraries((kFixtures + "/demo/*.so").c_str(), nullptr, nullptr);
  // demo holds alpha, beta, gamma (two descriptors) and gammacopy (a
  // duplicate of gamma's first, so it is let go).
  EXPECT_EQ(m->enumLibraries(nullptr), 4);
  // Alpha, Beta, Gamma and GammaLight; the copy was refused for its ID.
  EXPECT_EQ(m->enumPluginDescs(nullptr), 4);
  struct StopAt : EnumPluginDescCallback {
    int left;
    std::vector<std::string> seen;
    explicit StopAt(int n) : left(n) {}
    int visit(PluginDesc* d) override {
      seen.push_back(d->getName());
      // With n = 3 the visits return true, true and false, so the third descriptor is still
      // recorded before the walk ends.
      return --left > 0;
    }
  } stop(3);
  // The count includes the descriptor at which the callback stopped: 3 here, against 4 for the
  // full walk.
  EXPECT_EQ(m->enumPluginDescs(&stop), 3);
  // Newest library first.
  EXPECT_EQ(stop.seen, (std::vector<std::string>{"Gamma", "GammaLight", "Beta"}));
  struct Libs : EnumPluginLibCallback {
    std::vector<std::string> seen;
    int visit(PluginLibDesc* l) override {
      seen.push_back(l->getName());
      return seen.size() < 2;
    }
  } libs;
  // Unlike the descriptor walk, this returns the size of the whole table even though the callback
  // stopped after two libraries.
  EXPECT_EQ(m->enumLibraries(&libs), 4);
  EXPECT_EQ(libs.seen, (std::vector<std::string>{"gamma", "beta"}));
}

TEST(PluginManager, LoadPluginsFromFolderAndPatternLists) {
  ManagerPtr m = newManager();
  RecordingProgress progress;
  const std::string two = kFixtures + "/two/", bad = kFixtures + "//bad//";
  // Covers three kinds of untidy input: leading blanks, which are skipped, doubled separators,
  // which are reduced to one, and a network path. For the last, the cleaning starts at the second
  // character, so "//net//share/" becomes "//net/share/" and keeps its leading pair.
  const std::string folders = "  " + two + ";" + bad + ";//net//share/";
  // True although some folders yield nothing: only an exception out of loadLibraries turns the
  // result to false.
  EXPECT_TRUE(loadPluginsFromFolders(m.get(), folders.c_str(), "*alpha.so;*beta.so", nullptr, &progress));
  std::vector<std::string> from;
  for (const auto& msg : progress.messages)
    if (msg.text.rfind("Loading plugins from", 0) == 0) from.push_back(msg.text);
  const std::string badOnce = kFixtures + "/bad/";
  // Folders form the outer loop and patterns the inner one, so each folder is finished before the
  // next: 3 * 2 = 6 lines.
  EXPECT_EQ(from,
            (std::vector<std::string>{
                "Loading plugins from \"" + two + "*alpha.so\"", "Loading plugins from \"" + two + "*beta.so\"",
                "Loading plugins from \"" + badOnce + "*alpha.so\"", "Loading plugins from \"" + badOnce + "*beta.so\"",
                "Loading plugins from \"//net/share/*alpha.so\"", "Loading plugins from \"//net/share/*beta.so\""}));
  EXPECT_EQ(progress.lines().back(), "info Finished loading plugins.");
  EXPECT_EQ(m->enumLibraries(nullptr), 3);
  EXPECT_NE(m->findPluginDescByName("Beta"), nullptr);
}

}  // namespace

TEST(PluginManager, ADescriptorOfferedTwiceByItsLibraryIsTakenOnce) {
  const std::string path = fixture("twice", "twice");
  FixtureHandle counters(path);
  ASSERT_TRUE(counters.ok());
  ManagerPtr m = newManager();
  RecordingProgress progress;
  // The repeated entries are recognised by their pointer before the ID search runs, so they give
  // the "offered twice" warning and not the one about duplicate IDs.
  EXPECT_NE(m->loadLibrary(path.c_str(), nullptr, &progress), nullptr);
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Plugin \"Twice\" is offered twice by its library"));
  EXPECT_TRUE(progress.has(KUtils::levelWarning, "Plugin \"Once\" is offered twice by its library"));
  // Each attached once, found under its ID and its name; the library stays.
  EXPECT_EQ(counters.attaches(), 2);
  EXPECT_NE(m->findPluginDescByID(0x94), nullptr);
  EXPECT_NE(m->findPluginDescByID(0x95), nullptr);
  EXPECT_EQ(m->enumLibraries(nullptr), 2);
  EXPECT_TRUE(m->unloadAllLibraries(nullptr));
  // As many detach calls as attach calls: the repeated entries left nothing behind that would be
  // detached a second time.
  EXPECT_EQ(counters.detaches(), 2);
}

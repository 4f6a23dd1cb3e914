// One loadable module per host version, each answering its entry points.
// The modules of the tests' own version are loaded here; every other
// version's through that version's host program, so that no process holds
// two host libraries.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {
const std::vector<int> kYears = {KALO_TEST_HOST_YEARS};

struct Module {
  void* handle = nullptr;
  explicit Module(const std::string& path) { handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
  ~Module() {
    if (handle) dlclose(handle);
  }
  template <class F>
  F sym(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

char hexWord[16];
const char* hex(ULONG w) {
  std::snprintf(hexWord, sizeof hexWord, "0x%08X", static_cast<unsigned>(w));
  return hexWord;
}
}  // namespace

TEST(Deliverable, TheModuleOfThisHostVersionAnswersItsEntryPoints) {
  const std::string path = kalotest::pluginDir() + "/kalohello" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt";
  Module m(path);
  ASSERT_NE(m.handle, nullptr) << dlerror();
  auto version = m.sym<LibVersionFn>("LibVersion");
  auto count = m.sym<LibNumberClassesFn>("LibNumberClasses");
  auto desc = m.sym<LibDescriptionFn>("LibDescription");
  auto classDesc = m.sym<LibClassDescFn>("LibClassDesc");
  ASSERT_TRUE(version && count && desc && classDesc);
  EXPECT_EQ(version(), maxsdk::libVersionWord(KALO_TEST_HOST_YEAR));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(classDesc(0), nullptr);
  EXPECT_EQ(Utf16ToUtf8(desc()), "Kalo hello test plug-in " + std::to_string(KALO_TEST_HOST_YEAR));
  // Everything but the entry points stays inside the module.
  EXPECT_EQ(m.sym<void*>("kaloHelloInternal"), nullptr);
}

TEST(Deliverable, EveryHostVersionLoadsItsOwnModule) {
  for (int year : kYears) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = hosttest::runCommand(
        std::string(KALOHOST_DIR) + "/kalohost" + std::to_string(year) + " list " + kalotest::pluginDir(), status);
    const std::string name = "kalohello" + std::to_string(year) + ".dlt";
    const size_t at = out.find(name);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("\"Kalo hello test plug-in " + std::to_string(year) + "\", 0 class(es)"), std::string::npos)
        << line;
    EXPECT_NE(line.find(hex(maxsdk::libVersionWord(year))), std::string::npos) << line;
    // The other versions' modules are refused by this host, not listed.
    for (int other : kYears) {
      if (other == year) continue;
      EXPECT_EQ(out.find("kalohello" + std::to_string(other) + ".dlt"), std::string::npos) << out;
    }
  }
}

TEST(Deliverable, VersionWordsDifferPerHostYear) {
  const struct {
    int year;
    ULONG word;
  } table[] = {{2014, 0x3E802A00u}, {2015, 0x42042C00u}, {2016, 0x46502E00u},
               {2017, 0x4A383000u}, {2013, 0u},          {2018, 0u}};
  for (const auto& row : table) EXPECT_EQ(maxsdk::libVersionWord(row.year), row.word) << row.year;
}

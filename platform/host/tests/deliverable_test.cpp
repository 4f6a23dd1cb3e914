#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/plugapi.h"

namespace {
const std::vector<int> kYears = {KALO_TEST_HOST_YEARS};

std::string narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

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
}  // namespace

TEST(Deliverable, OneModulePerHostVersionAnswersItsEntryPoints) {
  for (int year : kYears) {
    SCOPED_TRACE(year);
    const std::string path = std::string(KALO_PLUGIN_DIR) + "/kalohello" + std::to_string(year) + ".dlt";
    Module m(path);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    auto version = m.sym<LibVersionFn>("LibVersion");
    auto count = m.sym<LibNumberClassesFn>("LibNumberClasses");
    auto desc = m.sym<LibDescriptionFn>("LibDescription");
    auto classDesc = m.sym<LibClassDescFn>("LibClassDesc");
    ASSERT_TRUE(version && count && desc && classDesc);
    EXPECT_EQ(version(), maxsdk::libVersionWord(year));
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(classDesc(0), nullptr);
    EXPECT_EQ(narrow(desc()), "Kalo hello test plug-in " + std::to_string(year));
    // Everything but the entry points stays inside the module.
    EXPECT_EQ(m.sym<void*>("kaloHelloInternal"), nullptr);
  }
}

TEST(Deliverable, VersionWordsDifferPerHostYear) {
  const struct { int year; ULONG word; } table[] = {
      {2014, 0x3E802A00u}, {2015, 0x42042C00u}, {2016, 0x46502E00u}, {2017, 0x4A383000u}, {2013, 0u}, {2018, 0u}};
  for (const auto& row : table) EXPECT_EQ(maxsdk::libVersionWord(row.year), row.word) << row.year;
}

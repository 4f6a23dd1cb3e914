#pragma once
// What the host tests share: the host runtime with the test deliverable of
// the tests' host version loaded, once per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kalohost/host.h"
#include "max/shading/testshadecontext.h"

namespace hosttest {
inline std::string pluginPath(const char* name, int year = KALO_TEST_HOST_YEAR) {
  return std::string(KALO_PLUGIN_DIR) + "/" + name + std::to_string(year) + ".dlt";
}

// Runs a shell command with its error output joined to its output; the
// output, and the wait status in `status`.
inline std::string runCommand(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = pclose(p);
  return out;
}

// A path in the temporary folder that no other test process uses (the
// folder is shared by every build on the machine).
inline std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/kalohost" + std::to_string(getpid()) + "_" + name;
}

// A file of the test's temporary folder with `text` in it; its path.
inline std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> messages;
    ASSERT_TRUE(loader.LoadModule(pluginPath("kalotestmtl"), messages)) << (messages.empty() ? "" : messages[0]);
  }
  void TearDown() override {
    scene.Clear();
    loader.UnloadAll();
  }
  ReferenceTarget* create(const char* cls, const char* name) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
    if (!cd) return nullptr;
    auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
    scene.Add(MSTR::FromUTF8(name), obj);
    return obj;
  }
  IParamBlock2* block(ReferenceTarget* obj) { return obj ? obj->GetParamBlock(0) : nullptr; }
  ParamID idOf(ReferenceTarget* obj, const char* name) {
    IParamBlock2* pb = nullptr;
    ParamID id = -1;
    kalohost::FindParameter(obj, MSTR::FromUTF8(name), pb, id);
    return id;
  }
  kalohost::PluginLoader loader;
  kalohost::Scene scene;
};
}  // namespace hosttest

#pragma once
// What the host tests share: the host runtime with the test deliverable of
// the tests' host version loaded, once per test.
#include <gtest/gtest.h>

#include <string>

#include "kalohost/host.h"
#include "max/testshadecontext.h"

namespace hosttest {
inline std::string pluginPath(const char* name, int year = KALO_TEST_HOST_YEAR) {
  return std::string(KALO_PLUGIN_DIR) + "/" + name + std::to_string(year) + ".dlt";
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

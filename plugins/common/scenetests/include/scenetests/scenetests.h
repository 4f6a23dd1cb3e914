#pragma once
// What the deliverables' scene tests share: the host programs of every
// version, the plug-in folder, and a fixture with the host runtime of the
// newest version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalohost/host.h"

namespace scenetests {
inline const std::vector<int>& hostYears() {
  static const std::vector<int> years = {KALO_TEST_HOST_YEARS};
  return years;
}

// The host program of one version.
inline std::string host(int year) { return std::string(KALOHOST_DIR) + "/kalohost" + std::to_string(year); }

// A module of the plug-in folder: NAME<year>.<type>.
inline std::string modulePath(const std::string& name, int year = KALO_TEST_HOST_YEAR, const std::string& type = "dlt",
                              const std::string& folder = KALO_PLUGIN_DIR) {
  return folder + "/" + name + std::to_string(year) + "." + type;
}

using hosttest::runCommand;

// The newest host version's runtime with the named deliverables loaded.
class InHost : public ::testing::Test {
 protected:
  void load(const std::vector<std::string>& modules) {
    for (const std::string& m : modules) {
      std::vector<std::string> messages;
      ASSERT_TRUE(loader.LoadModule(modulePath(m), messages)) << m << ": " << (messages.empty() ? "" : messages.back());
    }
  }
  void TearDown() override {
    scene.Clear();
    loader.UnloadAll();
  }
  ReferenceTarget* create(const char* cls) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(MSTR::FromUTF8(cls).data());
    if (!cd) return nullptr;
    auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
    scene.Add(MSTR::FromUTF8(cls), obj);
    return obj;
  }
  kalohost::PluginLoader loader;
  kalohost::Scene scene;
};
}  // namespace scenetests

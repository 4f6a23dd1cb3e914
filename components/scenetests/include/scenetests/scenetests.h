#pragma once
// What the deliverables' scene tests share: the host programs of every
// version, the plug-in folder, and a fixture with the host runtime of the
// newest version.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "kalohost/host.h"

namespace scenetests {
inline const std::vector<int>& hostYears() {
  static const std::vector<int> years = {KALO_TEST_HOST_YEARS};
  return years;
}

// The host program of one version. (Defined in the library, the one object
// that holds the build's path to it.)
std::string host(int year);

// A module of the plug-in folder: NAME<year>.<type>.
inline std::string modulePath(const std::string& name, int year = KALO_TEST_HOST_YEAR, const std::string& type = "dlt",
                              const std::string& folder = kalotest::pluginDir()) {
  return folder + "/" + name + std::to_string(year) + "." + type;
}

using hosttest::runCommand;

// The scene `json` (named `stem`) built and saved by every host version and
// loaded unchanged by the same, the newest and the oldest; what the build
// prints must name `shown`.
inline void expectSavedAndLoadedByEveryHost(const std::string& stem, const std::string& json,
                                            const std::string& shown) {
  const std::string scene = hosttest::writeTemp(stem + "_scene.json", json);
  const std::vector<int>& years = hostYears();
  for (int from : years) {
    const std::string file = hosttest::tempPath(stem + std::to_string(from) + ".kscn");
    int status = 0;
    const std::string built =
        runCommand(host(from) + " build " + kalotest::pluginDir() + " " + scene + " " + file, status);
    ASSERT_EQ(status, 0) << from << ": " << built;
    EXPECT_NE(built.find(shown), std::string::npos) << built;
    for (int to : {from, years.back(), years.front()}) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      const std::string loaded = runCommand(host(to) + " load " + kalotest::pluginDir() + " " + file, status);
      ASSERT_EQ(status, 0) << loaded;
      EXPECT_EQ(loaded, built);
    }
    std::remove(file.c_str());
  }
  std::remove(scene.c_str());
}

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

#pragma once
// What the host targets share: the host runtime with the test deliverable
// loaded once for the run, and scenes built from our own descriptions.
#include <cstdio>
#include <string>

#include "kalofuzz.h"
#include "kalohost/host.h"

namespace hostfuzz {

inline void loadTestDeliverable() {
  static kalohost::PluginLoader* loader = [] {
    auto* l = new kalohost::PluginLoader;
    std::vector<std::string> messages;
    if (!l->LoadModule(KALO_FUZZ_TEST_DELIVERABLE, messages)) {
      std::fprintf(stderr, "cannot load %s: %s\n", KALO_FUZZ_TEST_DELIVERABLE,
                   messages.empty() ? "" : messages[0].c_str());
      kalofuzz::fail("the test deliverable did not load");
    }
    return l;
  }();
  (void)loader;
}

inline std::string readText(const std::string& path) {
  std::string text;
  if (!kalohost::ReadFile(path, text).empty()) kalofuzz::fail("a seed description cannot be read");
  return text;
}

// Scene descriptions: every parameter kind of the test deliverable, a
// small one and an empty one.
inline std::vector<std::pair<std::string, std::string>> descriptions() {
  return {
      {"allparams", readText(std::string(KALO_FUZZ_FIXTURE_DIR) + "/allparams.json")},
      {"small", R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam": 2.5,
        "stringParam": "text", "texmapParam": "t"}}, {"name": "t", "class": "KaloTestTex"}]})"},
      {"empty", R"({"objects": []})"},
  };
}

}  // namespace hostfuzz

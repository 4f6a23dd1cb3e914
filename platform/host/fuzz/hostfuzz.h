#pragma once
// What the host targets share: the host runtime with every deliverable
// loaded once for the run, and scenes built from our own descriptions.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kalofuzz.h"
#include "kalohost/host.h"
#include "max/render/atmospheric.h"

namespace hostfuzz {

// Loading sixty instrumented plug-ins reads far more of their files than
// an input runs: the loader's tables, every constructor's page and the
// pages the kernel maps around each. Those pages are only read, so they
// are let go once the load is done (an input maps again what it runs, one
// page at a time); the fuzzer's 256 MB then measure the inputs, not the
// start. A mapping any of whose pages was written (relocated data) keeps
// them all.
inline void releaseReadOnlyFilePages() {
  std::FILE* maps = std::fopen("/proc/self/smaps", "r");
  if (!maps) return;
  char line[4096];
  unsigned long start = 0, end = 0;
  bool candidate = false;
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long a = 0, b = 0;
    char perms[8] = {};
    char path[4096] = {};
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %4095s", &a, &b, perms, path) >= 3 && line[0] != ' ' &&
        std::strchr(line, '-') && std::strlen(perms) == 4) {
      start = a;
      end = b;
      candidate = path[0] == '/' && perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p';
      continue;
    }
    unsigned long anon = 0;
    if (candidate && std::sscanf(line, "Anonymous: %lu kB", &anon) == 1) {
      if (anon == 0) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_RANDOM);
      }
      candidate = false;
    }
  }
  std::fclose(maps);
}

// Every deliverable of the build's plug-in folder (the real materials,
// textures, lights and the rest beside the test deliverables), loaded once
// for the run; one that does not load stops the run.
inline const kalohost::PluginLoader& loadDeliverables() {
  static kalohost::PluginLoader* loader = [] {
    auto* l = new kalohost::PluginLoader;
    std::vector<std::string> messages;
    const int n = l->LoadFolder(KALO_FUZZ_PLUGIN_DIR, messages);
    releaseReadOnlyFilePages();
    for (const std::string& m : messages) std::fprintf(stderr, "%s: %s\n", KALO_FUZZ_PLUGIN_DIR, m.c_str());
    if (!messages.empty() || n == 0) kalofuzz::fail("a deliverable of the plug-in folder did not load");
    bool test = false;
    for (const kalohost::LoadedModule& m : l->Modules()) test |= m.path == KALO_FUZZ_TEST_DELIVERABLE;
    if (!test) kalofuzz::fail("the test deliverable is not in the plug-in folder");
    return l;
  }();
  return *loader;
}

// One input's scenes: when they are gone, the atmospherics the modules
// added to the host's list on their own (a volume grid makes its grid
// atmospheric when it is created) go too, as the host's reset would take
// them; the list does not own them, and the next input starts without.
// Made before the input's scenes, so that it ends after them.
class SceneRound {
 public:
  SceneRound() = default;
  SceneRound(const SceneRound&) = delete;
  SceneRound& operator=(const SceneRound&) = delete;
  ~SceneRound() {
    Interface* ip = GetCOREInterface();
    if (!ip) return;
    for (int i = ip->NumAtmospheric() - 1; i >= 0; --i) {
      Atmospheric* a = ip->GetAtmospheric(i);
      ip->DeleteAtmosphere(i);
      if (a) a->DeleteMe();
    }
  }
};

inline std::string readText(const std::string& path) {
  std::string text;
  if (!kalohost::ReadFile(path, text).empty()) kalofuzz::fail("a seed description cannot be read");
  return text;
}

// Scene descriptions: every parameter kind of the test deliverable, a
// small one and an empty one.
// The repository's scenes and, per deliverable, a scene of one object of
// each of its public classes, so that every class's load code is reached.
inline std::vector<std::pair<std::string, std::string>> descriptions() {
  std::vector<std::pair<std::string, std::string>> out = {
      {"allparams", readText(std::string(KALO_FUZZ_FIXTURE_DIR) + "/allparams.json")},
      {"small", R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam": 2.5,
        "stringParam": "text", "texmapParam": "t"}}, {"name": "t", "class": "KaloTestTex"}]})"},
      {"empty", R"({"objects": []})"},
  };
  for (const char* scene : {"materials", "carpaint", "closures", "animated", "render_animated", "sky_mid"})
    out.push_back({scene, readText(std::string(KALO_FUZZ_SCENE_DIR) + "/" + scene + ".json")});
  for (const kalohost::LoadedModule& m : loadDeliverables().Modules()) {
    std::string json = R"({"objects": [)";
    int n = 0;
    for (ClassDesc* c : m.classes) {
      if (!c || !c->IsPublic() || !c->ClassName()) continue;
      std::string name;
      for (const char ch : ToUTF8(c->ClassName()))
        if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20) name += ch;
      json += std::string(n ? ", " : "") + R"({"name": "o)" + std::to_string(n) + R"(", "class": ")" + name + R"("})";
      n++;
    }
    out.push_back({"module_" + m.name, json + "]}"});
  }
  return out;
}

}  // namespace hostfuzz

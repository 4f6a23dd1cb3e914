// Render descriptions as the render command takes them: the checks before
// parsing, then the render section's geometry, camera and lights turned
// into host nodes and the scene built with every deliverable's classes. A
// scene that builds is saved and loaded back unchanged.
#include <dirent.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "hostfuzz.h"
#include "kalohost/description.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  // Every description of the repository's scenes: each geometry kind, the
  // camera types and light kinds the demo renders.
  std::vector<std::string> names;
  if (DIR* d = opendir(KALO_FUZZ_SCENE_DIR)) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string text = hostfuzz::readText(std::string(KALO_FUZZ_SCENE_DIR) + "/" + n);
    out.push_back({"scene_" + n.substr(0, n.size() - 5), Bytes(text.begin(), text.end())});
  }
  const std::string small = R"({"objects": [{"name": "m", "class": "KaloTestMtl"}], "render": {"width": 8,
    "height": 8, "camera": {"type": "thinlens", "position": [0, -5, 1], "aperture": 0.1},
    "lights": [{"type": "point", "position": [0, 0, 4], "intensity": 3}, {"type": "dome"}],
    "geometry": [{"type": "sphere", "radius": 1, "material": "m"},
                 {"type": "quad", "corner": [-1, -1, 0], "edge1": [2, 0, 0], "edge2": [0, 2, 0]},
                 {"type": "box", "min": [0, 0, 0], "max": [1, 1, 1]},
                 {"type": "mesh", "positions": [0, 0, 0, 1, 0, 0, 0, 1, 0], "faces": [0, 1, 2],
                  "normals": [0, 0, 1, 0, 0, 1, 0, 0, 1]}]}})";
  out.push_back({"small", Bytes(small.begin(), small.end())});
  // Past the nesting bound inside the render section, where the
  // conversion would walk it.
  const int depth = kalohost::kMaxDescriptionDepth + 1;
  const std::string deep = R"({"objects": [], "render": {"geometry": )" +
                           std::string(static_cast<std::size_t>(depth), '[') +
                           std::string(static_cast<std::size_t>(depth), ']') + "}}";
  out.push_back({"deep_geometry", Bytes(deep.begin(), deep.end())});
}

// Every deliverable loaded before the first input: loading the plug-in
// folder under the sanitizers may take longer than an input may.
void kalofuzz::setUp() { hostfuzz::loadDeliverables(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostfuzz::loadDeliverables();
  const hostfuzz::SceneRound round;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The render command refuses what nests too deeply before it parses.
  if (!kalohost::CheckDescriptionNesting(text).empty()) return 0;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("render") || !doc["render"].is_object()) return 0;
  kalohost::Scene scene;
  std::vector<std::string> lights;
  if (!kalohost::BuildRenderScene(scene, doc, lights).empty()) return 0;
  for (const std::string& name : lights)
    kalofuzz::check(scene.FindNode(MSTR::FromUTF8(name)) != nullptr, "a light the section made has no node");
  const std::string dump = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  kalofuzz::check(kalohost::SaveSceneToBytes(scene, bytes).empty(), "a built scene cannot be saved");
  kalohost::Scene back;
  kalofuzz::check(kalohost::LoadSceneFromBytes(back, bytes).empty(), "a built scene does not load");
  kalofuzz::check(kalohost::DumpScene(back) == dump, "a built scene loads otherwise");
  return 0;
}

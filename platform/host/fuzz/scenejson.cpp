// Scene descriptions (JSON), built in process with every deliverable's
// classes; a scene that builds is saved and loaded back unchanged.
#include "hostfuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (const auto& [name, json] : hostfuzz::descriptions())
    out.push_back({"json_" + name, Bytes(json.begin(), json.end())});
  // At the nesting bound and past it, under a key no reader reads and in a
  // parameter: mutations from here reach the check and what lies beyond.
  const int bound = kalohost::kMaxDescriptionDepth;
  for (int depth : {bound - 1, bound + 1}) {
    const std::string deep =
        std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    const std::string ignored = R"({"objects": [], "x": )" + deep + "}";
    const std::string param =
        R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"floatParam": )" + deep + "}}]}";
    out.push_back({"json_deep_ignored_" + std::to_string(depth), Bytes(ignored.begin(), ignored.end())});
    out.push_back({"json_deep_param_" + std::to_string(depth), Bytes(param.begin(), param.end())});
  }
}

// Every deliverable loaded before the first input: loading the plug-in
// folder under the sanitizers may take longer than an input may.
void kalofuzz::setUp() { hostfuzz::loadDeliverables(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostfuzz::loadDeliverables();
  const hostfuzz::SceneRound round;
  const std::string json(reinterpret_cast<const char*>(data), size);
  kalohost::Scene scene;
  const std::string why = kalohost::BuildScene(scene, json);
  // The nesting check answers before anything is parsed: whatever it
  // refuses, BuildScene refuses with its words.
  const std::string deep = kalohost::CheckDescriptionNesting(json);
  kalofuzz::check(deep.empty() || why == "the scene description: " + deep, "a description too deep was not refused");
  if (!why.empty()) return 0;
  const std::string dump = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  kalofuzz::check(kalohost::SaveSceneToBytes(scene, bytes).empty(), "a built scene cannot be saved");
  kalohost::Scene back;
  kalofuzz::check(kalohost::LoadSceneFromBytes(back, bytes).empty(), "a built scene does not load");
  kalofuzz::check(kalohost::DumpScene(back) == dump, "a built scene loads otherwise");
  return 0;
}

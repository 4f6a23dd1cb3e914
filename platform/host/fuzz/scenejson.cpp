// Scene descriptions (JSON), built in process with every deliverable's
// classes; a scene that builds is saved and loaded back unchanged.
#include "hostfuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (const auto& [name, json] : hostfuzz::descriptions())
    out.push_back({"json_" + name, Bytes(json.begin(), json.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostfuzz::loadDeliverables();
  const std::string json(reinterpret_cast<const char*>(data), size);
  kalohost::Scene scene;
  if (!kalohost::BuildScene(scene, json).empty()) return 0;
  const std::string dump = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  kalofuzz::check(kalohost::SaveSceneToBytes(scene, bytes).empty(), "a built scene cannot be saved");
  kalohost::Scene back;
  kalofuzz::check(kalohost::LoadSceneFromBytes(back, bytes).empty(), "a built scene does not load");
  kalofuzz::check(kalohost::DumpScene(back) == dump, "a built scene loads otherwise");
  return 0;
}

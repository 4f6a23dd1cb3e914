// The host stand-in's scene files, loaded in process with every
// deliverable's classes: a file that loads saves again into one that loads
// into the same scene.
#include "hostfuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  hostfuzz::loadDeliverables();
  for (const auto& [name, json] : hostfuzz::descriptions()) {
    const hostfuzz::SceneRound round;
    kalohost::Scene scene;
    const std::string refused = kalohost::BuildScene(scene, json);
    if (!refused.empty()) {
      std::fprintf(stderr, "seed %s left out: %s\n", name.c_str(), refused.c_str());
      continue;
    }
    Bytes bytes;
    if (!kalohost::SaveSceneToBytes(scene, bytes).empty()) kalofuzz::fail("a seed scene cannot be saved");
    out.push_back({"scene_" + name, std::move(bytes)});
  }
}

// Every deliverable loaded before the first input: loading the plug-in
// folder under the sanitizers may take longer than an input may.
void kalofuzz::setUp() { hostfuzz::loadDeliverables(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostfuzz::loadDeliverables();
  const hostfuzz::SceneRound round;
  const std::vector<unsigned char> bytes(data, data + size);
  kalohost::Scene scene;
  std::vector<std::string> messages;
  if (!kalohost::LoadSceneFromBytes(scene, bytes, &messages).empty()) {
    kalofuzz::check(scene.Count() == 0, "a refused scene file left objects in the scene");
    return 0;
  }
  const std::string dump = kalohost::DumpScene(scene);
  std::vector<unsigned char> again;
  kalofuzz::check(kalohost::SaveSceneToBytes(scene, again).empty(), "a loaded scene cannot be saved");
  kalohost::Scene back;
  kalofuzz::check(kalohost::LoadSceneFromBytes(back, again).empty(), "a saved scene does not load");
  kalofuzz::check(kalohost::DumpScene(back) == dump, "a saved scene loads otherwise");
  return 0;
}

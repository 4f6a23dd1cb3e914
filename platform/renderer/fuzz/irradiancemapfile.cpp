// Irradiance-map files read back by the core's map: any bytes load whole
// samples or are refused with a message, leaving the map as it was.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kalo/irradiancemap.h"
#include "kalofuzz.h"

namespace {

// Builds a finished map from n made-up samples; the caller owns it and releases it with
// deleteDefaultIrradianceMap.
KUtils::IrradianceMap* sampleMap(int n) {
  KUtils::IrradianceMap* map = KUtils::newDefaultIrradianceMap();
  KUtils::IrradianceMapSettings s;
  s.setDefaults();
  map->init(1, s, 1);
  for (int i = 0; i < n; i++) {
    // Zeroed first, so fields not set below hold no stray values; sample 5 lies at (5, 2, 0) with
    // key 5.
    KUtils::IrradianceMapSample r{};
    r.position[0] = float(i);
    r.position[1] = float(i % 3);
    r.normal[2] = 1.0f;
    r.footprint = 0.25f;
    KUtils::packRGBE(KUtils::Color(0.1f * float(i), 0.5f, 1.0f), r.color);
    r.key = std::uint64_t(i);
    map->insert(r, 0);
  }
  map->finish(0x7fff);
  return map;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (int n : {0, 1, 7}) {
    // The process id keeps fuzzers running side by side from overwriting each other's seed file.
    const std::string path = "/tmp/kalo_fuzz_irradiancemap_seed" + std::to_string(getpid()) + ".kirm";
    KUtils::IrradianceMap* map = sampleMap(n);
    const bool saved = map->save(path.c_str()) == 1;
    KUtils::deleteDefaultIrradianceMap(map);
    if (saved) out.push_back({"map" + std::to_string(n), takeFile(path)});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Filled beforehand, because a refused load that emptied the map would go unnoticed on an empty
  // one.
  KUtils::IrradianceMap* map = sampleMap(2);
  const int before = map->getSampleCount();
  if (map->load(kalofuzz::asFile(data, size), 1, 0.0f)) {
    // The count must cover the file's records alone: three records give 3, without the earlier
    // samples, and an accepted stray tail byte breaks the equality.
    kalofuzz::check(std::size_t(map->getSampleCount()) * KUtils::irradiancemap::kRecordBytes +
                            KUtils::irradiancemap::kHeaderBytes ==
                        size,
                    "a loaded map holds every record of the file");
  } else {
    kalofuzz::check(std::strlen(map->lastError()) > 0, "a refused file says why");
    kalofuzz::check(map->getSampleCount() == before, "a refused file leaves the map");
  }
  KUtils::deleteDefaultIrradianceMap(map);
  return 0;
}

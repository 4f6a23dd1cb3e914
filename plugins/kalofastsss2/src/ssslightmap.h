// The subsurface material's prepass illumination map: an owner of one of
// the renderer core's irradiance maps that makes, loads and saves it and
// keeps its samples in a sample store for the multiple-scattering lookups;
// and the per-render table through which materials with the same prepass
// id share one map.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kalo/irradiancemap.h"
#include "kplugin/pluginbase.h"
#include "objectstores.h"
#include "subsurface/sssamplestore.h"

namespace KUtils {
class KaloCore;
}

namespace KaloFastSSS2 {

class SSSLightMap : public KUtils::IrradianceMapOwner {
 public:
  void init(int rate, int threads, float accuracy, KUtils::KaloCore* core, int inEditor, int prepassMode,
            const std::string& fileName, int preview);

  KUtils::IrradianceMap* createIrradianceMap(int frame) override;
  void deleteIrradianceMap(KUtils::IrradianceMap* map) override;
  void irradianceMapFinished(KUtils::IrradianceMap* map) override;
  // The frame's samples are dropped (the map's and every object's).
  void reset() {
    store.reset();
    objects.reset();
  }
  // The object-based mode's stores.
  SSSObjectStores& objectStores() { return objects; }

  // Fills the store from a finished map's samples and builds its tree.
  void fillStore(KUtils::IrradianceMap& map);

  KUtils::SSSSampleStore& sampleStore() { return store; }
  int isDone() const { return done; }

  int mapIndex = -1;

 private:
  int prepassRate = -1;
  int spare = 0;
  int threads = 1;
  float accuracy = 1.0f;
  std::string fileName;
  int inEditor = 0;
  int preview = 0;
  KUtils::KaloCore* core = nullptr;
  int prepassMode = 0;
  int done = 0;
  int frameNumber = 0;  // of the map made last
  KUtils::SSSSampleStore store;
  SSSObjectStores objects;
};

// Interface of the core object: prepass id -> map, for one render.
class SSSPrepassID : public PluginInterface {
 public:
  static constexpr InterfaceID kID = 2010020601;
  InterfaceID getInterfaceID() override { return kID; }
  PluginBase* getPlugin() override { return nullptr; }
  SSSLightMap* find(int id) const {
    for (const auto& e : entries)
      if (e.first == id) return e.second;
    return nullptr;
  }
  void add(int id, SSSLightMap* map) { entries.emplace_back(id, map); }
  void clear() { entries.clear(); }

 private:
  std::vector<std::pair<int, SSSLightMap*>> entries;
};

// The map a subsurface material renders with in prepass mode: `own`,
// registered with the core, when `id` is 0 or no other material of the
// render registered one under `id` (then `own` is registered under it and
// announced in the render's log by `materialName`); else the map registered
// first under `id`. The render's table is the core's interface
// SSSPrepassID::kID; `table` is attached as it when the render has none.
SSSLightMap* choosePrepassMap(KUtils::KaloCore& core, SSSLightMap& own, int id, SSSPrepassID& table,
                              const std::string& materialName);
// At render end: `table` leaves the core where it is the render's table, and
// is emptied.
void endPrepassMaps(KUtils::KaloCore* core, SSSPrepassID& table);

}  // namespace KaloFastSSS2

/*
 * Runs the life of a subsurface prepass map: creating or loading it, copying its samples into the
 * store used for lookups, saving it, and sharing one map between materials with the same prepass
 * id. init must come first, as it sets the mode and clears the flag that limits the fly-through
 * modes to one load or save. A loaded map fills the store at creation, and irradianceMapFinished
 * fills it from the finished map.
 */
#include "ssslightmap.h"

#include "kalo/core.h"
#include "kutils/progress.h"
#include "prepasspath.h"
#include "subsurface/lightmapsettings.h"

namespace KaloFastSSS2 {

namespace {
// Copies each sample's position and its four colour bytes, so the store does not depend on the
// map's own memory.
class Collect : public KUtils::EnumIrradianceSamplesCallback {
 public:
  std::vector<KUtils::SSSSample> samples;
  int sample(const KUtils::IrradianceMapSample& s) override {
    KUtils::SSSSample x{};
    for (int i = 0; i < 3; i++) x.position[i] = s.position[i];
    for (int i = 0; i < 4; i++) x.rgbe[i] = s.color[i];
    samples.push_back(x);
    return 1;
  }
};

KUtils::ProgressCallback* logOf(KUtils::KaloCore* core) { return core ? core->getProgressCallback() : nullptr; }
}  // namespace

void SSSLightMap::init(int rate, int threadCount, float acc, KUtils::KaloCore* c, int editor, int mode,
                       const std::string& name, int previewFlag) {
  prepassRate = rate;
  threads = threadCount;
  accuracy = acc;
  core = c;
  inEditor = editor;
  prepassMode = mode;
  fileName = name;
  preview = previewFlag;
  // Cleared for each new set-up; left at 1, modes 3 and 4 would get no map at all.
  done = 0;
}

KUtils::IrradianceMap* SSSLightMap::createIrradianceMap(int frame) {
  // The fly-through modes load or save once per render.
  frameNumber = frame;
  // The null return leaves the store as it was, so later frames go on using the samples of the
  // first one.
  if (done && (prepassMode == 3 || prepassMode == 4)) return nullptr;
  KUtils::IrradianceMap* map = KUtils::newDefaultIrradianceMap();
  if (!map) return nullptr;
  // Field 15 is on for a map that is read from a file: outside the editor,
  // in prepass modes 2 and 4.
  const KUtils::SSSLightMapSettings settings{.field0 = 0.4f,
                                             .field1 = 100.0f,
                                             .interpolationSamples = 1,
                                             .field6 = 15,
                                             .field9 = spare,
                                             .prepassRate = prepassRate,
                                             .field15 = !inEditor && (prepassMode == 2 || prepassMode == 4) ? 1 : 0,
                                             .field21 = 0};
  KUtils::IrradianceMapSettings s;
  KUtils::fillLightMapSettings(s, settings);
  map->init(threads, s, 1);
  if (core && !inEditor && (prepassMode == 2 || prepassMode == 4)) {
    // Mode 4 reads the one named file, while mode 2 derives a path from the name and the frame
    // number.
    const std::string path = prepassMode == 4 ? fileName : framePrepassPath(fileName, frame);
    KUtils::ProgressCallback* log = logOf(core);
    if (!path.empty() && map->load(path.c_str(), 1, 0.0f)) {
      if (log) log->message(0, KUtils::levelInfo, "SSS illumination map \"%s\" loaded successfully.", path.c_str());
      // accuracy is a divisor and must not be 0; a value of 2 gives the store 0.5.
      store.setInverseAccuracy(1.0f / accuracy);
      fillStore(*map);
    } else if (log) {
      log->message(0, KUtils::levelWarning, "Unable to read SSS illumination map file \"%s\".", path.c_str());
    }
    // Set even when loading failed, so mode 4 tries and warns once per render. Mode 2 is not held
    // back by the flag and tries on every frame.
    done = 1;
  }
  return map;
}

void SSSLightMap::deleteIrradianceMap(KUtils::IrradianceMap* map) {
  if (map) KUtils::deleteDefaultIrradianceMap(map);
}

void SSSLightMap::fillStore(KUtils::IrradianceMap& map) {
  Collect c;
  map.enumerateSamples(c);
  // The core's map holds the positions of the frame it was made (or read)
  // in, relative to that frame's scene origin.
  const KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  // The samples are moved, not copied, and build must follow because it works on what was just
  // set. Without a core or frame data no offset is passed.
  store.setSamples(std::move(c.samples), KUtils::SSSSampleStore::kCompact, frame ? frame->sceneOffset : nullptr);
  store.build();
}

void SSSLightMap::irradianceMapFinished(KUtils::IrradianceMap* map) {
  if (!map) return;
  // The map is finished before its samples are read and before it is saved.
  map->finish(0x7fff);
  store.setInverseAccuracy(1.0f / accuracy);
  fillStore(*map);
  // Editor renders stop here: their store is filled, but no file is written.
  if (!core || inEditor) return;
  std::string path;
  // Mode 1 writes a file per frame and mode 3 only the first time. Other modes return with the
  // flag unchanged.
  if (prepassMode == 1)
    path = framePrepassPath(fileName, frameNumber);
  else if (prepassMode == 3 && !done)
    path = fileName;
  else
    return;
  KUtils::ProgressCallback* log = logOf(core);
  if (path.empty() || !map->save(path.c_str())) {
    if (log) log->message(0, 2, "Unable to write SSS illumination map to file \"%s\"\n", path.c_str());
  } else if (log) {
    log->message(0, KUtils::levelInfo, "SSS illumination map saved successfully to file \"%s\"\n", path.c_str());
  }
  done = 1;
}

SSSLightMap* choosePrepassMap(KUtils::KaloCore& core, SSSLightMap& own, int id, SSSPrepassID& table,
                              const std::string& materialName) {
  // Id 0 means no sharing: the material registers its own map and never touches the table.
  if (id == 0) {
    own.mapIndex = core.registerIrradianceMapOwner(&own);
    return &own;
  }
  // The first material with a non-zero id finds no table on the core and attaches its own for the
  // others to use.
  auto* shared = static_cast<SSSPrepassID*>(core.getInterface(SSSPrepassID::kID));
  if (!shared) {
    table.clear();
    core.attachInterface(&table, 0);
    shared = &table;
  }
  // If two materials use id 5, the second gets the first one's map here and registers nothing, so
  // its own mapIndex is not set.
  if (SSSLightMap* first = shared->find(id)) return first;
  if (KUtils::ProgressCallback* log = core.getProgressCallback())
    log->message(0, KUtils::levelInfo, "Registering SSS prepass illumination map for material \"%s\"",
                 materialName.c_str());
  own.mapIndex = core.registerIrradianceMapOwner(&own);
  shared->add(id, &own);
  return &own;
}

void endPrepassMaps(KUtils::KaloCore* core, SSSPrepassID& table) {
  // Only the material whose table is attached detaches it, since the core holds a pointer into
  // that material. The table is cleared in either case.
  if (core && core->getInterface(SSSPrepassID::kID) == &table) core->detachInterface(&table);
  table.clear();
}

}  // namespace KaloFastSSS2

/*
 * Applies an OpenColorIO display and view transform to rows of RGB floats, with the input space,
 * display and view chosen by name or index. The configuration, its name lists and the finished
 * processor sit in one cache behind a lock. Choosing a source fills the lists, then the stored
 * names are turned into indices, and a change of choice drops the processor. The next apply builds
 * a new one from the indices and runs it outside the lock. Presets store the names, and
 * environment variables override them on load.
 */
#include "kfbcorrections/ocio.h"

#include <OpenColorIO/OpenColorIO.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"
#include "kfbwidgets/presetstrings.h"
#include "kutils/charstring.h"

namespace OCIO = OCIO_NAMESPACE;

namespace KFBCorrections {

// State taken from one configuration. Indices held by the correction point into these lists, so
// they must be worked out again whenever the lists are refilled.
struct OcioCorrection::Cache {
  struct Display {
    std::string name;
    std::vector<std::string> views;
    int defaultView = -1;
  };
  // Recursive because holders call methods that lock again: setDisplayDevice calls displayNames,
  // and loadFromFile falls back to loadFromEnvironment.
  std::recursive_mutex lock;
  OCIO::ConstConfigRcPtr config;
  std::vector<std::string> spaces;
  std::vector<Display> displays;
  // -1 when the configuration's default display is not in its list.
  int defaultDisplay = -1;
  // In use until a configuration supplies its own; clearLists leaves them as they are.
  double luma[3] = {0.2126, 0.7152, 0.0722};
  OCIO::ConstCPUProcessorRcPtr processor;
  // Tells apply to look at the processor again; while it is false, apply takes whatever processor
  // is there, even none.
  bool dirty = true;

  void clearLists() {
    spaces.clear();
    displays.clear();
    defaultDisplay = -1;
    config.reset();
    processor.reset();
    dirty = true;
  }

  // Reads OpenColorIO's current configuration, which is global to the process. An exception midway
  // empties everything, so no half-filled list is left behind.
  void rebuildLists() {
    clearLists();
    try {
      config = OCIO::GetCurrentConfig();
      if (!config) return;
      // A std::string must not be built from a null pointer, so null becomes an empty name.
      const std::string def = config->getDefaultDisplay() ? config->getDefaultDisplay() : "";
      for (int i = 0; i < config->getNumDisplays(); i++) {
        Display d;
        d.name = config->getDisplay(i);
        if (d.name == def) defaultDisplay = i;
        const std::string defView =
            config->getDefaultView(d.name.c_str()) ? config->getDefaultView(d.name.c_str()) : "";
        for (int j = 0; j < config->getNumViews(d.name.c_str()); j++) {
          d.views.emplace_back(config->getView(d.name.c_str(), j));
          if (d.views.back() == defView) d.defaultView = j;
        }
        displays.push_back(std::move(d));
      }
      for (int i = 0; i < config->getNumColorSpaces(); i++) spaces.emplace_back(config->getColorSpaceNameByIndex(i));
      config->getDefaultLumaCoefs(luma);
    } catch (...) {
      clearLists();
    }
  }

  // The order matters: rebuildLists reads back the current configuration, so it has to be set
  // first.
  void adopt(const OCIO::ConstConfigRcPtr& c) {
    OCIO::SetCurrentConfig(c);
    processor.reset();
    rebuildLists();
  }

  // If creating the configuration throws, adopt is not reached and the previous configuration and
  // lists stay in use.
  void loadFromEnvironment() {
    std::lock_guard<std::recursive_mutex> g(lock);
    KUtils::NumericLocaleGuard locale;
    try {
      // OpenColorIO 2 answers its built-in raw configuration when OCIO is
      // unset.
      adopt(OCIO::Config::CreateFromEnv());
    } catch (...) {
    }
    dirty = true;
  }

  // An empty path, or a file that cannot be loaded, falls back to the environment's configuration.
  void loadFromFile(const std::string& path) {
    if (path.empty()) return loadFromEnvironment();
    std::lock_guard<std::recursive_mutex> g(lock);
    KUtils::NumericLocaleGuard locale;
    try {
      adopt(OCIO::Config::CreateFromFile(path.c_str()));
    } catch (...) {
      loadFromEnvironment();
    }
    dirty = true;
  }
};

OcioCorrection::OcioCorrection() : cache(std::make_unique<Cache>()) {}
OcioCorrection::~OcioCorrection() = default;

void OcioCorrection::changed() {
  if (listener) listener->changed();
}

// Needed after each change of an index, since the processor has the old choice built in. The work
// itself waits for the next apply.
void OcioCorrection::invalidate() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  cache->processor.reset();
  cache->dirty = true;
}

// Variables that are set and not empty replace the stored names; an empty one counts as unset.
void OcioCorrection::readEnvironmentNames() {
  const char* ocio = std::getenv("OCIO");
  if (ocio && *ocio) configPath = kEnvironmentText;
  const char* names[3] = {std::getenv("KALO_KFB_OCIO_INPUT_COLORSPACE"), std::getenv("KALO_KFB_OCIO_DISPLAY_DEVICE"),
                          std::getenv("KALO_KFB_OCIO_VIEW_TRANSFORM")};
  std::string* stored[3] = {&input, &display, &view};
  for (int i = 0; i < 3; i++)
    if (names[i] && *names[i]) *stored[i] = names[i];
}

// Loads the lists first, then matches the names against them, and only then tells the listener,
// which so finds valid indices.
void OcioCorrection::chooseSource() {
  std::string text = configPath.substr(0, 511);
  const char* ocio = std::getenv("OCIO");
  if (text.empty() && ocio && *ocio) text = kEnvironmentText;
  if (text == kEnvironmentText)
    cache->loadFromEnvironment();
  else
    cache->loadFromFile(text);
  refreshSelectors();
  changed();
}

// The names must be read before chooseSource, which resolves them to indices.
void OcioCorrection::applyEnvironmentDefaults(bool withNames) {
  if (withNames) readEnvironmentNames();
  chooseSource();
}

void OcioCorrection::refillViews() {
  // With the lock held.
  const Cache& c = *cache;
  viewIndex = 0;
  int d = displayIndex;
  // An index outside the list stands for the default display, or the first if there is none.
  if (d < 0 || d >= int(c.displays.size())) d = c.defaultDisplay >= 0 ? c.defaultDisplay : 0;
  if (c.defaultDisplay < 0 || d >= int(c.displays.size())) return;
  const Cache::Display& disp = c.displays[size_t(d)];
  // The display's default view holds unless the stored name is among its views. The name is not
  // rewritten, so it can match again on another display.
  int sel = disp.defaultView;
  for (size_t j = 0; j < disp.views.size(); j++)
    if (disp.views[j] == view) sel = int(j);
  // A default view of -1, meaning none found, becomes the first view.
  viewIndex = sel < 1 ? 0 : sel;
}

// Finds the indices for the stored names by exact comparison. An unknown input space becomes index
// 0 and an unknown display the default one. The names stay untouched, so they apply again once a
// configuration has them.
void OcioCorrection::refreshSelectors() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  const Cache& c = *cache;
  inputIndex = 0;
  for (size_t i = 0; i < c.spaces.size(); i++)
    if (c.spaces[i] == input) {
      inputIndex = int(i);
      break;
    }
  int d = c.defaultDisplay;
  for (size_t i = 0; i < c.displays.size(); i++)
    if (c.displays[i].name == display) {
      d = int(i);
      break;
    }
  displayIndex = d < 1 ? 0 : d;
  // Comes last because it reads the displayIndex just set.
  refillViews();
}

std::vector<std::string> OcioCorrection::inputColorSpaceNames() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  return cache->spaces;
}

std::vector<std::string> OcioCorrection::displayNames() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  std::vector<std::string> out;
  for (const auto& d : cache->displays) out.push_back(d.name);
  return out;
}

std::vector<std::string> OcioCorrection::viewNames() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  return cache->displays.empty() ? std::vector<std::string>() : cache->displays[0].views;
}

std::vector<std::string> OcioCorrection::viewNamesOf(int d) {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  return d >= 0 && d < int(cache->displays.size()) ? cache->displays[size_t(d)].views : std::vector<std::string>();
}

namespace {

// First match ignoring case, or -1 for none or a null name.
int findNoCase(const std::vector<std::string>& list, const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < list.size(); i++)
    if (strcasecmp(list[i].c_str(), name) == 0) return int(i);
  return -1;
}

}  // namespace

int OcioCorrection::setInputColorSpace(const char* name) {
  int i;
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    i = findNoCase(cache->spaces, name);
    if (i < 0) return 0;
    inputIndex = i;
    // Keeps the configuration's spelling, not the caller's, because refreshSelectors compares with
    // case.
    input = cache->spaces[size_t(i)];
  }
  // Done after the block above has released its lock, so this method does not hold it while the
  // listener runs.
  invalidate();
  changed();
  return 1;
}

int OcioCorrection::setDisplayDevice(const char* name) {
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    const int i = findNoCase(displayNames(), name);
    if (i < 0) return 0;
    displayIndex = i;
    display = cache->displays[size_t(i)].name;
    // The views belong to the display, so viewIndex must be worked out anew for the one just
    // chosen.
    refillViews();
  }
  invalidate();
  changed();
  return 1;
}

// Searches only the views of the selected display and returns 0 if there is no such display or
// view.
int OcioCorrection::setViewTransform(const char* name) {
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    if (displayIndex < 0 || displayIndex >= int(cache->displays.size())) return 0;
    const auto& views = cache->displays[size_t(displayIndex)].views;
    const int j = findNoCase(views, name);
    if (j < 0) return 0;
    viewIndex = j;
    view = views[size_t(j)];
  }
  invalidate();
  changed();
  return 1;
}

void OcioCorrection::inputSelected(int index) {
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    // An index outside the list is kept but leaves the name alone; the getter then returns an
    // empty string and apply uses the first space.
    inputIndex = index;
    if (index >= 0 && index < int(cache->spaces.size())) input = cache->spaces[size_t(index)];
  }
  invalidate();
  changed();
}

void OcioCorrection::displaySelected(int index) {
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    displayIndex = index;
    if (index >= 0 && index < int(cache->displays.size())) {
      display = cache->displays[size_t(index)].name;
      refillViews();
    }
  }
  invalidate();
  changed();
}

// Unlike the other two selections, an index out of range is ignored entirely: nothing is stored,
// invalidated or announced.
void OcioCorrection::viewSelected(int index) {
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    const int d = displayIndex;
    if (d < 0 || d >= int(cache->displays.size())) return;
    const auto& views = cache->displays[size_t(d)].views;
    if (index < 0 || index >= int(views.size())) return;
    viewIndex = index;
    view = views[size_t(index)];
  }
  invalidate();
  changed();
}

std::string OcioCorrection::getInputColorSpace() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  return inputIndex >= 0 && inputIndex < int(cache->spaces.size()) ? cache->spaces[size_t(inputIndex)].substr(0, 511)
                                                                   : std::string();
}

std::string OcioCorrection::getDisplayDevice() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  return displayIndex >= 0 && displayIndex < int(cache->displays.size())
             ? cache->displays[size_t(displayIndex)].name.substr(0, 511)
             : std::string();
}

std::string OcioCorrection::getViewTransform() {
  std::lock_guard<std::recursive_mutex> g(cache->lock);
  if (displayIndex < 0 || displayIndex >= int(cache->displays.size())) return {};
  const auto& views = cache->displays[size_t(displayIndex)].views;
  return viewIndex >= 0 && viewIndex < int(views.size()) ? views[size_t(viewIndex)].substr(0, 511) : std::string();
}

// Returns -1 for a mode other than 0, otherwise 0, even when no processor exists and the pixels
// stay as they were.
int OcioCorrection::apply(float* rgb, const float*, int count, int, int, int mode) {
  if (mode != 0) return -1;
  // A counted reference of its own keeps the processor alive while it runs, even if another thread
  // invalidates the cache meanwhile.
  OCIO::ConstCPUProcessorRcPtr cpu;
  {
    std::lock_guard<std::recursive_mutex> g(cache->lock);
    Cache& c = *cache;
    if (c.dirty) {
      // Cleared before the attempt, so a build that fails is not repeated on every pass but only
      // after the next invalidation.
      c.dirty = false;
      try {
        if (!c.config) {
          c.processor.reset();
          c.rebuildLists();
          // rebuildLists sets the flag again through clearLists, so it is cleared a second time.
          c.dirty = false;
        }
        if (c.config && !c.processor) {
          KUtils::NumericLocaleGuard locale;
          OCIO::DisplayViewTransformRcPtr dt = OCIO::DisplayViewTransform::Create();
          const int in = inputIndex >= 0 && inputIndex < int(c.spaces.size()) ? inputIndex : 0;
          if (!c.spaces.empty()) dt->setSrc(c.spaces[size_t(in)].c_str());
          // After reset the indices are -1, which selects the default display here and its default
          // view below.
          int d = displayIndex >= 0 && displayIndex < int(c.displays.size()) ? displayIndex : c.defaultDisplay;
          if (d >= 0 && d < int(c.displays.size())) {
            const auto& disp = c.displays[size_t(d)];
            dt->setDisplay(disp.name.c_str());
            const int v = viewIndex >= 0 && viewIndex < int(disp.views.size()) ? viewIndex : disp.defaultView;
            if (v >= 0 && v < int(disp.views.size())) dt->setView(disp.views[size_t(v)].c_str());
          }
          // All four channels shown: the channel view of the old pipeline.
          double m44[16], offset[4];
          int hot[4] = {1, 1, 1, 1};
          OCIO::MatrixTransform::View(m44, offset, hot, c.luma);
          OCIO::MatrixTransformRcPtr channelView = OCIO::MatrixTransform::Create();
          channelView->setMatrix(m44);
          channelView->setOffset(offset);
          OCIO::LegacyViewingPipelineRcPtr pipeline = OCIO::LegacyViewingPipeline::Create();
          pipeline->setDisplayViewTransform(dt);
          pipeline->setChannelView(channelView);
          c.processor = pipeline->getProcessor(c.config)->getDefaultCPUProcessor();
        }
      } catch (...) {
        c.processor.reset();
      }
    }
    cpu = c.processor;
  }
  if (!cpu || cpu->isNoOp() || !rgb || count <= 0) return 0;
  try {
    // Describes the pixels as an image count wide and one high with three channels, changed in
    // place.
    OCIO::PackedImageDesc img(rgb, count, 1, 3);
    cpu->apply(img);
  } catch (...) {
  }
  return 0;
}

void OcioCorrection::save(PStream* s) const {
  if (!s) return;
  writeWord(s, 1);
  // Cut to 511 characters so that it fits load's 512-byte buffer with its terminator.
  KFBWidgets::writePresetString(*s, configPath.substr(0, 511).c_str());
  KFBWidgets::writePresetString(*s, input.c_str());
  KFBWidgets::writePresetString(*s, display.c_str());
  KFBWidgets::writePresetString(*s, view.c_str());
}

bool OcioCorrection::load(PStream* s, int version) {
  std::uint32_t stored = 0;
  if (!s || !readWord(s, stored) || stored < 1 || version <= 0) return false;
  // All four strings are read before any member changes, so a short or damaged preset leaves the
  // current choice intact.
  char texts[4][512] = {};
  for (auto& t : texts)
    if (!KFBWidgets::readPresetString(*s, sizeof t, t)) return false;
  configPath = texts[0];
  input = texts[1];
  display = texts[2];
  view = texts[3];
  // Environment names win over the preset's, so they are read after the assignments and before
  // refreshSelectors looks the names up. The path is only stored here; chooseSource is what opens
  // it.
  readEnvironmentNames();
  invalidate();
  refreshSelectors();
  return true;
}

void OcioCorrection::reset() {
  configPath.clear();
  input.clear();
  display.clear();
  view.clear();
  // -1 selects nothing: the getters return empty strings until an index is set again.
  inputIndex = displayIndex = viewIndex = -1;
}

}  // namespace KFBCorrections

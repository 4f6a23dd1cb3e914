// The manager's instance registry: plug-in instances under 64-bit instance
// IDs, and the counter of the last issued ID.
#include <cstring>
#include <vector>

#include "kimage/pstream.h"
#include "kplugin/pluginmanager.h"
#include "kutils/byteorder.h"

namespace {

constexpr std::uint32_t kIDCounterMarker = 256;

}  // namespace

Plugin* DefaultPluginManager::newPlugin(PluginID id, void* creationArg, std::uint64_t instanceID) {
  if (instanceID != 0) {
    if (findPlugin(instanceID)) return nullptr;
    if (static_cast<std::int64_t>(instanceID) > lastID) lastID = static_cast<std::int64_t>(instanceID);
  } else {
    // Counted as unsigned, so that the counter wraps instead of overflowing;
    // 0 is never issued, it asks for a fresh ID.
    std::uint64_t next = static_cast<std::uint64_t>(lastID);
    do {
      next++;
    } while (next == 0 || registry.count(next));
    lastID = static_cast<std::int64_t>(next);
    instanceID = next;
  }
  PluginDesc* desc = findPluginDescByID(id);
  if (!desc) return nullptr;
  Plugin* plugin = desc->newPlugin(creationArg);
  if (!plugin) return nullptr;
  plugin->setInstanceID(instanceID);
  registry[instanceID] = plugin;
  return plugin;
}

void DefaultPluginManager::deletePlugin(Plugin* plugin) {
  if (!plugin) return;
  // Only the instance's own entry goes: another instance moved onto its ID
  // stays registered.
  auto it = registry.find(plugin->getInstanceID());
  if (it != registry.end() && it->second == plugin) registry.erase(it);
  if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
}

void DefaultPluginManager::deleteAllPlugins() {
  // Taken out first: a descriptor's deletePlugin may call back into the
  // manager.
  std::map<std::uint64_t, Plugin*> doomed;
  doomed.swap(registry);
  for (auto& entry : doomed)
    if (PluginDesc* desc = entry.second->getPluginDesc()) desc->deletePlugin(entry.second);
  lastID = 0;
}

int DefaultPluginManager::enumPlugins(EnumPluginCallback* callback) {
  const int count = static_cast<int>(registry.size());
  if (!callback || registry.empty()) return count;
  std::vector<Plugin*> snapshot;
  snapshot.reserve(registry.size());
  for (auto& entry : registry) snapshot.push_back(entry.second);
  for (Plugin* plugin : snapshot)
    if (!callback->visit(plugin)) break;
  return count;
}

Plugin* DefaultPluginManager::findPlugin(std::uint64_t instanceID) {
  auto it = registry.find(instanceID);
  return it == registry.end() ? nullptr : it->second;
}

int DefaultPluginManager::saveIDCounter(PStream* stream) {
  if (!stream) return 0;
  unsigned char record[12];
  KUtils::storeLE32(record, kIDCounterMarker);
  KUtils::storeLE64(record + 4, static_cast<std::uint64_t>(lastID));
  // A record the stream did not take whole would be refused when it is read
  // back, and the IDs would start again from a stale counter: report it.
  int written = 0;
  if (stream->write(record, 4, written) != 0 || written != 4) return 0;
  if (stream->write(record + 4, 8, written) != 0 || written != 8) return 0;
  return 1;
}

int DefaultPluginManager::loadIDCounter(PStream* stream) {
  if (!stream) return 0;
  unsigned char marker[4] = {0, 0, 0, 0};
  int got = 0;
  if (stream->read(marker, 4, got) != 0 || got != 4) return 0;
  if (KUtils::loadLE32(marker) != kIDCounterMarker) return 0;
  // A record cut short leaves the counter as it was.
  unsigned char id[8] = {};
  got = 0;
  if (stream->read(id, 8, got) != 0 || got != 8) return 0;
  lastID = static_cast<std::int64_t>(KUtils::loadLE64(id));
  return 1;
}

void DefaultPluginManager::setPluginID(Plugin* plugin, std::uint64_t instanceID) {
  if (!plugin) return;
  auto it = registry.find(plugin->getInstanceID());
  if (it != registry.end() && it->second == plugin) registry.erase(it);
  plugin->setInstanceID(instanceID);
  registry[instanceID] = plugin;
}

bool DefaultPluginManager::getPluginFileName(Plugin* plugin, char* buffer, int length) {
  if (!plugin) return false;
  PluginDesc* desc = plugin->getPluginDesc();
  const PluginID wanted = desc ? desc->getPluginID() : 0;

  class EnumThisLibraryPlugins : public EnumPluginDescCallback {
   public:
    explicit EnumThisLibraryPlugins(PluginID id) : found(false), wanted(id) {}
    int visit(PluginDesc* d) override {
      if (d && d->getPluginID() == wanted) found = true;
      return 1;
    }
    bool found;

   private:
    PluginID wanted;
  };

  for (int i = 0; i < libraries.count(); i++) {
    if (!libraries[i].library) continue;
    EnumThisLibraryPlugins find(wanted);
    libraries[i].library->enumPluginDescs(&find);
    if (!find.found) continue;
    if (buffer && length >= 1) {
      const size_t n = strnlen(libraries[i].path, static_cast<size_t>(length - 1));
      std::memcpy(buffer, libraries[i].path, n);
      buffer[n] = 0;
    }
    return true;
  }
  return false;
}

void DefaultPluginManager::setLastPluginID(std::int64_t id) { lastID = id; }

// The manager's tables: the built-in library, the library table, the name
// map and the lookups over them.
#include "kplugin/pluginmanager.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// Built-in library

SystemLibDesc::SystemLibDesc(DefaultPluginManager* m) : descs(100), manager(m) {}

SystemLibDesc::~SystemLibDesc() { descs.freeMem(); }

int SystemLibDesc::enumPluginDescs(EnumPluginDescCallback* callback) {
  return enumPluginDescArray(descs.data(), descs.count(), callback);
}

int SystemLibDesc::indexOf(PluginDesc* desc) const {
  for (int i = descs.count() - 1; i >= 0; i--)
    if (descs[i] == desc) return i;
  return -1;
}

void SystemLibDesc::addPluginDesc(PluginDesc* desc, void* hostContext) {
  if (!desc) return;
  descs.append(desc);
  manager->enter(desc, 0);
  desc->attach(hostContext);
}

void SystemLibDesc::removePluginDesc(PluginDesc* desc, void* hostContext) {
  const int i = indexOf(desc);
  if (i < 0) return;
  manager->forgetBuiltIn(desc);
  manager->removeDescName(desc);
  const int last = descs.count() - 1;
  if (i != last) descs[i] = descs[last];
  descs.setCount(last);
  desc->detach(hostContext);
}

void SystemLibDesc::removeAllPluginDescs(void* hostContext) {
  for (int i = descs.count() - 1; i >= 0; i--) {
    PluginDesc* desc = descs[i];
    manager->forgetBuiltIn(desc);
    manager->removeDescName(desc);
    desc->detach(hostContext);
  }
  descs.freeMem();
}

// ---------------------------------------------------------------------------
// Construction

Plugin* PluginManager::newPluginByName(const char* name, void* creationArg, std::uint64_t instanceID) {
  PluginDesc* desc = findPluginDescByName(name);
  if (!desc) return nullptr;
  return newPlugin(desc->getPluginID(), creationArg, instanceID);
}

DefaultPluginManager::DefaultPluginManager() : builtIn(this), libraries(100), lastID(0), nextSerial(1) {
  PluginLibEntry& entry = libraries.newElement();
  std::memset(&entry, 0, sizeof(entry));
  entry.library = &builtIn;
}

DefaultPluginManager::~DefaultPluginManager() {
  unloadAllLibraries(nullptr);
  unregisterAllPluginDescs(nullptr);
}

void DefaultPluginManager::deleteThis() { delete this; }

DefaultPluginManager* newDefaultPluginManager() {
  try {
    return new DefaultPluginManager();
  } catch (...) {
    return nullptr;
  }
}

void deleteDefaultPluginManager(DefaultPluginManager* manager) {
  if (manager) manager->deleteThis();
}

// ---------------------------------------------------------------------------
// Built-in descriptors

int DefaultPluginManager::registerPluginDesc(PluginDesc* desc, void* hostContext) {
  if (!desc) return 1;
  if (builtIn.indexOf(desc) >= 0) builtIn.removePluginDesc(desc, hostContext);
  builtIn.addPluginDesc(desc, hostContext);
  return 1;
}

int DefaultPluginManager::unregisterPluginDesc(PluginDesc* desc, void* hostContext) {
  builtIn.removePluginDesc(desc, hostContext);
  return 1;
}

int DefaultPluginManager::unregisterAllPluginDescs(void* hostContext) {
  builtIn.removeAllPluginDescs(hostContext);
  return 1;
}

// ---------------------------------------------------------------------------
// Acceptance and the name map

void DefaultPluginManager::accept(PluginDesc* desc, std::uint64_t serial, void* hostContext) {
  desc->attach(hostContext);
  enter(desc, serial);
}

void DefaultPluginManager::enter(PluginDesc* desc, std::uint64_t serial) {
  // The name is asked once: the record and the map agree on it.
  accepted.push_back({desc, serial, nameOf(desc)});
  const Accepted::Name& name = accepted.back().name;
  // The map keeps its own copy: the descriptor's string lives in its
  // library, which may be unloaded while the entry exists.
  if (name.known) names.findOrInsert(name.text.c_str(), desc);
}

DefaultPluginManager::Accepted::Name DefaultPluginManager::nameOf(PluginDesc* desc) {
  const char* name = desc ? desc->getName() : nullptr;
  return name ? Accepted::Name{true, name} : Accepted::Name{false, {}};
}

bool DefaultPluginManager::isAccepted(PluginDesc* desc, std::uint64_t serial) const {
  for (const Accepted& a : accepted)
    if (a.desc == desc && a.serial == serial) return true;
  return false;
}

void DefaultPluginManager::forgetBuiltIn(PluginDesc* desc) {
  for (size_t i = 0; i < accepted.size(); i++)
    if (accepted[i].desc == desc && accepted[i].serial == 0) {
      accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void DefaultPluginManager::addDescName(PluginDesc* desc) {
  if (!desc) return;
  const char* name = desc->getName();
  if (!name) return;
  names.findOrInsert(name, desc);  // a copy of the name
}

void DefaultPluginManager::removeDescName(PluginDesc* desc) {
  if (!desc) return;
  // Found by the descriptor it holds, not by asking the descriptor its name
  // again: a name that changed in between must not leave an entry behind
  // that points into an unloaded library. An entry of another descriptor
  // stays: its library is still loaded.
  std::vector<std::string> held;
  for (auto it = names.begin(); it != names.end(); ++it)
    if (it.getNode()->value == desc) held.emplace_back(*it);
  for (const std::string& name : held) {
    names.erase(name.c_str());
    // The name goes over to the first other acceptance of it, if one is
    // left, under the name it was accepted with.
    for (const Accepted& a : accepted) {
      if (a.name.known && a.name.text == name) {
        names.findOrInsert(name.c_str(), a.desc);
        break;
      }
    }
  }
}

PluginDesc* DefaultPluginManager::findPluginDescByName(const char* name) {
  if (!name) return nullptr;
  auto it = names.find(name);
  return it == names.end() ? nullptr : it.getNode()->value;
}

// ---------------------------------------------------------------------------
// Lookups and enumerations

PluginDesc* DefaultPluginManager::findPluginDescByID(PluginID id) {
  // Descriptors skipped as duplicates are listed by their libraries but were
  // never made available: they are not found.
  class FindAccepted : public EnumPluginDescCallback {
   public:
    FindAccepted(const DefaultPluginManager* m, PluginID id, std::uint64_t serial)
        : found(nullptr), manager(m), wanted(id), serial(serial) {}
    int visit(PluginDesc* desc) override {
      if (!desc || desc->getPluginID() != wanted || !manager->isAccepted(desc, serial)) return 1;
      found = desc;
      return 0;
    }
    PluginDesc* found;

   private:
    const DefaultPluginManager* manager;
    PluginID wanted;
    std::uint64_t serial;
  };
  for (int i = 0; i < libraries.count(); i++) {
    PluginLibDesc* library = libraries[i].library;
    if (!library) continue;
    FindAccepted find(this, id, libraries[i].serial);
    library->enumPluginDescs(&find);
    if (find.found) return find.found;
  }
  return nullptr;
}

int DefaultPluginManager::enumLibraries(EnumPluginLibCallback* callback) {
  const int count = libraries.count();
  if (!callback) return count;
  for (int i = count - 1; i >= 0; i--) {
    if (!libraries[i].library) continue;
    if (!callback->visit(libraries[i].library)) break;
  }
  return count;
}

int DefaultPluginManager::enumPluginDescs(EnumPluginDescCallback* callback) {
  int total = 0;
  for (int i = libraries.count() - 1; i >= 0; i--) {
    PluginLibDesc* library = libraries[i].library;
    if (!library) continue;
    EnumDescs wrapper(callback);
    library->enumPluginDescs(&wrapper);
    total += wrapper.count;
    if (wrapper.stopped) break;
  }
  return total;
}

void* DefaultPluginManager::getLibraryProcAddress(const char* fileName, const char* symbol) {
  if (!fileName || !symbol) return nullptr;
  for (int i = 0; i < libraries.count(); i++) {
    const char* path = libraries[i].path;
    const char* name = path;
    for (const char* p = path; *p; p++)
      if (*p == '/' || *p == '\\') name = p + 1;
    if (std::strncmp(name, fileName, PluginLibEntry::kPathSize) != 0) continue;
    if (!libraries[i].module) return nullptr;
    return dlsym(libraries[i].module, symbol);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Unloading

int DefaultPluginManager::positionOfSerial(std::uint64_t serial) const {
  for (int i = libraries.count() - 1; i >= 1; i--)
    if (libraries[i].serial == serial) return i;
  return -1;
}

void DefaultPluginManager::withdraw(std::uint64_t serial, void* hostContext) {
  // Only what this entry made available is withdrawn, in the order it was
  // accepted (the library's own order): a descriptor skipped as a duplicate
  // was never attached. The records go first, so that a name passes on only
  // to a descriptor of another entry.
  std::vector<PluginDesc*> mine;
  for (size_t i = 0; i < accepted.size();) {
    if (accepted[i].serial == serial) {
      mine.push_back(accepted[i].desc);
      accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      i++;
    }
  }
  for (PluginDesc* desc : mine) {
    removeDescName(desc);
    desc->detach(hostContext);
  }
}

bool DefaultPluginManager::unloadEntry(int position, void* hostContext) {
  withdraw(libraries[position].serial, hostContext);
  const bool freed = !libraries[position].module || dlclose(libraries[position].module) == 0;
  const int last = libraries.count() - 1;
  if (position != last) libraries[position] = libraries[last];
  libraries.setCount(last);
  return freed;
}

bool DefaultPluginManager::unloadLibraryAt(int position, void* hostContext) {
  if (position < 1 || position >= libraries.count() || !libraries[position].library) return false;
  return unloadEntry(position, hostContext);
}

bool DefaultPluginManager::unloadLibrary(PluginLibDesc* library, void* hostContext) {
  if (!library) return false;
  for (int i = libraries.count() - 1; i >= 1; i--)
    if (libraries[i].library == library) return unloadEntry(i, hostContext);
  return false;
}

bool DefaultPluginManager::unloadAllLibraries(void* hostContext) {
  bool result = true;
  for (int i = libraries.count() - 1; i >= 1; i--) {
    if (i < libraries.count() && libraries[i].library) {
      if (!unloadEntry(i, hostContext)) result = false;
    } else {
      result = false;
    }
  }
  return result;
}

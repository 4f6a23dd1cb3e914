// Loading plug-in libraries from files, folder patterns and folder lists.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kplugin/pluginmanager.h"
#include "kutils/errorcode.h"
#include "kutils/filelist.h"
#include "kutils/pathtext.h"
#include "win32/libraryfile.h"

void* loadLib(const char* path, KUtils::ErrorCode& error) {
  error = KUtils::ErrorCode();
  if (!path) {
    error = KUtils::ErrorCode("loadLib", EINVAL, "LoadLibrary failed (%i): %s", EINVAL, "no path");
    return nullptr;
  }
  // What the system loader would map is checked first: a damaged file must
  // be refused here, not crash the process inside the loader. (A bare name
  // is looked up by the loader in the system's own folders.)
  std::string bad;
  const int refused = std::strchr(path, '/') ? win32::CheckLibraryFile(path, bad) : 0;
  if (refused) {
    const std::string text = std::string(path) + ": " + bad;
    error = KUtils::ErrorCode("loadLib", refused, "LoadLibrary failed (%i): %s", refused, text.c_str());
    return nullptr;
  }
  errno = 0;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module) return module;
  const int number = errno ? errno : ENOEXEC;
  const char* text = dlerror();
  error = KUtils::ErrorCode("loadLib", number, "LoadLibrary failed (%i): %s", number, text ? text : "unknown error");
  return nullptr;
}

// Accepts the descriptors of a library being loaded, skipping those whose
// plug-in ID another descriptor of the manager has.
class AttachDescCb : public EnumPluginDescCallback {
 public:
  AttachDescCb(DefaultPluginManager* m, KUtils::ProgressCallback* p, void* host, std::uint64_t serial)
      : manager(m), progress(p), hostContext(host), serial(serial), listed(0), acceptedCount(0) {}

  int visit(PluginDesc* desc) override {
    if (!desc) return 1;
    listed++;
    // The same descriptor listed again: attached and named once only.
    if (std::find(seen.begin(), seen.end(), desc) != seen.end()) {
      if (progress) progress->warning("Plugin \"%s\" is offered twice by its library", nameOf(desc));
      return 1;
    }
    seen.push_back(desc);
    const PluginID id = desc->getPluginID();
    FindPluginDescCb find(id, desc);
    manager->enumPluginDescs(&find);
    if (find.found) {
      if (progress) progress->warning("Duplicate plugin IDs: %s and %s", nameOf(find.found), nameOf(desc));
      return 1;
    }
    if (progress) progress->debug("Found plugin \"%s\"", nameOf(desc));
    manager->accept(desc, serial, hostContext);
    acceptedCount++;
    return 1;
  }

  int listedCount() const { return listed; }
  int accepted() const { return acceptedCount; }

 private:
  static const char* nameOf(PluginDesc* desc) {
    const char* name = desc->getName();
    return name ? name : "";
  }

  DefaultPluginManager* manager;
  KUtils::ProgressCallback* progress;
  void* hostContext;
  std::uint64_t serial;
  int listed;
  int acceptedCount;
  std::vector<PluginDesc*> seen;
};

PluginLibDesc* DefaultPluginManager::loadLibrary(const char* path, void* hostContext,
                                                 KUtils::ProgressCallback* progress) {
  if (!path) return nullptr;
  if (progress) progress->debug("Loading plugin \"%s\"", path);
  if (std::strlen(path) >= static_cast<size_t>(PluginLibEntry::kPathSize)) {
    // The table keeps the whole path: a cut one would name another file.
    if (progress) progress->error("Error loading plugin library \"%s\": %s", path, "path too long");
    return nullptr;
  }
  KUtils::ErrorCode error;
  void* module = loadLib(path, error);
  if (error.getCode() || !module) {
    const KUtils::ErrorChain* newest = error.getHead();
    if (progress) progress->error("Error loading plugin library \"%s\": %s", path, newest ? newest->message : "");
    return nullptr;
  }
  const GetLibDescFunc getLibDesc = reinterpret_cast<GetLibDescFunc>(dlsym(module, kGetLibDescName));
  if (!getLibDesc) {
    if (progress) progress->error("Error getting library description \"%s\"", path);
    dlclose(module);
    return nullptr;
  }

  PluginLibEntry& entry = libraries.newElement();
  std::memset(&entry, 0, sizeof(entry));
  std::memcpy(entry.path, path, std::strlen(path) + 1);
  entry.module = module;
  const std::uint64_t serial = nextSerial++;
  entry.serial = serial;

  PluginLibDesc* library = nullptr;
  bool failed = false, none = false, allRejected = false;
  try {
    library = getLibDesc();
    if (!library) {
      none = true;
    } else {
      // Stored before the descriptors are visited: the duplicate check walks
      // this library too.
      libraries[positionOfSerial(serial)].library = library;
      AttachDescCb attach(this, progress, hostContext, serial);
      library->enumPluginDescs(&attach);
      allRejected = attach.listedCount() > 0 && attach.accepted() == 0;
    }
  } catch (...) {
    failed = true;
  }

  if (failed || none || allRejected) {
    if (failed && progress) progress->error("Error loading plugin library \"%s\"", path);
    if (none && progress) progress->error("Error getting library description \"%s\"", path);
    if (allRejected && progress) progress->warning("Plugin library \"%s\" offers no new plugin and is unloaded", path);
    // Nothing of it stays available, so it need not stay in memory.
    withdraw(serial, hostContext);
    const int position = positionOfSerial(serial);
    if (position >= 1) {
      const int last = libraries.count() - 1;
      if (position != last) libraries[position] = libraries[last];
      libraries.setCount(last);
    }
    dlclose(module);
    return nullptr;
  }
  if (progress) progress->debug("Plugin library \"%s\" loaded", path);
  return library;
}

namespace {

// Makes the pattern absolute and splits off its folder (with the trailing
// separator). False when it cannot be made or has no file-name part.
bool splitPattern(const char* pattern, std::string& full, std::string& folder) {
  full = pattern;
  KUtils::useSlashes(full);
  if (full.empty() || full[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return false;
    std::string base(cwd.data());
    if (base.empty() || base.back() != '/') base += '/';
    full = base + full;
  }
  if (full.size() >= static_cast<size_t>(PluginLibEntry::kPathSize)) return false;
  const size_t cut = full.rfind('/');
  if (cut == std::string::npos || cut + 1 == full.size()) return false;
  folder = full.substr(0, cut + 1);
  return true;
}

}  // namespace

PluginLibDesc* DefaultPluginManager::loadLibraries(const char* pattern, void* hostContext,
                                                   KUtils::ProgressCallback* progress) {
  if (!pattern) return nullptr;
  std::string full, folder;
  if (!splitPattern(pattern, full, folder)) return nullptr;
  if (progress) progress->debug("loadLibrary(%s)", pattern);

  KUtils::FileList matches;
  if (!matches.findFiles(full.c_str())) return nullptr;
  // Sorted, so that which of two descriptors with one ID wins does not
  // depend on the order of the folder's entries on disk.
  matches.sort();

  PluginLibDesc* last = nullptr;
  int loaded = 0;
  for (int i = 0; i < matches.getCount(); i++) {
    const char* match = matches.getFile(i);
    if (!match) continue;
    const char* name = std::strrchr(match, '/');
    name = name ? name + 1 : match;
    const std::string path = folder + name;
    if (PluginLibDesc* library = loadLibrary(path.c_str(), hostContext, progress)) {
      last = library;
      loaded++;
    }
  }
  if (progress) {
    progress->info("%d plugin(s) loaded successfully", loaded);
    progress->spare();
  }
  return last;
}

bool loadPluginsFromFolders(PluginManager* manager, const char* folders, const char* patterns, void* hostContext,
                            KUtils::ProgressCallback* progress) {
  bool result = true;
  if (!manager || !folders || !patterns) {
    if (progress) progress->info("Finished loading plugins.");
    return result;
  }
  KUtils::PathListIterator folderList;
  for (const char* f = folderList.init(folders); f; f = folderList.next()) {
    const std::string folder(f);  // the item buffer is reused by the next call
    KUtils::PathListIterator patternList;
    for (const char* p = patternList.init(patterns); p; p = patternList.next()) {
      std::string text = folder + p;
      size_t skip = 0;
      while (skip < text.size() && (text[skip] == ' ' || text[skip] == '\t')) skip++;
      std::vector<char> path(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end());
      path.push_back(0);
      // A network path keeps its leading pair of separators.
      const bool network = path.size() > 2 && KUtils::isPathSeparator(path[0]) && KUtils::isPathSeparator(path[1]);
      KUtils::removeDoubleSlashes(network ? path.data() + 1 : path.data());
      if (progress) progress->info("Loading plugins from \"%s\"", path.data());
      try {
        manager->loadLibraries(path.data(), hostContext, progress);
      } catch (...) {
        if (progress) progress->error("Fatal error loading plugins.");
        result = false;
      }
    }
  }
  if (progress) progress->info("Finished loading plugins.");
  return result;
}

// kalopluginls: loads the plug-in libraries of one or more folders through
// the plug-in manager and lists what they offer.
//
//   kalopluginls FOLDERS [PATTERNS]
//
// FOLDERS and PATTERNS are ';'-separated lists; the patterns default to
// "*.so". Every message of the manager is printed with its level.
#include <cstdio>
#include <cstring>
#include <string>

#include "kplugin/pluginmanager.h"
#include "kutils/messagesink.h"

namespace {

class ConsoleProgress : public KUtils::MessageSink {
 protected:
  void received(int level, const std::string& text) override {
    std::printf("  [%s] %s\n", levelName(level), text.c_str());
  }

 private:
  static const char* levelName(int level) {
    // Compares by range, not equality, so a level between two named ones gets the name of the next
    // higher constant, and whatever lies above levelInfo prints as debug.
    if (level <= KUtils::levelError) return "error";
    if (level <= KUtils::levelWarning) return "warning";
    if (level <= KUtils::levelInfo) return "info";
    return "debug";
  }
};

// Prints one library and its descriptors, oldest library last.
class ListLibraries : public EnumPluginLibCallback {
 public:
  explicit ListLibraries(PluginManager* m) : manager(m) {}
  int visit(PluginLibDesc* library) override {
    std::printf("%s: %s\n", library->getName(), library->getDescription());
    ListDescs descs(manager);
    library->enumPluginDescs(&descs);
    if (!descs.count) std::printf("  (no plug-ins)\n");
    // Nonzero keeps the enumeration going to the next library.
    return 1;
  }

 private:
  class ListDescs : public EnumPluginDescCallback {
   public:
    explicit ListDescs(PluginManager* m) : manager(m) {}
    int visit(PluginDesc* desc) override {
      count++;
      // The lookup by ID yields a single descriptor. If that is not this very object, another one
      // holds the ID and this one cannot be reached through it.
      const bool available = manager->findPluginDescByID(desc->getPluginID()) == desc;
      std::printf("  0x%016llx  %s%s\n", static_cast<unsigned long long>(desc->getPluginID()),
                  desc->getName() ? desc->getName() : "(unnamed)", available ? "" : "  (skipped: duplicate ID)");
      return 1;
    }
    int count = 0;

   private:
    PluginManager* manager;
  };

  PluginManager* manager;
};

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists.
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s FOLDERS [PATTERNS]\n  ';'-separated lists; PATTERNS defaults to *.so\n", argv[0]);
    return 2;
  }
  std::string folders = argv[1];
  // "plugins" becomes "plugins/". A list that ends in ';' stays as it is, because a slash added
  // there would form an entry of its own, the root folder.
  if (!folders.empty() && folders.back() != '/' && folders.back() != ';') folders += '/';
  const char* patterns = argc > 2 ? argv[2] : "*.so";

  DefaultPluginManager* manager = newDefaultPluginManager();
  if (!manager) {
    std::fprintf(stderr, "kalopluginls: cannot create the plug-in manager\n");
    return 1;
  }
  ConsoleProgress progress;
  std::printf("Loading plug-in libraries:\n");
  // A failure here does not end the run: whatever did load is still listed, and ok only decides
  // the exit code, 0 or 1. Wrong usage gives 2.
  const bool ok = loadPluginsFromFolders(manager, folders.c_str(), patterns, nullptr, &progress);
  std::printf("\n%d librar%s, %d plug-in descriptor(s):\n", manager->enumLibraries(nullptr),
              manager->enumLibraries(nullptr) == 1 ? "y" : "ies", manager->enumPluginDescs(nullptr));
  ListLibraries list(manager);
  manager->enumLibraries(&list);
  // Instances go before the libraries, since the code that deletes them may lie in a library; the
  // manager itself goes last.
  manager->deleteAllPlugins();
  manager->unloadAllLibraries(nullptr);
  manager->unregisterAllPluginDescs(nullptr);
  deleteDefaultPluginManager(manager);
  return ok ? 0 : 1;
}

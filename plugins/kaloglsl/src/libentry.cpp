// The library's start and end: the recently used shader list is read at
// start-up and written at shutdown, in the user's state folder under a name
// of the host year's. Both report success whatever the file does; a list
// that could not be saved is reported in the host's log.
#include "glsltweaks/mrulist.h"
#include "hostentry/guard.h"
#include "max/core/hostversion.h"
#include "max/core/plugapi.h"

namespace {

#define KALO_STR2(x) #x
#define KALO_STR(x) KALO_STR2(x)
const char* const kMRUFileName = "3DSMAX" KALO_STR(KALO_HOST_VERSION) "x64.mru";

std::string listFile() { return KaloTweaks::mruFilePath("glsl", kMRUFileName); }

}  // namespace

KALO_PLUGIN_EXPORT int LibInitialize() {
  return KaloHostEntry::hostGuard("LibInitialize", 1, [] {
    const std::string path = listFile();
    if (!path.empty()) KaloTweaks::getMRUList().readFile(path);
    return 1;
  });
}

KALO_PLUGIN_EXPORT int LibShutdown() {
  return KaloHostEntry::hostGuard("LibShutdown", 1, [] {
    const std::string path = listFile();
    // The host shuts down whatever happens; the user still hears that the
    // list was not kept.
    std::string why;
    if (!path.empty() && !KaloTweaks::getMRUList().writeFile(path, &why))
      KaloHostEntry::reportFailure("LibShutdown", ("the recently used shader list was not saved: " + why).c_str());
    return 1;
  });
}

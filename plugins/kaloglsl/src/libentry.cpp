// The library's start and end: the recently used shader list is read at
// start-up and written at shutdown, in the temporary folder under a name of
// the host year's. Both report success whatever the file does.
#include <cstdio>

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
    if (std::FILE* f = std::fopen(listFile().c_str(), "rt")) {
      KaloTweaks::getMRUList().load(f);
      std::fclose(f);
    }
    return 1;
  });
}

KALO_PLUGIN_EXPORT int LibShutdown() {
  return KaloHostEntry::hostGuard("LibShutdown", 1, [] {
    if (std::FILE* f = std::fopen(listFile().c_str(), "wt")) {
      KaloTweaks::getMRUList().save(f);
      std::fclose(f);
    }
    return 1;
  });
}

// The Ornatrix modifier's library.
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "ornatrixmod.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"Ornatrix for Kalo"; });
}

KALO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return KaloHostEntry::hostGuard("LibClassDesc", static_cast<ClassDesc*>(nullptr), [i]() -> ClassDesc* {
    return i == 0 ? KaloOrnatrix::ornatrixModDesc() : i == 1 ? KaloOrnatrix::ornatrixGeomDesc() : nullptr;
  });
}

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }

KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }

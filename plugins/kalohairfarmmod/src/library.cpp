// The Hair Farm modifier's library.
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"HairFarm for Kalo"; });
}

// The modifier and its geometry objects are not here yet: the host stand-in
// has no modifier stack to put them on.
KALO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }

KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }

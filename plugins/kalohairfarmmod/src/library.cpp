// The Hair Farm modifier's library.
#include "hairfarmmod.h"
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"HairFarm for Kalo"; });
}

KALO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return KaloHostEntry::hostGuard("LibClassDesc", static_cast<ClassDesc*>(nullptr), [i]() -> ClassDesc* {
    return i == 0 ? KaloHairFarm::hairFarmModDesc() : i == 1 ? KaloHairFarm::hairFarmGeomDesc() : nullptr;
  });
}

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }

KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }

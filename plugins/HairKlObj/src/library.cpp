// The library of the render object for the host's Hair and Fur: one
// geometric-object class, not offered in the create panel.
#include "hairklobject.h"
#include "hairnotify.h"
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, void*) {
  // The helper nodes are made and deleted around every render.
  if (reason == DLL_PROCESS_ATTACH) HairKl::registerHairNotifications();
  if (reason == DLL_PROCESS_DETACH) HairKl::unregisterHairNotifications();
  return TRUE;
}

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"Hair for Kalo"; });
}

KALO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return KaloHostEntry::hostGuard("LibClassDesc", static_cast<ClassDesc*>(nullptr),
                                  [i]() -> ClassDesc* { return i == 0 ? HairKl::hairKlObjectDesc() : nullptr; });
}

// Loaded at start-up: its notifications must be in place before a render.
KALO_PLUGIN_EXPORT int CanAutoDefer() { return 0; }

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }

KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }

// The fur's library: one geometric-object class, "KaloFur".
#include "furobject.h"
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "win32/module.h"
#include "win32/types.h"

namespace {
HINSTANCE module = nullptr;
}

// The handle DllMain was given, else the module's own (where its resources
// are registered, also when the code is linked into a program).
HINSTANCE KaloFur::moduleHandle() { return module ? module : win32::ThisModule(); }

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) module = instance;
  return TRUE;
}

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"Fur plug-in for Kalo"; });
}

KALO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return KaloHostEntry::hostGuard("LibClassDesc", static_cast<ClassDesc*>(nullptr),
                                  [i]() -> ClassDesc* { return i == 0 ? KaloFur::furClassDesc() : nullptr; });
}

KALO_PLUGIN_EXPORT int LibInitialize() { return 1; }

KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }

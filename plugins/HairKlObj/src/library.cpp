// The library of the render object for the host's Hair and Fur: one
// geometric-object class, not offered in the create panel.
#include "hairklobject.h"
#include "hairnotify.h"
#include "hostentry/module.h"

namespace {
// The helper nodes are made and deleted around every render.
void hairNotifications(DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) HairKl::registerHairNotifications();
  if (reason == DLL_PROCESS_DETACH) HairKl::unregisterHairNotifications();
}
}  // namespace

KALO_HOST_LIBRARY_WITH_HOOK(u"Hair for Kalo", hairNotifications, HairKl::hairKlObjectDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

// Loaded at start-up: its notifications must be in place before a render.
KALO_PLUGIN_EXPORT int CanAutoDefer() { return 0; }

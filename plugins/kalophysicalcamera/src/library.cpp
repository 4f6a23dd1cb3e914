// The physical camera's library: no host class of its own yet; loading it
// adds the camera kind "physical" to the renderer's camera factory, and
// unloading takes it out again.
#include "factorycamera.h"
#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {
  return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),
                                  []() -> const WCHAR* { return u"Kalo physical camera"; });
}

KALO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }

KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }

KALO_PLUGIN_EXPORT int LibInitialize() {
  return KaloHostEntry::hostGuard("LibInitialize", 0, [] {
    KUtils::KaloCameraFactory::add("physical", KaloPhysicalCamera::makePhysicalCamera);
    return 1;
  });
}

KALO_PLUGIN_EXPORT int LibShutdown() {
  return KaloHostEntry::hostGuard("LibShutdown", 0, [] {
    KUtils::KaloCameraFactory::remove("physical", KaloPhysicalCamera::makePhysicalCamera);
    return 1;
  });
}

// A host plug-in standing in for the host's own Hair and Fur in the demo
// scenes: its modifier (growing strands on the mesh below it), its render
// effect and its core interface that writes the hair data file.
#include "hairfurhost/hairfurhost.h"
#include "max/core/hostversion.h"
#include "max/core/plugapi.h"
#include "win32/types.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
KALO_PLUGIN_EXPORT const WCHAR* LibDescription() { return u"Hair and Fur stand-in"; }
KALO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }
KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  return i == 0 ? HairFur::hairFurModDesc() : (i == 1 ? HairFur::hairFurEffectDesc() : nullptr);
}
KALO_PLUGIN_EXPORT int LibInitialize() {
  HairFur::registerHairFur();
  return 1;
}
KALO_PLUGIN_EXPORT int LibShutdown() {
  HairFur::unregisterHairFur();
  HairFur::releaseHairEffects();
  return 1;
}
KALO_PLUGIN_EXPORT ULONG LibVersion() { return VERSION_3DSMAX; }

// A host plug-in standing in for the Krakatoa PRT Loader and the Torvin
// fluid simulator in scene descriptions.
#include "max/core/hostversion.h"
#include "max/core/plugapi.h"
#include "particleparties/particleparties.h"

KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
KALO_PLUGIN_EXPORT const WCHAR* LibDescription() { return u"Particle parties stand-in"; }
KALO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }
KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
  if (i == 0) return ParticleParties::prtLoaderClassDesc();
  if (i == 1) return ParticleParties::torvinClassDesc();
  return nullptr;
}
KALO_PLUGIN_EXPORT ULONG LibVersion() { return VERSION_3DSMAX; }

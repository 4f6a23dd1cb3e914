// The ray-caster settings helper's library: one class.
#include "embreehelper.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Uses Embree for ray - primitive intersection.",
                  static_cast<ClassDesc*>(KaloEmbreePlugin::embreeClassDesc()))
KALO_HOST_LIBRARY_NOTHING_TO_START

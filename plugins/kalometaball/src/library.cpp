// The metaball's library.
#include "hostentry/module.h"
#include "metaballobject.h"

KALO_HOST_LIBRARY(u"Kalo KaloMetaball plugin", KaloMetaballPlugin::metaballClassDesc())

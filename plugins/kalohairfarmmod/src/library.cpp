// The Hair Farm modifier's library.
#include "hairfarmmod.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"HairFarm for Kalo", KaloHairFarm::hairFarmModDesc(), KaloHairFarm::hairFarmGeomDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

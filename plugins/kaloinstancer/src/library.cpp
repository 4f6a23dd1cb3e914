// The instancer's library: the particle instancer alone.
#include "hostentry/module.h"
#include "instancerobject.h"

KALO_HOST_LIBRARY(KaloHostEntry::resourceString(1), KaloInstancerPlugin::instancerClassDesc())

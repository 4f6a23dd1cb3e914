// The fur's library: one geometric-object class, "KaloFur".
#include "furobject.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Fur plug-in for Kalo", KaloFur::furClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

// The Ornatrix modifier's library.
#include "hostentry/module.h"
#include "ornatrixmod.h"

// Both classes live in one library, so both descriptors are handed over together.
KALO_HOST_LIBRARY(u"Ornatrix for Kalo", KaloOrnatrix::ornatrixModDesc(), KaloOrnatrix::ornatrixGeomDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

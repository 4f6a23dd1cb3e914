// The one source of the deliverable compiled per host year.
#include "library.h"
#include "max/core/hostversion.h"

int KaloVolumeGridPlugin::buildHostYear() { return KALO_HOST_VERSION; }

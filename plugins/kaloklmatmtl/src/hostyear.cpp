// The one source of the deliverable compiled per host year.
#include "max/core/hostversion.h"
#include "rendererlibs.h"

int KaloKLmat::buildHostYear() { return KALO_HOST_VERSION; }

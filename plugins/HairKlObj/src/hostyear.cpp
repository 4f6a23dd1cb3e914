// The one source of the deliverable compiled per host year.
#include "hairprimsbinding.h"
#include "max/core/hostversion.h"

int HairKl::buildHostYear() { return KALO_HOST_VERSION; }

// LibVersion, the one entry point of a deliverable that differs by host
// year: the build links this, compiled for the year, into each year's
// module beside the deliverable's own code, which is compiled once.
#include "max/core/hostversion.h"

KALO_PLUGIN_EXPORT ULONG LibVersion() { return VERSION_3DSMAX; }

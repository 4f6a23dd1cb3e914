// The clipper's library: one class, the clipper object.
#include "clipper.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"KaloClipper plugin", static_cast<ClassDesc*>(KaloClipperPlugin::clipperClassDesc()))
KALO_HOST_LIBRARY_NOTHING_TO_START

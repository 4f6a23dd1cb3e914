// The infinite plane's library: one class.
#include "hostentry/module.h"
#include "planeobject.h"

KALO_HOST_LIBRARY(u"Infinite plane plug-in for Kalo", static_cast<ClassDesc*>(KaloPlanePlugin::planeClassDesc()))

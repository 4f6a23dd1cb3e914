// The procedural sphere's library.
#include "hostentry/module.h"
#include "sphereobject.h"

KALO_HOST_LIBRARY(u"Kalo SDK KaloSphere example", KaloSpherePlugin::sphereClassDesc())

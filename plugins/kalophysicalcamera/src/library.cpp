// The physical camera's library: one host camera class, "KaloPhysicalCamera".
#include "camera.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Kalo SDK KaloPhysicalCamera example", KaloPhysicalCamera::cameraClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

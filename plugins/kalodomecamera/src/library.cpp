// The dome camera's library: one host camera class, "KaloDomeCamera".
#include "domecamera.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Kalo SDK KaloDomeCamera example", KaloDomeCamera::domeCameraClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

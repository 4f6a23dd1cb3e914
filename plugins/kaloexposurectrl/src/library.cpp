// The exposure control's library: one tone operator, "Kalo Exposure Control".
#include "exposurectrl.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Kalo Exposure Control", KaloExposure::exposureCtrlClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

// The stereoscopic helper's library.
#include "hostentry/module.h"
#include "stereoscopic.h"

KALO_HOST_LIBRARY(u"Kalo SDK stereoscopic example", KaloStereoscopic::helperClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

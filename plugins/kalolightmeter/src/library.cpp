// The light meter's library: the meter and its measuring plane.
#include "hostentry/module.h"
#include "lightmeter.h"

KALO_HOST_LIBRARY(u"Kalo Light Meter", KaloLightMeter::lightMeterClassDesc(), KaloLightMeter::rendPlaneClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START

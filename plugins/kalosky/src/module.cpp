// The deliverable's entry points: the sun, the sky texture and the aerial
// perspective.
#include "materialscaffold/module.h"
#include "skyplugin.h"

KALO_HOST_LIBRARY(u"Kalo physical sky", KaloSkyPlugin::sunClassDesc(), KaloSkyPlugin::skyClassDesc(),
                  KaloSkyPlugin::aerialClassDesc())

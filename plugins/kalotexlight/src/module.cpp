// The deliverable's entry points: the texture light.
#include "materialscaffold/module.h"
#include "texlight.h"

KALO_HOST_LIBRARY(u"Kalo texture light", KaloTexLightPlugin::texLightClassDesc())

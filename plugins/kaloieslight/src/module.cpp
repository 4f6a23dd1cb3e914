// The deliverable's entry points: the IES light.
#include "materialscaffold/module.h"
#include "ieslight.h"

KALO_HOST_LIBRARY(u"Kalo IES light", KaloIESLight::iesClassDesc())

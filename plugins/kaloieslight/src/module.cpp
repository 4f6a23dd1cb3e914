// The deliverable's entry points: the IES light.
#include "materialscaffold/module.h"
#include "ieslight.h"

KALO_MATERIAL_LIBRARY(u"Kalo IES light", KaloIESLight::iesClassDesc())

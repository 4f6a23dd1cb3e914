// The library entry points of the material-file material.
#include "klmatmtl.h"
#include "materialscaffold/module.h"

KALO_HOST_LIBRARY(u"KaloKLmatMtl material", &KaloKLmat::tolmatClassDesc())

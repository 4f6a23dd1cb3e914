// The deliverable's entry points.
#include "materialscaffold/module.h"
#include "normalmap.h"
#include "vectorbake.h"

// One library offers both classes, through the descriptors that the two accessor functions return.
KALO_HOST_LIBRARY(u"KaloVectorDisplBake and KaloNormalMap plugins", KaloVectorDispl::bakeClassDesc(),
                  KaloVectorDispl::normalMapClassDesc())

// The library's entry points, apart from the descriptors so that a program
// may hold this material beside another library's.
#include "materialscaffold/module.h"
#include "stochasticflakesmtl.h"

KALO_HOST_LIBRARY(u"KaloStochasticFlakesMtl material", &KaloStochasticFlakes::flakesClassDesc())

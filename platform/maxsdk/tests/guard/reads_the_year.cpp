// Reads the host year: compiles in a source built per host version only.
#include "max/core/hostversion.h"

unsigned long builtFor() { return VERSION_3DSMAX; }

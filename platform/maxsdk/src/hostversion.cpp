/*
 * Exposes the SDK's version constant through a plain C function.
 */
#include "max/plugapi.h"

extern "C" ULONG kaloHostVersionWord() { return VERSION_3DSMAX; }

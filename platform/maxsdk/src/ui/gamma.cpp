/*
 * Defines the single global gammaMgr object that other code shares.
 */
#include "max/render/gamma.h"

GammaMgr gammaMgr;

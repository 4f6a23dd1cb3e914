// Everything an instantiation unit needs: the definitions of every member of
// MipMapBmpBuf. Each unit instantiates a share of the twenty pixel types, so
// the units build in parallel and each type is instantiated once.
#pragma once
#include "mipmap/core.h"
#include "mipmap/fill.h"
#include "mipmap/filtered.h"
#include "mipmap/indexed.h"
#include "mipmap/levels.h"
#include "mipmap/load.h"
#include "mipmap/lookups.h"
#include "mipmap/transparency.h"

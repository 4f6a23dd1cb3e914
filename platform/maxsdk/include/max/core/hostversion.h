#pragma once
// What differs between the host years a deliverable is built for. Only the
// sources a module names as built once per host version may include this:
// everything else is compiled once and linked into every year's module, and
// compiles without KALO_HOST_VERSION.
#ifndef KALO_HOST_VERSION
#error "max/core/hostversion.h in a source compiled once for every host version: name it in HOST_VERSION_SOURCES"
#endif

#include "max/core/constants.h"
#include "max/core/plugapi.h"

// The version word LibVersion reports for this build.
#define VERSION_3DSMAX (maxsdk::libVersionWord(KALO_HOST_VERSION))
static_assert(VERSION_3DSMAX != 0, "unsupported host version");

// The 2014 host numbered the floating-point colour swatch after its own
// additions; later hosts moved it down.
constexpr ControlType2 TYPE_COLORSWATCH_FRGBA = static_cast<ControlType2>(KALO_HOST_VERSION <= 2014 ? 25 : 22);

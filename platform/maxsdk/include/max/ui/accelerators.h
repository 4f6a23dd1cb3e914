#pragma once
// The host's keyboard accelerators, turned off while a plug-in's own edit
// field has the keyboard (so that typing reaches it, not the shortcuts).
// Calls nest: each DisableAccelerators is undone by one EnableAccelerators.
#include "max/core/strings.h"

KMAX_API void DisableAccelerators();
KMAX_API void EnableAccelerators();
KMAX_API BOOL AcceleratorsEnabled();

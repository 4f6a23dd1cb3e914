// The scratch channel record is part of the shading API: plug-ins that
// combine BSDFs use it too.
#pragma once

#include "kalo/scratchchannels.h"

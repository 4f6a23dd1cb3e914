// What a material library keeps besides the module it is
// (hostentry/module.h): the control identifiers of its generated rollouts.
#pragma once

#include "hostentry/module.h"

namespace KaloMaterials {

// Dialog control identifiers of generated rollouts: one counter per
// library, from 100; each parameter-block descriptor takes `count`
// consecutive identifiers when it is built at load. Returns the first.
int takeControlIds(int count);

}  // namespace KaloMaterials

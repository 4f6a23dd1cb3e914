/*
 * Lets the library entry and tests reach the composite's class descriptor.
 */
#pragma once

#include "max/core/classdesc.h"

namespace KaloCompTex {
ClassDesc2* compTexClassDesc();
}

/*
 * Lets a preset nodeID of zero or more override the node lookup.
 */
#include "max/shading/testshadecontext.h"

int TestShadeContext::NodeID() { return nodeID >= 0 ? nodeID : ShadeContext::NodeID(); }

// Compiles every public header together once, so that a header that does
// not stand on its own fails the build of the host library.
#include "max/max.h"
#include "max/shading/testshadecontext.h"

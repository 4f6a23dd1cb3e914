#pragma once
// Every output of the image library is replaced through the suite's one
// helper for replacing writes (kutils/replacingfile.h): a temporary of a
// unique name beside the target, renamed over it once written and closed
// without error. The savers write through its stream or descriptor, or let a
// library open the temporary by name.
#include "kutils/replacingfile.h"

namespace KImage {

using KUtils::replacementTarget;
using KUtils::replaceWithTemporary;
using KUtils::ReplacingFile;
using KUtils::temporaryBeside;

}  // namespace KImage

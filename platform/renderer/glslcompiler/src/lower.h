// glslang's checked tree to the compiler's intermediate form.
#pragma once

#include <string>

#include "glslcompiler/glslir.h"

namespace glslang {
class TIntermediate;
}

namespace KUtils::glslc {

// Fills module from the tree; false with a line-numbered reason for
// anything the machine cannot run.
bool lower(const glslang::TIntermediate& tree, glslir::Module& module, std::string& error);

}  // namespace KUtils::glslc

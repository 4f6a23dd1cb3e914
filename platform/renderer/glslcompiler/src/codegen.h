// The compiler's intermediate form to the bytecode machine's program image.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "glslcompiler/glslir.h"

namespace KUtils::glslc {

struct VmImage;
struct VmImageDeleter {
  void operator()(VmImage* image) const;
};
using VmImagePtr = std::unique_ptr<VmImage, VmImageDeleter>;

// The image of a module; null with a line-numbered reason for a construct
// the machine cannot run. uniformData maps a uniform's variable index to
// the buffer its current value lives in (read before every run, so values
// set after compilation reach the shader); the buffers must outlive the
// image.
VmImagePtr generateImage(const glslir::Module& module, const std::map<int, const void*>& uniformData,
                         std::string& error);

// The program record the machine runs in place.
const void* imageProgram(const VmImage& image);

}  // namespace KUtils::glslc

// The backend classes the owner chooses between: the bytecode machine for
// kind 0, native code (and the GPU code text) for every other kind.
#pragma once

#include "glslexec/executionbackend.h"
#include "glslexec/glvmbackend.h"
#include "glslexec/llvmbackend.h"

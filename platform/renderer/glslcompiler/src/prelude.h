// The kl_ prelude every shader is compiled with, and the built-in variables
// the compiler knows by name.
#pragma once

#include <cstdint>

namespace KUtils::glslc {

// Declarations of the kl_ built-in functions, their argument structs and
// the kl_ variables, compiled ahead of the shader (its lines do not count).
extern const char* const kPrelude;

struct BuiltinVariable {
  const char* name;
  int id;                    // the machine's built-in variable id
  std::uint32_t arrayCount;  // for the array built-ins whose size is the host's
};
// The built-in variable of that name, null when there is none.
const BuiltinVariable* findBuiltinVariable(const char* name);

// A host built-in function: its name is a kl_ prelude function.
bool isClosure(const char* name);

}  // namespace KUtils::glslc

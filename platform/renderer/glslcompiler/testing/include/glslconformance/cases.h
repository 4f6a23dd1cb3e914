// Shaders with a C++ evaluation of the same expressions, for checking any
// way of running compiled shaders (bytecode machine, native code) against
// the same answers. Each shader writes its answer to gl_FragColor.
#pragma once

#include <cstddef>

namespace glslconformance {

struct Case {
  const char* name;
  const char* source;
  // The four floats the shader's gl_FragColor must hold.
  void (*reference)(float out[4]);
  // Largest distance in units in the last place per component: 0 for exact
  // arithmetic, 1 where transcendental functions are involved.
  int ulps;
};

// All cases; count in *n.
const Case* cases(std::size_t* n);

}  // namespace glslconformance

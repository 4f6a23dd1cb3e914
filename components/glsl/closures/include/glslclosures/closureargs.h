// What a shader's closure call hands to the closure constructors of
// GLSLBSDFPools: the shading point, the list the closure joins and the
// call's arguments, directions in world space. Not every closure reads
// every field.
#pragma once

#include "kalo/context.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class GLSLBSDFList;

struct ClosureArgs {
  KaloContext* context = nullptr;
  GLSLBSDFList* list = nullptr;
  Color color{1.0f, 1.0f, 1.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Vector normal{0.0f, 0.0f, 1.0f};  // unit length
  int doubleSided = 1;
  float highlightGlossiness = 1.0f;
  float reflectionGlossiness = 1.0f;
  float anisotropy = 0.0f;
  float anisotropyRotation = 0.0f;  // radians
  float softTerminator = 0.0f;      // cosine below which lights fade out
  int subdivisions = 8;
  int traceMode = 1;  // 0 highlights only, 1 traced reflections, 2 as 0 with the exit colour
  void* tangentProvider = nullptr;
  Vector anisotropyAxis{0.0f, 0.0f, 0.0f};  // the zero vector: none
  float gamma = 2.0f;                       // the GGX tail exponent
};

}  // namespace KUtils

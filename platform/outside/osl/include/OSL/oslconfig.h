// The shading-language stand-in's common vocabulary: OpenImageIO's ustring,
// TypeDesc and ErrorHandler, and the small vector and matrix records the
// shading system hands its callers.
#pragma once

#include <OpenImageIO/errorhandler.h>
#include <OpenImageIO/typedesc.h>
#include <OpenImageIO/ustring.h>

namespace OSL_Kalo {

using OIIO::ErrorHandler;
using OIIO::TypeDesc;
using OIIO::ustring;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
using Color3 = Vec3;

// Row-vector convention: a point p maps to p * M.
struct Matrix44 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

using TransformationPtr = const void*;

// The shader kinds an object declares.
enum class ShaderType { Unknown, Generic, Surface, Displacement, Volume, Light };
const char* shadertypename(ShaderType t);
ShaderType shadertype_from_name(const char* name);

}  // namespace OSL_Kalo

namespace OSL = OSL_Kalo;

// The standard headers, written from the language manual's definitions.
// The library's functions are built into the compiler; the headers hold what
// a shader names through them: the constants, and the small structs of the
// two- and four-component types.
#include "stdheaders.h"

#include <cstring>

namespace OSL_Kalo::detail {

namespace {

// Every constant to more digits than a double holds, so that the float a
// shader gets is the correctly rounded one.
const char kStdosl[] = R"(#ifndef KALO_STDOSL_H
#define KALO_STDOSL_H
#define M_PI 3.1415926535897932
#define M_PI_2 1.5707963267948966
#define M_PI_4 0.78539816339744831
#define M_2_PI 0.63661977236758134
#define M_2PI 6.2831853071795865
#define M_4PI 12.566370614359173
#define M_2_SQRTPI 1.1283791670955126
#define M_E 2.7182818284590452
#define M_LN2 0.69314718055994531
#define M_LN10 2.3025850929940457
#define M_LOG2E 1.4426950408889634
#define M_LOG10E 0.43429448190325183
#define M_SQRT2 1.4142135623730950
#define M_SQRT1_2 0.70710678118654752
#endif
)";

const char kOslutil[] = R"(#ifndef KALO_OSLUTIL_H
#define KALO_OSLUTIL_H
#include "stdosl.h"
#endif
)";

const char kColor2[] = R"(#ifndef KALO_COLOR2_H
#define KALO_COLOR2_H
struct color2 { float r; float a; };
#endif
)";

const char kColor4[] = R"(#ifndef KALO_COLOR4_H
#define KALO_COLOR4_H
struct color4 { color rgb; float a; };
#endif
)";

const char kVector2[] = R"(#ifndef KALO_VECTOR2_H
#define KALO_VECTOR2_H
struct vector2 { float x; float y; };
#endif
)";

const char kVector4[] = R"(#ifndef KALO_VECTOR4_H
#define KALO_VECTOR4_H
struct vector4 { float x; float y; float z; float w; };
#endif
)";

const char kMatrix33[] = R"(#ifndef KALO_MATRIX33_H
#define KALO_MATRIX33_H
struct matrix33 { matrix m; };
#endif
)";

struct Header {
  const char* name;
  const char* text;
};

const Header kHeaders[] = {{"stdosl.h", kStdosl},   {"oslutil.h", kOslutil}, {"color2.h", kColor2},
                           {"color4.h", kColor4},   {"vector2.h", kVector2}, {"vector4.h", kVector4},
                           {"matrix33.h", kMatrix33}};

}  // namespace

const char* standardHeader(const std::string& name) {
  for (const Header& h : kHeaders)
    if (name == h.name) return h.text;
  return nullptr;
}

}  // namespace OSL_Kalo::detail

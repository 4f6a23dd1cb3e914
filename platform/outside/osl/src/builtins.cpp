/*
 * Constant tables of built-in names that the code generator consults: membership tests pick the
 * family code for a math call not matched by name, and two arrays supply the globals and closure
 * signatures.
 */
#include "builtins.h"

#include <set>

namespace OSL_Kalo::detail {

bool isUnaryMath(const std::string& n) {
  static const std::set<std::string> k = {"sin",     "cos",     "tan",   "asin", "acos",  "atan",        "exp",  "log",
                                          "log2",    "sqrt",    "floor", "ceil", "round", "fabs",        "abs",  "sign",
                                          "radians", "degrees", "trunc", "exp2", "log10", "inversesqrt", "sinh", "cosh",
                                          "tanh",    "cbrt",    "erf",   "erfc", "expm1", "logb"};
  return k.count(n) != 0;
}

// With two int arguments only min, max, mod and fmod stay int; pow, atan2 and step are worked in
// float.
bool isBinaryMath(const std::string& n) {
  static const std::set<std::string> k = {"pow", "atan2", "fmod", "mod", "min", "max", "step"};
  return k.count(n) != 0;
}

bool isTernaryMath(const std::string& n) {
  static const std::set<std::string> k = {"clamp", "mix", "smoothstep"};
  return k.count(n) != 0;
}

const GlobalInfo kGlobals[] = {
    {"P", "point"},        {"I", "vector"},    {"N", "normal"},         {"Ng", "normal"},  {"u", "float"},
    {"v", "float"},        {"dPdu", "vector"}, {"dPdv", "vector"},      {"time", "float"}, {"dtime", "float"},
    {"dPdtime", "vector"}, {"Ps", "point"},    {"Ci", "closure color"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot work
// elsewhere.
const int kGlobalCount = static_cast<int>(sizeof(kGlobals) / sizeof(kGlobals[0]));

// Letter i types positional argument i: "nvff" takes a normal, a vector and two floats, and ""
// refuses any positional argument. A closure the program declares under the same name replaces the
// row.
const ClosureInfo kStdClosures[] = {
    {"diffuse", "n"},
    {"orennayar", "nf"},
    {"phong", "nf"},
    {"kalo_blinn", "nfff"},
    {"ward", "nvff"},
    {"kalo_cooktorrance", "nf"},
    {"reflection", "nf"},
    {"refraction", "nf"},
    {"kalo_light", "ii"},
    {"transparent", ""},
    {"emission", ""},
    {"background", ""},
    {"microfacet_ggx", "nff"},
    {"kalo_hair", "ncccffcff"},
    {"kalo_subsurface", "ffcc"},
    {"translucent", "n"},
    {"holdout", ""},
};
const int kStdClosureCount = static_cast<int>(sizeof(kStdClosures) / sizeof(kStdClosures[0]));

}  // namespace OSL_Kalo::detail

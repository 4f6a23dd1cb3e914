// What the compiler and the interpreter share about the built-in
// functions: their names and how many arguments they take.
#pragma once

#include <string>

namespace OSL_Kalo::detail {

// Componentwise functions of one float or triple argument.
bool isUnaryMath(const std::string& name);
// Componentwise functions of two or three arguments of the result's type.
bool isBinaryMath(const std::string& name);
bool isTernaryMath(const std::string& name);

// The globals a shader may read (and, for Ci, N and P, write).
struct GlobalInfo {
  const char* name;
  const char* type;
};
extern const GlobalInfo kGlobals[];
extern const int kGlobalCount;

// Closures known without a declaration: name and positional formals.
struct ClosureInfo {
  const char* name;
  const char* formals;  // type letters: n normal, v vector, f float, c color, i int
};
extern const ClosureInfo kStdClosures[];
extern const int kStdClosureCount;

}  // namespace OSL_Kalo::detail

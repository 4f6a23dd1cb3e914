// Tokens of a shader source after its preprocessing: the C preprocessor's
// directives and macros.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace OSL_Kalo::detail {

struct Token {
  enum Kind { Ident, Int, Float, String, Punct, End } kind = End;
  std::string text;
  double number = 0;
  std::string file;
  int line = 0;
};

// A compile error at a place of the source.
struct CompileError : std::runtime_error {
  CompileError(std::string f, int l, const std::string& what) : std::runtime_error(what), file(std::move(f)), line(l) {}
  std::string file;
  int line;
};

struct LexOptions {
  std::vector<std::string> includeDirs;
  std::map<std::string, std::string> defines;
  std::string stdoslPath;
};

// A warning of the source (#warning, #pragma warning).
struct CompileWarning {
  std::string file;
  int line = 0;
  std::string what;
};

// Tokens of the text of file (text given, or read from file when null);
// its warnings go to warnings when given.
std::vector<Token> lexSource(const std::string& file, const std::string* text, const LexOptions& options,
                             std::vector<CompileWarning>* warnings = nullptr);

}  // namespace OSL_Kalo::detail

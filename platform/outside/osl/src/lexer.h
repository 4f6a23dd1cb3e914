// Tokens of a shader source after its preprocessing (#include, #define,
// #ifdef/#ifndef/#else/#endif; #pragma is passed over).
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

// Tokens of the text of file (text given, or read from file when null).
std::vector<Token> lexSource(const std::string& file, const std::string* text, const LexOptions& options);

}  // namespace OSL_Kalo::detail

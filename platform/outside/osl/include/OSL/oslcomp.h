// The compiler of the shading-language stand-in: a source (a file, or text)
// becomes object text (OSO), kept in memory or written beside the source.
#pragma once

#include <string>
#include <vector>

#include "OSL/oslconfig.h"

namespace OSL_Kalo {

// One compile, as the suite's shader owner asks for it. keepInMemory != 0
// keeps the object text for output(); writeFile != 0 also writes it to the
// output name (the source's name with ".oso").
struct CompileRequest {
  int writeFile = 0;
  int keepInMemory = 1;
  std::string sourceFile;
  std::string sourceText;  // compiled instead of the file when not empty
  std::string stdoslPath;
  std::vector<std::string> options;
  ErrorHandler* errhandler = nullptr;
};

class OSLCompiler {
 public:
  static OSLCompiler* create();
  static void destroy(OSLCompiler* c);
  virtual ~OSLCompiler() = default;

  // False when the source has errors (each reported through the request's
  // handler with its file and line) or cannot be read.
  virtual bool compile(const CompileRequest& request) = 0;
  // With no buffer, the size of the object text kept in memory (-1 when the
  // request did not keep it); with a buffer of that size, copies it.
  virtual long output(char* buffer = nullptr) const = 0;
  virtual const std::string& output_filename() const = 0;
};

// Sources and object texts larger than this are refused.
constexpr std::size_t kMaxShaderTextBytes = 4u << 20;

}  // namespace OSL_Kalo

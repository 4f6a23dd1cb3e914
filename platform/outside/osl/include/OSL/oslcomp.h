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

// One entry of a drop-down option list: its label and the value it stands
// for, an integer, a float or three floats.
struct NameValuePair {
  enum Kind { None = 0, Int = 1, Float = 2, Color = 3 };
  const char* name = "";
  int kind = None;
  int i = 0;
  float f[3] = {0, 0, 0};

  // An integer as it is; a float (a colour's first component) truncated
  // toward zero.
  int asInt() const;
  float asFloat() const;
  // Three floats: a number repeated, a colour's components.
  void asColor(float out[3]) const;
  // Sets a table of floats (anything with SetCount and []) to the three of
  // asColor.
  template <class FloatTab>
  void toFloatTab(FloatTab& tab) const {
    float c[3];
    asColor(c);
    tab.SetCount(3);
    for (int k = 0; k < 3; k++) tab[k] = c[k];
  }
};

// Parses the "options" text of a "popup" or "mapper" parameter and keeps the
// entries for getDropboxMetadataElementAtIndex; the number of entries, 0
// (nothing kept) for text it cannot read. Entries are separated by '|'; an
// entry is a label, then for a mapper (optional for a popup) ':' and its
// value: an integer, a float, or three numbers separated by spaces. A popup
// entry without a value stands for its position.
int parseDropboxMetadataString(const char* text, bool isMapper);
// Entry i of the last parse; an empty entry for an index outside it. The
// name stays valid until the next parse.
NameValuePair getDropboxMetadataElementAtIndex(int i);

// Sources and object texts larger than this are refused.
constexpr std::size_t kMaxShaderTextBytes = 4u << 20;

}  // namespace OSL_Kalo

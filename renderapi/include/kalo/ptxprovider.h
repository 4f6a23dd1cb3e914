// Where the GPU code text of a render's shaders goes: the renderer collects
// the PTX of every shader (after its own defaults) and would hand it to a
// GPU device. This renderer has no GPU device; the provider keeps the text
// so that it can be inspected.
#pragma once

#include <cstddef>
#include <string>

#include "kalo/api.h"

namespace KUtils {

// The id the sequence data answers the provider for.
constexpr int kPtxProviderInterface = 2014071015;

class KALO_API SequenceDataPTXProvider {
 public:
  virtual ~SequenceDataPTXProvider() = default;
  // Starts the render's text anew with the renderer's own declarations.
  virtual void setDefaults() { collected.clear(); }
  virtual void append(const char* text) {
    if (text) collected += text;
  }
  const std::string& text() const { return collected; }

 private:
  std::string collected;
};

}  // namespace KUtils

// The engine's shader file (.dsts): its reader and the evaluation of a
// loaded shader at one point. The format is README.md's; a file is outside
// bytes, so every size is checked and a damaged file is refused whole with
// the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dte/dteapi.h"

namespace Dte {

// Limits of what a shader file may hold.
constexpr std::size_t kMaxFileBytes = 1u << 20;
constexpr std::size_t kMaxTweaks = 64;
constexpr std::size_t kMaxNameBytes = 255;

struct Tweak {
  std::string name;
  int type = kTweakUnknown;                // TweakType
  float defaults[3] = {0.0f, 0.0f, 0.0f};  // colours on a 0..255 scale
};

// How one channel is answered.
struct Pattern {
  enum Kind { kConstant, kTweak, kChecker, kGradient, kBumps } kind = kConstant;
  float a[3] = {0.0f, 0.0f, 0.0f};
  float b[3] = {0.0f, 0.0f, 0.0f};
  float size = 1.0f;    // checker cell, bump wavelength
  float amount = 0.0f;  // bump height
  int axis = 0;         // gradient axis
  int tweak = -1;       // index into Shader::tweaks
};

struct Shader {
  float scale = 1.0f;
  int unit = kInches;  // Unit
  int type = kTypeMaterial;
  std::vector<Tweak> tweaks;
  bool defined[kChannelCount] = {};
  Pattern channels[kChannelCount];

  // The tweak of that name, -1 when there is none.
  int findTweak(const std::string& name) const;
};

// False, with the reason, for text that is no shader file.
bool parseShader(const char* data, std::size_t size, Shader& out, std::string& error);
// The file read whole (a regular file of at most kMaxFileBytes), then
// parsed.
bool loadShaderFile(const std::string& path, Shader& out, std::string& error);

// The unit word of a "Unit_Scale:" line as a unit code (inches for a word
// it does not know).
int unitCode(const std::string& word);

// The floats of `channel` at `in`, with the tweaks' current values (tweaks
// missing from the list take their file defaults). Writes channelSize
// floats; every one is finite.
void evaluate(const Shader& shader, const Input& in, const TweakValue* tweaks, int count, float* out);

}  // namespace Dte

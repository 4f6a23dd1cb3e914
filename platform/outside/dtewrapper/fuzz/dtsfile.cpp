// The engine's shader-file reader on any bytes: a file it takes evaluates
// to finite numbers on every channel; one it refuses says why.
#include <cmath>
#include <cstring>

#include "dte/dtsfile.h"
#include "kalofuzz.h"

// Two valid files to start from. Between them they use all five patterns, a colour tweak with its
// default, and header lines for scale, unit and type.
void kalofuzz::seeds(std::vector<Seed>& out) {
  const char* const texts[] = {
      "// Bark\nScale: 2.5\nUnit_Scale: cm\nTweaker\nTweak : IF_COLOR\nName: tint\nDefault: 255 , 128 , 0\n"
      "Channel 0 tweak tint\nChannel 21 bumps 0.5 1\n",
      "Shader_Type: material\nTweaker\nChannel 0 checker 0.5 1 0 0 0 0 1\nChannel 3 gradient 1 0 1\n"
      "Channel 15 constant 1\nChannel 16 constant 1.5\n",
  };
  int i = 0;
  for (const char* t : texts)
    out.push_back({"shader_" + std::to_string(i++), std::vector<std::uint8_t>(t, t + std::strlen(t))});
}

// The bytes go straight to parseShader, without a file on disk. An accepted shader is evaluated
// with no tweak list, so tweak channels answer from the file's defaults, and channels the file
// leaves out are checked as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Dte::Shader s;
  std::string error;
  if (!Dte::parseShader(reinterpret_cast<const char*>(data), size, s, error)) {
    kalofuzz::check(!error.empty(), "a refused shader file gave no reason");
    return 0;
  }
  for (int c = 0; c < Dte::kChannelCount; c++) {
    Dte::Input in{};
    in.point[0] = 0.3f;
    in.normal[2] = 1.0f;
    in.bumpFactor = 1.0f;
    in.channel = c;
    float v[3] = {0, 0, 0};
    Dte::evaluate(s, in, nullptr, 0, v);
    for (int k = 0; k < Dte::channelSize(c); k++) kalofuzz::check(std::isfinite(v[k]), "a channel is no number");
  }
  return 0;
}

// The shaders' random numbers (kl_randomSample, and mode 3 of the texture
// look-up): a per-run sample state in the call record, set up once per run
// from the point's pixel sample, then three values per index.
#pragma once

#include <cstdint>

#include "glslexec/hostcallbacks.h"

namespace KUtils {

// Pattern of the shaders' random numbers, kept in word 6 of the state.
constexpr std::uint32_t kRandomSamplePattern = 0x8956321u;

namespace builtins {
// Fills result with three values in [0, 1) and 1.0 for sample `index` of
// `count` in this run.
void randomSample(ShaderCallRecord& record, int index, int count, float result[4]);
// Word w of the record's sample state.
std::uint32_t sampleWord(const ShaderCallRecord& record, int w);
}  // namespace builtins

}  // namespace KUtils

KALO_GLSL_NATIVE GlslNativeVec4 max_callback_kl_randomSample(int index, int count, KUtils::ShaderCallRecord* record);

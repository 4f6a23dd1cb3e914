// Program images as bytes: the compiler's records in the machine's layout
// with every pointer field holding a byte offset from the start of the
// image (0: none). Loading checks every offset, count and size against the
// bytes it was given and builds a program the machine can run in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glvm/program.h"

namespace KUtils {

struct GlvmImage;

// Largest image accepted, and largest variable.
constexpr std::size_t kGlvmMaxImageBytes = std::size_t(64) << 20;
constexpr std::uint32_t kGlvmMaxVariableBytes = 16u << 20;

// 0 with *out set, or the code of glvmValidateProgram for a bad header (2,
// 4, 24, 5), 2 for any other malformed record, 3 for a function whose code
// lies outside the code blob.
int glvmLoadImage(const void* bytes, std::size_t size, GlvmImage** out);
const GlvmProgram* glvmImageProgram(const GlvmImage* image);
void glvmFreeImage(GlvmImage* image);

// The bytes of a program (the inverse of glvmLoadImage); false when the
// program is not whole (a missing table with a non-zero count).
bool glvmSaveImage(const GlvmProgram& program, std::vector<std::uint8_t>& out);

}  // namespace KUtils

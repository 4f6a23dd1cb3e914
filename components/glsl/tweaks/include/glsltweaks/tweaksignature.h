// The signature of a shader's source and tweak layout: it tells whether
// the tweak values an object holds still fit a newly compiled shader.
// Low 32 bits: FNV-1 of the source name as UTF-16LE bytes; high 32 bits:
// FNV-1 of the extra value (one signed byte) and the low byte of every
// tweak's type, group by group. Names, values and group boundaries do not
// enter it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glsltweaks/tweakinfo.h"

namespace KaloTweaks {

constexpr std::uint32_t kFnv1OffsetBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnv1Prime = 16777619u;

// FNV-1: multiply, then exclusive-or each byte; at most 0x7FFFFFFF bytes.
std::uint32_t fnv1Hash(const void* bytes, std::size_t length);
// The extra value clamped to -128..127.
std::uint32_t computeLayoutHash(const std::vector<TweakSet>& groups, int extra);
// name: UTF-8 (null or empty hashes to the offset basis).
std::uint64_t computeShaderSignature(const char* name, const std::vector<TweakSet>& groups, int extra);
inline bool sameShaderLayout(std::uint64_t a, std::uint64_t b) { return (a >> 32) == (b >> 32); }

}  // namespace KaloTweaks

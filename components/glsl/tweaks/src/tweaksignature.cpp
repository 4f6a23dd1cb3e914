/*
 * Condenses a shader's name and tweak layout into a 64-bit signature, with the layout hash in the
 * high half and the name hash in the low half. Only the type codes and the extra byte enter the
 * layout hash, so renaming a tweak or moving a group boundary leaves it unchanged.
 */
#include "glsltweaks/tweaksignature.h"

#include <algorithm>
#include <cstring>

#include "win32/text.h"

namespace KaloTweaks {

std::uint32_t fnv1Hash(const void* bytes, std::size_t length) {
  length = std::min<std::size_t>(length, 0x7FFFFFFF);
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t h = kFnv1OffsetBasis;
  for (std::size_t i = 0; i < length; i++) {
    // Multiplying before the xor makes this FNV-1. Swapping the two steps would give FNV-1a and
    // different signatures.
    h *= kFnv1Prime;
    h ^= p[i];
  }
  return h;
}

std::uint32_t computeLayoutHash(const std::vector<TweakSet>& groups, int extra) {
  std::vector<unsigned char> seq;
  // The value is clamped to a signed byte: 200 becomes 127 and is stored as 0x7F, while -1 is
  // stored as 0xFF.
  seq.push_back(static_cast<unsigned char>(static_cast<signed char>(std::clamp(extra, -128, 127))));
  for (const TweakSet& g : groups)
    for (const TweakInfo& r : g.tweaks) seq.push_back(static_cast<unsigned char>(r.type & 0xFF));
  return fnv1Hash(seq.data(), seq.size());
}

std::uint64_t computeShaderSignature(const char* name, const std::vector<TweakSet>& groups, int extra) {
  // A null or empty name leaves the basis itself as the low half.
  std::uint32_t low = kFnv1OffsetBasis;
  if (name && *name) {
    const std::u16string wide = Utf8ToUtf16(name);
    std::vector<unsigned char> bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
      // Low byte first, spelled out so that the hash does not depend on the host's byte order.
      bytes.push_back(static_cast<unsigned char>(c & 0xFF));
      bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    low = fnv1Hash(bytes.data(), bytes.size());
  }
  return (static_cast<std::uint64_t>(computeLayoutHash(groups, extra)) << 32) | low;
}

}  // namespace KaloTweaks

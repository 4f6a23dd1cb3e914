/*
 * Folds a block into a 32-bit hash with shifts and xors, four bytes at a time and then byte by
 * byte, and leaves the result in the caller's state.
 */
#include "controls/hashing.h"

#include <cstring>

namespace {

std::uint32_t mix(std::uint32_t x) { return x ^ (x << 10) ^ (x << 13) ^ (x >> 7) ^ (x >> 23); }
std::uint32_t stir(std::uint32_t h) { return h ^ ((h << 6) ^ (h >> 23) ^ (h >> 15) ^ (h << 22)); }
std::uint32_t lcg(std::uint32_t s) { return s * 1103515245u + 12345u; }

}  // namespace

void hashWords(std::uint32_t& state, const void* block, int length, int fixedSeed) {
  std::uint32_t h;
  if (fixedSeed) {
    h = 0x4FA7218Au;
  } else {
    // The old state is stepped twice and the upper halves of both values form the start, so the
    // result depends on earlier calls.
    const std::uint32_t t1 = lcg(state);
    const std::uint32_t t2 = lcg(t1);
    state = t2;
    h = (t1 >> 16) + (t2 & 0xFFFF0000u);
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  const int n = length > 0 && bytes ? length : 0;
  for (int i = 0; i < n / 4; i++) {
    std::uint32_t w;
    std::memcpy(&w, bytes + 4 * i, 4);
    h ^= mix(w) + 0x3453AC46u;
    h = stir(h);
  }
  // Of 10 bytes, the loop above takes 0 to 7 and this one 8 and 9.
  for (int i = n & ~3; i < n; i++) {
    const std::uint32_t b = bytes[i];
    h ^= (b ^ (b << 10) ^ (b << 13) ^ (b << 20)) + 0x3453AC46u;
    h = stir(h);
  }
  state = mix(h) + 7u;
}

std::uint32_t hashInt(std::uint32_t x) { return mix(x) + 7u; }

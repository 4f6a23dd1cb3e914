#pragma once
// A bit array over 32-bit words. Bit i is bit i mod 32 of word i / 32 (bit 0
// the least significant). setBit, clearBit and testBit check no bounds and
// are not interlocked: size the array first, guard it when shared.
#include "controls/iarray.h"
#include "kutils/atomics.h"

template <int Kind>
class iBitArray : public iArray<int, unsigned long long, 0> {
 public:
  using words_type = iArray<int, unsigned long long, 0>;

  iBitArray() : words_type(0, 4), counters(0, 4) {}
  iBitArray(const iBitArray&) = delete;
  iBitArray& operator=(const iBitArray&) = delete;
  ~iBitArray() override { counters.freeMem(); }

  words_type& words() { return *this; }

  // Room for `bits` bits, every one clear; false (and no storage) when it
  // cannot be had.
  bool setBitCount(unsigned long long bits) {
    setCount(0, nullptr, true);
    const int zero = 0;
    usedBits = 0;
    if (!setCount(bits / 32 + (bits % 32 ? 1 : 0), &zero, true)) return false;
    usedBits = bits;
    return true;
  }
  unsigned long long bitCount() const { return count * 32; }

  void setBit(unsigned long long i) { data[i / 32] |= static_cast<int>(1u << (i % 32)); }
  void clearBit(unsigned long long i) { data[i / 32] &= static_cast<int>(~(1u << (i % 32))); }
  int testBit(unsigned long long i) const { return data[i / 32] & static_cast<int>(1u << (i % 32)); }

  // No bit below the bit count is set (bits of the last word at or beyond
  // it are not looked at). The bit count is the one setBitCount stored, or
  // every bit of the words when they were sized otherwise.
  bool noneSet() const {
    if (count == 0) return true;
    for (unsigned long long w = 0; w + 1 < count; w++)
      if (data[w] != 0) return false;
    const unsigned long long bits = usedBits ? usedBits : count * 32;
    for (unsigned long long i = (count - 1) * 32; i < bits && i < count * 32; i++)
      if (testBit(i)) return false;
    return true;
  }

  // Per-word counters for users that count while they mark; sized by them.
  iArray<KUtils::InterlockedCounter, unsigned long long, 0> counters;
  // The bit count setBitCount stored (0: none stored).
  unsigned long long usedBits = 0;
};

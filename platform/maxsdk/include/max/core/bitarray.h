#pragma once
// A set of bits by index (mesh selections and the like). Indices outside
// the size read as clear and are not written.
#include <vector>

#include "max/core/maxtypes.h"

class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }
  int GetSize() const { return static_cast<int>(bits_.size()); }
  // With save, the bits that fit stay; new ones are clear.
  void SetSize(int n, int save = 0) {
    if (n < 0) n = 0;
    if (!save) bits_.clear();
    bits_.resize(static_cast<size_t>(n), false);
  }
  void Set(int i) { Set(i, 1); }
  void Set(int i, int b) {
    if (in(i)) bits_[static_cast<size_t>(i)] = b != 0;
  }
  void Clear(int i) { Set(i, 0); }
  void SetAll() { bits_.assign(bits_.size(), true); }
  void ClearAll() { bits_.assign(bits_.size(), false); }
  int operator[](int i) const { return in(i) && bits_[static_cast<size_t>(i)] ? 1 : 0; }
  int NumberSet() const {
    int n = 0;
    for (bool b : bits_) n += b ? 1 : 0;
    return n;
  }
  bool IsEmpty() const { return NumberSet() == 0; }
  bool AnyBitSet() const { return !IsEmpty(); }
  bool operator==(const BitArray& o) const { return bits_ == o.bits_; }
  bool operator!=(const BitArray& o) const { return !(*this == o); }

 private:
  bool in(int i) const { return i >= 0 && i < GetSize(); }
  std::vector<bool> bits_;
};

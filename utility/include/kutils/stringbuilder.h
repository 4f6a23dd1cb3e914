#pragma once
// Growable character buffer for assembling a text piece by piece. Not shared
// and not reference-counted: the finished text is read in place or copied
// into a CharString. The buffer grows in multiples of the block size and,
// with a growth factor above 1, by at least that factor of its capacity.
#include <cstdint>

#include "kutils/charstring.h"

namespace KUtils {

class StringBuilder {
 public:
  explicit StringBuilder(std::int64_t blockSize = 16, float growthFactor = 0.0f);
  StringBuilder(const StringBuilder& other);
  ~StringBuilder() { freeMem(); }

  StringBuilder& operator=(const StringBuilder& other);
  void copyFrom(const StringBuilder& other);
  void freeMem();

  // At least 16; returns the stored value.
  std::int64_t setBlockSize(std::int64_t n);
  std::int64_t getBlockSize() const { return blockSize; }
  // 0 (grow by blocks only) or a factor in (1, 1024].
  void setGrowthFactor(float f);
  float getGrowthFactor() const { return growthFactor; }

  char* getData() const { return data; }
  std::int64_t getLength() const { return length; }
  std::int64_t getCapacity() const { return capacity; }

  // Empties the text (allocating one block when there is no buffer).
  char* clear();
  // Grows to hold n bytes keeping the text, or cuts the text to n bytes.
  void resize(std::int64_t n);
  // The text up to its first zero byte.
  CharString toCharString() const;

  StringBuilder& append(const char* text);
  StringBuilder& append(const char* text, std::int64_t n);
  StringBuilder& append(const CharString& text);
  StringBuilder& append(char c);
  StringBuilder& appendRepeated(char c, std::int64_t n);
  StringBuilder& append(const StringBuilder& other);
  StringBuilder& appendInt(std::int32_t value, int base = 10);
  StringBuilder& appendInt64(std::int64_t value, int base = 10);

  StringBuilder& operator+=(const char* text) { return append(text); }
  StringBuilder& operator+=(const CharString& text) { return append(text); }
  StringBuilder& operator+=(const StringBuilder& other) { return append(other); }
  StringBuilder& operator+=(char c) { return append(c); }

 private:
  static std::int64_t clampBlockSize(std::int64_t n);
  static float clampGrowthFactor(float f);
  // Capacity after applying the growth factor to a step-grown capacity c.
  std::int64_t withGrowthFactor(std::int64_t c) const;
  // Moves the text into a new buffer of c bytes.
  void reallocate(std::int64_t c);
  // Makes room to append k bytes.
  void growFor(std::int64_t k);
  // Whether p points into this builder's buffer.
  bool holds(const char* p) const;
  // Appends k bytes after making room for room >= k bytes; the bytes may be
  // this builder's own text.
  void appendBytes(const char* bytes, std::int64_t k, std::int64_t room);

  std::int64_t blockSize;
  float growthFactor;
  std::int64_t capacity;
  std::int64_t length;
  char* data;
};

}  // namespace KUtils

/*
 * A growable text buffer that allocates nothing until it is first written to. While data is set,
 * length stays below capacity and data[length] is zero, so the buffer can be read as a C string.
 * The append overloads that take text go through appendBytes, which makes room with growFor and
 * then copies. Capacities are rounded to blockSize and optionally enlarged by growthFactor. Any
 * growth may move the buffer, so pointers into it last only until then.
 */
#include "kutils/stringbuilder.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "kutils/format.h"

namespace KUtils {

namespace {

constexpr std::int64_t kMinBlockSize = 16;
constexpr float kMaxGrowthFactor = 1024.0f;

std::int64_t roundUpToBlock(std::int64_t n, std::int64_t block) {
  // Zero and negative sizes also get one full block. With blocks of 16, 33 becomes 48.
  if (n <= block) return block;
  const std::int64_t blocks = n / block + (n % block ? 1 : 0);
  if (blocks > INT64_MAX / block) throw std::bad_alloc();
  return blocks * block;
}

}  // namespace

std::int64_t StringBuilder::clampBlockSize(std::int64_t n) { return n <= kMinBlockSize ? kMinBlockSize : n; }

float StringBuilder::clampGrowthFactor(float f) {
  // The negated test sends NaN here too; 0 switches proportional growth off.
  if (!(f > 1.0f)) return 0.0f;
  return f > kMaxGrowthFactor ? kMaxGrowthFactor : f;
}

StringBuilder::StringBuilder(std::int64_t block, float factor)
    : blockSize(clampBlockSize(block)), growthFactor(clampGrowthFactor(factor)), capacity(0), length(0), data(nullptr) {
}

// The members must be set up first, because copyFrom releases whatever data points to.
StringBuilder::StringBuilder(const StringBuilder& other)
    : blockSize(other.blockSize), growthFactor(other.growthFactor), capacity(0), length(0), data(nullptr) {
  copyFrom(other);
}

StringBuilder& StringBuilder::operator=(const StringBuilder& other) {
  copyFrom(other);
  return *this;
}

void StringBuilder::copyFrom(const StringBuilder& other) {
  if (&other == this) return;
  // Allocate first: a failed allocation leaves this builder as it was.
  char* fresh = nullptr;
  std::int64_t freshCapacity = 0;
  if (other.data) {
    // The other builder's block size may have changed since it allocated, so its capacity is
    // rounded again.
    freshCapacity = roundUpToBlock(other.capacity, other.blockSize);
    fresh = new char[static_cast<size_t>(freshCapacity)];
    std::memcpy(fresh, other.data, static_cast<size_t>(other.length));
    fresh[other.length] = 0;
  }
  freeMem();
  blockSize = other.blockSize;
  growthFactor = other.growthFactor;
  data = fresh;
  capacity = freshCapacity;
  length = fresh ? other.length : 0;
}

void StringBuilder::freeMem() {
  delete[] data;
  data = nullptr;
  capacity = 0;
  length = 0;
}

// Affects later allocations only; the return value is the size after clamping.
std::int64_t StringBuilder::setBlockSize(std::int64_t n) {
  blockSize = clampBlockSize(n);
  return blockSize;
}

void StringBuilder::setGrowthFactor(float f) { growthFactor = clampGrowthFactor(f); }

// Takes the capacity that is needed and returns it or a larger one. With factor 1.5, capacity 64
// and 80 needed, 96 is returned. An empty builder has capacity 0, so the factor has no effect on
// the first allocation.
std::int64_t StringBuilder::withGrowthFactor(std::int64_t c) const {
  if (growthFactor > 1.0f) {
    const double grown = static_cast<double>(growthFactor) * static_cast<double>(capacity);
    // Stays below the largest 64-bit integer, so the cast that follows is defined.
    if (grown >= 9.0e18) throw std::bad_alloc();
    const std::int64_t g = static_cast<std::int64_t>(grown);
    if (g > c) return roundUpToBlock(g, blockSize);
  }
  return c;
}

// The new size must exceed length. Allocation comes before the release, so if new throws, the text
// is still intact.
void StringBuilder::reallocate(std::int64_t c) {
  char* fresh = new char[static_cast<size_t>(c)];
  if (data) {
    std::memcpy(fresh, data, static_cast<size_t>(length));
    fresh[length] = 0;
    delete[] data;
  } else {
    length = 0;
    fresh[0] = 0;
  }
  data = fresh;
  capacity = c;
}

// Makes room for k more characters plus the terminator.
void StringBuilder::growFor(std::int64_t k) {
  if (data && length + k < capacity) return;
  // Written as a subtraction so that the check itself cannot overflow.
  if (k > INT64_MAX - length - blockSize) throw std::bad_alloc();
  // Adding a whole block before dividing gives a multiple strictly above length + k. Length 10
  // plus 6 with blocks of 16 gives 32, since 16 would leave no byte for the terminator.
  const std::int64_t c = blockSize * ((length + k + blockSize) / blockSize);
  reallocate(withGrowthFactor(c));
}

bool StringBuilder::holds(const char* p) const {
  if (!data || !p) return false;
  // Compared as integers, because ordering pointers into unrelated arrays is unspecified.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p), start = reinterpret_cast<std::uintptr_t>(data);
  return at >= start && at - start < static_cast<std::uintptr_t>(capacity);
}

// Copies k bytes but reserves room for a possibly larger count.
void StringBuilder::appendBytes(const char* bytes, std::int64_t k, std::int64_t room) {
  // Text out of this builder's own buffer would be freed under the copy when
  // the buffer grows: it is put aside first.
  std::string aside;
  // Repeats growFor's own test and must stay in step with it: only a reallocation calls for the
  // extra copy.
  if (holds(bytes) && !(length + room < capacity)) {
    aside.assign(bytes, static_cast<size_t>(k));
    bytes = aside.data();
  }
  growFor(room);
  // Source and destination may share this buffer when it did not grow, hence memmove.
  std::memmove(data + length, bytes, static_cast<size_t>(k));
  length += k;
  data[length] = 0;
}

// Also allocates when there is no buffer yet, so the returned pointer is never null.
char* StringBuilder::clear() {
  if (!data) reallocate(withGrowthFactor(roundUpToBlock(blockSize, blockSize)));
  length = 0;
  data[0] = 0;
  return data;
}

// Here n is a capacity in bytes, terminator included, when the buffer has to grow, and the text is
// kept. Otherwise an n below length cuts the text to n characters, and any other n changes
// nothing.
void StringBuilder::resize(std::int64_t n) {
  if (!data || capacity < n) {
    reallocate(withGrowthFactor(roundUpToBlock(n, blockSize)));
  } else if (n >= 0 && n < length) {
    length = n;
    data[length] = 0;
  }
}

CharString StringBuilder::toCharString() const {
  if (!data) return CharString();
  // Stops at an embedded zero, which can get in through the pointer clear() hands out.
  std::int64_t n = static_cast<std::int64_t>(strnlen(data, static_cast<size_t>(length)));
  if (n > INT_MAX) n = INT_MAX;
  if (n == 0) return CharString("");
  return CharString(data, static_cast<int>(n));
}

StringBuilder& StringBuilder::append(const char* text) {
  if (!text || !*text) return *this;
  const std::int64_t k = static_cast<std::int64_t>(std::strlen(text));
  appendBytes(text, k, k);
  return *this;
}

// Takes at most n characters and stops earlier at a zero.
StringBuilder& StringBuilder::append(const char* text, std::int64_t n) {
  if (!text || !*text || n <= 0) return *this;
  // Room is made for n characters, as many as the caller allows.
  appendBytes(text, static_cast<std::int64_t>(strnlen(text, static_cast<size_t>(n))), n);
  return *this;
}

StringBuilder& StringBuilder::append(const CharString& text) {
  if (text.empty()) return *this;
  return append(text.ptr());
}

StringBuilder& StringBuilder::append(char c) {
  // A zero would end the text early for C-string readers, so it is not stored.
  if (!c) return *this;
  appendBytes(&c, 1, 1);
  return *this;
}

StringBuilder& StringBuilder::appendRepeated(char c, std::int64_t n) {
  if (!c || n <= 0) return *this;
  growFor(n);
  std::memset(data + length, c, static_cast<size_t>(n));
  length += n;
  data[length] = 0;
  return *this;
}

StringBuilder& StringBuilder::append(const StringBuilder& other) {
  if (!other.data || other.length == 0) return *this;
  appendBytes(other.data, other.length, other.length);
  return *this;
}

StringBuilder& StringBuilder::appendInt(std::int32_t value, int base) {
  if (base < 2 || base > 16) return *this;
  // Base 2 is the longest case: 32 digits, a sign and the terminator.
  char buffer[34];
  buffer[0] = 0;
  intToString(value, buffer, base, sizeof(buffer));
  return append(buffer);
}

StringBuilder& StringBuilder::appendInt64(std::int64_t value, int base) {
  if (base < 2 || base > 16) return *this;
  // As above with 64 digits.
  char buffer[66];
  buffer[0] = 0;
  int64ToString(value, buffer, base, sizeof(buffer));
  return append(buffer);
}

}  // namespace KUtils

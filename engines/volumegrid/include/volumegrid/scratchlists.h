#pragma once
// Per-call scratch lists of the volume shader: items come from an inline
// area of 16, then from chained blocks of 16, or from one dedicated array
// for a request of more than 16; reset frees every block at once. Also the
// initialisers of the shader's bit arrays over grid cells.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "controls/ibitarray.h"

namespace TorvinPreview {

// The 208-byte interval record of the volume march: a count, a pointer,
// then (at byte 32) the distance it is ordered by; the shading fields
// follow the 16-byte header.
struct IntervalRecord {
  std::uint64_t words[26];
};
static_assert(sizeof(IntervalRecord) == 208);
constexpr size_t kIntervalDistanceOffset = 32;
double* intervalDistance(IntervalRecord* r);
// Clears the 36 bytes of shading fields that follow the header.
void clearIntervalShading(IntervalRecord* r);

template <typename Item>
class ScratchList {
 public:
  static constexpr int kInline = 16;
  ScratchList() = default;
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
  ~ScratchList() { reset(); }

  // n items from the inline area (zeroed) while they fit, else from the
  // overflow; null when n is not positive or memory runs out.
  Item* alloc(int n) {
    if (n <= 0) return nullptr;
    const size_t count = static_cast<size_t>(n), left = room(inlineUsed);
    if (count <= left) {
      Item* p = inlineItems + (kInline - left);
      inlineUsed += n;
      std::memset(static_cast<void*>(p), 0, sizeof(Item) * count);
      return p;
    }
    return overflow(n);
  }
  // Inline items, header words zeroed; what passes the inline room comes
  // from the overflow instead, never from past the inline area.
  Item* take(int n) {
    if (n <= 0) return nullptr;
    const size_t left = room(inlineUsed);
    if (static_cast<size_t>(n) > left) return overflow(n);
    Item* p = inlineItems + (kInline - left);
    inlineUsed += n;
    prepare(p, n);
    return p;
  }
  // The overflow: the head block's room, a dedicated array for more than
  // 16, or a new block.
  Item* overflow(int n) {
    if (n <= 0) return nullptr;
    const size_t left = room(blockUsed);
    if (head && static_cast<size_t>(n) <= left) {
      Item* p = head->items + (kInline - left);
      blockUsed += n;
      prepare(p, n);
      return p;
    }
    if (n > kInline) {
      if ((!head || head->bigArray) && !link()) return nullptr;
      head->bigArray = new (std::nothrow) Item[static_cast<size_t>(n)];
      if (head->bigArray) prepare(head->bigArray, n);
      return head->bigArray;
    }
    if (!link()) return nullptr;
    blockUsed = n;
    prepare(head->items, n);
    return head->items;
  }
  void reset() {
    inlineUsed = 0;
    while (head) {
      Block* next = head->next;
      delete[] head->bigArray;
      delete head;
      head = next;
    }
    blockUsed = kInline;
  }

  int inlineUsed = 0;
  int blockUsed = kInline;
  struct Block {
    Block* next = nullptr;
    Item* bigArray = nullptr;
    Item items[kInline];
  };
  Block* head = nullptr;
  Item inlineItems[kInline];

  // Blocks in the chain (for diagnostics).
  int blockCount() const {
    int n = 0;
    for (Block* b = head; b; b = b->next) n++;
    return n;
  }

 private:
  // The items left of 16 after `used` of them, as a size: counted against
  // the room left (never by adding to what is used, which a request near
  // the largest int would wrap), a count out of 0..16 leaving none.
  static size_t room(int used) { return used >= 0 && used <= kInline ? static_cast<size_t>(kInline - used) : 0; }
  bool link() {
    Block* b = new (std::nothrow) Block();
    if (!b) return false;
    b->next = head;
    head = b;
    return true;
  }
  // Interval records handed out have their header words zeroed; pointer
  // items outside the inline area are not cleared.
  static void prepare(Item* p, int n);
};

template <>
inline void ScratchList<void*>::prepare(void**, int) {}
template <>
inline void ScratchList<IntervalRecord>::prepare(IntervalRecord* p, int n) {
  for (int i = 0; i < n; i++) p[i].words[0] = p[i].words[1] = 0;
}

// The pointer list and the interval-record pool.
using OwnedRecord = ScratchList<void*>;
using IntervalRecordPool = ScratchList<IntervalRecord>;

// n bits over n / 32 + 1 zeroed words; false when they cannot be had.
template <int K>
bool initBitArray(iBitArray<K>& a, unsigned long long n, unsigned long long& storedCount) {
  const int zero = 0;
  a.setCount(0, nullptr, true);
  if (!a.setCount(n / 32 + 1, &zero, true)) return false;
  storedCount = n;
  return true;
}
// Also a second word array of the same length, not cleared.
template <int K>
bool initBitArrays(iBitArray<K>& a, iBitArray<K>& second, unsigned long long n, unsigned long long& storedCount) {
  if (!initBitArray(a, n, storedCount)) return false;
  second.setCount(0, nullptr, true);
  return second.setCount(n / 32 + 1, nullptr, true);
}

}  // namespace TorvinPreview

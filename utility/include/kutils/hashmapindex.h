#pragma once
// The lookup index of the hash map's 8-byte-key form: an open-addressed
// table beside the chains that answers "which node holds this key" with one
// cache line read, whatever the chain order. The chains stay the map's
// structure (bucket counts, chain order, iteration); the index only points
// at their nodes. A chain walk at the map's load reads a second, unrelated
// node for about a third of the keys, and which keys is unpredictable, so a
// lookup that walks pays a branch miss on top of the memory wait.
//
// A group is one cache line: seven node pointers, a control byte for each
// (0 free, else 0x80 | 7 bits of a second hash word) and an overflow byte,
// set once an insertion has passed the group full. A lookup tests the seven
// control bytes at once, checks the keys of the matching nodes, and goes on
// to the next group only when the overflow byte says a key may lie beyond.
// Group counts are arbitrary (a multiply maps the hash onto them); the index
// is rebuilt at 3/8 load when it passes three quarters or falls below an
// eighth.
#include <cstdint>
#include <cstring>
#include <new>

namespace KUtils {

// lookup3's hashlittle over 8 bytes with initial value 0, written out: the
// returned word is the hash; second receives lookup3's other final word,
// mixed as well and independent enough to tell keys of one index group apart.
inline std::uint32_t hashEightBytesAndSecond(const void* data, std::uint32_t& second) {
  std::uint32_t a, b;
  std::memcpy(&a, data, 4);
  std::memcpy(&b, static_cast<const unsigned char*>(data) + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  a = __builtin_bswap32(a);
  b = __builtin_bswap32(b);
#endif
  const auto rot = [](std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
  std::uint32_t c = 0xdeadbeefu + 8u;
  a += c;
  b += c;
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
  second = b;
  return c;
}

// Node: a type with an 8-byte trivially copyable member `key`.
template <class Node>
class HashMapIndex {
 public:
  static constexpr int slotsPerGroup = 7;
  static constexpr std::uint32_t minGroups = 2;

  struct alignas(64) Group {
    std::uint8_t control[8];
    Node* slot[slotsPerGroup];
  };
  static_assert(sizeof(Group) == 64, "an index group is one cache line");

  HashMapIndex() = default;
  ~HashMapIndex() { delete[] groups; }
  HashMapIndex(const HashMapIndex&) = delete;
  HashMapIndex& operator=(const HashMapIndex&) = delete;

  // The node whose key has these bytes, or null.
  Node* find(std::uint64_t keyBits, std::uint32_t hash, std::uint32_t second) const {
    // The usual case inline: the first slot whose tag matches in the key's
    // own group holds the key.
    if (__builtin_expect(groups != nullptr, 1)) {
      const Group& group = groups[groupOf(hash)];
      const std::uint64_t m = matchingSlots(group, tagOf(second) * 0x0101010101010101ull);
      if (__builtin_expect(m != 0, 1)) {
        Node* n = group.slot[__builtin_ctzll(m) >> 3];
        std::uint64_t bits;
        std::memcpy(&bits, &n->key, 8);
        if (__builtin_expect(bits == keyBits, 1)) return n;
      } else if (!group.control[7]) {
        return nullptr;  // a missing key whose group never overflowed
      }
    }
    return findFurther(keyBits, hash, second);
  }

  // Every candidate of every group the key's probe may reach.
  __attribute__((noinline)) Node* findFurther(std::uint64_t keyBits, std::uint32_t hash, std::uint32_t second) const {
    if (!groups) return nullptr;
    std::uint32_t g = groupOf(hash);
    const std::uint64_t pattern = tagOf(second) * 0x0101010101010101ull;
    for (std::uint32_t probes = 0; probes < groupCount; probes++) {
      const Group& group = groups[g];
      for (std::uint64_t m = matchingSlots(group, pattern); m; m &= m - 1) {
        Node* n = group.slot[__builtin_ctzll(m) >> 3];
        std::uint64_t bits;
        std::memcpy(&bits, &n->key, 8);
        if (bits == keyBits) return n;
      }
      if (!group.control[7]) return nullptr;
      g = g + 1 == groupCount ? 0 : g + 1;
    }
    return nullptr;
  }

  // Whether the index holds the map's nodes (it has groups).
  bool active() const { return groups != nullptr; }

  // An empty index with room for n nodes at 3/8 load; on
  // std::bad_alloc it is left without groups (inactive).
  void prepare(std::int64_t n) {
    reset();
    rebuild(n);
  }

  // Makes room for one more node without a rebuild during insert, so that an
  // allocation failure (std::bad_alloc) happens before the map changes.
  void reserveOneMore() {
    const std::uint64_t capacity = std::uint64_t(groupCount) * slotsPerGroup;
    if ((std::uint64_t(count) + 1) * 4 > capacity * 3) rebuild(count + 1);
  }

  // Adds a node not yet indexed; reserveOneMore must have been called.
  void insert(Node* node, std::uint32_t hash, std::uint32_t second) { place(groups, groupCount, node, hash, second); }

  // Drops a node that is indexed, then shrinks a nearly empty index.
  void erase(Node* node, std::uint32_t hash, std::uint32_t second) {
    if (!groups) return;
    std::uint32_t g = groupOf(hash);
    const std::uint64_t pattern = tagOf(second) * 0x0101010101010101ull;
    for (std::uint32_t probes = 0; probes < groupCount; probes++) {
      Group& group = groups[g];
      for (std::uint64_t m = matchingSlots(group, pattern); m; m &= m - 1) {
        const int j = __builtin_ctzll(m) >> 3;
        if (group.slot[j] != node) continue;
        group.control[j] = 0;
        group.slot[j] = nullptr;
        count--;
        if (groupCount > minGroups && std::uint64_t(count) * 8 < std::uint64_t(groupCount) * slotsPerGroup) {
          // A failed shrink keeps the larger index, which stays correct.
          try {
            rebuild(count);
          } catch (const std::bad_alloc&) {
          }
        }
        return;
      }
      if (!group.control[7]) return;
      g = g + 1 == groupCount ? 0 : g + 1;
    }
  }

  // Forgets every node and frees the groups.
  void reset() {
    delete[] groups;
    groups = nullptr;
    groupCount = 0;
    count = 0;
  }

  std::int64_t getCount() const { return count; }
  std::uint32_t getGroupCount() const { return groupCount; }

 private:
  std::uint32_t groupOf(std::uint32_t hash) const {
    return static_cast<std::uint32_t>((std::uint64_t(hash) * groupCount) >> 32);
  }
  static std::uint64_t tagOf(std::uint32_t second) { return 0x80u | (second >> 25); }

  // One bit (the high bit of its byte) for each of the seven slots whose
  // control byte equals the tag repeated in pattern; exact, never a byte
  // that merely borrows.
  static std::uint64_t matchingSlots(const Group& group, std::uint64_t pattern) {
    std::uint64_t word;
    std::memcpy(&word, group.control, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    const std::uint64_t x = word ^ pattern;
    const std::uint64_t low = 0x7f7f7f7f7f7f7f7full;
    return ~(((x & low) + low) | x | low) & 0x0080808080808080ull;
  }

  void place(Group* table, std::uint32_t tableGroups, Node* node, std::uint32_t hash, std::uint32_t second) {
    std::uint32_t g = static_cast<std::uint32_t>((std::uint64_t(hash) * tableGroups) >> 32);
    for (;;) {
      Group& group = table[g];
      for (int j = 0; j < slotsPerGroup; j++) {
        if (group.control[j]) continue;
        group.control[j] = static_cast<std::uint8_t>(tagOf(second));
        group.slot[j] = node;
        count++;
        return;
      }
      group.control[7] = 1;
      g = g + 1 == tableGroups ? 0 : g + 1;
    }
  }

  // A fresh table at 3/8 load for n nodes (so that a growing map rebuilds
  // once per doubling), holding every node of the old one (their hashes
  // recomputed from their keys).
  void rebuild(std::int64_t n) {
    std::uint64_t wanted = (std::uint64_t(n) * 8 / 3 + slotsPerGroup - 1) / slotsPerGroup;
    if (wanted < minGroups) wanted = minGroups;
    if (wanted > 0xffffffffull) wanted = 0xffffffffull;
    const auto fresh = static_cast<std::uint32_t>(wanted);
    Group* table = new Group[fresh]();
    Group* old = groups;
    const std::uint32_t oldCount = groupCount;
    count = 0;
    // The nodes lie anywhere: fetch a few groups ahead of the hashing.
    constexpr std::uint32_t ahead = 4;
    for (std::uint32_t g = 0; g < oldCount; g++) {
      if (g + ahead < oldCount)
        for (int j = 0; j < slotsPerGroup; j++)
          if (old[g + ahead].control[j]) __builtin_prefetch(old[g + ahead].slot[j]);
      for (int j = 0; j < slotsPerGroup; j++) {
        if (!old[g].control[j]) continue;
        Node* node = old[g].slot[j];
        std::uint32_t second;
        const std::uint32_t hash = hashEightBytesAndSecond(&node->key, second);
        place(table, fresh, node, hash, second);
      }
    }
    delete[] old;
    groups = table;
    groupCount = fresh;
  }

  Group* groups = nullptr;
  std::uint32_t groupCount = 0;
  std::int64_t count = 0;
};

}  // namespace KUtils

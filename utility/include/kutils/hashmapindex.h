#pragma once
// The lookup index of the hash map's 8-byte-key form: an open-addressed
// table beside the chains that answers "which node holds this key" with one
// cache line read, whatever the chain order. The chains stay the map's
// structure (bucket counts, chain order, iteration); the index only points
// at their nodes. A chain walk at the map's load reads a second, unrelated
// node for about a third of the keys, and which keys is unpredictable, so a
// lookup that walks pays a branch miss on top of the memory wait.
//
// The index places keys by a mix of its own, one multiply wide, instead of
// the map's lookup3 hash: the places are never seen outside, and a lookup
// that is a handful of instructions keeps many more lookups in flight while
// each waits for memory.
//
// A group is one cache line: seven node pointers, a control byte for each
// (0 free, else 0x80 | 7 bits of the mix) and an overflow byte, set once an
// insertion has passed the group full. A lookup tests the seven control
// bytes at once, checks the keys of the matching nodes, and goes on to the
// next group only when the overflow byte says a key may lie beyond. Group
// counts are arbitrary (a multiply maps the mix onto them); the index is
// rebuilt at 3/8 load when it passes three quarters or falls below an eighth.
#include <cstdint>
#include <cstring>
#include <new>

namespace KUtils {

// The index's mix of a key's 8 bytes: multiply, fold the high bits down,
// multiply again, so that every key bit reaches the high word (the group)
// and the bits below it (the tag). One multiply alone leaves families such
// as multiples of 2^20 or keys in the high half crowding a few groups under
// one tag.
struct HashMapIndexMix {
  std::uint64_t operator()(std::uint64_t key) const {
    std::uint64_t x = key * 0x9e3779b97f4a7c15ull;
    x ^= x >> 29;
    x *= 0xd6e8feb86659fd93ull;
    return x;
  }
};

// Node: a type with an 8-byte trivially copyable member `key`. Mix maps the
// key's bits to the 64-bit word whose high half picks the group and whose
// bits 25 to 31 are the tag.
template <class Node, class Mix = HashMapIndexMix>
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
  Node* find(std::uint64_t keyBits) const {
    const std::uint64_t mixed = Mix()(keyBits);
    // The usual case inline: the first slot whose tag matches in the key's
    // own group holds the key.
    if (__builtin_expect(groups != nullptr, 1)) {
      const Group& group = groups[groupOf(mixed)];
      // The shorter zero-byte test: a borrow may flag a byte above a
      // matching one, never below, so its lowest flag is a true match, and
      // that is the only one read here.
      const std::uint64_t x = controlWord(group) ^ (tagOf(mixed) * 0x0101010101010101ull);
      const std::uint64_t m = (x - 0x0101010101010101ull) & ~x & 0x0080808080808080ull;
      if (__builtin_expect(m != 0, 1)) {
        // The flag of slot j is bit 8 j + 7, and slot j lies 8 + 8 j bytes in.
        Node* n;
        const std::uint64_t offset = static_cast<std::uint64_t>(__builtin_ctzll(m)) + 1;
        std::memcpy(&n, reinterpret_cast<const unsigned char*>(&group) + offset, sizeof n);
        if (__builtin_expect(bitsOf(n) == keyBits, 1)) return n;
      } else if (!group.control[7]) {
        return nullptr;  // a missing key whose group never overflowed
      }
    }
    return findFurther(keyBits, mixed);
  }

  // How many groups a lookup of this key reads: 1 when it ends in the key's
  // home group, more when the key or the probe went on past full groups.
  std::uint32_t probeLength(std::uint64_t keyBits) const {
    if (!groups) return 0;
    const std::uint64_t mixed = Mix()(keyBits);
    std::uint32_t g = groupOf(mixed);
    const std::uint64_t pattern = tagOf(mixed) * 0x0101010101010101ull;
    for (std::uint32_t probes = 1; probes <= groupCount; probes++) {
      const Group& group = groups[g];
      for (std::uint64_t m = matchingSlots(group, pattern); m; m &= m - 1)
        if (bitsOf(group.slot[__builtin_ctzll(m) >> 3]) == keyBits) return probes;
      if (!group.control[7]) return probes;
      g = g + 1 == groupCount ? 0 : g + 1;
    }
    return groupCount;
  }

  // Whether the index holds the map's nodes (it has groups).
  bool active() const { return groups != nullptr; }

  // An empty index for n nodes at 5/8 load, so that they all go in
  // without a rebuild; on std::bad_alloc it is left without groups
  // (inactive).
  void prepare(std::int64_t n) {
    reset();
    groups = new Group[groupsFor(n, 8, 5)]();
    groupCount = groupsFor(n, 8, 5);
  }

  // Makes room for one more node without a rebuild during insert, so that an
  // allocation failure (std::bad_alloc) happens before the map changes.
  void reserveOneMore() {
    const std::uint64_t capacity = std::uint64_t(groupCount) * slotsPerGroup;
    if ((std::uint64_t(count) + 1) * 4 > capacity * 3) rebuild(count + 1);
  }

  // Adds a node not yet indexed (its key already set); reserveOneMore must
  // have been called.
  void insert(Node* node) { place(groups, groupCount, node); }

  // Drops a node that is indexed, then shrinks a nearly empty index.
  void erase(Node* node) {
    if (!groups) return;
    const std::uint64_t mixed = Mix()(bitsOf(node));
    std::uint32_t g = groupOf(mixed);
    const std::uint64_t pattern = tagOf(mixed) * 0x0101010101010101ull;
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
  // The bytes the groups take.
  std::uint64_t getMemorySize() const { return std::uint64_t(groupCount) * sizeof(Group); }

  // Where a key with this mix lives in a table of tableGroups groups: its
  // home group, from the mix's high bits, and its control byte.
  static std::uint32_t groupIn(std::uint64_t mixed, std::uint32_t tableGroups) {
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(mixed) * tableGroups) >> 64);
  }
  static std::uint64_t tagOf(std::uint64_t mixed) { return 0x80u | ((mixed >> 25) & 0x7fu); }

 private:
  static std::uint64_t bitsOf(const Node* node) {
    std::uint64_t bits;
    std::memcpy(&bits, &node->key, 8);
    return bits;
  }
  std::uint32_t groupOf(std::uint64_t mixed) const { return groupIn(mixed, groupCount); }

  // One bit (the high bit of its byte) for each of the seven slots whose
  // control byte equals the tag repeated in pattern; exact, never a byte
  // that merely borrows.
  static std::uint64_t matchingSlots(const Group& group, std::uint64_t pattern) {
    const std::uint64_t x = controlWord(group) ^ pattern;
    const std::uint64_t low = 0x7f7f7f7f7f7f7f7full;
    return ~(((x & low) + low) | x | low) & 0x0080808080808080ull;
  }

  // One bit (the high bit of its byte) for each slot in use, or free.
  static std::uint64_t controlWord(const Group& group) {
    std::uint64_t word;
    std::memcpy(&word, group.control, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
  }
  static std::uint64_t usedSlots(const Group& group) { return controlWord(group) & 0x0080808080808080ull; }
  static std::uint64_t freeSlots(const Group& group) { return ~controlWord(group) & 0x0080808080808080ull; }

  // Every candidate of every group the key's probe may reach.
  __attribute__((noinline)) Node* findFurther(std::uint64_t keyBits, std::uint64_t mixed) const {
    if (!groups) return nullptr;
    std::uint32_t g = groupOf(mixed);
    const std::uint64_t pattern = tagOf(mixed) * 0x0101010101010101ull;
    for (std::uint32_t probes = 0; probes < groupCount; probes++) {
      const Group& group = groups[g];
      for (std::uint64_t m = matchingSlots(group, pattern); m; m &= m - 1) {
        Node* n = group.slot[__builtin_ctzll(m) >> 3];
        if (bitsOf(n) == keyBits) return n;
      }
      if (!group.control[7]) return nullptr;
      g = g + 1 == groupCount ? 0 : g + 1;
    }
    return nullptr;
  }

  void place(Group* table, std::uint32_t tableGroups, Node* node) {
    const std::uint64_t mixed = Mix()(bitsOf(node));
    std::uint32_t g = groupIn(mixed, tableGroups);
    // The first free slot from a mask: which slot is free varies from key
    // to key, and a test per slot would mispredict on most placements.
    for (;;) {
      Group& group = table[g];
      if (const std::uint64_t free = freeSlots(group)) {
        const int j = __builtin_ctzll(free) >> 3;
        group.control[j] = static_cast<std::uint8_t>(tagOf(mixed));
        group.slot[j] = node;
        count++;
        return;
      }
      group.control[7] = 1;
      g = g + 1 == tableGroups ? 0 : g + 1;
    }
  }

  // The groups that hold n nodes at a load of den/num.
  static std::uint32_t groupsFor(std::int64_t n, std::uint64_t num, std::uint64_t den) {
    std::uint64_t wanted = (std::uint64_t(n) * num / den + slotsPerGroup - 1) / slotsPerGroup;
    if (wanted < minGroups) wanted = minGroups;
    if (wanted > 0xffffffffull) wanted = 0xffffffffull;
    return static_cast<std::uint32_t>(wanted);
  }

  // A fresh table at 3/8 load for n nodes (so that a growing map rebuilds
  // once per doubling), holding every node of the old one (their places
  // recomputed from their keys).
  void rebuild(std::int64_t n) {
    const std::uint32_t fresh = groupsFor(n, 8, 3);
    Group* table = new Group[fresh]();
    Group* old = groups;
    const std::uint32_t oldCount = groupCount;
    count = 0;
    // The nodes lie anywhere: fetch a few groups ahead of the placing.
    constexpr std::uint32_t ahead = 4;
    for (std::uint32_t g = 0; g < oldCount; g++) {
      if (g + ahead < oldCount)
        for (std::uint64_t m = usedSlots(old[g + ahead]); m; m &= m - 1)
          __builtin_prefetch(old[g + ahead].slot[__builtin_ctzll(m) >> 3]);
      for (std::uint64_t m = usedSlots(old[g]); m; m &= m - 1)
        place(table, fresh, old[g].slot[__builtin_ctzll(m) >> 3]);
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

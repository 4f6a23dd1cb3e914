#pragma once
// The suite's associative container: a chained hash table keyed by C strings
// (or by any 8-byte value), hashed with the published lookup3 function, whose
// bucket count is always one of a fixed list of primes and follows the load
// one prime at a time: up when entries x 100 / buckets exceeds 75, down when
// it falls below 20 (never below 13 buckets). Nodes come from a block pool
// with a free list, so an insertion allocates at most the key copy.
//
// From 1049 buckets on (about 800 entries), the 8-byte form also keeps a
// lookup index beside its chains (see hashmapindex.h), so that finding a key
// computes no lookup3 and reads one line of the index and the key's node
// instead of walking its chain; the chains, their order, the bucket counts
// and the hash values are as above. The index is filled by the rehash that
// moves the table to each bucket count, so a growing map builds it once per
// bucket step; it takes about 11 bytes per bucket (15 to 30 per entry).
// Smaller maps sit in the core's own cache, where a chain walk costs less
// than building the index.
//
// A third form keys the entries by text derived from the stored value: the
// caller passes a key callback to findOrInsert, erase and rehash, and the
// nodes store no key.
//
// No operation takes a lock. A map belongs to one thread at a time, or its
// owner serialises every access (findOrInsert may resize the table).
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kutils/blockpool.h"
#include "kutils/hashmapindex.h"
#include "kutils/table.h"

namespace KUtils {

// lookup3's hashlittle over length bytes with the given initial value.
std::uint32_t hashBytes(const void* data, std::size_t length, std::uint32_t initval = 0);

// The hash of a key: a C string's characters without the terminator (a null
// key hashes to 0, the empty string to 0xdeadbeef), or an 8-byte key's bytes.
inline std::uint32_t hashKey(const char* key) { return key ? hashBytes(key, std::strlen(key)) : 0u; }
// lookup3 of exactly 8 bytes written out, so that the 8-byte form inlines
// it: the same value as hashBytes(&key, 8).
inline std::uint32_t hashEightBytes(const void* data) {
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
  return c;
}

template <class Key>
inline std::enable_if_t<!std::is_convertible_v<Key, const char*>, std::uint32_t> hashKey(const Key& key) {
  static_assert(sizeof(Key) == 8 && std::is_trivially_copyable_v<Key>, "hash-map keys are C strings or 8-byte values");
  return hashEightBytes(&key);
}

// Remainder by a bucket count without a division: Lemire's fast modulus with
// a multiplier computed once per bucket count; exact for every 32-bit value.
struct BucketModulus {
  std::uint64_t multiplier = 0;
  std::uint32_t divisor = 1;
  void set(std::uint32_t d) {
    divisor = d;
    multiplier = ~std::uint64_t(0) / d + 1;
  }
  std::uint32_t of(std::uint32_t h) const {
    const std::uint64_t low = multiplier * h;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * divisor) >> 64);
  }
};

// The only bucket counts a map ever has.
inline constexpr int hashMapPrimeCount = 27;
inline constexpr std::int32_t hashMapPrimes[hashMapPrimeCount] = {
    13,      29,      59,       127,      257,      521,       1049,      2099,      4201,
    8419,    16843,   33703,    67409,    134837,   269683,    539389,    1078787,   2157587,
    4315183, 8630387, 17260781, 34521589, 69043189, 138086407, 276172823, 552345671, 1104691373};

template <class Key, class Value>
struct HashMapNode {
  static constexpr bool stringKey = std::is_same_v<Key, const char*>;

  // The key shares its storage with the free-list link of the node pool.
  union {
    Key key;
    HashMapNode* nextFree;
  };
  Value value;
  HashMapNode* next;

  HashMapNode() : nextFree(nullptr), value(), next(nullptr) {}

  static void releaseKey(HashMapNode& node) {
    if constexpr (stringKey) {
      delete[] node.key;
      node.key = nullptr;
    }
  }
};

// Key is const char* (string keys; OwnsKeys: the map keeps its own copies,
// otherwise the caller's text must stay valid while its entry exists) or an
// 8-byte trivially copyable type.
template <class Value, class Key = const char*, bool OwnsKeys = true>
class HashMap {
 public:
  static constexpr bool stringKey = std::is_same_v<Key, const char*>;
  static_assert(stringKey || (sizeof(Key) == 8 && std::is_trivially_copyable_v<Key>),
                "hash-map keys are C strings or 8-byte values");

  using Node = HashMapNode<Key, Value>;
  // Writes the key of a value into buffer (size bytes, terminated).
  using KeyCallback =
      std::conditional_t<stringKey, void (*)(const Value& value, char* buffer, int size), std::nullptr_t>;

  static constexpr int initialBuckets = 13;
  static constexpr int bucketGrowthStep = 1000;
  static constexpr int minScratchSize = 1024;
  static constexpr int maxScratchSize = 1 << 24;
  // The 8-byte form keeps its lookup index while it has at least this many
  // buckets (from about 800 entries on; the bucket rule gives hysteresis).
  static constexpr int indexFromBuckets = 1049;

  class Iterator {
   public:
    Iterator() : map(nullptr), bucketIndex(0), node(nullptr) {}
    Iterator(const HashMap* m, int index, Node* n) : map(m), bucketIndex(index), node(n) {}

    Iterator& operator++() {
      if (!node) return *this;
      const int current = getBucketIndex();
      node = node->next;
      if (node) return *this;
      const int buckets = map->buckets.count();
      for (bucketIndex = current + 1; bucketIndex < buckets; bucketIndex++) {
        node = map->buckets[bucketIndex];
        if (node) return *this;
      }
      bucketIndex = buckets;
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return (!node && !other.node) || (node == other.node && getBucketIndex() == other.getBucketIndex());
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }
    // The current node's key field, or 0 at the end.
    Key operator*() const { return node ? node->key : Key{}; }
    Node* operator->() const { return node; }

    Node* getNode() const { return node; }
    int getBucketIndex() const {
      if constexpr (!stringKey) {
        if (bucketIndex == unknownBucket) return map->bucketOf(node->key);
      }
      return bucketIndex;
    }

   private:
    friend class HashMap;
    // An 8-byte map's lookup that found its node through the index leaves
    // the bucket to be worked out from the node's key when it is asked for,
    // so that the lookup itself never computes lookup3.
    static constexpr int unknownBucket = -1;

    const HashMap* map;
    int bucketIndex;
    Node* node;
  };

  HashMap()
      : buckets(bucketGrowthStep), entryCount(0), scratchSize(0), scratchNodeKey(nullptr), scratchQueryKey(nullptr) {
    initBuckets();
  }
  ~HashMap() {
    returnAllNodes();
    delete[] scratchNodeKey;
    delete[] scratchQueryKey;
    buckets.freeMem();
  }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  // No entries and exactly 13 empty buckets. Only for a map whose nodes have
  // been returned.
  void initBuckets() {
    entryCount = 0;
    if constexpr (!stringKey) lookupIndex.reset();
    buckets.setCount(initialBuckets, true);
    for (int i = 0; i < initialBuckets; i++) buckets[i] = nullptr;
    noteBucketCount();
  }

  // The entry with this key, added with the given value when there is none;
  // an existing entry keeps its value. With a callback (string maps only) the
  // key is the text the callback derives from value.
  Iterator findOrInsert(Key key, const Value& value, KeyCallback callback = nullptr) {
    if constexpr (stringKey) {
      if (callback) {
        ensureScratch(key);
        callKey(callback, value, scratchQueryKey);
        // A derived key that fills the buffer may have been cut: widen and ask again.
        while (std::strlen(scratchQueryKey) + 1 >= static_cast<std::size_t>(scratchSize) &&
               scratchSize < maxScratchSize) {
          growScratch(static_cast<std::size_t>(scratchSize) * 2);
          callKey(callback, value, scratchQueryKey);
        }
        key = scratchQueryKey;
      }
    }
    applyResizeRule(callback);
    bool indexed = false;
    if constexpr (!stringKey) {
      if (lookupIndex.active()) {
        if (Node* n = lookupIndex.find(keyBits(key))) return Iterator(this, Iterator::unknownBucket, n);
        lookupIndex.reserveOneMore();
        indexed = true;
      }
    }
    const int index = bucketOf(key);
    if (!indexed) {
      for (Node* n = buckets[index]; n; n = n->next)
        if (matches(n, key, callback)) return Iterator(this, index, n);
    }

    Key stored = key;
    if constexpr (stringKey) {
      if (callback)
        stored = nullptr;
      else if (OwnsKeys)
        stored = copyKey(key);
    }
    Node* n;
    try {
      n = newNode();
    } catch (...) {
      if constexpr (stringKey && OwnsKeys) delete[] stored;
      throw;
    }
    n->key = stored;
    entryCount++;
    n->value = value;
    n->next = buckets[index];
    buckets[index] = n;
    if constexpr (!stringKey) {
      if (indexed) lookupIndex.insert(n);
    }
    return Iterator(this, index, n);
  }

  // The entry with this key, or end(). Never resizes the table.
  Iterator find(Key key, KeyCallback callback = nullptr) {
    if constexpr (stringKey) {
      if (callback) ensureScratch(key);
    }
    if constexpr (!stringKey) {
      if (lookupIndex.active()) {
        Node* n = lookupIndex.find(keyBits(key));
        return n ? Iterator(this, Iterator::unknownBucket, n) : end();
      }
    }
    const int index = bucketOf(key);
    for (Node* n = buckets[index]; n; n = n->next)
      if (matches(n, key, callback)) return Iterator(this, index, n);
    return end();
  }

  // Removes the entry with this key, if any; the table then follows the load.
  void erase(Key key, KeyCallback callback = nullptr) {
    if constexpr (stringKey) {
      if (callback) ensureScratch(key);
    }
    const int index = bucketOf(key);
    Node* previous = nullptr;
    for (Node* n = buckets[index]; n; previous = n, n = n->next) {
      if (!matches(n, key, callback)) continue;
      if (previous)
        previous->next = n->next;
      else
        buckets[index] = n->next;
      n->next = nullptr;
      if constexpr (!stringKey) {
        if (lookupIndex.active()) lookupIndex.erase(n);
      }
      pool.freeChain(n, ownsKeyCopies(callback));
      entryCount--;
      applyResizeRule(callback);
      return;
    }
  }

  // Redistributes every node over n new buckets. Nodes keep their addresses;
  // every iterator becomes invalid.
  void rehash(int n, KeyCallback callback = nullptr) {
    if (n < 1) n = 1;
    if constexpr (stringKey) {
      if (callback) ensureScratch(nullptr);
    }
    Table<Node*, bucketGrowthStep> fresh(bucketGrowthStep);
    fresh.setCount(n, true);
    for (int i = 0; i < n; i++) fresh[i] = nullptr;
    const bool indexing = prepareIndex(n);
    const int old = buckets.count();
    for (int i = 0; i < old; i++) {
      Node* node = buckets[i];
      buckets[i] = nullptr;
      while (node) {
        Node* following = node->next;
        const std::uint32_t h = hashOf(node, callback);
        const int target = static_cast<int>(h % static_cast<std::uint32_t>(n));
        node->next = fresh[target];
        fresh[target] = node;
        if constexpr (!stringKey) {
          if (indexing) lookupIndex.insert(node);
        }
        node = following;
      }
    }
    buckets.freeMem();
    buckets.swap(fresh);
    noteBucketCount();
  }

  // Every node back to the pool; 13 empty buckets again.
  void clear() {
    returnAllNodes();
    buckets.freeMem();
    entryCount = 0;
    initBuckets();
  }

  // A node from the pool with its value cleared.
  Node* newNode() {
    Node* n = pool.newNode();
    n->value = Value();
    n->next = nullptr;
    return n;
  }

  Iterator begin() const {
    const int count = buckets.count();
    for (int i = 0; i < count; i++)
      if (buckets[i]) return Iterator(this, i, buckets[i]);
    return end();
  }
  Iterator end() const { return Iterator(this, buckets.count(), nullptr); }

  int getEntryCount() const { return entryCount; }
  int getBucketCount() const { return buckets.count(); }
  int bucketIndexOf(Key key) const { return bucketOf(key); }
  const NodePool<Node>& getPool() const { return pool; }
  // The 8-byte form's lookup index (inactive below indexFromBuckets buckets).
  const auto& getLookupIndex() const { return lookupIndex; }

 private:
  // A map that owns its keys copies them, except in the callback form, whose
  // nodes store none.
  static constexpr bool ownsKeyCopies(KeyCallback callback) {
    if constexpr (stringKey)
      return OwnsKeys && !callback;
    else
      return false;
  }

  static char* copyKey(const char* key) {
    if (!key) return nullptr;
    const std::size_t n = std::strlen(key) + 1;
    char* copy = new char[n];
    std::memcpy(copy, key, n);
    return copy;
  }

  // The 8-byte form's index for a table of n buckets, empty, filled by the
  // rehash that walks every node anyway. It is sized for the entries the
  // table takes before the load rule moves it on, so that a growing map
  // builds it once per bucket step. Without the memory for it the map goes
  // on walking its chains until the next bucket step.
  bool prepareIndex(int n) {
    if constexpr (!stringKey) {
      lookupIndex.reset();
      if (n < indexFromBuckets) return false;
      const std::int64_t untilNextStep = static_cast<std::int64_t>(n) * 76 / 100 + 1;
      try {
        lookupIndex.prepare(entryCount > untilNextStep ? entryCount : untilNextStep);
      } catch (const std::bad_alloc&) {
        lookupIndex.reset();
        return false;
      }
      return true;
    } else {
      (void)n;
      return false;
    }
  }

  static std::uint64_t keyBits(const Key& key) {
    std::uint64_t bits;
    std::memcpy(&bits, &key, 8);
    return bits;
  }

  int bucketOf(Key key) const { return static_cast<int>(modulus.of(hashKey(key))); }

  std::uint32_t hashOf(Node* node, KeyCallback callback) {
    if constexpr (stringKey) {
      if (callback) {
        callKey(callback, node->value, scratchNodeKey);
        return hashKey(static_cast<const char*>(scratchNodeKey));
      }
    }
    return hashKey(node->key);
  }

  bool matches(Node* node, Key key, KeyCallback callback) {
    if constexpr (stringKey) {
      const char* nodeKey = node->key;
      if (callback) {
        callKey(callback, node->value, scratchNodeKey);
        nodeKey = scratchNodeKey;
      }
      // A null key matches only a null key.
      if (!nodeKey || !key) return nodeKey == key;
      return std::strcmp(nodeKey, key) == 0;
    } else {
      (void)callback;
      return std::memcmp(&node->key, &key, sizeof(Key)) == 0;
    }
  }

  void callKey(KeyCallback callback, const Value& value, char* buffer) {
    if constexpr (stringKey) {
      buffer[0] = 0;
      callback(value, buffer, scratchSize);
      buffer[scratchSize - 1] = 0;
    }
  }

  // Both scratch buffers room for the key and one byte more (at least 1024
  // bytes), so that a longer key derived from a node, cut to the buffer, can
  // never compare equal to it.
  void ensureScratch(const char* key) { growScratch(key ? std::strlen(key) + 2 : 0); }

  void growScratch(std::size_t needed) {
    if (needed < static_cast<std::size_t>(minScratchSize)) needed = minScratchSize;
    if (needed > static_cast<std::size_t>(maxScratchSize)) needed = maxScratchSize;
    if (scratchNodeKey && scratchQueryKey && static_cast<std::size_t>(scratchSize) >= needed) return;
    delete[] scratchNodeKey;
    delete[] scratchQueryKey;
    scratchNodeKey = nullptr;
    scratchQueryKey = nullptr;
    scratchSize = 0;
    scratchNodeKey = new char[needed];
    scratchQueryKey = new char[needed];
    scratchSize = static_cast<std::int32_t>(needed);
  }

  // The bucket count changed: its fast remainder and its place in the prime
  // list (the first prime not below it) are computed here, not per call.
  void noteBucketCount() {
    const int count = buckets.count();
    modulus.set(static_cast<std::uint32_t>(count));
    int i = 0;
    while (i < hashMapPrimeCount - 1 && hashMapPrimes[i] < count) i++;
    primeIndex = i;
  }
  void applyResizeRule(KeyCallback callback) {
    const int count = buckets.count();
    // The load test in integers, without a division: entries x 100 / count,
    // rounded down, above 75 or below 20.
    const std::int64_t scaled = static_cast<std::int64_t>(entryCount) * 100;
    const bool over = scaled >= static_cast<std::int64_t>(76) * count;
    const bool under = scaled < static_cast<std::int64_t>(20) * count;
    if (!over && !under) return;
    const int i = primeIndex;
    if (over) {
      if (i + 1 < hashMapPrimeCount) rehash(hashMapPrimes[i + 1], callback);
    } else if (count > initialBuckets) {
      if (i > 0) rehash(hashMapPrimes[i - 1], callback);
    }
  }

  void returnAllNodes() {
    const int count = buckets.count();
    for (int i = 0; i < count; i++) {
      if (!buckets[i]) continue;
      // Nodes of the callback form hold no key copies.
      pool.freeChain(buckets[i], OwnsKeys && stringKey);
      buckets[i] = nullptr;
    }
  }

  NodePool<Node> pool;
  Table<Node*, bucketGrowthStep> buckets;
  struct NoIndex {};
  [[no_unique_address]] std::conditional_t<stringKey, NoIndex, HashMapIndex<Node>> lookupIndex;
  BucketModulus modulus;
  int primeIndex = 0;
  std::int32_t entryCount;
  std::int32_t scratchSize;
  char* scratchNodeKey;
  char* scratchQueryKey;
};

}  // namespace KUtils

/*
 * Checks a chained hash map whose bucket count follows its load through a table of primes, from
 * the hash function up to whole maps. The first tests fix the hash and the remainder that turns it
 * into a bucket; the next ones cover growth, shrinking, key ownership, iteration order and node
 * reuse. HashMapIndex, a second table of pointers to the nodes that maps with eight-byte keys keep
 * once they are large, is tested alone and then inside the map. There the chains remain the
 * reference: lookups through the index have to give the same nodes, buckets and iteration order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kutils/hashmap.h"

using namespace KUtils;

namespace {

using StringMap = HashMap<int>;

std::vector<std::string> makeKeys(int n, const char* prefix = "key") {
  std::vector<std::string> keys;
  for (int i = 0; i < n; i++) keys.push_back(prefix + std::to_string(i));
  return keys;
}

bool isBucketPrime(int n) {
  return std::find(std::begin(hashMapPrimes), std::end(hashMapPrimes), n) != std::end(hashMapPrimes);
}

// The place in the prime table, so that a difference of 1 means one resize step. A number outside
// the table gives the table's length, so isBucketPrime has to be checked first.
int primeIndex(int n) {
  return static_cast<int>(std::find(std::begin(hashMapPrimes), std::end(hashMapPrimes), n) - std::begin(hashMapPrimes));
}

}  // namespace

TEST(HashKey, MatchesPublishedLookup3Values) {
  EXPECT_EQ(hashBytes("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(hashBytes("", 0, 0xdeadbeefu), 0xbd5b7ddeu);
  EXPECT_EQ(hashBytes("Four score and seven years ago", 30, 0), 0x17770551u);
  EXPECT_EQ(hashBytes("Four score and seven years ago", 30, 1), 0xcd628161u);
  // A null text hashes to 0 without being read, while an empty one gives the hash of no bytes; the
  // two can thus land in different buckets.
  EXPECT_EQ(hashKey(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(hashKey(""), 0xdeadbeefu);
  EXPECT_EQ(hashKey("Four score and seven years ago"), 0x17770551u);
}

TEST(HashKey, SameResultAtAnyAlignmentAndForEightByteKeys) {
  const char text[] = "Four score and seven years ago";
  char shifted[64];
  // Offsets 1 to 7 cover every way the text can miss an eight-byte boundary: a hash that reads
  // whole words must still not depend on the address.
  for (int offset = 1; offset < 8; offset++) {
    std::memcpy(shifted + offset, text, sizeof(text));
    EXPECT_EQ(hashKey(shifted + offset), 0x17770551u) << offset;
  }
  const std::uint64_t key = 0x0123456789abcdefull;
  unsigned char bytes[8];
  std::memcpy(bytes, &key, 8);
  EXPECT_EQ(hashKey(key), hashBytes(bytes, 8));
}

TEST(HashKey, InlineEightByteHashEqualsTheGeneralOneForManyKeys) {
  // A xorshift generator with a fixed start gives the same keys on each run. The start must not be
  // 0, since shifts and xors never leave 0.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  const std::uint64_t fixed[] = {0, 1, ~0ull, 0x8000000000000000ull, 0xffffffffull, 0x100000000ull};
  for (std::uint64_t key : fixed) EXPECT_EQ(hashKey(key), hashBytes(&key, 8)) << key;
  for (int i = 0; i < 100000; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ASSERT_EQ(hashKey(x), hashBytes(&x, 8)) << x;
  }
}

TEST(BucketModulus, ExactRemainderForEveryBucketPrime) {
  // The values sit around the smallest bucket count, the signed limit and the top of the range,
  // where a remainder worked out without a division would first be off by one.
  std::vector<std::uint32_t> values = {0u, 1u, 2u, 12u, 13u, 14u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu};
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 2000; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    values.push_back(x);
  }
  for (std::uint32_t d : {1u, 2u, 3u, 7u, 1000u, 0x7fffffffu, 0xffffffffu}) {
    BucketModulus m;
    m.set(d);
    for (std::uint32_t v : values) ASSERT_EQ(m.of(v), v % d) << v << " mod " << d;
  }
  for (std::int32_t prime : hashMapPrimes) {
    BucketModulus m;
    m.set(static_cast<std::uint32_t>(prime));
    for (std::uint32_t v : values) ASSERT_EQ(m.of(v), v % static_cast<std::uint32_t>(prime)) << v << " mod " << prime;
    // Just below, at and above a multiple: p - 1, p and 3p + 1 leave p - 1, 0 and 1. If 3p + 1
    // wraps at 32 bits, both sides still get the same wrapped value.
    for (std::uint32_t v : {static_cast<std::uint32_t>(prime) - 1, static_cast<std::uint32_t>(prime),
                            static_cast<std::uint32_t>(prime) * 3u + 1u})
      ASSERT_EQ(m.of(v), v % static_cast<std::uint32_t>(prime));
  }
}

TEST(HashMap, EmptyMapHasThirteenBucketsAndNoEntries) {
  StringMap map;
  EXPECT_EQ(map.getBucketCount(), 13);
  EXPECT_EQ(map.getEntryCount(), 0);
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_EQ(map.find("missing"), map.end());
  // Dereferencing an iterator gives the key, while -> reaches the entry's value. The end iterator
  // has no node and yields a null key.
  EXPECT_EQ(*map.end(), nullptr);
}

TEST(HashMap, GrowsToTheNextPrimeOnTheInsertAfterLoadPassesSeventyFive) {
  StringMap map;
  const auto keys = makeKeys(11);
  for (int i = 0; i < 10; i++) map.findOrInsert(keys[i].c_str(), i);
  EXPECT_EQ(map.getBucketCount(), 13);  // the tenth insert saw 9 * 100 / 13 = 69
  EXPECT_EQ(map.getEntryCount(), 10);
  map.findOrInsert(keys[10].c_str(), 10);  // sees 10 * 100 / 13 = 76
  EXPECT_EQ(map.getBucketCount(), 29);
  EXPECT_EQ(map.getEntryCount(), 11);
  // Growing has to relink every node, since its bucket is the hash modulo the new count of 29.
  for (int i = 0; i < 11; i++) {
    auto it = map.find(keys[i].c_str());
    ASSERT_NE(it, map.end()) << keys[i];
    EXPECT_EQ(it->value, i);
    EXPECT_EQ(it.getBucketIndex(), static_cast<int>(hashKey(keys[i].c_str()) % 29u));
  }
}

TEST(HashMap, ShrinksBackBelowTwentyPercentButNeverBelowThirteen) {
  StringMap map;
  const auto keys = makeKeys(11);
  for (int i = 0; i < 11; i++) map.findOrInsert(keys[i].c_str(), i);
  ASSERT_EQ(map.getBucketCount(), 29);
  for (int i = 0; i < 5; i++) map.erase(keys[i].c_str());
  // The load is measured after each removal in whole percent, and 20 is not below 20, so the map
  // shrinks one removal later.
  EXPECT_EQ(map.getEntryCount(), 6);
  EXPECT_EQ(map.getBucketCount(), 29);  // 6 * 100 / 29 = 20
  map.erase(keys[5].c_str());           // 5 * 100 / 29 = 17
  EXPECT_EQ(map.getBucketCount(), 13);
  for (int i = 6; i < 11; i++) EXPECT_NE(map.find(keys[i].c_str()), map.end());
  for (int i = 6; i < 11; i++) map.erase(keys[i].c_str());
  EXPECT_EQ(map.getBucketCount(), 13);
  EXPECT_EQ(map.getEntryCount(), 0);
  map.erase("not there");
  EXPECT_EQ(map.getEntryCount(), 0);
}

TEST(HashMap, BucketCountFollowsTheLoadOnePrimeAtATime) {
  StringMap map;
  const auto keys = makeKeys(3000);
  int previous = map.getBucketCount();
  for (int i = 0; i < 3000; i++) {
    map.findOrInsert(keys[i].c_str(), i);
    const int now = map.getBucketCount();
    ASSERT_TRUE(isBucketPrime(now)) << now;
    ASSERT_LE(primeIndex(now) - primeIndex(previous), 1);
    ASSERT_GE(primeIndex(now), primeIndex(previous));
    // Checked before each insert, the load never stays above 75 %.
    ASSERT_LE((map.getEntryCount() - 1) * 100 / now, 75);
    previous = now;
  }
  EXPECT_EQ(map.getEntryCount(), 3000);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(map.find(keys[i].c_str())->value, i);
  for (int i = 0; i < 3000; i++) {
    map.erase(keys[i].c_str());
    const int now = map.getBucketCount();
    ASSERT_LE(primeIndex(previous) - primeIndex(now), 1);
    previous = now;
  }
  EXPECT_EQ(map.getBucketCount(), 13);
}

TEST(HashMap, ExistingKeyKeepsItsEntryAndValue) {
  StringMap map;
  auto first = map.findOrInsert("alpha", 1);
  auto again = map.findOrInsert("alpha", 2);
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->value, 1);
  EXPECT_EQ(map.getEntryCount(), 1);
}

TEST(HashMap, OwningMapCopiesKeysAndNonOwningMapKeepsTheCallersText) {
  char text[] = "mutable";
  StringMap owning;
  auto it = owning.findOrInsert(text, 7);
  // The map made its own copy, so changing the caller's buffer below leaves the entry under its
  // old name.
  EXPECT_NE(*it, text);
  EXPECT_STREQ(*it, "mutable");
  text[0] = 'M';
  EXPECT_NE(owning.find("mutable"), owning.end());
  EXPECT_EQ(owning.find(text), owning.end());

  // With false as the third argument the node stores the caller's pointer itself, so the text has
  // to outlive the entry.
  HashMap<int, const char*, false> borrowing;
  const char* name = "descriptor";
  EXPECT_EQ(*borrowing.findOrInsert(name, 3), name);
  borrowing.erase("descriptor");
  EXPECT_EQ(borrowing.getEntryCount(), 0);
}

TEST(HashMap, EmptyAndNullKeysAreDistinctKeys) {
  StringMap map;
  const char empty[] = "";
  auto e = map.findOrInsert(empty, 1);
  EXPECT_NE(*e, empty);
  EXPECT_EQ(std::strlen(*e), 0u);  // a one-byte copy
  // 0xdeadbeef modulo 13 is 12, whereas the null key, with hash 0, goes to bucket 0.
  EXPECT_EQ(e.getBucketIndex(), static_cast<int>(0xdeadbeefu % 13u));
  auto n = map.findOrInsert(nullptr, 2);
  EXPECT_EQ(*n, nullptr);
  EXPECT_EQ(n.getBucketIndex(), 0);
  EXPECT_EQ(map.getEntryCount(), 2);
  EXPECT_EQ(map.find("")->value, 1);
  EXPECT_EQ(map.find(nullptr)->value, 2);
  map.erase(nullptr);
  EXPECT_EQ(map.find(nullptr), map.end());
  EXPECT_EQ(map.find("")->value, 1);
}

TEST(HashMap, IterationVisitsEachEntryOnceBucketByBucketNewestFirst) {
  StringMap map;
  // Two keys of one bucket, inserted in a known order.
  const auto candidates = makeKeys(200, "c");
  // Sorts the candidates by the bucket they would have in a table of 13, to find two that must
  // share a chain.
  std::map<int, std::vector<std::string>> byBucket;
  for (const auto& k : candidates) byBucket[static_cast<int>(hashKey(k.c_str()) % 13u)].push_back(k);
  const auto& same = byBucket.begin()->second;
  ASSERT_GE(same.size(), 2u);
  map.findOrInsert(same[0].c_str(), 0);
  map.findOrInsert(same[1].c_str(), 1);
  const auto others = makeKeys(6, "o");
  // Eight entries in all keep 13 buckets: the last insertion sees 7 * 100 / 13 = 53. A resize
  // would relink the chains and could change their order.
  for (int i = 0; i < 6; i++) map.findOrInsert(others[i].c_str(), 10 + i);
  ASSERT_EQ(map.getBucketCount(), 13);

  std::vector<std::string> seen;
  int lastBucket = -1;
  for (auto it = map.begin(); it != map.end(); ++it) {
    EXPECT_GE(it.getBucketIndex(), lastBucket);
    lastBucket = it.getBucketIndex();
    seen.push_back(*it);
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 8u);
  const auto pos0 = std::find(seen.begin(), seen.end(), same[0]);
  const auto pos1 = std::find(seen.begin(), seen.end(), same[1]);
  EXPECT_EQ(pos1 + 1, pos0);  // the newer one first, directly before the older
  auto end = map.end();
  EXPECT_TRUE(++end == map.end());
}

TEST(HashMap, ErasedAndClearedNodesAreReused) {
  StringMap map;
  auto a = map.findOrInsert("a", 1).getNode();
  map.findOrInsert("b", 2);
  map.erase("a");
  EXPECT_EQ(map.getPool().getFreeCount(), 1);
  EXPECT_EQ(map.getPool().getFreeList(), a);
  EXPECT_EQ(map.findOrInsert("c", 3).getNode(), a);  // last returned, first reused
  EXPECT_EQ(map.getPool().getFreeCount(), 0);

  const auto keys = makeKeys(40);
  for (const auto& k : keys) map.findOrInsert(k.c_str(), 0);
  const int allocated = map.getPool().getAllocatedCount();
  EXPECT_GT(map.getBucketCount(), 13);
  // clear gives all nodes back to the pool, so free equals allocated, and adding the same 40 keys
  // afterwards causes no new allocation.
  map.clear();
  EXPECT_EQ(map.getBucketCount(), 13);
  EXPECT_EQ(map.getEntryCount(), 0);
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_EQ(map.getPool().getFreeCount(), allocated);
  for (const auto& k : keys) map.findOrInsert(k.c_str(), 0);
  EXPECT_EQ(map.getPool().getAllocatedCount(), allocated);
}

TEST(HashMap, NewNodeClearsThePointerAndTwoIntegerValue) {
  struct Record {
    void* object;
    int a;
    int b;
  };
  HashMap<Record> map;
  map.findOrInsert("x", Record{&map, 5, 6});
  // The freed node is the one newNode hands out next, so the old pointer, 5 and 6 would show if it
  // were not cleared.
  map.erase("x");
  auto* n = map.newNode();
  EXPECT_EQ(n->value.object, nullptr);
  EXPECT_EQ(n->value.a, 0);
  EXPECT_EQ(n->value.b, 0);
}

TEST(HashMap, EightByteKeys) {
  HashMap<int, std::uint64_t> map;
  // The multiplier is odd, so multiplying modulo 2^64 never maps two counters to one key, and i =
  // 0 puts the key 0 itself into the map.
  for (std::uint64_t i = 0; i < 500; i++) map.findOrInsert(i * 0x9E3779B97F4A7C15ull, static_cast<int>(i));
  EXPECT_EQ(map.getEntryCount(), 500);
  EXPECT_TRUE(isBucketPrime(map.getBucketCount()));
  for (std::uint64_t i = 0; i < 500; i++) ASSERT_EQ(map.find(i * 0x9E3779B97F4A7C15ull)->value, static_cast<int>(i));
  EXPECT_EQ(map.find(1), map.end());
  EXPECT_EQ(*map.find(0), 0u);
  for (std::uint64_t i = 0; i < 500; i += 2) map.erase(i * 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(map.getEntryCount(), 250);
  EXPECT_EQ(map.find(2 * 0x9E3779B97F4A7C15ull), map.end());
  EXPECT_EQ(map.find(3 * 0x9E3779B97F4A7C15ull)->value, 3);
}

namespace {
struct Named {
  const char* name;
  int id;
};
// Writes the key a value stands for into the map's buffer. snprintf cuts at size and still ends
// the text, so a long name arrives shortened and the map has to notice that and offer more room.
void nameOf(const Named& v, char* buffer, int size) {
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", v.name ? v.name : "");
}
}  // namespace

TEST(HashMap, KeysDerivedFromValuesThroughACallback) {
  HashMap<Named> map;
  std::vector<std::string> names = makeKeys(100, "obj");
  for (int i = 0; i < 100; i++) {
    // The values point into names, which is filled beforehand and not resized, so the pointers
    // hold. Nodes keep no key here, so find, insert and erase all have to be given the same
    // callback.
    auto it = map.findOrInsert(names[i].c_str(), Named{names[i].c_str(), i}, nameOf);
    EXPECT_EQ(*it, nullptr);  // the nodes store no key
  }
  EXPECT_EQ(map.getEntryCount(), 100);
  EXPECT_GT(map.getBucketCount(), 13);  // rehashing derived the keys too
  for (int i = 0; i < 100; i++) ASSERT_EQ(map.find(names[i].c_str(), nameOf)->value.id, i);
  // Inserting a value whose name exists returns the existing entry.
  EXPECT_EQ(map.findOrInsert("obj7", Named{"obj7", 999}, nameOf)->value.id, 7);
  for (int i = 0; i < 100; i++) map.erase(names[i].c_str(), nameOf);
  EXPECT_EQ(map.getEntryCount(), 0);
  EXPECT_EQ(map.getBucketCount(), 13);

  // A key longer than the scratch buffers' first size still compares whole.
  const std::string longA(3000, 'a'), longB = std::string(2999, 'a') + "b";
  map.findOrInsert(longA.c_str(), Named{longA.c_str(), 1}, nameOf);
  map.findOrInsert(longB.c_str(), Named{longB.c_str(), 2}, nameOf);
  EXPECT_EQ(map.getEntryCount(), 2);
  EXPECT_EQ(map.find(longB.c_str(), nameOf)->value.id, 2);
  // A derived key is never cut to look like a shorter one.
  const std::string prefix(3000, 'a');
  const std::string longer = prefix + "tail";
  HashMap<Named> fresh;
  // The entry answers to the name its value gives, 3004 characters long, although it was inserted
  // as "short". A buffer that cut it to 3000 would make it equal to prefix.
  fresh.findOrInsert("short", Named{longer.c_str(), 3}, nameOf);
  EXPECT_EQ(fresh.find(prefix.c_str(), nameOf), fresh.end());
  EXPECT_EQ(fresh.find(longer.c_str(), nameOf)->value.id, 3);
}

TEST(HashMap, BucketIndexFollowsEveryBucketCountAfterRehashAndGrowth) {
  HashMap<int, std::uint64_t> map;
  for (std::uint64_t k = 0; k < 5000; k++) map.findOrInsert(k * 0x10001ull, static_cast<int>(k));
  // Besides the count reached by growth, 1 puts all entries in one chain and 1000 is not prime, so
  // rehash and the remainder can't rely on the prime table.
  for (int n : {map.getBucketCount(), 1, 1000, 4201}) {
    if (n != map.getBucketCount()) map.rehash(n);
    EXPECT_EQ(map.getBucketCount(), n);
    for (std::uint64_t k = 0; k < 5000; k += 7) {
      const std::uint64_t key = k * 0x10001ull;
      ASSERT_EQ(map.bucketIndexOf(key), static_cast<int>(hashKey(key) % static_cast<std::uint32_t>(n)));
      ASSERT_EQ(map.find(key)->value, static_cast<int>(k));
    }
  }
}

// The lookup index on its own. The identity mix lets a test choose each
// key's group (its high bits) and tag (bits 25 to 31), so that keys crowd
// one group, overflow into the next ones and wrap around the table.
namespace {
// The index stores pointers to such nodes and doesn't own them, so the vectors in these tests get
// their full size before the first insert; growing later would move the nodes.
struct IndexedNode {
  std::uint64_t key;
};
struct IdentityMix {
  std::uint64_t operator()(std::uint64_t key) const { return key; }
};
using CrowdIndex = HashMapIndex<IndexedNode, IdentityMix>;
using Index = HashMapIndex<IndexedNode>;
}  // namespace

TEST(HashMapIndex, CrowdedGroupsOverflowIntoTheNextOnesAndWrapAround) {
  struct Case {
    const char* name;
    std::uint64_t high;  // the home group of every key
    bool sameTag;        // every key also has the same tag
  };
  const Case cases[] = {
      {"first group, one tag", 0, true},
      {"last group wraps to the first", ~0ull << 40, true},
      {"middle group, different tags", 1ull << 63, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexedNode> nodes(30);
    CrowdIndex index;
    index.prepare(static_cast<std::int64_t>(nodes.size()));
    ASSERT_TRUE(index.active());
    const std::uint32_t groups = index.getGroupCount();
    ASSERT_GE(groups, 4u);  // 30 keys overflow a group several times
    // 1000 + i keeps the keys distinct in the low bits, well below bit 25, so it changes neither
    // tag nor group. For the same reason adding 5000 later gives a key with the group and tag of
    // key 0 that was never inserted.
    const auto keyOf = [&](std::uint64_t i) { return c.high | (c.sameTag ? 0 : (i & 0x7f) << 25) | (1000 + i); };
    for (std::size_t i = 0; i < nodes.size(); i++) {
      nodes[i].key = keyOf(i);
      index.reserveOneMore();
      index.insert(&nodes[i]);
    }
    EXPECT_EQ(index.getGroupCount(), groups);  // no rebuild spread them out
    EXPECT_EQ(index.getCount(), 30);
    for (std::size_t i = 0; i < nodes.size(); i++) {
      ASSERT_EQ(index.find(keyOf(i)), &nodes[i]) << i;
      // Every slot of a group is used before a key goes on to the next.
      ASSERT_EQ(index.probeLength(keyOf(i)), i / CrowdIndex::slotsPerGroup + 1) << i;
    }
    EXPECT_EQ(index.find(keyOf(0) + 5000), nullptr);  // crowded, but absent: the probe ends
    EXPECT_EQ(index.probeLength(keyOf(0) + 5000), 5u);

    // Freeing slots of the first groups keeps the keys that overflowed past them.
    for (std::size_t i = 0; i < 10; i++) index.erase(&nodes[i]);
    EXPECT_EQ(index.getCount(), 20);
    for (std::size_t i = 0; i < 10; i++) EXPECT_EQ(index.find(keyOf(i)), nullptr) << i;
    for (std::size_t i = 10; i < nodes.size(); i++) ASSERT_EQ(index.find(keyOf(i)), &nodes[i]) << i;
    // A freed slot is taken again, and the key is found there.
    nodes[0].key = keyOf(0) + 5000;
    // The node left the index before its key was changed. Changing the key of an indexed node
    // would break the way from key to slot.
    index.reserveOneMore();
    index.insert(&nodes[0]);
    EXPECT_EQ(index.find(keyOf(0) + 5000), &nodes[0]);
    EXPECT_EQ(index.find(keyOf(0)), nullptr);
  }
}

TEST(HashMapIndex, GrowsAndShrinksKeepingEveryNode) {
  std::vector<IndexedNode> nodes(5000);
  Index index;
  // An index that was not prepared is inactive and finds nothing; reset brings it back to being
  // inactive.
  EXPECT_FALSE(index.active());
  EXPECT_EQ(index.find(0), nullptr);
  index.prepare(1);
  const std::uint32_t smallest = index.getGroupCount();
  const auto found = [&](std::size_t i) { return index.find(nodes[i].key) == &nodes[i]; };
  for (std::size_t i = 0; i < nodes.size(); i++) {
    nodes[i].key = i * 0x9E3779B97F4A7C15ull;
    index.reserveOneMore();
    index.insert(&nodes[i]);
  }
  const std::uint32_t grown = index.getGroupCount();
  EXPECT_GT(grown, smallest);
  // Never above three quarters, so that probes stay short.
  EXPECT_LE(index.getCount() * 4, std::int64_t(grown) * Index::slotsPerGroup * 3);
  for (std::size_t i = 0; i < nodes.size(); i++) ASSERT_TRUE(found(i)) << i;

  for (std::size_t i = 0; i < 4900; i++) index.erase(&nodes[i]);
  EXPECT_EQ(index.getCount(), 100);
  EXPECT_LT(index.getGroupCount(), grown);
  for (std::size_t i = 0; i < 4900; i++) ASSERT_FALSE(found(i)) << i;
  for (std::size_t i = 4900; i < nodes.size(); i++) ASSERT_TRUE(found(i)) << i;
  index.reset();
  EXPECT_FALSE(index.active());
  EXPECT_EQ(index.getCount(), 0);
}

// The index's mix spreads the key families maps are built from (counters,
// multiples of a power of two, addresses, keys in the high half, packed
// pairs) like random keys: few keys beyond their home group and few
// sharing a tag there, each of which costs a lookup a second probe.
TEST(HashMapIndex, MixSpreadsStructuredKeysLikeRandomOnes) {
  struct Family {
    const char* name;
    std::uint64_t (*key)(std::uint64_t i);
  };
  // Packed pairs puts i % 317 in the upper half and i / 317 in the lower, so 1000 becomes (49, 3)
  // and no two i give the same key.
  const Family families[] = {
      {"counter", [](std::uint64_t i) -> std::uint64_t { return i; }},
      {"multiples of 2^20", [](std::uint64_t i) -> std::uint64_t { return (i << 20) + 3; }},
      {"addresses", [](std::uint64_t i) -> std::uint64_t { return 0x7f0000001000ull + i * 64; }},
      {"high half", [](std::uint64_t i) -> std::uint64_t { return i << 32; }},
      {"multiples of 2^40", [](std::uint64_t i) -> std::uint64_t { return i << 40; }},
      {"packed pairs", [](std::uint64_t i) -> std::uint64_t { return ((i % 317) << 32) | (i / 317); }},
      {"golden steps", [](std::uint64_t i) -> std::uint64_t { return i * 0x9E3779B97F4A7C15ull; }},
  };
  const int n = 50000;
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    std::vector<IndexedNode> nodes(n);
    Index index;
    index.prepare(n);
    for (int i = 0; i < n; i++) {
      nodes[i].key = f.key(static_cast<std::uint64_t>(i));
      index.reserveOneMore();
      index.insert(&nodes[i]);
    }
    // Random keys at this load leave about 3 % beyond their group and 1.5 %
    // behind a slot of the same tag.
    std::vector<int> home(index.getGroupCount());
    // The counts are worked out from the mix alone, without looking into the table: home holds the
    // keys per group, tags the keys per group and tag.
    std::map<std::pair<std::uint32_t, std::uint64_t>, int> tags;
    int beyond = 0, shared = 0;
    const HashMapIndexMix mix;
    for (int i = 0; i < n; i++) {
      const std::uint64_t m = mix(nodes[i].key);
      const std::uint32_t g = Index::groupIn(m, index.getGroupCount());
      // The old count is compared, so the first slotsPerGroup keys of a group fit and each further
      // one counts as beyond.
      if (home[g]++ >= Index::slotsPerGroup) beyond++;
      if (tags[{g, Index::tagOf(m)}]++ > 0) shared++;
    }
    EXPECT_LT(beyond, n * 5 / 100);
    EXPECT_LT(shared, n * 3 / 100);
    for (int i = 0; i < n; i += 7) ASSERT_EQ(index.find(nodes[i].key), &nodes[i]);
  }
}

// Maps from indexFromBuckets buckets on keep the index: every answer stays
// what the chains give, through growth past the threshold, erasures until
// the table shrinks below it (the index is dropped) and growth again.
TEST(HashMap, EightByteMapsAnswerAlikeWithAndWithoutTheirIndex) {
  using IdMap = HashMap<int, std::uint64_t>;
  const auto keyOf = [](int i) { return static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull + 7; };
  IdMap map;
  // The model the map is compared with: the numbers i whose key is now in the map. It has to
  // change together with the map, or check fails.
  std::set<int> present;
  // Compares the map with present. Callers pass a bound beyond the numbers used so far, so that
  // absent keys are looked up too. A failed ASSERT leaves only the lambda, not the test.
  const auto check = [&](int upTo) {
    ASSERT_EQ(map.getEntryCount(), static_cast<int>(present.size()));
    const auto& index = map.getLookupIndex();
    // The bucket count alone decides whether the index exists; while it does, it holds every
    // entry.
    ASSERT_EQ(index.active(), map.getBucketCount() >= IdMap::indexFromBuckets);
    if (index.active()) {
      ASSERT_EQ(index.getCount(), map.getEntryCount());
    }
    const auto buckets = static_cast<std::uint32_t>(map.getBucketCount());
    for (int i = 0; i < upTo; i++) {
      const auto it = map.find(keyOf(i));
      if (!present.count(i)) {
        ASSERT_EQ(it, map.end()) << i;
        continue;
      }
      ASSERT_NE(it, map.end()) << i;
      ASSERT_EQ(it->value, i);
      ASSERT_EQ(*it, keyOf(i));
      // The bucket has to match the remainder of the hash even when the index found the node and
      // no chain was walked.
      ASSERT_EQ(it.getBucketIndex(), static_cast<int>(hashKey(keyOf(i)) % buckets)) << i;
    }
  };
  const auto insert = [&](int i) {
    const auto it = map.findOrInsert(keyOf(i), i);
    present.insert(i);
    ASSERT_EQ(it->value, i);
    ASSERT_EQ(it.getBucketIndex(),
              static_cast<int>(hashKey(keyOf(i)) % static_cast<std::uint32_t>(map.getBucketCount())));
  };

  // The next number not yet inserted; checking up to n + 10 therefore reaches ten absent keys.
  int n = 0;
  while (map.getBucketCount() < IdMap::indexFromBuckets) insert(n++);
  EXPECT_TRUE(map.getLookupIndex().active());
  check(n + 10);
  while (n < 6000) insert(n++);
  check(n + 10);
  // An existing key keeps its entry and its value.
  const auto again = map.findOrInsert(keyOf(5), 999);
  EXPECT_EQ(again->value, 5);
  EXPECT_EQ(again.getNode(), map.find(keyOf(5)).getNode());
  EXPECT_EQ(map.getEntryCount(), static_cast<int>(present.size()));

  // A table set by hand far below its load keeps every node indexed, and
  // the load rule takes it back up one prime per insertion.
  map.rehash(IdMap::indexFromBuckets);
  check(n + 10);
  // rehash left about 6000 entries in the smallest indexed table. The load asks for far more
  // buckets, but the insertion goes up a single prime.
  insert(n++);
  EXPECT_EQ(map.getBucketCount(), hashMapPrimes[primeIndex(IdMap::indexFromBuckets) + 1]);
  check(n + 10);
  while (map.getBucketCount() < 16843) insert(n++);

  // Erase until the table shrinks below the threshold, checking on the way.
  int next = 0;
  while (map.getBucketCount() >= IdMap::indexFromBuckets) {
    map.erase(keyOf(next));
    present.erase(next++);
    // A check looks up every number, so it runs only once per 500 removals.
    if (next % 500 == 0) check(n + 10);
  }
  map.erase(keyOf(n + 5000));  // absent: nothing changes
  EXPECT_FALSE(map.getLookupIndex().active());
  check(n + 10);

  // Reused nodes, and the index built again once the map has grown back.
  for (int i = 0; i < next; i++) insert(i);
  EXPECT_TRUE(map.getLookupIndex().active());
  check(n + 10);
  // clear goes back to 13 buckets, so the index goes too and every lookup must come back empty.
  map.clear();
  present.clear();
  EXPECT_FALSE(map.getLookupIndex().active());
  check(100);
}

// An iterator from an indexed lookup learns its bucket only when asked; it
// must still equal the iterator that iteration reaches on that node, and
// walk on exactly as that one does.
TEST(HashMap, IndexedLookupsIterateOnAsTheChainsDo) {
  HashMap<int, std::uint64_t> map;
  for (int i = 0; i < 3000; i++) map.findOrInsert(static_cast<std::uint64_t>(i) * 0x10001ull, i);
  ASSERT_TRUE(map.getLookupIndex().active());
  // Iterators in the order iteration gives them, the reference for the walks below. The map isn't
  // changed afterwards, so they stay valid.
  std::vector<HashMap<int, std::uint64_t>::Iterator> order;
  int lastBucket = -1;
  for (auto it = map.begin(); it != map.end(); ++it) {
    ASSERT_GE(it.getBucketIndex(), lastBucket);
    ASSERT_EQ(it.getBucketIndex(), static_cast<int>(hashKey(*it) % static_cast<std::uint32_t>(map.getBucketCount())));
    lastBucket = it.getBucketIndex();
    order.push_back(it);
  }
  ASSERT_EQ(order.size(), 3000u);
  for (std::size_t pos : {std::size_t(0), std::size_t(1), std::size_t(1499), order.size() - 1}) {
    SCOPED_TRACE(pos);
    auto found = map.find(*order[pos]);
    ASSERT_TRUE(found == order[pos]);
    ASSERT_FALSE(found != order[pos]);
    if (pos + 1 < order.size()) {
      ASSERT_FALSE(found == order[pos + 1]);
    }
    // When a chain ends, ++ needs the bucket to find the next one, so an iterator that had not
    // worked it out would go astray here.
    for (std::size_t k = pos; k < order.size(); k++, ++found) {
      ASSERT_EQ(found.getNode(), order[k].getNode()) << k;
      ASSERT_EQ(found.getBucketIndex(), order[k].getBucketIndex()) << k;
    }
    ASSERT_TRUE(found == map.end());
    // At the end the bucket index is the bucket count, one past the last bucket.
    ASSERT_EQ(found.getBucketIndex(), map.getBucketCount());
  }
}

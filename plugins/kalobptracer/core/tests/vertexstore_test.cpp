#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "bptcore/vertexstore.h"

using namespace bpt;

namespace {

BPTLightVertex at(float x, float y, float z, int id) {
  BPTLightVertex v{};
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.vertexCount = id;  // identifies the record
  return v;
}

std::vector<int> found(const LightVertexStore& s, const float p[3], float r2) {
  std::vector<int> ids;
  s.search(p, r2, 0, [&](const BPTLightVertex& v) { ids.push_back(v.vertexCount); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

TEST(BptVertexStore, RadiusQueriesOverAMillionVerticesMatchBruteForce) {
  LightVertexStore store;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<BPTLightVertex> all;
  for (int i = 0; i < 1000000; ++i) {
    // Clustered and spread points, with repeats of one position.
    float x = u(rng), y = u(rng) * (i % 3 == 0 ? 0.01f : 1.0f), z = u(rng);
    if (i % 1000 == 0) x = y = z = 0.25f;
    all.push_back(at(x, y, z, i));
    store.append(all.back(), 0);
  }
  store.build();
  ASSERT_EQ(store.rootKind(), 0);
  ASSERT_EQ(store.count(), 1000000);
  for (int q = 0; q < 60; ++q) {
    float p[3] = {u(rng), u(rng) * 0.05f, u(rng)};
    if (q == 0) p[0] = p[1] = p[2] = 0.25f;
    float r2 = q % 2 ? 1e-4f : 4e-3f;
    std::vector<int> want;
    for (const BPTLightVertex& v : all) {
      float dx = v.position[0] - p[0], dy = v.position[1] - p[1], dz = v.position[2] - p[2];
      if (dx * dx + dy * dy + dz * dz < r2) want.push_back(v.vertexCount);
    }
    ASSERT_EQ(found(store, p, r2), want) << q;
  }
}

TEST(BptVertexStore, BoundaryFewRecordsAndRebuild) {
  LightVertexStore store;
  store.append(at(0, 0, 0, 1), 0);
  store.build();
  EXPECT_EQ(store.rootKind(), -1);  // one record: no tree, nothing found
  float o[3] = {0, 0, 0};
  EXPECT_TRUE(found(store, o, 1.0f).empty());
  store.append(at(1, 0, 0, 2), 0);
  store.append(at(0, 0.5f, 0, 3), 0);
  store.build();
  EXPECT_EQ(store.rootKind(), 2);  // a single leaf
  // Exactly at the radius is out; just inside is in.
  EXPECT_EQ(found(store, o, 1.0f), (std::vector<int>{1, 3}));
  EXPECT_EQ(found(store, o, 1.0001f), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(found(store, o, 0.25f), (std::vector<int>{1}));
  store.reset(4);
  EXPECT_EQ(store.count(), 0);
  EXPECT_EQ(store.rootKind(), -1);
  EXPECT_TRUE(found(store, o, 10.0f).empty());
}

// kalo-test: threads BptVertexStoreThreads
TEST(BptVertexStoreThreads, ManyReadersOfTheSearchableStore) {
  LightVertexStore store;
  store.reset(8);
  for (int i = 0; i < 20000; ++i) store.append(at(float(i % 100) * 0.01f, float(i / 100) * 0.01f, 0, i), 0);
  store.build();
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        float p[3] = {0.005f + 0.01f * float(k % 90), 0.005f + 0.01f * float((k * 7 + t) % 190), 0};
        int n = 0;
        store.search(p, 0.0001f * 1.0001f, t, [&](const BPTLightVertex&) { ++n; });
        if (n != 4) bad++;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Regions hand their light vertices in as they finish, in an order the
// schedule decides. Built from the same records in any order, the store
// holds them in one order and a search meets them in one order, so that
// what a merge adds up is the same to the bit. Ties on the first axis and
// records that differ only in what they carry are among them.
TEST(BptVertexStore, TheSameRecordsInAnyOrderAreSearchedInOneOrder) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<BPTLightVertex> set;
  for (int i = 0; i < 3000; ++i) {
    BPTLightVertex v = at(i % 5 == 0 ? 0.125f : u(rng), u(rng), u(rng), i);
    v.throughput[0] = float(i % 7);
    set.push_back(v);
    if (i % 50 == 0) {
      BPTLightVertex twin = v;  // the same place, another light
      twin.throughput[0] += 1.0f;
      twin.vertexCount = -i;
      set.push_back(twin);
    }
  }
  auto visits = [&](std::vector<BPTLightVertex> in) {
    std::shuffle(in.begin(), in.end(), rng);
    LightVertexStore store;
    for (const BPTLightVertex& v : in) store.append(v, 0);
    store.build();
    std::vector<int> order;
    for (const BPTLightVertex& v : store.all()) order.push_back(v.vertexCount);
    const float places[2][3] = {{0.125f, 0.0f, 0.0f}, {0.5f, -0.5f, 0.2f}};
    for (const float* p : places)
      store.search(p, 0.09f, 0, [&](const BPTLightVertex& v) { order.push_back(v.vertexCount); });
    return order;
  };
  const std::vector<int> first = visits(set);
  ASSERT_GT(first.size(), set.size() + 100);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(visits(set), first) << k;
}

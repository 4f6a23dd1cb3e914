// kalo-test: threads PrepassCallbacksThreads
// The prepass map's collector of irradiance samples: pointers into a list
// sized beforehand (never past it), or positions in 28-byte records with a
// zero tail, appended from many threads at once under the store's lock;
// every step answers 1.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "prepasscallbacks.h"

namespace {

using namespace KaloFastSSS2;

KUtils::IrradianceMapSample at(float x) {
  KUtils::IrradianceMapSample s{};
  s.position[0] = x;
  s.position[1] = -x;
  s.position[2] = 2 * x;
  return s;
}

TEST(PrepassCallbacks, PointersStayInsideTheListAndEveryStepContinues) {
  std::vector<KUtils::IrradianceMapSample> samples;
  for (int i = 0; i < 5; i++) samples.push_back(at(float(i)));
  const KUtils::IrradianceMapSample* list[3] = {};
  IrradianceSamplesCallback cb(list, 3, 0, nullptr);
  for (const auto& s : samples) EXPECT_EQ(cb.sample(s), 1);
  EXPECT_EQ(cb.collected(), 3);
  EXPECT_EQ(cb.dropped(), 2) << "a map that grew since it was counted";
  for (int i = 0; i < 3; i++) EXPECT_EQ(list[i], &samples[std::size_t(i)]);
}

TEST(PrepassCallbacks, PositionsWithAZeroTail) {
  SSSPositionStore store;
  IrradianceSamplesCallback cb(nullptr, 0, 1, &store);
  KUtils::IrradianceMapSample s = at(1.5f);
  s.color[0] = 0xff;
  EXPECT_EQ(cb.sample(s), 1);
  ASSERT_EQ(store.records.getCount(), 1);
  const SSSPositionRecord* r = store.records.getFirstBlock()->elements;
  EXPECT_EQ(r->position[0], 1.5f);
  EXPECT_EQ(r->position[1], -1.5f);
  EXPECT_EQ(r->position[2], 3.0f);
  for (unsigned char b : r->spare) EXPECT_EQ(b, 0);
}

TEST(PrepassCallbacksThreads, ManyThreadsAppendEveryPositionOnce) {
  SSSPositionStore store;
  store.multithreaded = 1;
  ASSERT_TRUE(store.lock.init(8));
  constexpr int kThreads = 8, kEach = 3000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++)
    workers.emplace_back([&store, t] {
      IrradianceSamplesCallback cb(nullptr, 0, 1, &store);
      for (int i = 0; i < kEach; i++) cb.sample(at(float(t * kEach + i)));
    });
  for (auto& w : workers) w.join();
  ASSERT_EQ(store.records.getCount(), kThreads * kEach);
  std::set<float> seen;
  for (auto* b = store.records.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) {
      EXPECT_EQ(b->elements[i].position[1], -b->elements[i].position[0]);
      seen.insert(b->elements[i].position[0]);
    }
  EXPECT_EQ(int(seen.size()), kThreads * kEach);
}

}  // namespace

// kalo-test: threads GlvmThreads
// Render threads run one shared, read-only program image at once, each on
// machines of its own: every run gives the same colour.
#include <atomic>
#include <random>
#include <thread>

#include "fixture.h"
#include "glvm/noise.h"

using namespace glvmfix;
using namespace KUtils;

// Checks that concurrent use gives the same results as use from one thread, first for whole
// program runs and then for the noise functions. The first test assembles a small counting loop by
// hand, loads it once and lets 16 threads run it, each with its own host and machine set. The
// second compares noise computed by 16 threads with values computed beforehand. Threads only count
// failures in an atomic, which is asserted after the joins.
TEST(GlvmThreads, ThreadsShareOneProgramImage) {
  using namespace glvmop;
  ProgramBuilder b;
  Var color;
  color.type = glvmtype::Vec4;
  color.outputIndex = 0;
  b.colorOutput(b.addGlobal(color)).outputTableSize(1);
  const int t = b.addStruct(16, {});
  Var s;
  s.type = std::int16_t(t);
  s.initial = glvmtest::floats({0.5f, 0.25f, 0.125f, 1.0f});
  b.addGlobal(s);
  Assembler a;
  auto top = a.label(), out = a.label();
  // acc = 0; for (i = 0; i < 50; ++i) acc += 1; colour = (acc, acc, acc, acc)
  a.op(PUSH_FZERO).op(STORE_LOCAL, {1}).op(PUSH_INT_0).op(STORE_LOCAL, {0});
  a.bind(top).op(LOAD_LOCAL, {0}).pushInt(50).op(LT_I).jump(JUMP_IF_FALSE, out);
  a.op(LOAD_LOCAL, {1}).op(INC_F, {1}).op(STORE_LOCAL, {1});
  a.op(LOAD_GLOBAL, {1}).op(DUP).op(POP_RELEASE).op(POP_RELEASE);  // heap traffic on the machine's pool
  a.op(LOAD_LOCAL, {0}).op(INC_I, {1}).op(STORE_LOCAL, {0}).jump(JUMP, top);
  // The loop leaves 50 in local 1, and adding it to a vector of ones gives 51 in each component,
  // the value compared below.
  a.bind(out).op(PUSH_VEC4_ONE).op(LOAD_LOCAL, {1}).op(ADD_F_VS, {4}).op(STORE_GLOBAL, {0}).op(RETURN);
  Var i;
  i.type = glvmtype::Int;
  b.addFunction(0, {i, Var{}}, a.bytes());
  glvmtest::Loaded l = b.load();
  ASSERT_EQ(l.code, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([&] {
      Host h;
      h.withColor();
      const GlvmCallbacks* table = &h.table;
      GlvmMachineSet* set = glvmCreateMachine(&table, 4);
      GlvmStartupInfo st = startup(&h);
      for (int run = 0; run < 200; ++run) {
        if (glvmRun(set->machines[run % 4], l.program(), &st) != 0) wrong++;
      }
      for (const auto& c : h.colors)
        if (c != std::vector<float>{51, 51, 51, 51}) wrong++;
      // A run that stored no colour would pass the comparison above, so the number of colours must
      // match the 200 runs too.
      if (h.colors.size() != 200) wrong++;
      glvmDestroyMachine(set);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(GlvmThreads, NoiseReadsTheSharedTablesFromEveryThread) {
  ASSERT_EQ(glvmInitialize(), 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-50, 50);
  std::vector<float> points(4 * 2000);
  for (float& p : points) p = u(rng);
  std::vector<float> expected(2000);
  // The expected values come from this thread alone, before the others start. Each point has four
  // floats, so counts 1 to 4 stay inside it.
  for (int i = 0; i < 2000; ++i) expected[i] = glvmNoise1(&points[4 * i], 1 + i % 4);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread visits all 2000 points from a different start, 0 for thread 0 and 1965 for
        // thread 15, so different points are read at once.
        const int k = (i + t * 131) % 2000;
        if (glvmNoise1(&points[4 * k], 1 + k % 4) != expected[k]) mismatches++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

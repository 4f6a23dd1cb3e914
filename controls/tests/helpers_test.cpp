// kalo-test: threads ControlsDebugLog
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controls/cellstencil.h"
#include "controls/debuglog.h"
#include "controls/hashing.h"
#include "controls/randomhelpers.h"
#include "kutils/debugoutput.h"

namespace {

// Reads the whole file unchanged. A file that cannot be opened also gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a log path made from the process id and collects in debugger whatever the log
// sends to the debug output sink.
class ControlsDebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    path = "/tmp/controls_log_" + std::to_string(getpid()) + ".txt";
    // The sink is a plain function pointer, so the lambda captures nothing and gets the vector
    // through ctx.
    KUtils::setDebugOutputSink(
        [](const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }, &debugger);
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture's vector, so it has to be removed before the
    // fixture is destroyed.
    KUtils::setDebugOutputSink(nullptr, nullptr);
    setDebugLogPath("", 0);
    std::remove(path.c_str());
  }
  std::string path;
  std::vector<std::string> debugger;
};

// A leading '#' sends the message to the sink as well and is left out of the file: "#abc" is
// logged as "abc" but reaches the debugger whole. A null format adds nothing to either.
TEST_F(ControlsDebugLog, HashSendsToDebuggerToo) {
  EXPECT_EQ(std::string(setDebugLogPath(path.c_str(), 1)), path);
  // A null path only asks for the current one; the setting stays.
  EXPECT_EQ(std::string(setDebugLogPath(nullptr, 0)), path);
  logPrintf("#abc");
  logPrintf("plain %d\n", 7);
  logPrintf(nullptr);
  EXPECT_EQ(slurp(path), "abcplain 7\n");
  ASSERT_EQ(debugger.size(), 1u);
  EXPECT_EQ(debugger[0], "#abc");
  // Truncating on a new setting empties the file.
  setDebugLogPath(path.c_str(), 1);
  EXPECT_EQ(slurp(path), "");
}

// An empty path switches off both outputs, even for a message that starts with '#'.
TEST_F(ControlsDebugLog, NoPathWritesNothing) {
  setDebugLogPath("", 0);
  logPrintf("#nothing");
  EXPECT_TRUE(debugger.empty());
  EXPECT_EQ(std::string(setDebugLogPath(nullptr, 0)), "");
}

// Only the sink's copy is limited, to 1023 characters; the file gets all 3000.
TEST_F(ControlsDebugLog, LongDebuggerTextIsCut) {
  setDebugLogPath(path.c_str(), 1);
  const std::string longText(3000, 'x');
  logPrintf("#%s", longText.c_str());
  EXPECT_EQ(slurp(path), longText);
  ASSERT_EQ(debugger.size(), 1u);
  EXPECT_EQ(debugger[0].size(), 1023u);
}

// Four threads write 50 lines each. A line broken up by another thread would fail the scan or
// change the total of 200.
TEST_F(ControlsDebugLog, ThreadsNeverInterleaveWithinAMessage) {
  setDebugLogPath(path.c_str(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; i++) logPrintf("thread %d message %d end\n", t, i);
    });
  for (std::thread& th : threads) th.join();
  std::istringstream in(slurp(path));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    char end[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d message %d %3s", &t, &i, end), 3) << line;
    EXPECT_STREQ(end, "end");
    lines++;
  }
  EXPECT_EQ(lines, 200);
}

// The expected word mixing, written out here so that the hash is checked against separate
// arithmetic.
std::uint32_t mix(std::uint32_t x) { return x ^ (x << 10) ^ (x << 13) ^ (x >> 7) ^ (x >> 23); }

TEST(HashWords, FixedSeedAndGenerator) {
  // With 1 as the last argument the caller's 99 has no influence: hashing starts from the fixed
  // seed, and with no data only the final mix and + 7 remain.
  std::uint32_t state = 99;
  hashWords(state, nullptr, 0, 1);
  EXPECT_EQ(state, mix(0x4FA7218Au) + 7u);
  EXPECT_EQ(state, hashInt(0x4FA7218Au));

  // One word and one trailing byte, worked by hand.
  const auto stir = [](std::uint32_t h) { return h ^ ((h << 6) ^ (h >> 23) ^ (h >> 15) ^ (h << 22)); };
  // The first four bytes form the little-endian word 0x04030201. The fifth is 0x80 so that sign
  // extension would show: it must enter as 0x80, not 0xFFFFFF80, and it has its own shifts rather
  // than those of mix.
  const unsigned char block[5] = {0x01, 0x02, 0x03, 0x04, 0x80};
  std::uint32_t h = 0x4FA7218Au;
  h ^= mix(0x04030201u) + 0x3453AC46u;
  h = stir(h);
  const std::uint32_t b = 0x80;
  h ^= (b ^ (b << 10) ^ (b << 13) ^ (b << 20)) + 0x3453AC46u;
  h = stir(h);
  state = 0;
  hashWords(state, block, 5, 1);
  EXPECT_EQ(state, mix(h) + 7u);

  // Without the fixed seed, two generator steps of the caller's state.
  std::uint32_t s = 1;
  // The seed joins the high half of the first step, moved down, with the high half of the second,
  // left in place. From state 1 the first step is 0x41C67EA6, which supplies 0x41C6 as the low
  // half.
  const std::uint32_t t1 = 1u * 1103515245u + 12345u;
  const std::uint32_t t2 = t1 * 1103515245u + 12345u;
  hashWords(s, nullptr, 0, 0);
  EXPECT_EQ(s, mix((t1 >> 16) + (t2 & 0xFFFF0000u)) + 7u);
}

// The box runs from index - 1 to index + 2 on each axis, lower corner first: index 5 gives 4 and
// 7, index -3 gives -4 and -1.
TEST(CellStencil, BoxAroundIndex) {
  int box[6];
  cellStencilBox(0, 0, 0, box);
  const int want[6] = {-1, -1, -1, 2, 2, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(box[i], want[i]);
  cellStencilBox(5, -3, 10, box);
  const int want2[6] = {4, -4, 9, 7, -1, 12};
  for (int i = 0; i < 6; i++) EXPECT_EQ(box[i], want2[i]);
}

// Summing zero terms must not advance the state, and a mean of zero or less returns -1 instead of
// a count. From state 0 one generator step gives 12345, which scales to just above -0.5.
TEST(RandomHelpers, EdgeValues) {
  std::uint32_t s = 5;
  EXPECT_EQ(randomNoiseSum(s, 0), 0.0f);
  EXPECT_EQ(s, 5u);
  EXPECT_EQ(randomPoisson(s, 0.0f, 3.0f), -1);
  EXPECT_EQ(randomPoisson(s, -1.0f, 3.0f), -1);
  s = 0;
  const float one = randomNoiseSum(s, 1);
  EXPECT_EQ(s, 12345u);
  EXPECT_FLOAT_EQ(one, static_cast<float>(12345u / 4294967295.0 - 0.5));
}

// Below a mean of 15 the counts are Poisson (variance = mean); above it only
// the mean of the normal approximation is checked.
TEST(RandomHelpers, PoissonMoments) {
  for (float mean : {0.5f, 3.0f, 14.0f}) {
    std::uint32_t s = 12345;
    const int n = 20000;
    double sum = 0, sq = 0;
    for (int i = 0; i < n; i++) {
      const int k = randomPoisson(s, mean, 1.0f);
      ASSERT_GE(k, 0);
      sum += k;
      sq += static_cast<double>(k) * k;
    }
    const double m = sum / n, var = sq / n - m * m;
    // The tolerance is four standard errors of the mean: for mean 3 that is 4 * sqrt(3 / 20000),
    // about 0.05.
    EXPECT_NEAR(m, mean, 4 * std::sqrt(mean / n)) << mean;
    EXPECT_NEAR(var, mean, 0.1 * mean + 0.05) << mean;
  }
  // Above 15 the spread is 0.65 sqrt(mean) times a sum of 24 uniforms
  // (variance 2): 0.845 mean; 0.5 + x cut toward zero rounds negative draws
  // up, which takes about E|x| off and adds a quarter.
  std::uint32_t s = 777;
  double sum = 0, sq2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    const double k = randomPoisson(s, 50.0f, 2.0f);
    sum += k;
    sq2 += k * k;
  }
  EXPECT_NEAR(sum / n, 100.0, 0.5);
  const double spread = 0.845 * 100;
  // With spread 84.5 the expected variance is 84.5 + 0.083 + 0.25 - 7.33, about 77.5.
  EXPECT_NEAR(sq2 / n - (sum / n) * (sum / n), spread + 1.0 / 12 + 0.25 - std::sqrt(2 * spread / M_PI), 3.0);
  std::uint32_t u = 1;
  double total = 0, sq = 0;
  for (int i = 0; i < n; i++) {
    const double v = randomNoiseSum(u, 12);
    total += v;
    sq += v * v;
  }
  EXPECT_NEAR(total / n, 0.0, 0.05);
  EXPECT_NEAR(sq / n, 1.0, 0.05);  // 12 uniforms of variance 1/12
}

}  // namespace

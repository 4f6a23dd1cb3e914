// kalo-test: threads
// The dictionaries, point clouds and messages a shading system shares,
// used from many threads at once, with files replaced underneath.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "kalotest/tempfolder.h"
#include "kutils/replacingfile.h"
#include "osltesting.h"

namespace {

using osltest::Runner;

// A folder of its own per test, removed after it.
struct TempDir : KaloTest::TempFolder {
  TempDir() : TempFolder("kalo_osl_shared") {}
};

// A cloud of n points along x at 0.1 apart from the shading point, every
// "temp" the same value.
std::string cloudBytes(int n, float temp) {
  std::string b = "KALOPTC1";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto f32 = [&](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    u32(u);
  };
  u32(static_cast<std::uint32_t>(n));
  u32(1);
  b += std::string("\x04\x00temp\x00\x00\x01\x00", 10);
  for (int i = 0; i < n; i++) {
    f32(0.25f + 0.1f * static_cast<float>(i));
    f32(0.75f);
    f32(0);
  }
  for (int i = 0; i < n; i++) f32(temp);
  return b;
}

void replaceFile(const std::string& path, const std::string& bytes) {
  KUtils::ReplacingFile f;
  ASSERT_TRUE(f.create(path.c_str()));
  ASSERT_TRUE(f.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(f.commit());
}

// What one thread's execution left in an output of the group.
struct Thread {
  OSL::PerThreadInfo* info;
  OSL::ShadingContext* ctx;
  explicit Thread(OSL::ShadingSystem* ss) : info(ss->create_thread_info()), ctx(ss->get_context(info)) {}
  void release(OSL::ShadingSystem* ss) {
    ss->release_context(ctx);
    ss->destroy_thread_info(info);
  }
  float value(OSL::ShadingSystem* ss, const char* name) {
    OSL::TypeDesc t;
    const void* p = ss->get_symbol(*ctx, OSL::ustring(name), t);
    if (!p) return -1;
    return t.basetype == OSL::TypeDesc::INT ? static_cast<float>(*static_cast<const int*>(p))
                                            : *static_cast<const float*>(p);
  }
};

TEST(SharedStoresThreads, OneSystemAnswersEveryThreadAlike) {
  TempDir d;
  const std::string dict = d.path + "/d.xml", cloud = d.path + "/c.ptc";
  std::ofstream(dict) << "<a><b k=\"1.5\"/><b k=\"2.5\"/></a>";
  std::ofstream(cloud, std::ios::binary) << cloudBytes(8, 3);
  osltest::Group g;
  ASSERT_TRUE(g.make({{"a", "shader a() { setmessage(\"u\", u); }"},
                      {"b",
                       "surface b(output float k = 0, output int found = 0, output float t = 0, output float m = 0) {"
                       " int n = dict_next(dict_find(\"" +
                           dict +
                           "\", \"/a/b\")); dict_value(n, \"k\", k);"
                           " float temps[8]; found = pointcloud_search(\"" +
                           cloud +
                           "\", P, 0.35, 8, \"temp\", temps); t = temps[0] + temps[found - 1];"
                           " getmessage(\"u\", m); }"}},
                     {}))
      << g.handler.all();
  constexpr int kThreads = 12, kRuns = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      Thread th(g.ss);
      for (int r = 0; r < kRuns; r++) {
        // Each thread at a point of its own: the messages are its own.
        const float u = 0.25f + 0.001f * static_cast<float>(i);
        OSL::ShaderGlobals sg = osltest::flatGlobals(u, 0.75f);
        sg.P = {0.25f, 0.75f, 0};
        if (!g.ss->execute(th.ctx, *g.group, sg) || th.value(g.ss, "k") != 2.5f || th.value(g.ss, "found") != 4 ||
            th.value(g.ss, "t") != 6 || th.value(g.ss, "m") != u)
          wrong++;
      }
      th.release(g.ss);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(g.handler.messages.empty()) << g.handler.all();
}

TEST(SharedStoresThreads, PointsWrittenByEveryThreadAreAllSaved) {
  TempDir d;
  const std::string out = d.path + "/out.ptc";
  constexpr int kThreads = 12, kPoints = 100;
  {
    Runner r;
    ASSERT_TRUE(r.build("surface s(output int ok = 0) { ok = pointcloud_write(\"" + out +
                        "\", P, \"u\", u, \"id\", int(u * 100000)); }"))
        << r.handler.all();
    std::atomic<int> failed{0};
    // What went wrong first, for a failure seen once under load.
    std::mutex firstLock;
    std::string first;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
      threads.emplace_back([&, i] {
        Thread th(r.ss);
        for (int p = 0; p < kPoints; p++) {
          OSL::ShaderGlobals sg = osltest::flatGlobals(static_cast<float>(i * kPoints + p) / 10000.0f, 0);
          const bool ran = r.ss->execute(th.ctx, *r.group, sg);
          const float ok = ran ? th.value(r.ss, "ok") : 0;
          if (!ran || ok != 1) {
            if (failed++ == 0) {
              std::lock_guard<std::mutex> hold(firstLock);
              first = "thread " + std::to_string(i) + " point " + std::to_string(p) +
                      (ran ? ": ok = " + std::to_string(ok) : ": the execution failed");
            }
          }
        }
        th.release(r.ss);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << first << "\n" << r.handler.all();
    // Saving the cloud (the frame's end) reports to the handler.
    r.close();
    EXPECT_TRUE(r.handler.messages.empty()) << r.handler.all();
  }
  // Every point once: the ids 0 to 1199 (u * 100000 of u = k / 10000).
  Runner r;
  ASSERT_TRUE(
      r.build("surface s(output int n = 0, output int sum = 0, output int lo = 0, output int hi = 0) {"
              " int id[2000]; n = pointcloud_search(\"" +
              out +
              "\", point(0.06, 0, 0), 10.0, 2000, \"id\", id);"
              " lo = 1000000; for (int i = 0; i < n; i++) { sum += id[i] / 10; lo = min(lo, id[i]);"
              " hi = max(hi, id[i]); } }"))
      << r.handler.all();
  r.run();
  EXPECT_EQ(r.floats("n"), std::vector<float>{kThreads * kPoints});
  EXPECT_EQ(r.floats("lo"), std::vector<float>{0});
  // id = k * 10 (the float's rounding may take one off): id / 10 sums 0 + ... + 1199 but for those.
  const float sum = r.floats("sum").at(0);
  EXPECT_NEAR(sum, 1199.0f * 1200.0f / 2.0f, 1200.0f);
  EXPECT_NEAR(r.floats("hi").at(0), 11990.0f, 1.0f);
}

TEST(SharedStoresThreads, ACloudReplacedWhileReadIsReadWholeOldOrNew) {
  TempDir d;
  const std::string cloud = d.path + "/c.ptc";
  // Interned before the threads: one that finds a string another thread
  // interned reads it under the string table's own lock, which a thread
  // sanitizer cannot see.
  const OSL::ustring interned(cloud);
  // So are the output names the readers look up.
  const OSL::ustring outputs[] = {OSL::ustring("n"), OSL::ustring("lo"), OSL::ustring("hi")};
  (void)outputs;
  replaceFile(cloud, cloudBytes(6, 1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int k = 0; !stop; k++) replaceFile(cloud, k % 2 ? cloudBytes(6, 1) : cloudBytes(9, 2));
  });
  constexpr int kThreads = 8, kSystems = 20;
  std::atomic<int> torn{0}, seen1{0}, seen2{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kThreads; i++)
    readers.emplace_back([&] {
      for (int s = 0; s < kSystems; s++) {
        // A system of its own reads the file as it is at its first lookup.
        Runner r;
        if (!r.build("surface s(output int n = 0, output float lo = 0, output float hi = 0) { float t[16];"
                     " n = pointcloud_search(\"" +
                     cloud +
                     "\", P, 10.0, 16, \"temp\", t); lo = t[0]; hi = t[0];"
                     " for (int i = 1; i < n; i++) { lo = min(lo, t[i]); hi = max(hi, t[i]); } }")) {
          torn++;
          continue;
        }
        for (int run = 0; run < 3; run++) {
          r.run();
          const float n = r.floats("n").at(0), lo = r.floats("lo").at(0), hi = r.floats("hi").at(0);
          if (n == 6 && lo == 1 && hi == 1)
            seen1++;
          else if (n == 9 && lo == 2 && hi == 2)
            seen2++;
          else
            torn++;
        }
      }
    });
  for (auto& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(seen1 + seen2, kThreads * kSystems * 3);
}

}  // namespace

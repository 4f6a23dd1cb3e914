// The hair data file: what is written reads back bit for bit; damaged,
// truncated or foreign files (and what is no file) are refused with a
// reason and leave nothing half read; a write replaces the file whole.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "hairfur/drafile.h"
#include "kalotest/tempfolder.h"

namespace {

using namespace HairFur;

DraFile sample() {
  DraFile f;
  f.exportValue = 5;
  f.time = 320;
  HairSystem a;
  a.knotCounts = {3, 2};
  a.positions = {0, 0, 0, 0, 0, 1, 0, 0, 2, 1, 1, 1, 1, 1, 2.5f};
  a.widths = {0.1f, 0.05f, 0.01f, 0.2f, 0.1f};
  HairSystem empty;
  HairSystem b;
  b.knotCounts = {4};
  b.positions = {-1, 0, 0, -1, 0, 0.5f, -1, 0, 1, -1, 0, 1.5f};
  b.widths = {1, 2, 3, 4};
  f.systems = {a, empty, b};
  return f;
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DraFile, WhatIsWrittenReadsBack) {
  KaloTest::TempFolder tmp;
  const std::string path = tmp.file("kalohair.dra");
  const DraFile f = sample();
  ASSERT_EQ(writeDra(path, f), "");
  DraFile g;
  ASSERT_EQ(readDra(path, g), "");
  EXPECT_EQ(g.exportValue, 5);
  EXPECT_EQ(g.time, 320);
  ASSERT_EQ(g.systems.size(), 3u);
  for (std::size_t s = 0; s < 3; s++) {
    EXPECT_EQ(g.systems[s].knotCounts, f.systems[s].knotCounts) << s;
    EXPECT_EQ(g.systems[s].positions, f.systems[s].positions) << s;
    EXPECT_EQ(g.systems[s].widths, f.systems[s].widths) << s;
  }
  // Nothing of the temporary is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST(DraFile, EveryTruncationIsRefusedWhole) {
  KaloTest::TempFolder tmp;
  const std::string path = tmp.file("kalohair.dra");
  ASSERT_EQ(writeDra(path, sample()), "");
  const std::string bytes = bytesOf(path);
  for (std::size_t n = 0; n < bytes.size(); n++) {
    DraFile g;
    g.systems.resize(2);
    const std::string why = parseDra(reinterpret_cast<const unsigned char*>(bytes.data()), n, g);
    // A cut that ends exactly after a system is a file of fewer systems
    // only if the header agrees, which it never does here.
    EXPECT_NE(why, "") << "cut at " << n;
    EXPECT_TRUE(g.systems.empty()) << "cut at " << n;
  }
}

TEST(DraFile, DamagedCountsAreRefused) {
  KaloTest::TempFolder tmp;
  const std::string path = tmp.file("kalohair.dra");
  ASSERT_EQ(writeDra(path, sample()), "");
  const std::string good = bytesOf(path);
  auto put = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
  };
  struct Row {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } rows[] = {{"magic", 0, 0x41524458},
              {"version", 4, 2},
              {"system count past the file", 16, 1000},
              {"system count past every limit", 16, 0xffffffffu},
              {"strand count past the file", 20, 0x40000000u},
              {"knot total past the file", 24, 0x40000000u},
              {"knot total not the sum", 24, 4},
              {"a strand count past the total", 28, 0xfffffff0u}};
  for (const Row& r : rows) {
    std::string b = good;
    put(b, r.at, r.value);
    DraFile g;
    EXPECT_NE(parseDra(reinterpret_cast<const unsigned char*>(b.data()), b.size(), g), "") << r.what;
    EXPECT_TRUE(g.systems.empty()) << r.what;
  }
}

TEST(DraFile, WhatIsNoRegularFileIsRefused) {
  KaloTest::TempFolder tmp;
  const std::string fifo = tmp.file("fifo.dra");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), tmp.path, tmp.file("missing.dra")}) {
    DraFile g;
    EXPECT_NE(readDra(path, g), "") << path;
    EXPECT_TRUE(g.systems.empty()) << path;
  }
}

TEST(DraFile, AFailedWriteLeavesTheOldFile) {
  KaloTest::TempFolder tmp;
  const std::string path = tmp.file("kalohair.dra");
  ASSERT_EQ(writeDra(path, sample()), "");
  const std::string before = bytesOf(path);
  // Knots that do not add up are not written at all.
  DraFile bad = sample();
  bad.systems[0].widths.pop_back();
  EXPECT_NE(writeDra(path, bad), "");
  EXPECT_EQ(bytesOf(path), before);
  // A folder nothing can be written into.
  EXPECT_NE(writeDra(tmp.file("no/such/folder/kalohair.dra"), sample()), "");
}

}  // namespace

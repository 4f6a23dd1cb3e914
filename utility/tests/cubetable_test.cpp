// The one .cube reader (the LUT texture's and the frame buffer's): what a
// file may hold, what a damaged or hostile one is refused or bounded to and
// with which reason, and files written by an outside tool.
#include "kutils/cubetable.h"

#include <gtest/gtest.h>

#include "kalotest/cubetext.h"

#include <clocale>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using KUtils::CubeRead;
using KUtils::CubeTable;

const auto readText = kalotest::readCubeText;
const auto tableOf = kalotest::cubeTableOf;
const char* const kIdentity2 = kalotest::kCubeIdentity2;

TEST(CubeTable, ALongLineIsReadAsTwo) {
  // 511 characters of the first piece, then the rest of the line: a data
  // line of its own.
  std::string text = "LUT_1D_SIZE 2\n0.5" + std::string(508, '0') + "0 9 9" + std::string(83, ' ') + "\n";
  ASSERT_EQ(text.size() - 14, 600u);
  const CubeTable t = tableOf(text);
  EXPECT_EQ(t.entries(), 2u);
  EXPECT_EQ(t.data[0], 0.5f);
  EXPECT_EQ(t.data[1], 0.0f);  // the first piece has no space
  // The second piece starts with "0 9 9": a second entry.
  EXPECT_EQ(t.data[3], 0.0f);
  EXPECT_EQ(t.data[4], 9.0f);
}

TEST(CubeTable, KeywordsAreRecognisedInAnyCaseAndCommentsSkipped) {
  std::string text = "#LUT_3D_SIZE 9\ntitle x\nLuT_3d_SiZe 2\r\n\r\ndomain_max 2\n";
  for (int e = 0; e < 8; e++) text += std::to_string(e) + " 1 1\n";
  const CubeTable t = tableOf(text);
  EXPECT_EQ(t.n, 2);
  EXPECT_TRUE(t.threeD);
  EXPECT_EQ(t.domainMax, 2.0f);
  EXPECT_EQ(t.data[21], 7.0f);
}

// What a damaged or hostile file does: refused or left without a table,
// each with its reason, or bounded so that the table is never resized or
// overrun under its data.
TEST(CubeTable, DamagedFilesAreRefusedWithTheirReasonOrBounded) {
  struct Case {
    const char* name;
    std::string text;
    CubeRead result;
    int n;
    const char* reason;  // a piece of the reason given
  } cases[] = {
      {"size 2^31-1", "LUT_3D_SIZE 2147483647\n0 0 0\n", CubeRead::Refused, 0, "out of range"},
      {"size past long", "LUT_3D_SIZE 99999999999999999999999\n", CubeRead::Refused, 0, "out of range"},
      {"size over the 3-D limit", "LUT_3D_SIZE 257\n", CubeRead::Refused, 0, "257 out of range (2 to 256)"},
      {"1-D over its limit", "LUT_1D_SIZE 2000000\n", CubeRead::Refused, 0, "out of range"},
      {"negative size", "LUT_3D_SIZE -4\n0 0 0\n", CubeRead::Refused, 0, "out of range"},
      {"size 1", "LUT_1D_SIZE 1\n0 0 0\n", CubeRead::Refused, 0, "out of range"},
      {"size 0", "LUT_1D_SIZE 0\n", CubeRead::Refused, 0, "out of range"},
      {"size missing at the end", "LUT_3D_SIZE", CubeRead::Refused, 0, "out of range"},
      {"zero-width domain", "DOMAIN_MIN 0.5\nDOMAIN_MAX 0.5\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", CubeRead::Refused, 0,
       "has no width"},
      {"inverted domain", "DOMAIN_MIN 1\nDOMAIN_MAX 0\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", CubeRead::Refused, 0,
       "has no width"},
      {"domain not a number", "DOMAIN_MAX nan\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", CubeRead::Refused, 0, "has no width"},
      {"two size lines", "LUT_1D_SIZE 2\nLUT_3D_SIZE 200\n1 1 1\n2 2 2\n3 3 3\n", CubeRead::Table, 2, ""},
      {"too many data lines", "LUT_1D_SIZE 2\n1 1 1\n2 2 2\n3 3 3\n4 4 4\n", CubeRead::Table, 2, ""},
      {"a table cut short", "LUT_3D_SIZE 3\n1 1 1\n", CubeRead::Refused, 0, "holds 1 of its 27 entries"},
      {"a size line and no data", "LUT_1D_SIZE 4\n", CubeRead::Refused, 0, "holds 0 of its 4 entries"},
      {"nul bytes skip a line", std::string("LUT_1D_SIZE 2\n\0\0\0\n1 1 1\n", 24), CubeRead::Refused, 0,
       "holds 1 of its 2"},
      {"data before the size", "0 0 0\nLUT_1D_SIZE 2\n1 1 1\n", CubeRead::NoTable, 0, "before any LUT_3D_SIZE"},
      {"empty", "", CubeRead::NoTable, 0, "no LUT_3D_SIZE or LUT_1D_SIZE line"},
      {"only comments", "# nothing\nTITLE \"x\"\n", CubeRead::NoTable, 0, "no LUT_3D_SIZE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CubeTable t;
    std::string error;
    EXPECT_EQ(readText(c.text, t, error), c.result);
    EXPECT_EQ(t.n, c.n);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (c.result == CubeRead::Table) {
      EXPECT_TRUE(error.empty());
      const std::size_t entries = t.threeD ? std::size_t(t.n) * std::size_t(t.n) * std::size_t(t.n) : std::size_t(t.n);
      EXPECT_EQ(t.data.size(), entries * 3);
    } else {
      EXPECT_TRUE(t.empty());
    }
  }
  // The two size lines: the second neither resized nor reshaped the table.
  CubeTable t;
  std::string error;
  readText("LUT_1D_SIZE 2\nLUT_3D_SIZE 200\n1 1 1\n2 2 2\n", t, error);
  EXPECT_FALSE(t.threeD);
  // A table read before refuses nothing of the next read: the result is
  // the new file's alone.
  readText("LUT_1D_SIZE 3\n1 1 1\n", t, error);
  EXPECT_TRUE(t.empty());
}

// Random bytes are no table, whatever they hold, and never a crash.
TEST(CubeTable, RandomBytesAreNoTable) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; round++) {
    std::string bytes(std::size_t(rng() % 2048), '\0');
    for (char& ch : bytes) ch = char(rng() & 0xFF);
    CubeTable t;
    std::string error;
    const CubeRead r = readText(bytes, t, error);
    ASSERT_NE(r, CubeRead::Table) << round;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(t.empty());
  }
}

TEST(CubeTable, NumbersReadWithAPointWhateverTheLocale) {
  const char* had = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = had ? had : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  const CubeTable t = tableOf("DOMAIN_MAX 1.5\nLUT_1D_SIZE 2\n0.25 0.5 0.75\n1 1 1\n");
  const std::string during = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(t.domainMax, 1.5f);
  EXPECT_EQ(t.data[0], 0.25f);
  EXPECT_EQ(t.data[2], 0.75f);
  EXPECT_EQ(during, "de_DE.UTF-8");  // restored after the read
}

TEST(CubeTable, AStreamReadsLikeItsBytes) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs(kIdentity2, f);
  std::rewind(f);
  CubeTable fromFile;
  std::string error;
  EXPECT_EQ(KUtils::readCube(f, fromFile, error), CubeRead::Table);
  std::fclose(f);
  EXPECT_EQ(fromFile.data, tableOf(kIdentity2).data);
}

}  // namespace

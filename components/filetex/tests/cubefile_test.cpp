// The LUT texture's lookup through tables the one .cube reader reads: the
// interpolation, the domain, the log shaping.
#include "filetex/cubefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "kalotest/cubetext.h"
#include "kalotest/fifo.h"
#include "kalotest/tempfolder.h"

namespace {

using KUtils::CubeRead;
using KUtils::CubeTable;

const auto readText = kalotest::readCubeText;
const auto tableOf = kalotest::cubeTableOf;
const char* const kIdentity2 = kalotest::kCubeIdentity2;

TEST(CubeFile, IdentityCubeReturnsItsInputInsideTheDomain) {
  const CubeTable t = tableOf(kIdentity2);
  EXPECT_EQ(t.n, 2);
  EXPECT_TRUE(t.threeD);
  EXPECT_EQ(t.entries(), 8u);
  for (float r : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f})
    for (float g : {0.0f, 0.3f, 1.0f})
      for (float b : {0.0f, 0.25f, 0.9f, 1.0f}) {
        float rgb[3] = {r, g, b};
        KaloFileTex::cubeLookup(t, rgb);
        EXPECT_NEAR(rgb[0], r, 1e-6f);
        EXPECT_NEAR(rgb[1], g, 1e-6f);
        EXPECT_NEAR(rgb[2], b, 1e-6f);
      }
}

// The table's order: red fastest, then green, then blue; each output
// channel the trilinear blend of the eight corners.
TEST(CubeFile, RedVariesFastestAndTheBlendIsTrilinear) {
  std::string text = "LUT_3D_SIZE 2\n";
  for (int e = 0; e < 8; e++) text += std::to_string(e) + " " + std::to_string(10 * e) + " 0.5\n";
  const CubeTable t = tableOf(text);
  struct Case {
    float in[3];
    float out0;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{1, 0, 0}, 1},
      {{0, 1, 0}, 2},
      {{0, 0, 1}, 4},
      {{1, 1, 1}, 7},
      {{0.5f, 0, 0}, 0.5f},
      {{0.5f, 0.5f, 0.5f}, 3.5f},
      {{0.25f, 0.5f, 0.75f}, 0.25f + 1.0f + 3.0f},
  };
  for (const Case& c : cases) {
    float rgb[3] = {c.in[0], c.in[1], c.in[2]};
    KaloFileTex::cubeLookup(t, rgb);
    EXPECT_NEAR(rgb[0], c.out0, 1e-5f);
    EXPECT_NEAR(rgb[1], 10 * c.out0, 1e-4f);
    EXPECT_NEAR(rgb[2], 0.5f, 1e-6f);
  }
}

TEST(CubeFile, OneDimensionalTablesInterpolateEachChannelInItsColumn) {
  const CubeTable t = tableOf("lut_1d_size 3\n0 10 100\n0.5 20 200\n2 30 400\n");
  EXPECT_FALSE(t.threeD);
  float rgb[3] = {0.25f, 0.5f, 0.75f};
  KaloFileTex::cubeLookup(t, rgb);
  EXPECT_NEAR(rgb[0], 0.25f, 1e-6f);  // halfway between 0 and 0.5
  EXPECT_NEAR(rgb[1], 20.0f, 1e-5f);
  EXPECT_NEAR(rgb[2], 300.0f, 1e-4f);
}

// Outside the domain the ends hold; a value that is not a number counts as
// the minimum (no cell index from NaN).
TEST(CubeFile, InputsOutsideTheDomainGiveTheEndEntries) {
  const CubeTable t = tableOf("LUT_1D_SIZE 2\n0.2 0.2 0.2\n0.7 0.7 0.7\n");
  const float inf = INFINITY;
  struct Case {
    float in, out;
  } cases[] = {{-5.0f, 0.2f}, {-inf, 0.2f}, {std::nanf(""), 0.2f}, {7.0f, 0.7f}, {inf, 0.7f}, {1.0f, 0.7f}};
  for (const Case& c : cases) {
    float rgb[3] = {c.in, c.in, c.in};
    KaloFileTex::cubeLookup(t, rgb);
    EXPECT_EQ(rgb[0], c.out) << c.in;
  }
}

TEST(CubeFile, DomainLinesApplyTheirFirstNumberToAllChannels) {
  // The first corner (3, 4, 5); the other seven do not take part at 0.1.
  std::string text = "DOMAIN_MIN 0.1 0.5 0.5\nDOMAIN_MAX 0.9 0.2 0.2\nLUT_3D_SIZE 2\n3 4 5\n";
  for (int e = 1; e < 8; e++) text += "9 9 9\n";
  const CubeTable t = tableOf(text);
  EXPECT_EQ(t.domainMin, 0.1f);
  EXPECT_EQ(t.domainMax, 0.9f);
  float rgb[3] = {0.1f, 0.1f, 0.1f};
  KaloFileTex::cubeLookup(t, rgb);
  EXPECT_EQ(rgb[0], 3.0f);
  EXPECT_EQ(rgb[1], 4.0f);
  EXPECT_EQ(rgb[2], 5.0f);
}

TEST(CubeFile, LogShapingMapsZeroAndOneWhereTheConstantsPutThem) {
  EXPECT_NEAR(KaloFileTex::cubeLogShape(0.0f), 0.0929f, 1e-4f);
  EXPECT_NEAR(KaloFileTex::cubeLogShape(1.0f), 0.6696f, 1e-4f);
  // The single-precision constants, to the bit.
  EXPECT_EQ(KaloFileTex::cubeLogShape(0.0f), std::log10(2.07332158f) / 3.41000009f);
  // An argument that is not positive: -infinity or not a number, both of
  // which the lookup takes as the minimum.
  const CubeTable t = tableOf("LUT_1D_SIZE 2\n0.25 0.25 0.25\n1 1 1\n");
  float rgb[3] = {KaloFileTex::cubeLogShape(-1.0f), KaloFileTex::cubeLogShape(-0.0109157f), 0.0f};
  KaloFileTex::cubeLookup(t, rgb);
  EXPECT_EQ(rgb[0], 0.25f);
  EXPECT_EQ(rgb[1], 0.25f);
}

TEST(CubeFile, ValuesAreSeparatedBySingleSpaces) {
  const CubeTable t = tableOf("LUT_1D_SIZE 2\n0.5  0.25 0.75\n1\n");
  EXPECT_EQ(t.data[0], 0.5f);
  EXPECT_EQ(t.data[1], 0.25f);  // the second number starts after the first space: an empty field reads on
  EXPECT_EQ(t.data[2], 0.25f);
  // A line of one number: the others are 0.
  EXPECT_EQ(t.data[3], 1.0f);
  EXPECT_EQ(t.data[4], 0.0f);
  EXPECT_EQ(t.data[5], 0.0f);
}

}  // namespace

namespace {

// The reader's open: a table file opens and reads; a FIFO, /dev/zero, a
// folder or a file beyond the largest table's text is refused at once with
// its reason (a FIFO or /dev/zero as a .cube once hung every render thread).
TEST(CubeFile, OpeningRefusesWhatIsNoTableFile) {
  KaloTest::TempFolder dir("cube");
  KaloTest::Fifo fifo(dir.file("fifo.cube"));
  ASSERT_TRUE(fifo.ok());
  const std::string good = dir.write("good.cube", kIdentity2);
  const std::string huge = dir.file("huge.cube");
  {
    std::FILE* f = std::fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Sparse: its size only.
    ASSERT_EQ(::ftruncate(fileno(f), off_t(KUtils::kMaxCubeFileBytes + 1)), 0);
    std::fclose(f);
  }
  const struct {
    const char* what;
    std::string path;
    const char* reason;  // null: opens and reads
  } cases[] = {
      {"a table", good, nullptr},
      {"a FIFO", fifo.path, "a FIFO"},
      {"a device", "/dev/zero", "a device"},
      {"a folder", dir.path, "a folder"},
      {"a file beyond the largest table", huge, "larger than 1024 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    std::FILE* f = KUtils::openCubeFile(c.path.c_str(), why);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    if (!c.reason) {
      ASSERT_NE(f, nullptr) << why;
      CubeTable t;
      std::string error;
      EXPECT_EQ(KUtils::readCube(f, t, error), CubeRead::Table) << error;
      EXPECT_EQ(t.n, 2);
      std::fclose(f);
      continue;
    }
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  EXPECT_FALSE(fifo.released());
}

}  // namespace

// The .cube reader's grammar, the lookups (identity, clamping, the log
// encoding, OpenColorIO's FileTransform), damaged files and presets, and
// the image pass reading while the table is replaced.
#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kalotest/tempfolder.h"
#include "kfbcorrections/lut.h"
#include "kutils/memorystream.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using namespace KFBCorrections;

// Corners of the unit cube, red fastest.
std::string identity2(const std::string& head = "LUT_3D_SIZE 2\n") {
  // The eight rows go after whatever head is given, so an empty head returns bare rows for a
  // caller that writes its own size line. Each entry equals its own corner: r=1, g=0, b=1 writes
  // "1 0 1", which makes a lookup return the colour it was given.
  std::string t = head;
  for (int b = 0; b < 2; b++)
    for (int g = 0; g < 2; g++)
      for (int r = 0; r < 2; r++) t += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
  return t;
}

// A folder of its own per test, removed after it.
struct TempDir : KaloTest::TempFolder {
  TempDir() : TempFolder("kfblut") {}
};

TEST(CubeReader, GrammarCases) {
  // firstRed and lastBlue are compared with the first and last float of the table data, which
  // shows that the rows landed at both ends. Where table is false the loop goes on before it reads
  // size, is3d or these two, so their zeros there mean nothing.
  struct Case {
    const char* name;
    std::string text;
    bool table;
    int size;
    bool is3d;
    float firstRed, lastBlue;
  } cases[] = {
      {"mixed-case keywords, comments, titles and blank lines",
       "# made by hand\nTitle \"x\"\nTITLE y\n\n\r\nLut_3d_Size 2\n" + identity2(""), true, 2, true, 0.0f, 1.0f},
      {"a line that starts with CR is skipped whole", "\rLUT_3D_SIZE 2\n0 0 0\n", false, 0, false, 0, 0},
      {"CR-only lines are skipped as lines", identity2("#c\r\nLUT_3D_SIZE 2\n"), true, 2, true, 0.0f, 1.0f},
      {"data before any size line loads nothing", "0 0 0\nLUT_3D_SIZE 2\n0 0 0\n", false, 0, false, 0, 0},
      {"a 1-D table", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.25 0.125\n1 1 1\n", true, 3, false, 0.0f, 1.0f},
      {"size 1 is refused", "LUT_1D_SIZE 1\n0 0 0\n", false, 0, false, 0, 0},
      {"size 0 and negative sizes are refused", "LUT_3D_SIZE -4\n0 0 0\n", false, 0, false, 0, 0},
      {"sizes beyond the bound are refused", "LUT_3D_SIZE 100000\n0 0 0\n", false, 0, false, 0, 0},
      {"a table cut short is refused", "LUT_1D_SIZE 4\n1 1 1\n", false, 0, false, 0, 0},
      {"a domain without width is refused", "DOMAIN_MIN 0.5\nDOMAIN_MAX 0.5\n" + identity2(), false, 0, false, 0, 0},
      {"entries beyond the table are ignored", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n5 5 5\n", true, 2, false, 0.0f, 1.0f},
      {"a second size line neither resizes nor reshapes the table", identity2() + "LUT_1D_SIZE 64\n" + identity2(""),
       true, 2, true, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const CubeTable> t = parseCube(c.text);
    ASSERT_EQ(bool(t), c.table);
    if (!t) continue;
    EXPECT_EQ(t->n, c.size);
    EXPECT_EQ(t->threeD, c.is3d);
    EXPECT_EQ(t->data.front(), c.firstRed);
    EXPECT_EQ(t->data.back(), c.lastBlue);
  }
  // Only the first number of a domain line; single spaces separate data.
  std::shared_ptr<const CubeTable> d = parseCube("DOMAIN_MIN -1 0 0\nDOMAIN_MAX 2 9 9\nLUT_1D_SIZE 2\n0  5 7\n1 1 1\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->domainMin, -1.0f);
  EXPECT_EQ(d->domainMax, 2.0f);
  // Two spaces: the third number is read from the gap, the 5 once more.
  EXPECT_EQ(d->data[1], 5.0f);
  EXPECT_EQ(d->data[2], 5.0f);
}

TEST(CubeReader, IdentityReproducesAndClamps) {
  std::shared_ptr<const CubeTable> t = parseCube(identity2());
  ASSERT_TRUE(t);
  // A fixed seed makes a failing colour come back on the next run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 500; i++) {
    float px[3] = {u(rng), u(rng), u(rng)};
    const float in[3] = {px[0], px[1], px[2]};
    // applyCube writes its result over its input, hence the copy in `in` taken first.
    applyCube(*t, px);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(px[c], in[c], 1e-6f);
  }
  // One channel below the domain, one on its end and one above it: -2 comes out as the first
  // entry's 0, and 7 as the last entry's 1.
  float out[3] = {-2.0f, 1.0f, 7.0f};
  applyCube(*t, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);  // the domain's end: index N - 2, fraction 1
  EXPECT_EQ(out[2], 1.0f);

  LutCorrection lut;
  TempDir dir;
  ASSERT_EQ(lut.loadCubeFile(dir.write("id.cube", identity2()).c_str()), 1);
  // The log encoding is on in a fresh LutCorrection. An identity table returns the encoded value
  // unchanged, so these two pixels measure the encoding alone: 0 becomes about 0.0929 and 1 about
  // 0.6696.
  float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  lut.apply(black, nullptr, 1, 0, 0, 0);
  lut.apply(white, nullptr, 1, 0, 0, 0);
  EXPECT_NEAR(black[0], 0.0929f, 1e-4f);
  EXPECT_NEAR(white[2], 0.6696f, 1e-4f);
  // With 1 as its last argument apply answers -1 and must leave the pixel as it was, although a
  // table is loaded.
  float preview[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(lut.apply(preview, nullptr, 1, 0, 0, 1), -1);
  EXPECT_EQ(preview[0], 0.5f);
  // With the encoding off the same identity table has to give the colour back, which ties the
  // change seen above to the encoding and not to the table.
  lut.setLogSpace(false);
  float mid[3] = {0.25f, 0.5f, 0.75f};
  lut.apply(mid, nullptr, 1, 0, 0, 0);
  EXPECT_NEAR(mid[1], 0.5f, 1e-6f);
}

TEST(CubeReader, FilesThatAreNoFilesOrDoNotOpen) {
  LutCorrection lut;
  TempDir dir;
  // A good table goes in first, so that the check after the loop can tell a refusal that keeps it
  // from one that drops it.
  ASSERT_EQ(lut.loadCubeFile(dir.write("id.cube", identity2()).c_str()), 1);
  // A plain blocking open of a FIFO for reading waits until somebody opens it for writing, and
  // nobody does here. The loader has to refuse it without waiting, or the test hangs.
  const std::string fifo = dir.path + "/fifo.cube";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reason is searched for as a part of loadError(), so the wording around it may change but
  // these phrases may not. /dev/zero has no end, so a loader that read it to the end would never
  // return.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.path + "/missing.cube", "No such file"},
      {"/dev/zero", "a device, not a regular file"},
      {fifo, "a FIFO, not a regular file"},
      {dir.path, "a folder, not a file"},
      {"", "no file name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lut.loadCubeFile(c.path.c_str()), 0) << c.path;
    EXPECT_NE(lut.loadError().find(c.reason), std::string::npos) << c.path << ": " << lut.loadError();
  }
  EXPECT_TRUE(lut.table()) << "the table stays";
  // With neither a table nor the environment variable a pass has nothing to apply and answers -1.
  lut.reset();
  unsetenv("KALO_KFB_LUT_FILE");
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(lut.apply(px, nullptr, 1, 0, 0, 0), -1);
  // Once the variable names a file, the next pass loads it by itself and answers 0. The pass that
  // failed just before must not stop this one from looking at the variable again.
  setenv("KALO_KFB_LUT_FILE", dir.write("env.cube", identity2()).c_str(), 1);
  EXPECT_EQ(lut.apply(px, nullptr, 1, 0, 0, 0), 0);
  EXPECT_TRUE(lut.table());
  unsetenv("KALO_KFB_LUT_FILE");
}

// A file that does not hold a table is no new correction: the load
// answers 0 with the reader's reason and the table, the path and the
// listener's view of them stay as they were.
TEST(CubeReader, DamagedFilesKeepThePreviousTableAndSayWhy) {
  TempDir dir;
  std::string random(1500, '\0');
  std::mt19937 rng(5);
  for (char& ch : random) ch = char(rng() & 0xFF);
  // Each row is six characters, such as "0 0 0\n", so cutting 12 removes two of the eight rows and
  // leaves a well-formed file with six entries.
  const std::string cut = identity2().substr(0, identity2().size() - 12);  // the last entries missing
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"random bytes", random, "LUT_"},
      {"a table cut short", cut, "entries"},
      {"a domain without width", "DOMAIN_MIN 0.5 0.5 0.5\nDOMAIN_MAX 0.5 0.5 0.5\n" + identity2(), "no width"},
      {"data before the size", "0 0 0\n" + identity2(), "before any LUT_3D_SIZE"},
      {"an empty file", "", "no LUT_3D_SIZE"},
  };
  const std::string good = dir.write("good.cube", identity2());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that neither a table nor an error text carries over from the
    // case before.
    LutCorrection lut;
    ASSERT_EQ(lut.loadFile(good.c_str()), 1);
    // Holding this reference keeps the old table alive, so the pointer comparison below cannot be
    // fooled by a new table placed at the same address.
    const std::shared_ptr<const CubeTable> before = lut.table();
    EXPECT_EQ(lut.loadFile(dir.write("bad.cube", c.text).c_str()), 0);
    EXPECT_EQ(lut.table(), before) << "the table in use stays";
    EXPECT_EQ(lut.getFileName(), good) << "the path names the table in use";
    EXPECT_NE(lut.loadError().find(c.reason), std::string::npos) << lut.loadError();
    // A load that succeeds has to clear the reason left by the failed one.
    EXPECT_EQ(lut.loadCubeFile(good.c_str()), 1);
    EXPECT_TRUE(lut.loadError().empty());
  }
  LutCorrection lut;
  EXPECT_EQ(lut.loadCubeFile((dir.path + "/missing.cube").c_str()), 0);
  EXPECT_NE(lut.loadError().find("No such file"), std::string::npos) << lut.loadError();
}

// One channel that is not a number counts as the domain's minimum; the
// other two are looked up as they are, in 3-D and 1-D tables, with and
// without the log encoding.
TEST(CubeReader, ANanChannelStaysInItsChannel) {
  // Every output channel follows one axis with a range of its own: red 0.1 to 0.9, green 0.2 to
  // 0.7, blue 0 to 0.3. The input (0.25, 0.5, 0.75) gives (0.3, 0.45, 0.225), so a mixed-up
  // channel would show.
  std::string warm = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; b++)
    for (int g = 0; g < 2; g++)
      for (int r = 0; r < 2; r++)
        warm +=
            std::to_string(0.1 + 0.8 * r) + " " + std::to_string(0.2 + 0.5 * g) + " " + std::to_string(0.3 * b) + "\n";
  std::string oned = "LUT_1D_SIZE 3\n0.1 0.2 0.3\n0.5 0.5 0.5\n0.9 0.7 0.6\n";
  for (std::string* text : {&warm, &oned})
    for (int channel = 0; channel < 3; channel++) {
      SCOPED_TRACE(testing::Message() << (text == &warm ? "3-D" : "1-D") << " channel " << channel);
      std::shared_ptr<const CubeTable> t = parseCube(*text);
      ASSERT_TRUE(t);
      // Neither text has a DOMAIN line, so the minimum is the default 0. For channel 0, (NaN, 0.5,
      // 0.75) must give exactly what (0, 0.5, 0.75) gives, in all three channels.
      float withNan[3] = {0.25f, 0.5f, 0.75f}, atMin[3] = {0.25f, 0.5f, 0.75f};
      withNan[channel] = NAN;
      atMin[channel] = 0.0f;
      applyCube(*t, withNan);
      applyCube(*t, atMin);
      for (int c = 0; c < 3; c++) EXPECT_EQ(withNan[c], atMin[c]) << c;
      LutCorrection lut;
      TempDir dir;
      ASSERT_EQ(lut.loadCubeFile(dir.write("t.cube", *text).c_str()), 1);
      // Two pixels go through one call with the log encoding still on: the first carries a NaN in,
      // the second a value that becomes one only inside the encoding. Both must come out as
      // numbers.
      float px[6] = {0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f};
      px[channel] = NAN;
      px[3 + channel] = -1.0f;  // below the encoding's range: not a number after it
      ASSERT_EQ(lut.apply(px, nullptr, 2, 0, 0, 0), 0);
      for (float v : px) EXPECT_FALSE(std::isnan(v));
    }
}

TEST(CubeReader, AgreesWithOpenColorIOsFileTransform) {
  TempDir dir;
  // The 17 in the size line and the divisor 16 (n - 1) below are written out, so a change of n has
  // to change them too.
  const int n = 17;
  std::string text = "LUT_3D_SIZE 17\n";
  char line[128];
  for (int b = 0; b < n; b++)
    for (int g = 0; g < n; g++)
      for (int r = 0; r < n; r++) {
        // Grid positions 0 to 16 become 0 to 1. Red also takes in some blue, green some red, and
        // blue all three, so a reader that swapped two axes would not agree with OpenColorIO.
        const double R = r / 16.0, G = g / 16.0, B = b / 16.0;
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", R * R * 0.9 + 0.05 * B, std::sqrt(G) * 0.8 + 0.1 * R,
                      0.5 * B + 0.25 * std::sin(3.0 * R * G));
        text += line;
      }
  const std::string path = dir.write("curve.cube", text);
  LutCorrection lut;
  ASSERT_EQ(lut.loadCubeFile(path.c_str()), 1);
  // The FileTransform applies the table alone, so the log encoding has to be off for the two to be
  // comparable.
  lut.setLogSpace(false);
  OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  OCIO::FileTransformRcPtr ft = OCIO::FileTransform::Create();
  ft->setSrc(path.c_str());
  // For a 3-D table this is trilinear interpolation; a tetrahedral lookup gives other values
  // between the grid points.
  ft->setInterpolation(OCIO::INTERP_LINEAR);
  OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(ft)->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_NONE);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 2000; i++) {
    float ours[3] = {u(rng), u(rng), u(rng)};
    // The first eight colours are greys from 0/7 to 7/7, which puts both ends of the domain under
    // test; the generator's range leaves out 1.
    if (i < 8) ours[0] = ours[1] = ours[2] = float(i) / 7.0f;
    float theirs[3] = {ours[0], ours[1], ours[2]};
    lut.apply(ours, nullptr, 1, 0, 0, 0);
    cpu->applyRGB(theirs);
    for (int c = 0; c < 3; c++) ASSERT_NEAR(ours[c], theirs[c], 1e-5f) << i;
  }
}

// Reads the whole stream from its start whatever the position was, and leaves the position behind
// the last byte read. A caller that wants to load from the stream afterwards has to seek to 0
// again.
std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}

// A curved table of n^3 entries over a domain, red fastest, as text.
std::string curvedCube(int n, float lo, float hi) {
  // The same bounds are written for all three axes. The entries depend on the place in the grid
  // and not on the domain: with n = 5, r = 1 gives R = 0.25 and a red of 0.0625 for any lo and hi.
  // n must be at least 2, because the rows divide by n - 1.
  std::string t = "LUT_3D_SIZE " + std::to_string(n) + "\nDOMAIN_MIN " + std::to_string(lo) + " " + std::to_string(lo) +
                  " " + std::to_string(lo) + "\nDOMAIN_MAX " + std::to_string(hi) + " " + std::to_string(hi) + " " +
                  std::to_string(hi) + "\n";
  char line[96];
  for (int b = 0; b < n; b++)
    for (int g = 0; g < n; g++)
      for (int r = 0; r < n; r++) {
        const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", R * R, std::sqrt(G), 0.5 * B + 0.5 * R * G - 0.1);
        t += line;
      }
  return t;
}

// The row pass, blocks of colours at a time, gives every colour the bits of
// the lookup of one: on grid points, cell faces, the domain's ends, beyond
// them, NaNs and infinities, rows of every length around the block size,
// with and without the log encoding.
TEST(CubeLookups, ARowGivesTheBitsOfOneColourAtATime) {
  struct Case {
    int n;
    float lo, hi;
  } cases[] = {{2, 0.0f, 1.0f}, {17, 0.0f, 1.0f}, {33, -0.5f, 2.0f}, {5, 0.25f, 0.75f}};
  std::mt19937 rng(41);
  for (const Case& c : cases) {
    std::shared_ptr<const CubeTable> t = parseCube(curvedCube(c.n, c.lo, c.hi));
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->threeD);
    std::uniform_real_distribution<float> wide(c.lo - 1.0f, c.hi + 1.0f);
    std::uniform_int_distribution<int> pick(0, 9), grid(0, c.n - 1);
    // Values that ordinary arithmetic or comparisons treat differently: not a number, the
    // infinities, the exact domain ends, negative zero and magnitudes far outside any grid.
    const float special[] = {std::nanf(""), INFINITY, -INFINITY, c.lo, c.hi, -0.0f, 1e30f, -1e30f};
    for (const bool encode : {false, true})
      for (const int count : {1, 15, 16, 17, 33, 4096}) {
        SCOPED_TRACE(::testing::Message() << c.n << " " << count << " " << encode);
        std::vector<float> row(size_t(3 * count));
        for (float& x : row) {
          // Half the values are random and may lie up to one unit outside the domain, three in ten
          // sit on grid points, and two in ten are special. On the table of 5 over 0.25 to 0.75,
          // grid index 2 gives 0.25 + 2 * 0.5 / 4 = 0.5.
          const int k = pick(rng);
          if (k < 5)
            x = wide(rng);
          else if (k < 8)
            x = c.lo + float(grid(rng)) * (c.hi - c.lo) / float(c.n - 1);
          else
            x = special[size_t(pick(rng)) % 8];
        }
        // The reference is computed from a copy, because applyCubeRow overwrites the row. Encoding
        // comes before the lookup here, the order the row pass must match.
        std::vector<float> one(row);
        for (int i = 0; i < count; i++) {
          float* px = one.data() + 3 * i;
          if (encode)
            for (int ch = 0; ch < 3; ch++) px[ch] = cubeLogEncode(px[ch]);
          applyCube(*t, px);
        }
        applyCubeRow(*t, row.data(), count, encode);
        // Bytes are compared because == would call two equal NaNs different and would not tell -0
        // from 0. differ counts every mismatch, but only the first three of a row are printed.
        int differ = 0;
        for (size_t i = 0; i < row.size(); i++)
          if (std::memcmp(&row[i], &one[i], sizeof(float)) != 0 && differ++ < 3)
            ADD_FAILURE() << "value " << i << ": " << row[i] << " against " << one[i];
        EXPECT_EQ(differ, 0);
      }
  }
}

TEST(LutPresets, RoundTripsAndRefusesDamage) {
  TempDir dir;
  for (const std::string& text : {identity2(), std::string("LUT_1D_SIZE 3\n0 0 0\n0.5 0.25 0.125\n1 1 1\n")}) {
    SCOPED_TRACE(text.substr(0, 12));
    LutCorrection a;
    a.loadFile(dir.write("t.cube", text).c_str());
    a.setLogSpace(false);
    PMemStream s(256), again(256);
    s.open();
    again.open();
    a.save(&s);
    const std::vector<unsigned char> bytes = bytesOf(s);
    // bytesOf left the position at the end, so the load needs the stream wound back.
    s.seek(0);
    LutCorrection b;
    ASSERT_TRUE(b.load(&s, 2));
    EXPECT_EQ(b.getFileName(), a.getFileName());
    EXPECT_FALSE(b.getLogSpace());
    ASSERT_TRUE(b.table());
    EXPECT_EQ(b.table()->data, a.table()->data);
    // Saving the loaded object again and comparing bytes also covers stored values that the
    // getters above do not ask for.
    b.save(&again);
    EXPECT_EQ(bytesOf(again), bytes);
  }
  // Damaged presets: a path of 512 bytes, a huge table, a short stream.
  LutCorrection keep;
  keep.loadFile(dir.write("k.cube", identity2()).c_str());
  // Appends the lowest byte first: 512 becomes 0, 2, 0, 0.
  auto word = [](std::vector<unsigned char>& v, std::uint32_t w) {
    for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(w >> (8 * i)));
  };
  std::vector<std::vector<unsigned char>> bad(3);
  // The 600 characters behind the length are more than the 512 it announces, so this preset is
  // refused for the length and not for running out of data.
  word(bad[0], 0);
  word(bad[0], 512);
  bad[0].resize(bad[0].size() + 600, 'a');
  word(bad[1], 100000);
  word(bad[2], 2);
  // 40 bytes are fewer than the 96 that eight entries of three floats take.
  bad[2].resize(bad[2].size() + 40, 0);
  for (auto& b : bad) {
    PMemStream s(256);
    s.open();
    int n = 0;
    s.write(b.data(), int(b.size()), n);
    s.seek(0);
    EXPECT_FALSE(keep.load(&s, 2));
    EXPECT_TRUE(keep.table());
    EXPECT_TRUE(keep.getLogSpace());
  }
}

// kalo-test: threads LutThreads
TEST(LutThreads, PassesNeverSeeAFreedTable) {
  TempDir dir;
  // The two tables make each outcome recognisable: a line of 0.25 stays 0.25 through the identity
  // table and becomes 0.5 through the constant one.
  const std::string a = dir.write("a.cube", identity2());
  const std::string b = dir.write("b.cube", "LUT_1D_SIZE 2\n0.5 0.5 0.5\n0.5 0.5 0.5\n");
  LutCorrection lut;
  lut.setLogSpace(false);
  lut.loadCubeFile(a.c_str());
  std::atomic<bool> stop{false};
  std::atomic<long> passes{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
    workers.emplace_back([&] {
      // Each worker owns its line, so the LutCorrection is what the threads share, besides the
      // flag and the counter. A failed ASSERT here leaves only this worker's function.
      std::vector<float> line(3 * 256, 0.25f);
      while (!stop) {
        lut.apply(line.data(), nullptr, 256, 0, 0, 0);
        for (float v : line) ASSERT_TRUE(v == 0.25f || v == 0.5f);
        std::fill(line.begin(), line.end(), 0.25f);
        passes++;
      }
    });
  // On a busy machine the workers may not run before 400 loads are over:
  // the loads go on until they have (a bounded while).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 400 || (passes.load() < 16 && std::chrono::steady_clock::now() < until); i++) {
    // Even rounds load the 1-D table and odd ones the 3-D, so passes meet a change of shape as
    // well as of data.
    lut.loadCubeFile(i % 2 ? a.c_str() : b.c_str());
    // The log encoding must be off before the next round brings back the identity table, because
    // an encoded 0.25 would not come out as 0.25.
    if (i % 50 == 0) lut.reset(), lut.setLogSpace(false);
  }
  // The workers loop until they see this flag, so it has to be set before the joins.
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_GT(passes.load(), 0);
}

}  // namespace

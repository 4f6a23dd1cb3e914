// Channel mappings and the import of one frame through a grid-import
// library (the test libraries of tests/fixture): the mapping text both
// ways, the default mappings by the two name tables and the smoke
// fallback, the grids of a sequence, and what the import does to the frame
// (axis fix, placeholder grid, incomplete velocity, the codes).
#include <algorithm>
#include <cstring>
#include <memory>

#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "volumegrid/framedata.h"
#include "volumegrid/gridimport.h"

namespace CacheIO {
namespace {

using GridCacheTest::LogCapture;

// Checks the mapping text and the default mappings as plain text work, then imports frames through
// the bound test libraries. A mapping is written as channel, comma, grid name, semicolon; the
// default mappings produce that text and the imports parse it, so whatever the text cannot hold is
// lost on the way. Tests on GridMappingImport need both libraries bound and release them at the
// end, while the plain ones need none. A file written for a grid listing holds one grid name and
// kind per line.
std::string fixtures(const char* folder) { return std::string(KALO_GRIDIMPORT_FIXTURES) + "/" + folder; }

class GridMappingImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library left bound by another test would still count towards the 3 asserted next.
    unloadGridImportLibraries();
    // A fatal failure in SetUp makes gtest skip the test body, so no import runs with a library
    // missing.
    ASSERT_EQ(loadGridImportLibraries(kField3D | kOpenVDB, fixtures("good").c_str(), "kalo", 1), 3);
  }
  void TearDown() override { unloadGridImportLibraries(); }
  KaloTest::TempFolder dir{"gridmap"};
};

TEST(GridMapping, TextBothWays) {
  const struct {
    const char* text;
    // What parsing must yield; back is the text written from it. An entry counts only once its
    // semicolon is reached, so "2,density;4,vel" keeps just density and comes back shorter. A
    // channel that is not a number reads as 0, and an empty name is kept.
    std::vector<std::pair<int, std::string>> entries;
    const char* back;
  } cases[] = {
      {"2,density;", {{2, "density"}}, "2,density;"},
      {"2,density;4,vel.x;", {{2, "density"}, {4, "vel.x"}}, "2,density;4,vel.x;"},
      {" -3,a b;x,c;", {{-3, "a b"}, {0, "c"}}, "-3,a b;0,c;"},
      {"2,density;4,vel", {{2, "density"}}, "2,density;"},
      {"2,dens", {}, ""},
      {"7", {}, ""},
      {"", {}, ""},
      {"1,;", {{1, ""}}, "1,;"},
  };
  for (const auto& c : cases) {
    // On the heap at its exact size: a read past the text is a sanitizer's.
    const std::size_t n = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> text(new char[n]);
    std::memcpy(text.get(), c.text, n);
    std::vector<Mapping> m;
    // The result is 1 even when no entry was complete, as for "7", so only the size of the list
    // tells whether there are mappings.
    EXPECT_EQ(parseMappings(text.get(), m), 1);
    ASSERT_EQ(m.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < m.size(); i++) {
      EXPECT_EQ(m[i].channel, c.entries[i].first) << c.text;
      EXPECT_EQ(m[i].name, c.entries[i].second) << c.text;
      // The text has no place for scale or flag, so parsed entries get these fixed values.
      EXPECT_EQ(m[i].scale, 1.0f);
      EXPECT_EQ(m[i].flag, 0);
    }
    // The old content must be replaced, not appended to; the rows with no entries would otherwise
    // return "junk".
    std::string back = "junk";
    mappingsToText(m, back);
    EXPECT_EQ(back, c.back);
  }
  std::vector<Mapping> none;
  EXPECT_EQ(parseMappings(nullptr, none), 1);
  EXPECT_TRUE(none.empty());
}

std::vector<AvaiableChannels> grids(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<AvaiableChannels> v;
  for (const auto& [name, kind] : list) v.push_back({name, std::uint8_t(kind)});
  return v;
}

TEST(GridMapping, DefaultsByTheTwoTables) {
  // The smoke fallback applies only while channel 2 is unmapped: it takes the first unmatched grid
  // of kind 0 and puts it last. With a, b and c of kinds 1, 0 and 0, that gives "2,b;". Rows that
  // test name matching alone use kind 1, so the fallback cannot hide a missed name.
  const struct {
    const char* what;
    std::vector<AvaiableChannels> channels;
    // The texts expected from the two tables for the same grids. They differ in more than names:
    // VelocitiesX goes to channel 4 in the first and 6 in the second, and VelocitiesZ the other
    // way round.
    std::string vdb, f3d;
  } cases[] = {
      {"density, temperature, velocity",
       grids({{"density", 0}, {"temperature", 0}, {"vel.x", 0}, {"vel.y", 0}, {"vel.z", 0}}),
       "2,density;1,temperature;4,vel.x;5,vel.y;6,vel.z;", "2,density;1,temperature;"},
      {"Velocities", grids({{"VelocitiesX", 1}, {"VelocitiesY", 1}, {"VelocitiesZ", 1}}),
       "4,VelocitiesX;5,VelocitiesY;6,VelocitiesZ;", "6,VelocitiesX;5,VelocitiesY;4,VelocitiesZ;"},
      {"an unknown grid of kind 0", grids({{"heat", 0}}), "2,heat;", "2,heat;"},
      {"an unknown grid of another kind", grids({{"heat", 3}}), "", ""},
      {"density and an unknown grid", grids({{"density", 0}, {"heat", 0}}), "2,density;", "2,density;"},
      {"the first unmatched grid of kind 0", grids({{"a", 1}, {"b", 0}, {"c", 0}}), "2,b;", "2,b;"},
      {"level sets and names of one table",
       grids({{"fluid_density", 1}, {"surface", 1}, {"Density", 1}, {"velocity(Y)", 1}, {"fuel", 1}}),
       "1,fluid_density;1,surface;", "2,Density;5,velocity(Y);10,fuel;"},
      {"colours", grids({{"ColorR", 0}, {"rest.y", 0}, {"TextureCoord(z)", 0}}), "7,ColorR;8,rest.y;2,TextureCoord(z);",
       "7,ColorR;9,TextureCoord(z);2,rest.y;"},
      {"case matters", grids({{"DENSITY", 1}, {"Vel.x", 1}}), "", ""},
      {"no grids", {}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultVDBMapping(c.channels), c.vdb) << c.what;
    EXPECT_EQ(defaultF3DMapping(c.channels), c.f3d) << c.what;
  }
}

TEST_F(GridMappingImport, TheGridsOfASequenceAndItsDefaultMapping) {
  dir.write("smoke_0001.vdb", "density 0\nvel.x 0\n");
  dir.write("smoke_0002.vdb", "density 0\ntemperature 1\nvel.y 0\n");
  dir.write("smoke_0003.vdb", "vel.z 0\n");
  std::vector<AvaiableChannels> c;
  // The # signs stand for the frame number, so all three files are read. Density is in two of them
  // but must be listed once.
  listAvailableChannels(dir.file("smoke_####.vdb").c_str(), c);
  std::vector<std::string> names;
  for (const auto& g : c) names.push_back(g.name);
  // The listing's order among files is the system's: check the union.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"density", "temperature", "vel.x", "vel.y", "vel.z"}));
  // The upper-case extension must still select the OpenVDB table.
  dir.write("one.VDB", "density 0\ntemperature 1\nvel.x 0\nvel.y 0\nvel.z 0\n");
  EXPECT_EQ(defaultChannelMapping(dir.file("one.VDB").c_str()), "2,density;1,temperature;4,vel.x;5,vel.y;6,vel.z;");
  dir.write("one.f3d", "VelocitiesX 0\nVelocitiesY 0\nVelocitiesZ 0\n");
  EXPECT_EQ(defaultChannelMapping(dir.file("one.f3d").c_str()), "6,VelocitiesX;5,VelocitiesY;4,VelocitiesZ;");
  // The file lists a density grid, but without an extension no table is chosen and the mapping
  // stays empty.
  dir.write("nodot", "density 0\n");
  EXPECT_EQ(defaultChannelMapping(dir.file("nodot").c_str()), "");
  EXPECT_EQ(defaultChannelMapping(""), "");
  EXPECT_EQ(defaultChannelMapping(nullptr), "");
}

TEST_F(GridMappingImport, AnImportedFrame) {
  // Empty files are enough here: the resolution, transform and values checked below come from the
  // test library.
  const std::string vdb = dir.write("a.vdb", "");
  const std::string f3d = dir.write("a.f3d", "");
  const struct {
    const char* what;
    bool openVdb;
    const char* map;
    bool headerOnly;
    int result;
    // Whether channels 4 to 6 are expected; they survive only as a complete set.
    bool velocity;
  } cases[] = {
      {"OpenVDB", true, "2,density;4,vel.x;5,vel.y;6,vel.z;", false, 0, true},
      {"OpenVDB header only", true, "2,density;4,vel.x;5,vel.y;6,vel.z;", true, 0, true},
      {"no vel.z", true, "2,density;4,vel.x;5,vel.y;", false, 0, false},
      {"vel.z not in the file", true, "2,density;4,vel.x;5,vel.y;6,missing;", false, 0, false},
      {"Field3D", false, "2,density;", false, 0, false},
  };
  for (const auto& c : cases) {
    TorvinFrame::TorvinFrameData f;
    // Leftover data goes in first, so the import is checked on a frame that is not empty.
    f.compressedData.assign(10, 7);
    const int r =
        c.openVdb ? importVDB(vdb.c_str(), &f, c.map, c.headerOnly) : importF3D(f3d.c_str(), &f, c.map, c.headerOnly);
    ASSERT_EQ(r, c.result) << c.what;
    EXPECT_EQ(f.compressedCount(), 1) << c.what << ": the placeholder grid";
    EXPECT_EQ(f.res[0], 4) << c.what;
    EXPECT_EQ(f.hasChannel(2), true) << c.what;
    // Each channel has its own bit in the mask, so 0x70 is channels 4, 5 and 6: 16 + 32 + 64 =
    // 112.
    EXPECT_EQ((f.channelMask & 0x70u) == 0x70u, c.velocity) << c.what;
    // The check above would also pass with two components left, such as 0x30; an incomplete
    // velocity must lose all three bits.
    if (!c.velocity) {
      EXPECT_EQ(f.channelMask & 0x70u, 0u) << c.what;
    }
    // A header-only import marks the velocity channels as present but leaves them undecoded.
    for (int k = 4; k <= 6; k++) EXPECT_EQ(f.isDecoded(k), c.velocity && !c.headerOnly) << c.what << " " << k;
    if (!c.headerOnly) {
      ASSERT_NE(f.getChannel(2), nullptr) << c.what;
      // Mapping 0 into channel 2 at scale 1.0: the level-set rows' table
      // scale does not reach the library.
      EXPECT_EQ(f.getChannel(2)[23], 200.0f) << c.what;
    }
    // Row i is the image of axis i. Y to -Z together with Z to Y is a quarter turn about X, and
    // the minus sign keeps the handedness.
    const KUtils::Vector* rows = f.gridTransform.m.f;
    if (c.openVdb) {
      EXPECT_EQ(rows[1].x, 0.0f);
      EXPECT_EQ(rows[1].y, 0.0f);
      EXPECT_EQ(rows[1].z, -1.0f) << c.what << ": Y becomes -Z";
      EXPECT_EQ(rows[2].y, 1.0f) << c.what << ": Z becomes Y";
    } else {
      EXPECT_EQ(rows[1].y, 1.0f) << c.what << ": Field3D keeps its axes with Z up";
      EXPECT_EQ(rows[2].z, 1.0f) << c.what;
    }
    EXPECT_EQ(f.gridTransform.offs.y, 2.0f) << c.what;
  }
}

// The level-set rows of the OpenVDB table would scale by -33.3333, but the
// mapping text carries no scale: the library is handed 1.0.
TEST_F(GridMappingImport, LevelSetRowsReachTheLibraryAtScaleOne) {
  const std::string vdb = dir.write("ls.vdb", "");
  // Both names map to channel 1, so the second grid overwrites the first.
  const std::string text = defaultVDBMapping(grids({{"fluid_density", 1}, {"surface", 1}}));
  ASSERT_EQ(text, "1,fluid_density;1,surface;");
  TorvinFrame::TorvinFrameData f;
  // With the table's scale applied, the value below would be about -3367 instead of 101.
  ASSERT_EQ(importVDB(vdb.c_str(), &f, text.c_str(), false), 0);
  // Mapping 1 (surface) wrote last into channel 1: 1 * 100 + 1, times 1.0.
  EXPECT_EQ(f.getChannel(1)[0], 101.0f);
}

TEST_F(GridMappingImport, ImportCodes) {
  const std::string vdb = dir.write("a.vdb", "");
  const std::string code8 = dir.write("code8.vdb", "");
  {
    LogCapture log;
    TorvinFrame::TorvinFrameData f;
    EXPECT_EQ(importVDB(vdb.c_str(), &f, "", false), 9);
    EXPECT_TRUE(log.has("Trying to import VDB files with no mappings specified!\n"));
    // "2,dens" has no closing semicolon, so it parses to an empty list and counts as no mappings,
    // just like "".
    EXPECT_EQ(importF3D(vdb.c_str(), &f, "2,dens", false), 9);
    EXPECT_TRUE(log.has("Trying to import F3D files with no mappings specified!\n"));
  }
  {
    TorvinFrame::TorvinFrameData f;
    // Bit 2 marks channel 2 as present beforehand, so the 0 checked below proves that a failed
    // import does not leave the old header in place.
    f.channelMask = 4;
    EXPECT_EQ(importVDB(code8.c_str(), &f, "2,density;", false), 8) << "the library's code";
    EXPECT_EQ(f.compressedCount(), 0) << "no adjustment after a failure";
    EXPECT_EQ(f.channelMask, 0u) << "the header was reset";
  }
  unloadGridImportLibraries();
  LogCapture log;
  TorvinFrame::TorvinFrameData f;
  // The mapping is valid here, so code 2 reports the missing library and not a missing mapping,
  // which is 9.
  EXPECT_EQ(importVDB(vdb.c_str(), &f, "2,density;", false), 2);
  EXPECT_EQ(importF3D(vdb.c_str(), &f, "2,density;", false), 2);
  EXPECT_EQ(log.text(), "") << "a missing library is silent";
  EXPECT_EQ(defaultChannelMapping(vdb.c_str()), "");
}

TEST_F(GridMappingImport, LoadFileDispatchesByExtension) {
  const std::string vdb = dir.write("b_0005.VDB", "");
  TorvinFrame::TorvinFrameData f;
  ASSERT_EQ(f.loadFile(vdb.c_str(), "2,density;", 5.0, true, false, true), 0);
  EXPECT_EQ(f.frameTime(), 5.0);
  EXPECT_EQ(f.sourcePath, vdb);
  // The same frame is loaded again without being cleared, so each load has to replace what the
  // last one left.
  ASSERT_EQ(f.loadFile(vdb.c_str(), "2,density;", 5.0, true, true, true), 0);
  EXPECT_TRUE(f.flags & 0x04) << "header only";
  EXPECT_EQ(f.loadFile(vdb.c_str(), "", 5.0, true, false, true), 9);
  // The earlier loads had set the path; a failed one must not leave it pointing to a file whose
  // data was not loaded.
  EXPECT_TRUE(f.sourcePath.empty());
  // The file exists, so code 1 is for the null frame. The two files asked for next were never
  // written, and both give 3.
  EXPECT_EQ(loadFrameHeader(vdb.c_str(), nullptr, ""), 1);
  EXPECT_EQ(loadFrameHeader(dir.file("x.abc").c_str(), &f, ""), 3);
  EXPECT_EQ(loadFrameHeader(dir.file("none.zfc").c_str(), &f, ""), 3);
}

}  // namespace
}  // namespace CacheIO

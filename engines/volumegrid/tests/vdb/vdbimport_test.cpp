// The frame import through the deliverables' own grid-import libraries
// (openvdbio_kalo on OpenVDB, the field3dio_kalo stand-in), bound from
// their folder as the plug-in binds them, on files written here: default
// mappings, the axis fix, the placeholder grid, incomplete velocity.
#include <openvdb/openvdb.h>

#include <fstream>

#include "gridcache_testing.h"
#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "volumegrid/framedata.h"
#include "volumegrid/gridimport.h"

namespace CacheIO {
namespace {

class VdbImport : public ::testing::Test {
 protected:
  void SetUp() override {
    unloadGridImportLibraries();
    ASSERT_EQ(loadGridImportLibraries(kField3D | kOpenVDB, KALO_GRIDIMPORT_DIR, "kalo", 1), 3);
    openvdb::initialize();
  }
  void TearDown() override { unloadGridImportLibraries(); }

  // Grids density, temperature, vel.x, vel.y and vel.z (each a float fog
  // volume over 4 x 3 x 2 voxels, the identity transform).
  std::string writeVdb(const char* name, std::vector<std::string> grids) {
    openvdb::GridPtrVec out;
    for (std::size_t i = 0; i < grids.size(); i++) {
      auto g = openvdb::FloatGrid::create(0.0f);
      g->setName(grids[i]);
      g->setGridClass(openvdb::GRID_FOG_VOLUME);
      auto acc = g->getAccessor();
      for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++)
          for (int x = 0; x < 4; x++) acc.setValue(openvdb::Coord(x, y, z), float(i + 1) + 0.5f * float(x));
      out.push_back(g);
    }
    const std::string path = dir.file(name);
    openvdb::io::File file(path);
    file.write(out);
    file.close();
    return path;
  }
  KaloTest::TempFolder dir{"vdbimport"};
};

TEST_F(VdbImport, AFrameOfAnOpenVdbFile) {
  // OpenVDB's writer keeps no order of ours: the default mapping follows
  // the file's list.
  const std::string path = writeVdb("smoke_0001.vdb", {"density", "temperature", "vel.x", "vel.y", "vel.z"});
  std::vector<AvaiableChannels> grids;
  listAvailableChannels(path.c_str(), grids);
  std::string expected;
  std::vector<Mapping> m;
  for (const auto& g : grids) {
    const int id = g.name == "density" ? 2 : g.name == "temperature" ? 1 : 4 + (g.name.back() - 'x');
    expected += std::to_string(id) + "," + g.name + ";";
  }
  ASSERT_EQ(grids.size(), 5u);
  EXPECT_EQ(defaultChannelMapping(path.c_str()), expected);

  TorvinFrame::TorvinFrameData f;
  ASSERT_EQ(f.loadFile(path.c_str(), expected.c_str(), 1.0, true, false, true), 0);
  EXPECT_EQ(f.res[0], 4);
  EXPECT_EQ(f.res[2], 2);
  EXPECT_EQ(f.compressedCount(), 1);
  EXPECT_EQ(f.channelMask & 0x76u, 0x76u);
  ASSERT_NE(f.getChannel(2), nullptr);
  EXPECT_EQ(f.getChannel(2)[3], 1.0f + 1.5f);
  EXPECT_NE(f.getChannel(3), nullptr) << "speed from the velocity";
  // The identity's Y row (0, 1, 0) turned for the host's Z up.
  const KUtils::Vector* rows = f.gridTransform.m.f;
  EXPECT_EQ(rows[1].z, -1.0f);
  EXPECT_EQ(rows[1].y, 0.0f);
  EXPECT_EQ(rows[2].y, 1.0f);
  EXPECT_EQ(f.frameTime(), 1.0);

  // Without vel.z, velocity goes altogether.
  TorvinFrame::TorvinFrameData g;
  ASSERT_EQ(importVDB(path.c_str(), &g, "2,density;4,vel.x;5,vel.y;", false), 0);
  EXPECT_EQ(g.channelMask & 0x70u, 0u);
  EXPECT_FALSE(g.isDecoded(4) || g.isDecoded(5));
  EXPECT_NE(g.getChannel(2), nullptr);
  GridCacheTest::LogCapture log;
  EXPECT_EQ(importVDB(path.c_str(), &g, "", false), 9);
  EXPECT_TRUE(log.has("Trying to import VDB files with no mappings specified!\n"));
}

// A cache path without a frame number is one file, loaded for every frame.
TEST_F(VdbImport, APlainPathLoadsItsFileForEveryFrame) {
  const std::string path = writeVdb("smoke.vdb", {"density"});
  for (int frame : {0, 7, -3}) {
    TorvinFrame::TorvinFrameData f;
    ASSERT_EQ(f.loadFrameFile(frame, path.c_str(), "2,density;", true, true, false), 0) << frame;
    ASSERT_NE(f.getChannel(2), nullptr);
    EXPECT_EQ(f.getChannel(2)[1], 1.5f);
    EXPECT_EQ(f.sourcePath, path);
  }
  TorvinFrame::TorvinFrameData missing;
  EXPECT_EQ(missing.loadFrameFile(0, dir.file("none.vdb").c_str(), "2,density;", true, true, false), 3);
}

TEST_F(VdbImport, AFrameOfTheField3DStandIn) {
  const std::string path = dir.write("fire.f3d", "not a grid file");
  TorvinFrame::TorvinFrameData f;
  EXPECT_EQ(f.loadFile(path.c_str(), "2,density;", 1.0, true, false, true), 5) << "the library's read failure";
  EXPECT_EQ(defaultChannelMapping(path.c_str()), "");
}

}  // namespace
}  // namespace CacheIO

// The two grid-import libraries through their exports, as the volume grid
// binds them: grids listed with their kinds, frames filled through the
// frame calls (the OpenVDB import on files OpenVDB wrote here, the Field3D
// stand-in on its own layout), and bad files answered with a code.
#include <dlfcn.h>
#include <openvdb/openvdb.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gridimport/gridimportabi.h"
#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "kf3dformat.h"

namespace {

struct Library {
  explicit Library(const char* file, const char* importName) {
    handle = dlopen((std::string(KALO_GRIDIMPORT_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    initialize = reinterpret_cast<int (*)(int)>(dlsym(handle, "Initialize"));
    list = reinterpret_cast<void (*)(const char*, KaloChannelSink*)>(dlsym(handle, "GetAvailableChannels"));
    import = reinterpret_cast<int (*)(const char*, KaloGridFrame*, std::uint8_t, const KaloGridMapping*, int)>(
        dlsym(handle, importName));
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
  int (*initialize)(int) = nullptr;
  void (*list)(const char*, KaloChannelSink*) = nullptr;
  int (*import)(const char*, KaloGridFrame*, std::uint8_t, const KaloGridMapping*, int) = nullptr;
};

// A frame as the plug-in hands it over.
struct TestFrame {
  int res[3] = {0, 0, 0};
  float transform[12] = {};
  std::map<int, std::vector<float>> channels;
  std::uint32_t mask = 0;
  std::uint8_t flags = 0;
  std::int64_t refuseAbove = 1 << 24;
  KaloGridFrame calls() {
    KaloGridFrame f;
    f.context = this;
    f.setGrid = [](void* c, const std::int32_t r[3], const float t[12]) -> int {
      auto* self = static_cast<TestFrame*>(c);
      if (std::int64_t(r[0]) * r[1] * r[2] > self->refuseAbove) return 0;
      std::memcpy(self->res, r, 12);
      std::memcpy(self->transform, t, 48);
      return 1;
    };
    f.channel = [](void* c, std::int32_t k) -> float* {
      auto* self = static_cast<TestFrame*>(c);
      self->mask |= 1u << k;
      auto& v = self->channels[k];
      v.assign(std::size_t(self->res[0]) * self->res[1] * self->res[2], 0.0f);
      return v.data();
    };
    f.markChannel = [](void* c, std::int32_t k) { static_cast<TestFrame*>(c)->mask |= 1u << k; };
    f.setFlags = [](void* c, std::uint8_t b) { static_cast<TestFrame*>(c)->flags |= b; };
    return f;
  }
  float at(int c, int x, int y, int z) const { return channels.at(c)[std::size_t(x + res[0] * (y + res[1] * z))]; }
};

std::vector<std::pair<std::string, int>> listed(Library& lib, const std::string& path) {
  std::vector<std::pair<std::string, int>> out;
  KaloChannelSink sink{&out, [](void* c, const char* name, std::uint8_t kind) {
                         static_cast<std::vector<std::pair<std::string, int>>*>(c)->push_back({name, kind});
                       }};
  lib.list(path.c_str(), &sink);
  return out;
}

// density: a fog volume over voxels (2..5, 1..3, 0..1) with value x + 10 y
// + 100 z, voxel size 0.5, translated by (1, 2, 3); vel: a vector grid;
// sdf: a level set.
std::string writeVdb(const KaloTest::TempFolder& dir) {
  openvdb::initialize();
  auto density = openvdb::FloatGrid::create(0.0f);
  density->setName("density");
  density->setGridClass(openvdb::GRID_FOG_VOLUME);
  auto xf = openvdb::math::Transform::createLinearTransform(0.5);
  xf->postTranslate(openvdb::Vec3d(1, 2, 3));
  density->setTransform(xf);
  auto acc = density->getAccessor();
  for (int z = 0; z <= 1; z++)
    for (int y = 1; y <= 3; y++)
      for (int x = 2; x <= 5; x++) acc.setValue(openvdb::Coord(x, y, z), float(x + 10 * y + 100 * z));
  auto vel = openvdb::Vec3SGrid::create(openvdb::Vec3s(0, 0, 0));
  vel->setName("vel");
  vel->setTransform(xf->copy());
  vel->getAccessor().setValue(openvdb::Coord(3, 2, 1), openvdb::Vec3s(1, 2, 3));
  auto sdf = openvdb::FloatGrid::create(1.0f);
  sdf->setName("sdf");
  sdf->setGridClass(openvdb::GRID_LEVEL_SET);
  sdf->setTransform(xf->copy());
  const std::string path = dir.file("smoke_0001.vdb");
  openvdb::io::File file(path);
  file.write({density, vel, sdf});
  file.close();
  return path;
}

TEST(GridImportLibraries, OpenVdbGridsAndAFrame) {
  KaloTest::TempFolder dir("gridimport");
  const std::string path = writeVdb(dir);
  Library lib("openvdbio_kalo.so", "ImportFrameVDB");
  ASSERT_TRUE(lib.handle && lib.initialize && lib.list && lib.import) << dlerror();
  ASSERT_EQ(lib.initialize(1), 0);
  // In the order the file holds them (OpenVDB's writer orders by name).
  EXPECT_EQ(listed(lib, path), (std::vector<std::pair<std::string, int>>{
                                   {"density", 0}, {"sdf", 1}, {"vel.x", 2}, {"vel.y", 2}, {"vel.z", 2}}));
  const KaloGridMapping map[] = {
      {"density", 2, 1.0f, 0}, {"vel.x", 4, 1.0f, 0}, {"vel.z", 6, 2.0f, 0}, {"none", 5, 1.0f, 0}};
  TestFrame f;
  KaloGridFrame calls = f.calls();
  ASSERT_EQ(lib.import(path.c_str(), &calls, 0, map, 4), 0);
  // The active box of density and vel: x 2..5, y 1..3, z 0..1.
  EXPECT_EQ(f.res[0], 4);
  EXPECT_EQ(f.res[1], 3);
  EXPECT_EQ(f.res[2], 2);
  EXPECT_EQ(f.mask, (1u << 2) | (1u << 4) | (1u << 6));
  EXPECT_EQ(f.at(2, 0, 0, 0), 2 + 10 + 0);
  EXPECT_EQ(f.at(2, 3, 2, 1), 5 + 30 + 100);
  EXPECT_EQ(f.at(4, 1, 1, 1), 1.0f);
  EXPECT_EQ(f.at(6, 1, 1, 1), 6.0f) << "times its scale";
  EXPECT_EQ(f.at(4, 0, 0, 0), 0.0f);
  // The object-space centre of voxel (3, 2, 1) maps to frame cell (1, 1, 1).
  const float p[3] = {1 + 3 * 0.5f, 2 + 2 * 0.5f, 3 + 1 * 0.5f};
  float v[3];
  for (int c = 0; c < 3; c++)
    v[c] = p[0] * f.transform[c] + p[1] * f.transform[3 + c] + p[2] * f.transform[6 + c] + f.transform[9 + c];
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], 1.0f);
  EXPECT_FLOAT_EQ(v[2], 1.0f);

  TestFrame h;
  KaloGridFrame hc = h.calls();
  ASSERT_EQ(lib.import(path.c_str(), &hc, 1, map, 1), 0);
  EXPECT_EQ(h.mask, 1u << 2);
  EXPECT_TRUE(h.channels.empty()) << "header only";
  TestFrame small;
  small.refuseAbove = 10;
  KaloGridFrame sc = small.calls();
  EXPECT_EQ(lib.import(path.c_str(), &sc, 0, map, 1), 8) << "a grid the frame refuses";
}

// Grids of one file with transforms of their own: each lands where it lies
// in space, in the first mapped grid's cells. density: voxel 0.25 at the
// origin, active over cells 0..15 (1 everywhere). temperature: voxel 1,
// its voxel 20 centred at 0.5 (index 20..22: a box that, taken in its own
// index space, would stretch the frame to 22), value x + 2 y + 3 z of its
// voxel centres. vel: voxel 0.5, active 0..7, value (x, y, -z).
TEST(GridImportLibraries, OpenVdbGridsOfOtherVoxelSizesLandInPlace) {
  KaloTest::TempFolder dir("gridimport");
  openvdb::initialize();
  auto density = openvdb::FloatGrid::create(0.0f);
  density->setName("density");
  density->setTransform(openvdb::math::Transform::createLinearTransform(0.25));
  density->denseFill(openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(15)), 1.0f);
  auto temperature = openvdb::FloatGrid::create(0.0f);
  temperature->setName("temperature");
  auto coarse = openvdb::math::Transform::createLinearTransform(1.0);
  coarse->postTranslate(openvdb::Vec3d(-19.5));
  temperature->setTransform(coarse);
  auto linear = [](const openvdb::Vec3d& w) { return float(w.x() + 2 * w.y() + 3 * w.z()); };
  for (auto it = openvdb::CoordBBox(openvdb::Coord(20), openvdb::Coord(22)).begin(); it; ++it)
    temperature->tree().setValue(*it, linear(coarse->indexToWorld(*it)));
  auto vel = openvdb::Vec3SGrid::create(openvdb::Vec3s(0.0f));
  vel->setName("vel");
  vel->setTransform(openvdb::math::Transform::createLinearTransform(0.5));
  for (auto it = openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(7)).begin(); it; ++it) {
    const openvdb::Vec3d w = vel->transform().indexToWorld(*it);
    vel->tree().setValue(*it, openvdb::Vec3s(float(w.x()), float(w.y()), float(-w.z())));
  }
  const std::string path = dir.file("mixed_0001.vdb");
  openvdb::io::File file(path);
  file.write({density, temperature, vel});
  file.close();

  Library lib("openvdbio_kalo.so", "ImportFrameVDB");
  ASSERT_TRUE(lib.handle && lib.initialize && lib.import) << dlerror();
  ASSERT_EQ(lib.initialize(1), 0);
  const KaloGridMapping map[] = {{"density", 2, 1.0f, 0}, {"temperature", 1, 1.0f, 0}, {"vel.z", 6, 1.0f, 0}};
  TestFrame f;
  KaloGridFrame calls = f.calls();
  ASSERT_EQ(lib.import(path.c_str(), &calls, 0, map, 3), 0);
  // The frame is density's: temperature (world 0..3, cells 0..12) and vel
  // (world -0.25..3.75, cells -1..15) lie inside it but for vel's rim.
  EXPECT_EQ(f.res[0], 17);
  EXPECT_EQ(f.res[1], 17);
  EXPECT_EQ(f.res[2], 17);
  // Frame cell c is density's cell c - 1 (vel's rim reaches cell -1).
  float p[3] = {1.0f, 1.0f, 1.0f}, v[3];
  for (int c = 0; c < 3; c++)
    v[c] = p[0] * f.transform[c] + p[1] * f.transform[3 + c] + p[2] * f.transform[6 + c] + f.transform[9 + c];
  EXPECT_FLOAT_EQ(v[0], 5.0f);
  EXPECT_FLOAT_EQ(v[1], 5.0f);
  EXPECT_FLOAT_EQ(v[2], 5.0f);
  auto world = [](int cell) { return 0.25 * (cell - 1); };
  int checked = 0;
  for (int z = 0; z < 17; z++)
    for (int y = 0; y < 17; y++)
      for (int x = 0; x < 17; x++) {
        const openvdb::Vec3d w(world(x), world(y), world(z));
        const bool inDensity = x >= 1 && y >= 1 && z >= 1;
        EXPECT_EQ(f.at(2, x, y, z), inDensity ? 1.0f : 0.0f) << x << " " << y << " " << z;
        // Inside the centres of temperature's voxels (0.5 .. 2.5) trilinear
        // resampling of a linear field is the field; far outside, nothing.
        if (w.x() >= 0.5 && w.x() <= 2.5 && w.y() >= 0.5 && w.y() <= 2.5 && w.z() >= 0.5 && w.z() <= 2.5) {
          EXPECT_NEAR(f.at(1, x, y, z), linear(w), 1e-4) << x << " " << y << " " << z;
          checked++;
        } else if (w.x() > 3.5 || w.y() > 3.5 || w.z() > 3.5 || w.x() < -0.5 || w.y() < -0.5 || w.z() < -0.5) {
          EXPECT_EQ(f.at(1, x, y, z), 0.0f) << x << " " << y << " " << z;
        }
        if (w.x() >= 0.0 && w.x() <= 3.5 && w.y() >= 0.0 && w.y() <= 3.5 && w.z() >= 0.0 && w.z() <= 3.5) {
          EXPECT_NEAR(f.at(6, x, y, z), -w.z(), 1e-5) << x << " " << y << " " << z;
        }
      }
  EXPECT_EQ(checked, 9 * 9 * 9);
}

TEST(GridImportLibraries, OpenVdbBadFiles) {
  KaloTest::TempFolder dir("gridimport");
  Library lib("openvdbio_kalo.so", "ImportFrameVDB");
  ASSERT_TRUE(lib.handle);
  ASSERT_EQ(lib.initialize(1), 0);
  const std::string good = writeVdb(dir);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const KaloGridMapping map[] = {{"density", 2, 1.0f, 0}};
  for (const std::string& content : {std::string(), std::string("not a vdb"), bytes.substr(0, bytes.size() / 2)}) {
    const std::string path = dir.write("bad.vdb", content);
    TestFrame f;
    KaloGridFrame c = f.calls();
    EXPECT_EQ(lib.import(path.c_str(), &c, 0, map, 1), 5) << content.size();
    EXPECT_TRUE(listed(lib, path).empty());
  }
  TestFrame f;
  KaloGridFrame c = f.calls();
  EXPECT_EQ(lib.import(dir.file("none.vdb").c_str(), &c, 0, map, 1), 5);
  const KaloGridMapping other[] = {{"temperature", 1, 1.0f, 0}};
  EXPECT_EQ(lib.import(good.c_str(), &c, 0, other, 1), 5) << "no mapped grid in the file";
}

TEST(GridImportLibraries, TheField3DStandIn) {
  KaloTest::TempFolder dir("gridimport");
  Library lib("field3dio_kalo.so", "ImportFrameF3D");
  ASSERT_TRUE(lib.handle && lib.initialize && lib.list && lib.import) << dlerror();
  ASSERT_EQ(lib.initialize(1), 0);
  KaloF3D::Grid a;
  a.name = "VelocitiesX";
  a.kind = 2;
  a.resolution[0] = 3;
  a.resolution[1] = 2;
  a.resolution[2] = 1;
  const float t[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1};
  std::memcpy(a.transform, t, 48);
  KaloF3D::Grid b = a;
  b.name = "density";
  b.kind = 0;
  KaloF3D::Grid odd = a;
  odd.name = "odd";
  odd.resolution[2] = 2;
  // fine: voxels of half the size (object p at voxel 4 p + 2: the frame's
  // cell c is its voxel 2 c); shift: the frame's voxels moved by half a
  // voxel (cell c is its voxel c + 0.5). Both hold x + 10 y + 100 z.
  KaloF3D::Grid fine = a, shift = a;
  fine.name = "fine";
  fine.resolution[0] = 6;
  fine.resolution[1] = 4;
  fine.resolution[2] = 2;
  const float ft[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 2, 2, 2};
  std::memcpy(fine.transform, ft, 48);
  shift.name = "shift";
  shift.resolution[2] = 2;
  for (int c = 9; c < 12; c++) shift.transform[c] = 1.5f;
  auto linear = [](const KaloF3D::Grid& g) {
    std::vector<float> v;
    for (int z = 0; z < g.resolution[2]; z++)
      for (int y = 0; y < g.resolution[1]; y++)
        for (int x = 0; x < g.resolution[0]; x++) v.push_back(float(x + 10 * y + 100 * z));
    return v;
  };
  const auto bytes = KaloF3D::write({a, b, odd, fine, shift},
                                    {{1, 2, 3, 4, 5, 6}, {7, 7, 7, 7, 7, 8}, {}, linear(fine), linear(shift)});
  const std::string path = dir.file("f_0001.f3d");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_EQ(listed(lib, path), (std::vector<std::pair<std::string, int>>{
                                   {"VelocitiesX", 2}, {"density", 0}, {"odd", 2}, {"fine", 2}, {"shift", 2}}));
  const KaloGridMapping map[] = {{"density", 2, 0.5f, 0},
                                 {"VelocitiesX", 6, 1.0f, 0},
                                 {"odd", 7, 1.0f, 0},
                                 {"fine", 8, 1.0f, 0},
                                 {"shift", 9, 2.0f, 0}};
  TestFrame f;
  KaloGridFrame c = f.calls();
  ASSERT_EQ(lib.import(path.c_str(), &c, 0, map, 5), 0);
  EXPECT_EQ(f.res[0], 3);
  EXPECT_EQ(f.res[2], 1) << "the first mapped grid's";
  EXPECT_EQ(f.transform[0], 2.0f);
  EXPECT_EQ(f.transform[9], 1.0f);
  EXPECT_EQ(f.at(2, 2, 1, 0), 4.0f);
  EXPECT_EQ(f.at(6, 1, 1, 0), 5.0f);
  EXPECT_EQ(f.mask, 0x3C4u) << "every mapped grid, in place";
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(f.at(8, x, y, 0), float(2 * x + 20 * y)) << x << " " << y;
  EXPECT_FLOAT_EQ(f.at(9, 0, 0, 0), 2.0f * (0.5f + 5.0f + 50.0f)) << "between eight voxels, times its scale";
  EXPECT_FLOAT_EQ(f.at(9, 1, 0, 0), 2.0f * (1.5f + 5.0f + 50.0f));
  // Every prefix of the file: a code, never a crash.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 5) {
    const std::string p = dir.write("cut.f3d", std::string(bytes.begin(), bytes.begin() + long(cut)));
    TestFrame g;
    KaloGridFrame gc = g.calls();
    EXPECT_EQ(lib.import(p.c_str(), &gc, 0, map, 5), 5) << cut;
  }
  TestFrame g;
  KaloGridFrame gc = g.calls();
  EXPECT_EQ(lib.import("/dev/zero", &gc, 0, map, 5), 5);
}

}  // namespace

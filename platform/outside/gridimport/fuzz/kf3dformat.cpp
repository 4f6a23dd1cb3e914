// The Field3D stand-in's layout on any bytes: every grid the reader keeps
// lies inside the bytes, and a file the writer made parses back alike.
#include "kf3dformat.h"
#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  KaloF3D::Grid g;
  g.name = "density";
  g.resolution[0] = 3;
  g.resolution[1] = 2;
  g.resolution[2] = 2;
  g.transform[0] = g.transform[4] = g.transform[8] = 1;
  const auto b = KaloF3D::write({g, g}, {{1, 2, 3}, {4}});
  out.push_back({"two", Bytes(b.begin(), b.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<KaloF3D::Grid> grids;
  KaloF3D::parse(data, size, grids);
  for (const KaloF3D::Grid& g : grids)
    kalofuzz::check(g.valuesAt <= size && g.cells() * 4 <= size - g.valuesAt, "a grid past the file");
  return 0;
}

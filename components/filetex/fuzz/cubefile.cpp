// The .cube reader on any text: a table it reads has exactly the entries
// its size asks for, a domain with width, and every lookup inside it gives
// finite values from finite entries.
#include <cmath>
#include <cstring>

#include "filetex/cubefile.h"
#include "kalofuzz.h"

// Starting inputs for the fuzzer: a full 3D table, a 1D table with its own domain, and a text that
// gives both sizes but only three rows.
void kalofuzz::seeds(std::vector<Seed>& out) {
  auto add = [&](const char* name, const std::string& text) {
    out.push_back({name, std::vector<std::uint8_t>(text.begin(), text.end())});
  };
  // Size 2 in three dimensions asks for 2 * 2 * 2 = 8 rows.
  add("identity", "TITLE \"x\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  add("curve", "# c\nDOMAIN_MIN 0.1 0.1 0.1\nDOMAIN_MAX 0.9 0.9 0.9\nLUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n");
  add("two sizes", "LUT_1D_SIZE 2\nLUT_3D_SIZE 64\n1 1 1\n2 2 2\n3 3 3\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KUtils::CubeTable t;
  std::string error;
  const auto r = KUtils::readCube(reinterpret_cast<const char*>(data), size, t, error);
  if (r == KUtils::CubeRead::Refused) {
    kalofuzz::check(!error.empty() && t.empty(), "a refused .cube file gave no reason or kept a table");
    return 0;
  }
  if (r == KUtils::CubeRead::NoTable) {
    kalofuzz::check(t.empty(), "a .cube file without a table kept one");
    return 0;
  }
  const std::size_t n = std::size_t(t.n);
  kalofuzz::check(t.n >= 2, "a .cube table below size 2");
  // Each entry has three floats, so a 3D table of size 2 holds 8 * 3 = 24 values.
  kalofuzz::check(t.data.size() == (t.threeD ? n * n * n : n) * 3, "a .cube table of the wrong size");
  kalofuzz::check(t.domainMax > t.domainMin, "a .cube domain without width");
  // Two finite limits can still differ by more than a float holds, so the width itself is tested.
  bool finite = std::isfinite(t.domainMax - t.domainMin);
  // The 1e30 bound leaves headroom for arithmetic between entries.
  for (float v : t.data) finite = finite && std::isfinite(v) && std::fabs(v) < 1e30f;
  // Covers values outside the usual 0 to 1 range and NaN; blue gets the mirrored value.
  for (float c : {-1.0f, 0.0f, 0.3f, 0.999f, 1.0f, 2.0f, NAN}) {
    float rgb[3] = {c, 0.5f, 1.0f - c};
    KaloFileTex::cubeLookup(t, rgb);
    // Lookups run on every table read, but finite results are demanded only when its entries and
    // width are finite.
    if (finite) kalofuzz::check(std::isfinite(rgb[0]) && std::isfinite(rgb[2]), "a lookup left the table's values");
  }
  return 0;
}

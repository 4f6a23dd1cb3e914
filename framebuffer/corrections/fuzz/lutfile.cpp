// The .cube reader on any text: a table it answers has a size within the
// bounds, exactly the entries its size needs, and every lookup through it
// stays inside them.
#include <cmath>
#include <string>
#include <vector>

#include "kalofuzz.h"
#include "kfbcorrections/lut.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  out.push_back(
      {"identity", text("TITLE \"t\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n")});
  out.push_back({"oned", text("DOMAIN_MIN -1 0 0\nDOMAIN_MAX 2 1 1\nLUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n")});
  out.push_back({"twosizes", text("LUT_3D_SIZE 2\n0 0 0\nLUT_3D_SIZE 3\n1 1 1\n")});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const KFBCorrections::CubeTable> t = KFBCorrections::parseCube(text);
  if (!t) return 0;
  kalofuzz::check(t->n >= 2, "at least two entries an axis");
  const size_t n = size_t(t->n);
  if (t->threeD) {
    kalofuzz::check(t->n <= KUtils::CubeTable::kMax3D, "a bounded 3-D size");
    kalofuzz::check(t->data.size() == n * n * n * 3, "the entries of its size");
  } else {
    kalofuzz::check(t->n <= KUtils::CubeTable::kMax1D, "a bounded 1-D size");
    kalofuzz::check(t->data.size() == n * 3, "the entries of its size");
  }
  const float probes[6] = {-1e30f, 0.0f, 0.5f, 1.0f, 1e30f, NAN};
  for (float p : probes) {
    float rgb[3] = {p, p, p};
    KFBCorrections::applyCube(*t, rgb);
  }
  return 0;
}

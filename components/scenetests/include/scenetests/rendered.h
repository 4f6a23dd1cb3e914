#pragma once
// A scene rendered by the newest host version's program into an EXR and read
// back: what the deliverables' scene cases check their pictures on.
#include <string>
#include <vector>

namespace scenetests {

// The picture: w x h pixels of r, g, b, a, rows top to bottom.
struct Rendered {
  int w = 0, h = 0;
  std::vector<float> rgba;
  std::string log;  // what the host printed
  bool ok = false;  // the host finished and its file read back

  float at(int x, int y, int c) const { return rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + c]; }
};

// Renders `json`, written as <name>.json in the tests' temporary folder, into
// <name>.exr there and reads the file's colour and alpha back; both files are
// removed. `environment`: assignments put before the command
// ("KALO_NUM_THREADS=8"). A host that ends otherwise than with
// `exitStatus` (0, or 3: rendered with errors it logged) fails the test,
// with its output.
Rendered renderToExr(const std::string& name, const std::string& json, const std::string& environment = "",
                     int exitStatus = 0);

}  // namespace scenetests

#pragma once
// A scene rendered by the newest host version's program into an EXR and read
// back: what the deliverables' scene cases check their pictures on.
#include <map>
#include <string>
#include <vector>

namespace scenetests {

// The picture: w x h pixels of r, g, b, a, rows top to bottom, as the
// file's colour reads through half floats; and every channel of the file
// (the render elements' too) by its name, at full float precision.
struct Rendered {
  int w = 0, h = 0;
  std::vector<float> rgba;
  std::map<std::string, std::vector<float>> channels;
  std::string log;  // what the host printed
  bool ok = false;  // the host finished and its file read back

  float at(int x, int y, int c) const { return rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + c]; }
  // The channel `name`, w x h values; null when the file has none.
  const std::vector<float>* channel(const std::string& name) const {
    const auto it = channels.find(name);
    return it == channels.end() ? nullptr : &it->second;
  }
};

// Renders `json`, written as <name>.json in the tests' temporary folder, into
// <name>.exr there and reads the file back; both files are removed.
// `environment`: assignments put before the command ("KALO_NUM_THREADS=8").
// A host that ends otherwise than with `exitStatus` (0, or 3: rendered with
// errors it logged) fails the test, with its output. `year`: the host
// version that renders (a deliverable built for older ones only).
Rendered renderToExr(const std::string& name, const std::string& json, const std::string& environment = "",
                     int exitStatus = 0, int year = KALO_TEST_HOST_YEAR);

}  // namespace scenetests

#pragma once
// A temporary folder tree for tests that resolve and load files, removed
// with everything in it when the test ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace BitmapTest {

class TempTree {
 public:
  TempTree() {
    char name[] = "/tmp/kalo_bitmaps_XXXXXX";
    root = mkdtemp(name) ? name : "";
  }
  ~TempTree() {
    std::error_code e;
    if (!root.empty()) std::filesystem::remove_all(root, e);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // root + "/" + relative
  std::string path(const std::string& relative) const { return root + "/" + relative; }
  // Writes a file (and its folders) below the root; answers its path.
  std::string write(const std::string& relative, const std::string& bytes = "x") const {
    const std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string dir(const std::string& relative) const {
    const std::string p = path(relative);
    std::filesystem::create_directories(p);
    return p;
  }

  std::string root;
};

}  // namespace BitmapTest

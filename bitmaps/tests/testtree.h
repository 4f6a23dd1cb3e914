#pragma once
// A temporary folder tree for tests that resolve and load files, removed
// with everything in it when the test ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "kalotest/tempfolder.h"

namespace BitmapTest {

// A folder tree of a test's own (see KaloTest::TempFolder).
class TempTree : public KaloTest::TempFolder {
 public:
  TempTree() : TempFolder("kalo_bitmaps"), root(TempFolder::path) {}
  // root + "/" + relative
  std::string path(const std::string& relative) const { return file(relative); }

  const std::string& root;
};

}  // namespace BitmapTest

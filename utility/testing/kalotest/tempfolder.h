// The tests' temporary folders: one made fresh per object under $TMPDIR (or
// /tmp when it is unset), so tests that run at once never share files, and
// removed with everything in it when the object goes, whatever the test did
// inside it.
#ifndef KALOTEST_TEMPFOLDER_H
#define KALOTEST_TEMPFOLDER_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace KaloTest {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "kalo") : path(make(prefix)) {}
  ~TempFolder() {
    std::error_code e;
    if (!path.empty()) std::filesystem::remove_all(path, e);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Whether the folder could be made; every other call assumes it was.
  bool made() const { return !path.empty(); }
  // path + "/" + relative: nothing is made.
  std::string file(const std::string& relative) const { return path + "/" + relative; }
  // Writes a file (and the folders above it) below the folder; answers its path.
  std::string write(const std::string& relative, const std::string& bytes = "x") const {
    const std::string p = file(relative);
    std::error_code e;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), e);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Makes a folder (and those above it) below the folder; answers its path.
  std::string dir(const std::string& relative) const {
    const std::string p = file(relative);
    std::error_code e;
    std::filesystem::create_directories(p, e);
    return p;
  }

  const std::string path;

 private:
  static std::string make(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
  }
};

}  // namespace KaloTest

#endif

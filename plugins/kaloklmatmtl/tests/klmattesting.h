// What the material-file material's tests share: material files written by
// the file's own writer, the renderer's library folders and the debugger
// output as a test sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "klmat/klmatfile.h"
#include "kutils/debugoutput.h"
#include "rendererlibs.h"

namespace KLmatTesting {

inline std::string variable() { return KaloKLmat::pluginFolderVariable(KALO_TEST_HOST_YEAR); }
inline std::string materialLibrary() { return std::string(KALO_MTLKLMAT_DIR) + "/kalo_mtlklmat.so"; }

// A material of a kind and colour, with an optional PNG preview.
inline KLmat::Material material(const std::string& name, KLmat::Kind kind, float r = 0.5f, float g = 0.5f,
                                float b = 0.5f, std::vector<std::uint8_t> png = {}) {
  KLmat::Material m;
  m.name = name;
  m.kind = kind;
  m.color[0] = r;
  m.color[1] = g;
  m.color[2] = b;
  m.thumbnail = std::move(png);
  return m;
}

inline std::string writeMaterials(const KaloTest::TempFolder& dir, const std::string& name,
                                  const std::vector<KLmat::Material>& ms) {
  const std::string path = dir.file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string error;
  if (!KLmat::writeFile(path, ms, error)) return std::string();
  return path;
}

// A copy of a library under another file name in a folder.
inline std::string copyLibrary(const std::string& from, const std::string& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::string to = folder + "/" + name;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

// For one test: the process's renderer libraries torn down, the variable
// set to `folders` (unset for null) so that the test's first material sets
// them up from there; torn down again afterwards and the variable as it
// was, so that no test sees another's libraries.
class ProcessLibraries {
 public:
  explicit ProcessLibraries(const char* folders) {
    if (const char* was = std::getenv(variable().c_str())) saved = was, hadValue = true;
    EXPECT_TRUE(KaloKLmat::RendererLibraries::resetProcess()) << "a material of an earlier test still lives";
    if (folders)
      ::setenv(variable().c_str(), folders, 1);
    else
      ::unsetenv(variable().c_str());
  }
  ~ProcessLibraries() {
    EXPECT_TRUE(KaloKLmat::RendererLibraries::resetProcess()) << "a material of this test still lives";
    if (hadValue)
      ::setenv(variable().c_str(), saved.c_str(), 1);
    else
      ::unsetenv(variable().c_str());
  }
  ProcessLibraries(const ProcessLibraries&) = delete;
  ProcessLibraries& operator=(const ProcessLibraries&) = delete;

 private:
  std::string saved;
  bool hadValue = false;
};

// Collects what goes to the debugger output while it lives.
struct DebugCapture {
  DebugCapture() {
    KUtils::setDebugOutputSink([](const char* t, void* me) { static_cast<DebugCapture*>(me)->lines.push_back(t); },
                               this);
  }
  ~DebugCapture() { KUtils::setDebugOutputSink(nullptr, nullptr); }
  std::vector<std::string> lines;
};

}  // namespace KLmatTesting

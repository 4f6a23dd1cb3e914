// What the measured-data tests share: synthesised files in a temporary
// folder, and the plug-in log captured to a file.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "controls/debuglog.h"
#include "kalotest/tempfolder.h"
#include "scanned/scanwriter.h"

namespace ScanTest {

inline std::string writeScan(const KaloTest::TempFolder& dir, const std::string& name,
                             const MatScanned::SyntheticScan& scan) {
  const auto bytes = MatScanned::writeSyntheticScan(scan);
  return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The log goes to a file of its own while the object lives.
class LogCapture {
 public:
  LogCapture() : path(dir.file("scan.log")) { setDebugLogPath(path.c_str(), 1); }
  ~LogCapture() { setDebugLogPath("", 0); }
  std::string text() const { return readAll(path); }
  void clear() const { setDebugLogPath(path.c_str(), 1); }
  int countOf(const std::string& line) const {
    const std::string t = text();
    int n = 0;
    for (std::size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) n++;
    return n;
  }

 private:
  KaloTest::TempFolder dir{"scanlog"};
  std::string path;
};

}  // namespace ScanTest

#pragma once
// The LUT stage of the correction chain: a 3-D (trilinear) or 1-D table
// read from a .cube file, applied to the image pass (mode 0) after an
// optional logarithmic encoding. Without a table, a pass loads the file of
// KALO_KFB_LUT_FILE. The table is published whole: a pass works on the one
// it took at its start, and a replaced table is freed only after the last
// pass that uses it.
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kutils/colcor.h"

class PStream;
class LutNotify;

namespace KFBCorrections {

struct CubeTable {
  int size = 0;  // entries per axis (3-D) or entries (1-D)
  bool is3d = false;
  float domainMin = 0.0f, domainMax = 1.0f;
  // RGB triples; 3-D: entry (r, g, b) at r + N * (g + N * b).
  std::vector<float> entries;
};

// The largest sizes a table may have: 256^3 entries (192 MiB) for a 3-D
// table, 65536 for a 1-D one.
constexpr int kMaxCube3dSize = 256;
constexpr int kMaxCube1dSize = 65536;

// Reads a .cube text. Keywords match at the start of a line in any letter
// case; data lines hold three numbers separated by single spaces; only the
// first number of a domain line is used. No table (null) when a data line
// comes before any size line, when the size is below 2 or above the bound,
// or when the file is not a regular file that opens. opened tells whether
// the file opened (a file with nothing usable in it still did).
std::shared_ptr<const CubeTable> readCubeFile(const char* path, bool& opened);
std::shared_ptr<const CubeTable> parseCube(const std::string& text);

// The lookup of one colour, in place.
void applyCube(const CubeTable& table, float rgb[3]);

// The encoding applied before the lookup when the log-space option is on.
inline float cubeLogEncode(float c) { return std::log10(c * 189.94096f + 2.0733216f) / 3.41f; }

class LutCorrection : public ColCor {
 public:
  void setListener(LutNotify* l) { notify = l; }
  LutNotify* lutNotify() const { return notify; }
  // Mode 0 only; -1 (pixels unchanged) without a table.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // 1 when the file opened (the table then replaced, possibly by none), 0
  // when it did not (nothing changed).
  int loadCubeFile(const char* path);
  // The path shown, the file loaded, the listener told.
  int loadFile(const char* path);
  const std::string& getFileName() const { return path; }
  void setLogSpace(bool on) { logSpace.store(on); }
  bool getLogSpace() const { return logSpace.load(); }
  void reset();
  std::shared_ptr<const CubeTable> table() const { return std::atomic_load(&current); }
  // Whether the table in use came from KALO_KFB_LUT_FILE (the panel then
  // shows the variable's name).
  bool loadedFromEnvironment() const { return fromEnvironment.load(); }

  void save(PStream* stream) const;
  // The preset as the container's version reads it; a damaged one (sizes
  // beyond the bounds, a path of 512 bytes or more, a short stream) changes
  // nothing and answers false.
  bool load(PStream* stream, int version);

 private:
  void publish(std::shared_ptr<const CubeTable> t) { std::atomic_store(&current, std::move(t)); }

  LutNotify* notify = nullptr;
  std::shared_ptr<const CubeTable> current;
  std::string path;
  std::atomic<bool> logSpace{true};
  std::atomic<bool> fromEnvironment{false};
};

}  // namespace KFBCorrections

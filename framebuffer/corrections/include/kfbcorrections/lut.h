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
#include "kutils/cubetable.h"

class PStream;
class LutNotify;

namespace KFBCorrections {

// The table as the suite's one .cube reader reads it (kutils/cubetable.h).
using CubeTable = KUtils::CubeTable;

// Reads a .cube file or text with that reader; the table, or null with the
// reason (a file that is no regular file or does not open, a refused table,
// no table at all) in error.
std::shared_ptr<const CubeTable> readCubeFile(const char* path, std::string& error);
std::shared_ptr<const CubeTable> parseCube(const std::string& text, std::string* error = nullptr);

// The lookup of one colour, in place.
void applyCube(const CubeTable& table, float rgb[3]);
// The lookups of count colours in a row, in place, each first log-encoded
// when asked: the bits of applyCube, several colours at a time.
void applyCubeRow(const CubeTable& table, float* rgb, int count, bool logEncode);

// The encoding applied before the lookup when the log-space option is on.
inline float cubeLogEncode(float c) { return std::log10(c * 189.94096f + 2.0733216f) / 3.41f; }

class LutCorrection : public ColCor {
 public:
  void setListener(LutNotify* l) { notify = l; }
  LutNotify* lutNotify() const { return notify; }
  // Mode 0 only; -1 (pixels unchanged) without a table.
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;

  // 1 when the file held a table, which then replaces the one in use; 0
  // when it did not open or held none (a damaged file: nothing changed,
  // the reason in loadError).
  int loadCubeFile(const char* path);
  // The file loaded, the listener told; the path kept only when it loaded.
  int loadFile(const char* path);
  // Why the last load failed ("" after one that succeeded).
  const std::string& loadError() const { return lastError; }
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
  std::string path, lastError;
  std::atomic<bool> logSpace{true};
  std::atomic<bool> fromEnvironment{false};
};

}  // namespace KFBCorrections

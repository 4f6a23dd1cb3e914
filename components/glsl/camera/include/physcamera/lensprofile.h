// Lens-distortion files. Two text kinds: the profile (.kllens), a list of
// calibration records each holding the six distortion parameters already
// fitted for one focal length, and the measured data (first line holding
// "LensProfile", named .lens), the grid points of one calibration photo
// that the parameters are fitted to (measureddistortion.h reads it).
//
// Both are outside bytes: a file is read whole, only when it is a regular
// file of at most kMaxLensFileBytes, and every reader stops at its first
// error with a code and message of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kutils/errorcode.h"
#include "kutils/table.h"

namespace KUtils {

// k0 a uniform scale, k1 and k2 the second- and fourth-order radial terms,
// squeeze a factor on the vertical component's radial terms, lambda_x and
// lambda_y extra weights of y² in the second-order term.
struct DistortionParams {
  double k0 = 1.0, k1 = 0.0, k2 = 0.0, squeeze = 1.0, lambda_x = 0.0, lambda_y = 0.0;

  void reset() { *this = DistortionParams(); }
  double& operator[](int i) { return (&k0)[i]; }
  double operator[](int i) const { return (&k0)[i]; }
  static constexpr int kCount = 6;
};

// Bit 0 of flags: the record takes part in the interpolation between focal
// lengths; the other bits are kept and written back.
constexpr std::int32_t kCalibrationInterpolated = 1;

struct CalibrationPhoto {
  static constexpr int kNameSize = 260;
  DistortionParams params;
  char calibrationPhotoFile[kNameSize] = {};  // at most 259 characters
  float focalLength = 0.0f;                   // millimetres
  std::int32_t flags = 0;
};

using DistortionProfile = Table<CalibrationPhoto, 100>;

// One measured point of a calibration grid.
struct LensDataPoint {
  std::int32_t gridX = 0, gridY = 0;
  double scrPos[2] = {0.0, 0.0};  // measured (distorted) position
  double dstPos[2] = {0.0, 0.0};  // expected (ideal) position
};

using LensDataPoints = Table<LensDataPoint, 100>;

// The largest lens file read. Real profiles and grids are a few hundred
// kilobytes; anything larger is refused before a byte is parsed.
constexpr std::int64_t kMaxLensFileBytes = 16ll << 20;

// Writes the profile as text (version 0.2). 201 "Empty profile" writes
// nothing; 202 when the file cannot be written; 203 (naming the record,
// the file and why) writes nothing for a record that would not read back:
// a value that is not finite, a photo name with a line break. The file is
// written to a temporary beside it and renamed over the path only when
// whole. Numbers print in the C locale whatever the host set.
ErrorCode saveDistortionProfile(const char* path, const DistortionProfile& profile);

// Replaces the profile's records by the file's. 101 when the file cannot be
// opened (or is no regular file, or is too large), 102 for a version other
// than 0.x, 103 for a value that is not a plain decimal number or lies
// beyond its field's range (the double's, the float's for the focal
// length). Numbers are read to the nearest value, so every profile the
// writer writes reads back as the values its text shows. Records
// read before an error stay.
ErrorCode loadDistortionProfile(const char* path, DistortionProfile& profile);
// The same reader over bytes already in memory.
ErrorCode parseDistortionProfile(const char* data, std::size_t size, DistortionProfile& profile);

// The text of a lens file, read whole. The error carries `source`, `code`
// and `openMessage` (a format with one %s for the path) when the path
// cannot be opened, is not a regular file, or is larger than the bound.
ErrorCode readLensFileBytes(const char* path, const char* source, int code, const char* openMessage,
                            std::string& bytes);

// Cuts text into the lines the readers see: pieces of at most 1023 bytes,
// each ending after a line feed or at the cut, with the line feeds and
// carriage returns at its end removed; a piece ends at an embedded zero
// byte as a C string would.
class LensTextLines {
 public:
  LensTextLines(const char* data, std::size_t size) : data(data), size(size) {}
  // False at the end of the text.
  bool next();
  const char* line() const { return buffer; }

 private:
  const char* data;
  std::size_t size;
  std::size_t at = 0;
  char buffer[1024] = {};
};

}  // namespace KUtils

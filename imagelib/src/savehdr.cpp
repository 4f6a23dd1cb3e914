// Radiance savers: flat RGBE scan lines.
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/rgbe.h"
#include "saverhelpers.h"

namespace KImage {

// Writes Radiance files from float RGB rows. Both savers reduce their input to a function giving
// row y, and writeHDR drives it: open the output, write the header, then pull and encode rows from
// top to bottom. A null row stands for a failed read and ends the save as a write error, like a
// failed header or pixel write. The header carries gamma and exposure of 1, so the stored values
// need no rescaling by a reader.
int writeHDRHeader(FILE* file, int width, int height) {
  RGBEHeaderInfo info;
  // Marks which fields of the struct are filled in; they are set just below.
  info.valid = RGBEHeaderInfo::HasProgramType | RGBEHeaderInfo::HasGamma | RGBEHeaderInfo::HasExposure;
  std::snprintf(info.programType, sizeof info.programType, "RGBE");
  info.gamma = 1.0f;
  info.exposure = 1.0f;
  return writeRGBEHeader(file, width, height, &info) == 0 ? 0 : KUtils::IMGERR_WRITE;
}

namespace {

template <class NextRow>
KUtils::ErrorCode writeHDR(const char* name, const char* source, int width, int height, NextRow next) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  bool ok = writeHDRHeader(f, width, height) == 0;
  for (int y = 0; y < height && ok; y++) {
    const float* row = next(y);
    // The null test comes first, so a failed read never reaches the encoder; ok then stops the
    // loop.
    ok = row && writeRGBEPixels(f, row, width) == 0;
  }
  if (!ok || std::ferror(f)) {
    out.abandon();
    return saverError(source, KUtils::IMGERR_WRITE);
  }
  return commitOutput(out, source);
}

}  // namespace

KUtils::ErrorCode SaveHDRFile(const char* name, const IMGINFO& info, const float* rgb) {
  static const char* const source = "SaveHDRFile";
  if (!rgb || info.width <= 0 || info.height <= 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int width = info.width;
  // Three floats per pixel without row padding: at width 640, row 2 starts at float 3840. The
  // size_t cast keeps the product from overflowing an int.
  return writeHDR(name, source, width, info.height,
                  [&](int y) { return rgb + static_cast<std::size_t>(y) * width * 3; });
}

// Alpha and flags are accepted but ignored, as the file holds colour only.
KUtils::ErrorCode SaveHDRFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int, int) {
  static const char* const source = "SaveHDRFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  PixelRowReader rows(pb, channel, -1, 1, 0, false);
  const int width = rows.width();
  std::vector<float> row;
  try {
    row.resize(static_cast<std::size_t>(width) * 3);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  // One buffer serves every row, so a returned pointer is good only until the next call. The 12 is
  // three four-byte floats per pixel.
  return writeHDR(name, source, width, rows.height(), [&](int y) -> const float* {
    return rows.read(y, KUtils::kPixelRGBFloat, width * 12, row.data()) ? row.data() : nullptr;
  });
}

}  // namespace KImage

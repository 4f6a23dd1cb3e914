// TIFF savers (libtiff), uncompressed.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/tiffdecode.h"
#include "saverhelpers.h"
#include "srgbprofile.h"

namespace KImage {

namespace {

// libtiff writes through the temporary's descriptor and closes it.
TIFF* openTIFFOutput(ReplacingFile& out, const char* name, const char* source, KUtils::ErrorCode& error) {
  initLibTIFF();
  if (!openOutput(out, name, source, error)) return nullptr;
  // From here the descriptor no longer belongs to out: TIFFClose closes it once libtiff has
  // accepted it, and the failure branch closes it by hand.
  const int fd = out.takeDescriptor();
  // Cleared so that a failure without a system reason does not pick up an older errno.
  errno = 0;
  TIFF* tif = TIFFFdOpen(fd, out.temporaryPath().c_str(), "w");
  if (!tif) {
    // The descriptor is there: what failed is the first write.
    const int err = errno;
    ::close(fd);
    // Uses the copy of errno taken before close, which may overwrite it.
    error = writeFailure(source, name, err);
    clearTIFFError();
    out.abandon();
  }
  return tif;
}

// Flushes and closes; the file is put in place only when both the data and
// the directory reached it.
KUtils::ErrorCode finishTIFF(TIFF* tif, ReplacingFile& out, const char* source, bool ok) {
  // A failed row left its reason in errno; the flush may fail on its own.
  int err = errno;
  // After a failed row the flush is skipped, so err keeps that row's reason.
  if (ok) {
    errno = 0;
    ok = TIFFFlush(tif) == 1;
    err = errno;
  }
  // Closed on both paths before the file is abandoned or committed, because libtiff still holds
  // the descriptor and may have data to write. tif is invalid afterwards.
  TIFFClose(tif);
  if (!ok) {
    const std::string name = out.targetPath();
    out.abandon();
    clearTIFFError();
    return writeFailure(source, name, err);
  }
  return commitOutput(out, source);
}

// The limit of 16777216 keeps the byte arithmetic of the savers within an int: a row of four
// floats per pixel is at most 268435456 bytes.
bool fitsTIFF(int width, int height) { return width > 0 && height > 0 && width <= (1 << 24) && height <= (1 << 24); }

// NaN fails both comparisons and becomes 0, so the integer conversions that follow get a value in
// range.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

// The file says what its samples are: integers are display values in sRGB,
// floats the scene's linear values in the same primaries.
void tagEncoding(TIFF* tif, SampleEncoding encoding) {
  const std::vector<unsigned char>& icc = iccProfile(encoding);
  // TIFFSetField is variadic and cannot convert its arguments, so the count must be passed as the
  // 32-bit type libtiff reads. The library keeps its own copy of the profile.
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
}

}  // namespace

KUtils::ErrorCode SaveTIFFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SaveTIFFile";
  if (!pixels || !fitsTIFF(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(info.width) * 4);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  ReplacingFile out;
  KUtils::ErrorCode error;
  TIFF* tif = openTIFFOutput(out, name, source, error);
  if (!tif) return error;
  // Unassociated alpha: the colours are stored as not multiplied by alpha.
  const std::uint16_t alphaKind = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(info.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(info.height));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  // RGB accounts for three of the four samples; this tag tells readers that the extra one is
  // alpha.
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alphaKind);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  tagEncoding(tif, SampleEncoding::sRGB);
  bool ok = true;
  for (int y = 0; y < info.height && ok; y++) {
    const std::uint32_t* p = pixels + static_cast<std::size_t>(y) * info.width;
    for (int x = 0; x < info.width; x++) {
      // Reorders each word into the bytes red, green, blue, alpha: 0x80FF4020 becomes FF 40 20 80.
      row[4 * x] = static_cast<unsigned char>(p[x] >> 16);
      row[4 * x + 1] = static_cast<unsigned char>(p[x] >> 8);
      row[4 * x + 2] = static_cast<unsigned char>(p[x]);
      row[4 * x + 3] = static_cast<unsigned char>(p[x] >> 24);
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
  }
  return finishTIFF(tif, out, source, ok);
}

KUtils::ErrorCode SaveTIFFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SaveTIFFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  // Byte order 0 here, unlike the SGI and TGA savers: samples are written in the order they
  // arrive, without a swap.
  PixelRowReader rows(pb, channel, alpha, 0, pixelReadMode(flags), true);
  const int width = rows.width(), height = rows.height();
  if (!fitsTIFF(width, height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const ImageSaveSettings& settings = imageSaveSettings();
  int bits = settings.tiffBitsPerChannel;
  // An unsupported depth falls back to 8 bits and is not an error.
  if (bits != 8 && bits != 16 && bits != 32) bits = 8;
  const bool interleaved = settings.tiffInterleaved != 0;
  const int samples = alpha >= 0 ? 4 : 3;
  // Room for four floats per pixel even when only three samples are read, so the size holds with
  // and without alpha.
  const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
  // The float row, then the converted row.
  std::vector<float> buffer;
  try {
    // Allocated before the output is opened, so running out of memory leaves no temporary behind.
    // For a width of 100 this is 800 floats: the source row starts at 0 and the converted one at
    // 400, which four 32-bit samples per pixel fill exactly.
    buffer.resize(rowFloats * 2);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  TIFF* tif = nullptr;
  ReplacingFile out;
  tif = openTIFFOutput(out, name, source, error);
  if (!tif) return error;
  const std::uint16_t alphaKind = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  if (samples == 4) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alphaKind);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  // Contiguous stores the samples of a pixel side by side; separate gives each sample its own
  // plane. The loop below must write in the matching layout.
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, interleaved ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // With one row per strip, each TIFFWriteScanline call fills a whole strip. The separate layout
  // changes plane after every scanline, and larger strips would be left partly filled each time.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  tagEncoding(tif, bits == 32 ? SampleEncoding::linearSRGB : SampleEncoding::sRGB);

  float* in = buffer.data();
  unsigned char* converted = reinterpret_cast<unsigned char*>(buffer.data() + rowFloats);
  const int format = samples == 4 ? KUtils::kPixelRGBAFloat : KUtils::kPixelRGBFloat;
  // Sample k of pixel x of the float row into slot i of the converted row.
  auto put = [&](std::size_t i, float v) {
    if (bits == 8) {
      // The conversion truncates: 0.5 gives 127.5 and is stored as 127, and only values of 1.0 or
      // more reach 255.
      converted[i] = static_cast<unsigned char>(clamp01(v) * 255.0f);
    } else if (bits == 16) {
      const auto s = static_cast<std::uint16_t>(clamp01(v) * 65535.0f);
      // Stored in the machine's own byte order, which is also the order libtiff uses for a file
      // opened with plain "w".
      std::memcpy(converted + 2 * i, &s, 2);
    } else {
      // Floats are not clamped, so values below 0 or above 1 reach the file unchanged.
      std::memcpy(converted + 4 * i, &v, 4);
    }
  };
  bool ok = true;
  for (int y = 0; y < height && ok; y++) {
    // A refused row ends the save here and not in finishTIFF, so the error carries the code's text
    // and no errno reason. The TIFF is closed before its temporary is dropped.
    if (!rows.read(y, format, width * 16, in)) {
      TIFFClose(tif);
      out.abandon();
      return saverError(source, KUtils::IMGERR_WRITE);
    }
    if (interleaved) {
      for (int x = 0; x < width; x++)
        for (int k = 0; k < samples; k++)
          put(static_cast<std::size_t>(x) * samples + k, in[static_cast<std::size_t>(x) * samples + k]);
      ok = TIFFWriteScanline(tif, converted, static_cast<std::uint32_t>(y), 0) >= 0;
    } else {
      for (int k = 0; k < samples && ok; k++) {
        // Gathers sample k of every pixel into a packed row: with three samples, green (k = 1) of
        // pixel 2 comes from in[7] and goes to slot 2.
        for (int x = 0; x < width; x++) put(static_cast<std::size_t>(x), in[static_cast<std::size_t>(x) * samples + k]);
        // The last argument selects the plane. The source row is read once and serves all planes,
        // and a failed write stops both loops.
        ok = TIFFWriteScanline(tif, converted, static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(k)) >= 0;
      }
    }
  }
  return finishTIFF(tif, out, source, ok);
}

}  // namespace KImage

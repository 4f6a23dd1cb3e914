// JPEG savers (libjpeg): RGB, baseline tables.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "saverhelpers.h"
#include "srgbprofile.h"

namespace KImage {

namespace {

// Compresses 8-bit RGB rows to JPEG, dropping alpha. Both savers check the size, prepare a
// function giving row y, and pass it to writeJPEG, which opens the output, runs compressJPEG and
// commits or abandons. libjpeg reports fatal errors through a callback that must not return, so
// this struct pairs its error manager with a jump target, and the failure comes back to
// compressJPEG as a plain false.
struct JPEGErrorTrap {
  // Must stay the first member: jpegErrorExit receives a pointer to the manager and casts it to
  // the whole trap.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGErrorTrap*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

// The rows come from next(y) (null: the row could not be had). Only plain
// data lives in this frame, so the library's long jump skips no destructor.
template <class NextRow>
bool compressJPEG(FILE* f, int width, int height, int quality, NextRow& next) {
  // Held by reference and obtained before setjmp, so the frame owns no vector that a jump would
  // skip.
  const std::vector<unsigned char>& icc = iccProfile(SampleEncoding::sRGB);
  jpeg_compress_struct cinfo;
  JPEGErrorTrap trap;
  // Fills in the library's default handlers, so the two replacements must come after it. The error
  // manager must also be set before jpeg_create_compress, which can already report errors.
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = jpegErrorExit;
  trap.manager.emit_message = jpegQuiet;
  // Zero on the direct call; 1 when jpegErrorExit jumps back here, whichever library call below
  // failed.
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Picks its defaults from in_color_space, so that is set first. It also resets the quantisation
  // tables, so the quality comes after; TRUE there keeps table entries within baseline's 255.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // The file says its samples are sRGB display values (APP2 ICC_PROFILE,
  // after the JFIF marker).
  jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned int>(icc.size()));
  for (int y = 0; y < height; y++) {
    JSAMPROW row = next(y);
    if (!row) {
      // Destroyed without finishing, since jpeg_finish_compress raises an error when fewer than
      // image_height rows were written.
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// 65500 is libjpeg's own limit on a side; checking here refuses larger images before an output is
// opened.
bool fitsJPEG(int width, int height) { return width > 0 && height > 0 && width <= 65500 && height <= 65500; }

template <class NextRow>
KUtils::ErrorCode writeJPEG(const char* name, const char* source, int width, int height, int quality, NextRow next) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  // The stream is buffered, so its error flag is checked even when the compressor reported
  // success.
  if (!compressJPEG(f, width, height, quality, next) || std::ferror(f)) {
    out.abandon();
    return saverError(source, KUtils::IMGERR_WRITE);
  }
  return commitOutput(out, source);
}

}  // namespace

KUtils::ErrorCode SaveJPGFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SaveJPGFile";
  if (!pixels || !fitsJPEG(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  std::vector<unsigned char> rgb;
  try {
    rgb.resize(n * 3);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  for (std::size_t i = 0; i < n; i++) {
    // The casts keep the low byte of each shift: 0xFF336699 gives 0x33, 0x66, 0x99, and the alpha
    // byte is dropped.
    rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
  }
  const int width = info.width;
  // Packed pixels use a fixed quality of 85; the jpegQuality setting applies only to the pixel
  // source saver.
  return writeJPEG(name, source, width, info.height, 85,
                   [&](int y) { return rgb.data() + static_cast<std::size_t>(y) * width * 3; });
}

KUtils::ErrorCode SaveJPGFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int, int flags) {
  static const char* const source = "SaveJPGFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  PixelRowReader rows(pb, channel, -1, 1, pixelReadMode(flags), true);
  const int width = rows.width(), height = rows.height();
  if (!fitsJPEG(width, height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  std::vector<unsigned char> bgr, rgb;
  try {
    bgr.resize(static_cast<std::size_t>(width) * 3);
    rgb.resize(static_cast<std::size_t>(width) * 3);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  int quality = imageSaveSettings().jpegQuality;
  // Clamped to 0 to 100: -5 becomes 0 and 250 becomes 100.
  quality = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
  return writeJPEG(name, source, width, height, quality, [&](int y) -> unsigned char* {
    if (!rows.read(y, KUtils::kPixelRGB8, width * 3, bgr.data())) return nullptr;
    for (int x = 0; x < width; x++) {
      // The reader delivers blue first while the compressor was told JCS_RGB, so the outer bytes
      // trade places on the way into the second buffer. That buffer is reused for the next row.
      rgb[3 * x] = bgr[3 * x + 2];
      rgb[3 * x + 1] = bgr[3 * x + 1];
      rgb[3 * x + 2] = bgr[3 * x];
    }
    return rgb.data();
  });
}

}  // namespace KImage

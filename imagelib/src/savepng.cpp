// PNG savers (libpng).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

void pngQuiet(png_structp, png_const_charp) {}
// Nothing is printed; the error jumps back to the writer.
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PNGOptions {
  int width, height, bits, colorType, level;  // level < 0: the library's default
};

// Writes the file; the rows come from next(y) (null: the row could not be
// had). 0, 6 for a library failure, 7 for a row. Only plain data lives in
// this frame, so the library's long jump skips no destructor.
// systemError: errno of a failed write of the stream, else untouched.
template <class NextRow>
int compressPNG(FILE* f, const PNGOptions& o, NextRow& next, int& systemError) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (!png) return KUtils::IMGERR_INTERNAL;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return KUtils::IMGERR_INTERNAL;
  }
  volatile int result = 0;
  if (setjmp(png_jmpbuf(png))) {
    // libpng gives up on a stream it could not write (a full disk): that
    // is a failed write, not the library's own fault.
    if (std::ferror(f)) {
      systemError = errno;
      result = KUtils::IMGERR_WRITE;
    }
    png_destroy_write_struct(&png, &info);
    return result ? result : KUtils::IMGERR_INTERNAL;
  }
  png_init_io(png, f);
  if (o.level >= 0) png_set_compression_level(png, o.level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(o.width), static_cast<png_uint_32>(o.height), o.bits, o.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < o.height; y++) {
    png_bytep row = next(y);
    if (!row) {
      result = KUtils::IMGERR_WRITE;
      break;
    }
    png_write_row(png, row);
  }
  if (result == 0) png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return result;
}

template <class NextRow>
KUtils::ErrorCode writePNG(const char* name, const char* source, const PNGOptions& o, NextRow next) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  int systemError = 0;
  int code = compressPNG(f, o, next, systemError);
  if (code == 0 && std::ferror(f)) {
    code = KUtils::IMGERR_WRITE;
    systemError = errno;
  }
  if (code == 0 && std::fflush(f) != 0) {
    code = KUtils::IMGERR_WRITE;
    systemError = errno;
  }
  if (code != 0) {
    out.abandon();
    return code == KUtils::IMGERR_WRITE ? writeFailure(source, name, systemError) : saverError(source, code);
  }
  return commitOutput(out, source);
}

bool fitsPNG(int width, int height) { return width > 0 && height > 0 && width <= (1 << 24) && height <= (1 << 24); }

}  // namespace

KUtils::ErrorCode SavePNGFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePNGFile";
  if (!pixels || !fitsPNG(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  // Packed pixels hold eight bits per channel whatever the description says.
  const PNGOptions o{info.width, info.height, 8, PNG_COLOR_TYPE_RGBA, -1};
  const int width = info.width;
  return writePNG(name, source, o, [&](int y) {
    return reinterpret_cast<png_bytep>(const_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * width));
  });
}

KUtils::ErrorCode SavePNGFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SavePNGFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  PixelRowReader rows(pb, channel, alpha, 1, pixelReadMode(flags), true);
  const ImageSaveSettings& settings = imageSaveSettings();
  const int bits = settings.pngBitsPerChannel;
  const int channels = alpha >= 0 ? 4 : 3;
  const PNGOptions o{rows.width(), rows.height(), bits, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     settings.pngCompressionLevel};
  // libpng refuses other depths and levels itself; telling it first keeps
  // the row size below right.
  if (bits != 8 && bits != 16) return saverError(source, KUtils::IMGERR_INTERNAL);
  if (!fitsPNG(o.width, o.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int width = o.width;
  const int rowBytes = width * channels * (bits / 8);
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(rowBytes));
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  const int format = bits == 16 ? (channels == 4 ? KUtils::kPixelRGBA16 : KUtils::kPixelRGB16)
                                : (channels == 4 ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8);
  return writePNG(name, source, o, [&](int y) -> png_bytep {
    if (!rows.read(y, format, rowBytes, row.data())) return nullptr;
    if (bits == 16)
      for (int i = 0; i + 1 < rowBytes; i += 2) std::swap(row[i], row[i + 1]);
    return row.data();
  });
}

}  // namespace KImage

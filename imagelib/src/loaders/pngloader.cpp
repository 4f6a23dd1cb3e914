// PNG through libpng: palettes and low bit depths are expanded to 8 bits,
// 16-bit samples reach the target as floats, 8-bit ones as packed pixels.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kimage/codeccallbacks.h"
#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kutils/memorystream.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

// libpng reports through these: nothing is printed, errors jump back.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// A palette type gives 0. The full decode therefore asks again after expansion, when the pixels
// have become RGB or RGBA.
int channelsOfColorType(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// Everything the decoding touches lives here, outside the frames that
// setjmp returns into.
struct PNGReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  unsigned char* pixels = nullptr;
  png_bytep* rows = nullptr;
  // Runs on every return from the decoding, early ones included. Members not reached yet are still
  // null, which free accepts.
  ~PNGReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::free(rows);
    std::free(pixels);
  }
};

// Source set up by the caller; the signature already read.
// fileBytes: the size of the whole file, -1 when unknown.
KUtils::ErrorCode readPNG(PNGReader& r, const char* source, std::int64_t fileBytes, ImgBuffer* target, IMGINFO* out) {
  // Both callers pass on a failed png_create_read_struct as null, to be caught here.
  if (!r.png) return err(KUtils::IMGERR_INTERNAL);
  r.info = png_create_info_struct(r.png);
  if (!r.info) return err(KUtils::IMGERR_INTERNAL);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  // From here on an error inside libpng lands on this line a second time with a nonzero value.
  // What must be released sits in r, so the caller's PNGReader frees it after the return.
  if (setjmp(png_jmpbuf(r.png))) return err(KUtils::IMGERR_FORMAT);
  // The callers have consumed the signature, so libpng must not look for it again.
  png_set_sig_bytes(r.png, 8);
  // Larger sides make png_read_info fail; the bound equals the one in isLoadableImageSize.
  png_set_user_limits(r.png, 1u << 20, 1u << 20);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  if (!target) {
    const int channels = channelsOfColorType(colorType);
    if (!channels) return err(KUtils::IMGERR_UNSUPPORTED);
    if (out) {
      out->width = static_cast<int>(width);
      out->height = static_cast<int>(height);
      out->bitsPerPixel = depth * channels;
      out->channels = channels;
      out->bytesPerPixel = depth * channels / 8;
    }
    return {};
  }
  // depth is overwritten with the expanded value below, but the estimate of the stored bytes needs
  // the file's own.
  const int fileDepth = depth;
  // Turns palettes into RGB, grey below 8 bits into 8, and transparency entries into an alpha
  // channel.
  png_set_expand(r.png);
  png_set_packing(r.png);
  // Must be requested before png_read_update_info, like the other transformations.
  if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) png_set_interlace_handling(r.png);
  // After this call the queries describe the rows as they will be delivered, no longer as they are
  // stored.
  png_read_update_info(r.png, r.info);
  const int channels = channelsOfColorType(png_get_color_type(r.png, r.info));
  depth = png_get_bit_depth(r.png, r.info);
  if (!channels || (depth != 8 && depth != 16)) return err(KUtils::IMGERR_UNSUPPORTED);
  const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
  // The loops below step through width * channels samples, so a row must hold at least that many.
  if (rowBytes < static_cast<std::size_t>(width) * channels * (depth / 8)) return err(KUtils::IMGERR_FORMAT);
  {
    // Deflate packs at most 1032 bytes into one, so a stream of fewer bytes
    // than the rows need over that cannot be the picture.
    const std::int64_t fileChannels = colorType == PNG_COLOR_TYPE_PALETTE ? 1 : channelsOfColorType(colorType);
    // Rounded up to whole bytes: 100 palette pixels of 4 bits take 50.
    const std::int64_t fileRow = (static_cast<std::int64_t>(width) * fileChannels * fileDepth + 7) / 8;
    // Each row is stored with a filter byte in front. Fifty of the 50-byte rows make 2550 raw
    // bytes, so the file must hold at least 2550 / 1032 = 2.
    const std::int64_t rawBytes = static_cast<std::int64_t>(height) * (1 + fileRow);
    KUtils::ErrorCode e = checkImageSize(source, width, height, fileBytes, rawBytes / 1032);
    if (e.getHead()) return e;
    e = allocateImage(source, *target, static_cast<int>(width), static_cast<int>(height));
    if (e.getHead()) return e;
  }
  const bool interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  // Interlaced passes fill the whole picture before any row is complete;
  // otherwise one row at a time is enough.
  r.pixels = static_cast<unsigned char*>(std::malloc(rowBytes * (interlaced ? height : 1)));
  if (!r.pixels) return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_MEMORY, "no memory for %u rows", height);
  if (interlaced) {
    // The row pointers all lead into the one block at r.pixels, so only the two allocations need
    // freeing.
    r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!r.rows) return err(KUtils::IMGERR_MEMORY);
    for (png_uint_32 y = 0; y < height; y++) r.rows[y] = r.pixels + rowBytes * y;
    // Runs through all the interlace passes itself.
    png_read_image(r.png, r.rows);
  }
  for (png_uint_32 y = 0; y < height; y++) {
    const unsigned char* p = interlaced ? r.rows[y] : r.pixels;
    // Each row overwrites the one before, so it has to reach the target within this turn of the
    // loop.
    if (!interlaced) png_read_row(r.png, r.pixels, nullptr);
    const int yi = static_cast<int>(y);
    if (depth == 16) {
      for (png_uint_32 x = 0; x < width; x++, p += 2 * channels) {
        float s[4];
        // PNG stores the high byte first. Bytes 0x80 0x00 make 32768, or about 0.50001; 0xFFFF
        // gives exactly 1.
        for (int k = 0; k < channels; k++) s[k] = static_cast<float>(p[2 * k] * 256 + p[2 * k + 1]) / 65535.0f;
        float c[4];
        switch (channels) {
          case 1: c[0] = c[1] = c[2] = s[0], c[3] = 1.0f; break;
          case 2: c[0] = c[1] = c[2] = s[0], c[3] = s[1]; break;
          case 3: c[0] = s[0], c[1] = s[1], c[2] = s[2], c[3] = 1.0f; break;
          default: c[0] = s[0], c[1] = s[1], c[2] = s[2], c[3] = s[3]; break;
        }
        target->setPixel(static_cast<int>(x), yi, c);
      }
    } else {
      for (png_uint_32 x = 0; x < width; x++, p += channels) {
        std::uint32_t v;
        switch (channels) {
          // The multiplication copies grey into all three colour bytes: 0x40 becomes 0x404040.
          case 1: v = 0xFF000000u | p[0] * 0x010101u; break;
          case 2: v = static_cast<std::uint32_t>(p[1]) << 24 | p[0] * 0x010101u; break;
          case 3: v = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]; break;
          default: v = static_cast<std::uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]; break;
        }
        target->setPixel8(static_cast<int>(x), yi, v);
      }
    }
  }
  // Describes the expanded pixels, while the header path gives the file's own layout: an opaque
  // 4-bit palette image reports 3 channels and 24 bits here.
  if (out) {
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->bitsPerPixel = depth * channels;
    out->channels = channels;
    out->bytesPerPixel = depth * channels / 8;
  }
  return {};
}

KUtils::ErrorCode loadPNGFile(const char* source, const char* name, ImgBuffer* target, IMGINFO* out) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure(source);
  KUtils::ErrorCode result;
  unsigned char sig[8];
  // Checked before any libpng structure is made, so a file of another kind is turned away cheaply.
  if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    result = err(KUtils::IMGERR_FORMAT);
  } else {
    // The inner block destroys the reader while the file it reads from is still open.
    PNGReader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (r.png) png_init_io(r.png, f);
    result = readPNG(r, source, fileSizeOf(name), target, out);
  }
  std::fclose(f);
  return result;
}

KUtils::ErrorCode loadPNGArray(const void* data, std::size_t size, ImgBuffer* target, IMGINFO* out) {
  if (!data || size == 0) {
    return KUtils::makeImgErrorMsg(target ? "LoadPNGArray" : "LoadPNGArrayHeader", KUtils::IMGERR_MEMORY,
                                   "Can't read NULL PNG data");
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return err(KUtils::IMGERR_FORMAT);
  // The stream takes its length as an int.
  if (size - 8 > 0x7FFFFFFF) return err(KUtils::IMGERR_UNSUPPORTED);
  PBufStream stream;
  // Starts behind the signature, matching the eight bytes readPNG tells libpng to skip.
  stream.setBuffer(const_cast<unsigned char*>(bytes + 8), static_cast<int>(size - 8));
  // Declared after the stream, so it is destroyed first and never holds a pointer to a dead
  // stream.
  PNGReader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (r.png) png_set_read_fn(r.png, &stream, pngReadFromStream);
  // The full size is passed, signature included, as readPNG expects the size of the whole file.
  return readPNG(r, target ? "LoadPNGArray" : "LoadPNGArrayHeader", static_cast<std::int64_t>(size), target, out);
}

}  // namespace

KUtils::ErrorCode LoadPNGHeader(const char* name, IMGINFO* info) {
  return loadPNGFile("LoadPNGHeader", name, nullptr, info);
}

KUtils::ErrorCode LoadPNGFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  return loadPNGFile("LoadPNGFile", name, &target, info);
}

KUtils::ErrorCode LoadPNGArrayHeader(const void* data, std::size_t size, IMGINFO* info) {
  return loadPNGArray(data, size, nullptr, info);
}

KUtils::ErrorCode LoadPNGArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info) {
  return loadPNGArray(data, size, &target, info);
}

}  // namespace KImage

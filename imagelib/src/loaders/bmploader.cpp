// Windows bitmaps: uncompressed 1, 4, 8, 24 and 32 bits per pixel, from a
// file or a block of memory, rows bottom-up or (negative height) top-down.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kimage/codecblocks.h"
#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kutils/byteorder.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

// The low byte comes first: 0x18 0x00 gives 24.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct BMPHeader {
  std::uint32_t pixelOffset = 0;
  // The size the file states for its information header. It can be larger than the 40 bytes read
  // here, so the palette is located through it.
  std::uint32_t infoSize = 0;
  // Signed, because a negative height marks rows stored from the top down.
  std::int32_t width = 0, height = 0;
  int planes = 0, bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
};

// The file header and the information header; 0 or an image error code.
int readBMPHeaders(ByteSource& in, BMPHeader& h) {
  unsigned char file[14], info[40];
  if (!in.read(file, 14)) return KUtils::IMGERR_READ;
  if (file[0] != 'B' || file[1] != 'M') return KUtils::IMGERR_FORMAT;
  if (!in.read(info, 40)) return KUtils::IMGERR_READ;
  h.pixelOffset = KUtils::loadLE32(file + 10);
  h.infoSize = KUtils::loadLE32(info);
  h.width = static_cast<std::int32_t>(KUtils::loadLE32(info + 4));
  h.height = static_cast<std::int32_t>(KUtils::loadLE32(info + 8));
  h.planes = le16(info + 12);
  h.bits = le16(info + 14);
  h.compression = KUtils::loadLE32(info + 16);
  h.colorsUsed = KUtils::loadLE32(info + 32);
  // Older 12-byte headers and anything shorter than the one read here are
  // not bitmaps this loader knows.
  if (h.infoSize < 40) return KUtils::IMGERR_UNSUPPORTED;
  return 0;
}

// Widened before the sign change, since the lowest 32-bit value has no positive counterpart in 32
// bits.
std::int64_t absHeight(const BMPHeader& h) { return h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height; }

void describe(const BMPHeader& h, IMGINFO* out) {
  // Callers that don't want the information may pass null.
  if (!out) return;
  out->width = h.width;
  out->height = static_cast<std::int32_t>(absHeight(h));
  out->bitsPerPixel = h.bits;
  out->channels = h.bits / 8;
}

// Where decoded pixels go: an image buffer or the caller's packed array.
struct BMPSink {
  ImgBuffer* target = nullptr;
  std::uint32_t* array = nullptr;
  int width = 0;
  // Exactly one of target and array is set by the loaders below. The array form always forces the
  // top byte to 0xFF, while the image buffer receives the value as decoded. width must be set
  // before the first call, because it gives the array its row length.
  void put(int x, int y, std::uint32_t v) {
    if (target)
      target->setPixel8(x, y, v);
    else
      array[static_cast<std::size_t>(y) * width + x] = v | 0xFF000000u;
  }
};

// size: of the whole file or block, -1 when unknown.
int readBMPImage(ByteSource& in, std::int64_t size, BMPSink& sink, IMGINFO* out) {
  BMPHeader h;
  int code = readBMPHeaders(in, h);
  if (code) return code;
  // The header is checked in full before any memory is allocated, so a rejected header leaves the
  // target image untouched.
  if (h.compression != 0) return KUtils::IMGERR_UNSUPPORTED;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32) return KUtils::IMGERR_UNSUPPORTED;
  // Only the packed array form insists on a single plane. The image buffer form accepts other
  // counts.
  if (!sink.target && h.planes != 1) return KUtils::IMGERR_UNSUPPORTED;
  if (h.width <= 0 || h.height == 0) return KUtils::IMGERR_FORMAT;
  const std::int64_t height = absHeight(h);
  // Limits the dimensions before the row size and the buffer are derived from them.
  if (!isLoadableImageSize(h.width, height)) return KUtils::IMGERR_MEMORY;
  std::uint32_t palette[256] = {};
  int paletteCount = 0;
  if (h.bits <= 8) {
    // Zero colours used stands for the full table: 4 bits per pixel gives 16 entries.
    const std::uint32_t n = h.colorsUsed ? h.colorsUsed : (1u << h.bits);
    // Keeps n within both fixed arrays, palette and entries.
    if (n > 256) return KUtils::IMGERR_FORMAT;
    paletteCount = static_cast<int>(n);
    if (!in.seek(14 + static_cast<std::uint64_t>(h.infoSize))) return KUtils::IMGERR_READ;
    unsigned char entries[256 * 4];
    if (!in.read(entries, 4 * static_cast<std::uint64_t>(n))) return KUtils::IMGERR_READ;
    // Entries are stored as blue, green, red and an unused byte, and become opaque words. The
    // bytes 10 20 30 00 in hex give 0xFF302010.
    for (std::uint32_t i = 0; i < n; i++)
      palette[i] = 0xFF000000u | entries[4 * i + 2] << 16 | entries[4 * i + 1] << 8 | entries[4 * i];
  }
  // Rows are padded to a multiple of four bytes. At 24 bits and width 5 that is (120 + 31) / 32 =
  // 4 words, so 16 bytes of which 15 hold pixels.
  const std::size_t rowBytes = ((static_cast<std::size_t>(h.bits) * h.width + 31) / 32) * 4;
  // Detects a truncated file before the image is allocated. With an unknown size the test is
  // skipped, and the row reads below report the shortage instead.
  if (size >= 0 && static_cast<std::int64_t>(h.pixelOffset) + static_cast<std::int64_t>(rowBytes) * height > size)
    return KUtils::IMGERR_READ;
  // Filled in before the pixels are read, so the caller has the dimensions even when a later step
  // fails.
  describe(h, out);
  if (sink.target) {
    if (allocateImage("LoadBMPFile", *sink.target, h.width, static_cast<int>(height)).getHead())
      return KUtils::IMGERR_MEMORY;
  }
  sink.width = h.width;
  if (!in.seek(h.pixelOffset)) return KUtils::IMGERR_READ;
  std::vector<unsigned char> row(rowBytes);
  // A file may have fewer palette entries than its pixels can index. Indices beyond them give 0
  // instead of an unset colour.
  const auto lookup = [&](unsigned index) { return index < static_cast<unsigned>(paletteCount) ? palette[index] : 0u; };
  for (std::int64_t i = 0; i < height; i++) {
    if (!in.read(row.data(), rowBytes)) return KUtils::IMGERR_READ;
    // With a positive height the first stored row is the bottom one: for height 3, i = 0 goes to y
    // = 2. With a negative height the rows keep their order.
    const int y = static_cast<int>(h.height > 0 ? height - 1 - i : i);
    const unsigned char* p = row.data();
    for (int x = 0; x < h.width; x++) {
      std::uint32_t v;
      switch (h.bits) {
        // The leftmost pixel sits in the highest bit. For x = 10 that is byte 1, shifted right by
        // 5.
        case 1: v = lookup((p[x >> 3] >> (7 - (x & 7))) & 1); break;
        // Two pixels share a byte, the even x in the upper half.
        case 4: v = lookup((x & 1) ? p[x >> 1] & 15 : p[x >> 1] >> 4); break;
        case 8: v = lookup(p[x]); break;
        case 24: v = 0xFF000000u | p[3 * x + 2] << 16 | p[3 * x + 1] << 8 | p[3 * x]; break;
        // Only 32 bits are left here. The fourth byte is passed on as it stands and becomes the
        // top byte of the word.
        default: v = KUtils::loadLE32(p + 4 * x); break;
      }
      sink.put(x, y, v);
    }
  }
  return 0;
}

int readBMPInfo(ByteSource& in, IMGINFO* out) {
  BMPHeader h;
  const int code = readBMPHeaders(in, h);
  if (code) return code;
  // Narrower than the full loader: palette images are refused here, although readBMPImage can
  // decode them.
  if (h.compression != 0 || (h.bits != 24 && h.bits != 32)) return KUtils::IMGERR_UNSUPPORTED;
  describe(h, out);
  return 0;
}

// Shared frame of the file loaders: opens, runs read, closes and turns its code into an error. The
// remaining length is measured before read starts, so it is the size of the whole file. read has
// to report failure through its return value, so that fclose is reached.
template <class Read>
KUtils::ErrorCode withFile(const char* source, const char* name, Read read) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure(source);
  ByteSource in(f);
  const int code = read(in, bytesLeftInFile(f));
  std::fclose(f);
  return err(code);
}

KUtils::ErrorCode nullBlock(const char* source) {
  return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_MEMORY, "Can't read NULL BMP data");
}

}  // namespace

KUtils::ErrorCode LoadBMPHeader(const char* name, IMGINFO* info) {
  // The length is ignored, since only the headers are read and a short file fails there.
  return withFile("LoadBMPHeader", name, [&](ByteSource& in, std::int64_t) { return readBMPInfo(in, info); });
}

KUtils::ErrorCode LoadBMPFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  return withFile("LoadBMPFile", name, [&](ByteSource& in, std::int64_t size) {
    BMPSink sink;
    sink.target = &target;
    return readBMPImage(in, size, sink, info);
  });
}

// The array belongs to the caller and must hold width times absolute height words. Its size is not
// passed, so it cannot be checked here. Rows are written from the top down without padding.
KUtils::ErrorCode LoadBMPFile(const char* name, std::uint32_t* pixels, IMGINFO* info) {
  if (!pixels) return err(KUtils::IMGERR_MEMORY);
  return withFile("LoadBMPFile", name, [&](ByteSource& in, std::int64_t size) {
    BMPSink sink;
    sink.array = pixels;
    return readBMPImage(in, size, sink, info);
  });
}

KUtils::ErrorCode LoadBMPArrayHeader(const void* data, std::size_t size, IMGINFO* info) {
  // An empty block is reported in the same way as a null one.
  if (!data || size == 0) return nullBlock("LoadBMPArrayHeader");
  ByteSource in(static_cast<const unsigned char*>(data), size);
  return err(readBMPInfo(in, info));
}

KUtils::ErrorCode LoadBMPArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info) {
  if (!data || size == 0) return nullBlock("LoadBMPArray");
  ByteSource in(static_cast<const unsigned char*>(data), size);
  BMPSink sink;
  sink.target = &target;
  // The block's size is known exactly, so the truncation test in readBMPImage always applies here.
  return err(readBMPImage(in, static_cast<std::int64_t>(size), sink, info));
}

}  // namespace KImage

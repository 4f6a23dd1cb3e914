// TGA savers: true colour, top-left origin, plain or run-length rows.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "saverhelpers.h"

namespace KImage {

// Encodes one row as TGA packets and returns 0, or the write code for a bad argument or a failed
// write. Since it sees a single row, no packet crosses into the next one. A count of 0 writes
// nothing and succeeds.
int writeTGARLERow(FILE* file, const unsigned char* row, int bpp, int count) {
  if (!file || !row || bpp < 1 || bpp > 4) return KUtils::IMGERR_WRITE;
  const std::size_t size = static_cast<std::size_t>(bpp);
  auto same = [&](int i, int j) { return std::memcmp(row + i * size, row + j * size, size) == 0; };
  auto put = [&](int packet, const unsigned char* pixels, int n) {
    return std::fputc(packet, file) != EOF &&
           std::fwrite(pixels, size, static_cast<std::size_t>(n), file) == static_cast<std::size_t>(n);
  };
  int a = 0;
  while (a < count) {
    // The packet's low seven bits hold the length minus one, so a run stops at 128 pixels and a
    // longer one continues in the next packet.
    int run = 1;
    while (a + run < count && run < 128 && same(a, a + run)) run++;
    // A pair is left to the raw stretch; only three or more equal pixels get a run packet.
    if (run >= 3) {
      // The high bit marks a run, and its pixel is stored once: five equal pixels become 0x84 and
      // one pixel.
      if (!put((run - 1) | 0x80, row + a * size, 1)) return KUtils::IMGERR_WRITE;
      a += run;
      continue;
    }
    // A raw stretch ends where three equal pixels begin a run.
    int e = a + 1;
    while (e + 2 < count && !(same(e, e + 1) && same(e + 1, e + 2))) e++;
    // With fewer than three pixels left no run can start, so the tail joins the raw stretch. For A
    // B C C C the scan stops at e = 2 instead, giving a raw packet 0x01 A B and then the run 0x82
    // C.
    if (e + 2 >= count) e = count;
    while (a < e) {
      // Raw packets share the limit of 128: a stretch of 300 is split into 128, 128 and 44, with
      // headers 127, 127 and 43.
      const int n = e - a < 128 ? e - a : 128;
      if (!put(n - 1, row + a * size, n)) return KUtils::IMGERR_WRITE;
      a += n;
    }
  }
  return 0;
}

namespace {

bool writeTGAHeader(FILE* f, int type, int width, int height, int depth) {
  // The bytes left at zero say that there is no image ID, no colour map and no origin offset.
  unsigned char h[18] = {};
  h[2] = static_cast<unsigned char>(type);
  // Sizes are little-endian: a width of 640 (0x0280) is stored as 80 02.
  h[12] = static_cast<unsigned char>(width);
  h[13] = static_cast<unsigned char>(width >> 8);
  h[14] = static_cast<unsigned char>(height);
  h[15] = static_cast<unsigned char>(height >> 8);
  h[16] = static_cast<unsigned char>(depth);
  // Bit 0x20 puts the origin at the top left, which is why rows are written from y = 0 down. The 8
  // in 0x28 declares eight alpha bits.
  h[17] = static_cast<unsigned char>(depth == 32 ? 0x28 : 0x20);
  return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

bool fitsTGA(int width, int height) { return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF; }

}  // namespace

KUtils::ErrorCode SaveTGAFile(const char* name, const IMGINFO& info, const unsigned char* pixels) {
  static const char* const source = "SaveTGAFile";
  const int bpp = info.bytesPerPixel;
  if (!pixels || !fitsTGA(info.width, info.height) || bpp < 1 || bpp > 4 || info.bitsPerPixel != bpp * 8)
    return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  // The pixels go out in one block as they are, so they must be packed without row padding, top
  // row first and in the file's component order.
  const bool ok = writeTGAHeader(f, 2, info.width, info.height, info.bitsPerPixel) &&
                  std::fwrite(pixels, static_cast<std::size_t>(bpp), n, f) == n;
  if (!ok) {
    out.abandon();
    return writeFailure(source, name, errno);
  }
  return commitOutput(out, source);
}

KUtils::ErrorCode SaveTGAFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SaveTGAFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  const int type = imageSaveSettings().tgaImageType;
  // 2 is plain true colour and 10 its run-length form. Testing before the output is opened means a
  // bad setting creates no temporary.
  if (type != 2 && type != 10)
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_UNSUPPORTED, "TGA image type %i is not supported.", type);
  // Byte order 1 delivers blue first, as TGA stores it, so the rows need no swap.
  PixelRowReader rows(pb, channel, alpha, 1, pixelReadMode(flags), true);
  const int width = rows.width(), height = rows.height();
  if (!fitsTGA(width, height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int bpp = alpha >= 0 ? 4 : 3;
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(width) * bpp);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  ReplacingFile out;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  // A failed header, read or write clears ok and stops the loop, leaving the cleanup to the single
  // block below it.
  bool ok = writeTGAHeader(f, type, width, height, bpp * 8);
  for (int y = 0; y < height && ok; y++) {
    ok = rows.read(y, bpp == 4 ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8, width * bpp, row.data());
    if (!ok) break;
    if (type == 2)
      ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    else
      ok = writeTGARLERow(f, row.data(), bpp, width) == 0;
  }
  if (!ok) {
    out.abandon();
    return writeFailure(source, name, errno);
  }
  return commitOutput(out, source);
}

}  // namespace KImage

// BMP savers: 24-bit, bottom row first, rows padded to four bytes.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

// Bytes are stored low first whatever the host's order, as BMP requires; put32 turns 0x11223344
// into 44 33 22 11.
void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Row bytes, or 0 when the file size would not fit the header's field.
std::uint32_t bmpRowBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Rounds up to a multiple of four: width 5 has 15 pixel bytes, (15 + 3) / 4 * 4 = 16. The 64-bit
  // type keeps the product from wrapping.
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
  // The 54 are the header bytes. This limit is what lets writeBMP compute the file size in 32
  // bits.
  if (row * static_cast<std::uint64_t>(height) + 54 > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(row);
}

// fill(y, row) puts row y's blue, green, red bytes into the row (false: the
// row could not be read).
template <class Fill>
KUtils::ErrorCode writeBMP(const char* name, const char* source, int width, int height, Fill fill) {
  // Checked before the output is opened, so an impossible size leaves the target alone.
  const std::uint32_t rowBytes = bmpRowBytes(width, height);
  if (rowBytes == 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  std::vector<unsigned char> row;
  try {
    // The zeros past the last pixel are the row padding, written out with every row.
    row.assign(rowBytes, 0);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  unsigned char header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, rowBytes * static_cast<std::uint32_t>(height) + 54);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, static_cast<std::uint32_t>(width));
  put32(header + 22, static_cast<std::uint32_t>(height));
  put16(header + 26, 1);
  put16(header + 28, 24);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  // A positive height in the header means bottom row first, so the rows must run downwards from
  // height - 1.
  for (int y = height - 1; y >= 0 && ok; y--) {
    ok = fill(y, row.data());
    if (ok) ok = std::fwrite(row.data(), 1, rowBytes, f) == rowBytes;
  }
  // Reached when the header, a row's fill or a row's write failed; the output is abandoned instead
  // of committed.
  if (!ok) {
    out.abandon();
    return writeFailure(source, name, errno);
  }
  return commitOutput(out, source);
}

}  // namespace

KUtils::ErrorCode SaveBMPFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SaveBMPFile";
  if (!pixels) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int width = info.width;
  return writeBMP(name, source, width, info.height, [&](int y, unsigned char* row) {
    const std::uint32_t* p = pixels + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; x++) {
      // The low byte is blue and the top byte is dropped: 0x00FF8000 is written as 00 80 FF.
      row[3 * x] = static_cast<unsigned char>(p[x]);
      row[3 * x + 1] = static_cast<unsigned char>(p[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(p[x] >> 16);
    }
    return true;
  });
}

// The alpha channel index is ignored, as 24-bit pixels have no place for it.
KUtils::ErrorCode SaveBMPFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int, int flags) {
  static const char* const source = "SaveBMPFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  PixelRowReader rows(pb, channel, -1, 1, pixelReadMode(flags), true);
  const int width = rows.width();
  return writeBMP(name, source, width, rows.height(),
                  [&](int y, unsigned char* row) { return rows.read(y, KUtils::kPixelRGB8, width * 3, row); });
}

}  // namespace KImage

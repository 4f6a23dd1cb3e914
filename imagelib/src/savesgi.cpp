// SGI savers: verbatim planes, red, green, blue, alpha, bottom row first.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/sgicodec.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

// The SGI header holds each dimension in 16 bits, so 65535 is the largest that fits.
bool fitsSGI(int width, int height) { return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF; }

// Opens, writes the header and runs body (false: a failed row read), then
// checks every write and puts the file in place.
template <class Body>
KUtils::ErrorCode writeSGI(const char* name, const char* source, const SGIHeader& header, Body body) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  // A header that cannot be written is reported with the open code; failures after this point use
  // the write code.
  if (!writeSGIHeader(f, header) || std::ferror(f)) {
    out.abandon();
    return saverError(source, KUtils::IMGERR_OPEN);
  }
  // The bodies ignore what fwrite returns. The stream's error flag stays set once a write fails,
  // so this one test covers all their writes so far; what is still buffered is left to
  // commitOutput.
  if (!body(f) || std::ferror(f)) {
    out.abandon();
    return writeFailure(source, name, errno);
  }
  return commitOutput(out, source);
}

}  // namespace

KUtils::ErrorCode SaveSGIFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SaveSGIFile";
  if (!pixels || !fitsSGI(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  SGIHeader header;
  initSGIHeader(header, info.width, info.height, name);
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(info.width));
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  // Each pixel is a word with alpha in the top byte, then red, green and blue. 0x80FF4020 gives FF
  // to the first plane, 40 to the second, 20 to the third and 80 to the alpha plane.
  const int shifts[4] = {16, 8, 0, 24};
  return writeSGI(name, source, header, [&](FILE* f) {
    for (int plane = 0; plane < 4; plane++)
      for (int y = info.height - 1; y >= 0; y--) {
        // The index is widened before the multiplication, since 65535 x 65535 does not fit an int.
        const std::uint32_t* p = pixels + static_cast<std::size_t>(y) * info.width;
        for (int x = 0; x < info.width; x++) row[x] = static_cast<unsigned char>(p[x] >> shifts[plane]);
        std::fwrite(row.data(), 1, row.size(), f);
      }
    return true;
  });
}

KUtils::ErrorCode SaveSGIFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SaveSGIFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  PixelRowReader rows(pb, channel, alpha, 1, pixelReadMode(flags), true);
  const int width = rows.width(), height = rows.height();
  if (!fitsSGI(width, height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  // A negative alpha means no alpha channel, and the file then has three planes.
  const int channels = alpha >= 0 ? 4 : 3;
  const bool wide = imageSaveSettings().sgiBitsPerChannel == 16;
  SGIHeader header;
  initSGIHeader(header, width, height, name);
  header.zSize = static_cast<std::uint16_t>(channels);
  if (wide) {
    header.bytesPerChannel = 2;
    header.maximum = 65535;
  }
  const int sampleBytes = wide ? 2 : 1;
  const int format = wide ? (channels == 4 ? KUtils::kPixelRGBA16 : KUtils::kPixelRGB16)
                          : (channels == 4 ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8);
  // At most 65535 x 4 x 2 = 524280, well within an int.
  const int rowBytes = width * channels * sampleBytes;
  std::vector<unsigned char> row, plane;
  try {
    row.resize(static_cast<std::size_t>(rowBytes));
    plane.resize(static_cast<std::size_t>(width) * sampleBytes);
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  // The rows arrive blue first.
  static const int component[4] = {2, 1, 0, 3};
  return writeSGI(name, source, header, [&](FILE* f) {
    // The file wants whole planes while the source gives interleaved rows, so every row is read
    // again for each plane: an RGBA image of 100 rows takes 400 reads. This keeps memory to two
    // rows, and the source must give the same pixels on each pass.
    for (int i = 0; i < channels; i++)
      for (int y = height - 1; y >= 0; y--) {
        if (!rows.read(y, format, rowBytes, row.data())) return false;
        for (int x = 0; x < width; x++) {
          // The index counts samples, not bytes. For red (i = 0) of pixel 5 in RGBA it is 5 x 4 +
          // 2 = 22, which is byte 44 when samples are 16 bits wide.
          const std::size_t at = static_cast<std::size_t>(x) * channels + component[i];
          if (wide) {
            std::uint16_t v;
            // Copied out as a native 16-bit value, then split high byte first because SGI files
            // are big-endian: 0x1234 is stored as 12 34 whatever the machine's order.
            std::memcpy(&v, row.data() + 2 * at, 2);
            plane[2 * x] = static_cast<unsigned char>(v >> 8);
            plane[2 * x + 1] = static_cast<unsigned char>(v);
          } else {
            plane[x] = row[at];
          }
        }
        std::fwrite(plane.data(), 1, plane.size(), f);
      }
    return true;
  });
}

}  // namespace KImage

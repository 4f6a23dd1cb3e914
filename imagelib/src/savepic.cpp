// Softimage PIC savers: mixed run-length packets, colour then alpha.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/piccodec.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

// Writes PIC files from packed 32-bit pixels. Both savers supply a function giving row y, and
// writePIC opens the output, writes the header, encodes rows from top to bottom and commits.
// Helpers signal failure by throwing an error code, which writePIC catches so that the output is
// abandoned in one place. These shifts pick the channels out of a packed pixel in the order the
// packets store them: red, green, blue.
constexpr int kColorShifts[3] = {16, 8, 0};
// Alpha sits in the top byte and goes in a packet of its own: 0x80FF4020 yields FF, 40, 20 in the
// colour packet and 80 in this one.
constexpr int kAlphaShift[1] = {24};

// The header stores each side in two bytes, so 65535 is the largest that fits.
bool fitsPIC(int width, int height) { return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF; }

// Header and the two channel packets; throws code 7 on a failed write.
void writePICHeader(FILE* f, int width, int height) {
  writeUIntBE(f, 0x5380F634u, 4);
  writeUIntBE(f, 0, 4);
  // The field has a fixed size and is written whole, so the bytes after the text must be zeros
  // rather than leftover stack contents.
  char comment[80] = {};
  std::strncpy(comment, "File written by rastra/Kalo 1.5", sizeof comment);
  if (std::fwrite(comment, 1, sizeof comment, f) != sizeof comment) throw KUtils::IMGERR_WRITE;
  writeUIntBE(f, 0x50494354u, 4);
  writeUIntBE(f, static_cast<std::uint32_t>(width), 2);
  writeUIntBE(f, static_cast<std::uint32_t>(height), 2);
  writePICRatio(f);
  writeUIntBE(f, 3, 2);
  writeUIntBE(f, 0, 2);
  // Describes the two packets, four bytes each. Their order and channels must agree with what
  // writePICRow emits, or readers would assign the data to the wrong channels.
  const unsigned char packets[8] = {1, 8, 2, 0xE0, 0, 8, 2, 0x10};
  if (std::fwrite(packets, 1, sizeof packets, f) != sizeof packets) throw KUtils::IMGERR_WRITE;
}

// Colour for the whole row comes first, then alpha for the whole row, as the header announced.
void writePICRow(FILE* f, const std::uint32_t* row, int width) {
  writePICPacketRowRLE(f, row, width, kColorShifts, 3);
  writePICPacketRowRLE(f, row, width, kAlphaShift, 1);
}

// Writes header and rows (next(y) gives row y or null for a failed read)
// and puts the file in place.
template <class NextRow>
KUtils::ErrorCode writePIC(const char* name, const char* source, int width, int height, NextRow next) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  int code = 0;
  try {
    writePICHeader(f, width, height);
    for (int y = 0; y < height; y++) {
      const std::uint32_t* row = next(y);
      // Joins the path of failed writes: the catch below turns it into a code, and the output is
      // abandoned.
      if (!row) throw KUtils::IMGERR_WRITE;
      writePICRow(f, row, width);
    }
    // Catches stream errors that did not surface as an exception while the rows were written.
    if (std::ferror(f)) code = KUtils::IMGERR_WRITE;
  } catch (KUtils::ImgErrorCode c) {
    code = c;
  }
  if (code != 0) {
    out.abandon();
    return code == KUtils::IMGERR_WRITE ? writeFailure(source, name, errno) : saverError(source, code);
  }
  return commitOutput(out, source);
}

}  // namespace

KUtils::ErrorCode SavePICFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePICFile";
  if (!pixels || !fitsPIC(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int width = info.width;
  // Rows are used straight from the caller's array, without a copy; row y starts y * width pixels
  // in.
  return writePIC(name, source, width, info.height,
                  [&](int y) { return pixels + static_cast<std::size_t>(y) * width; });
}

KUtils::ErrorCode SavePICFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SavePICFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  // The row is read as packed pixels, blue first in memory, which the
  // source gives with its byte-order flag.
  PixelRowReader rows(pb, channel, alpha, 1, pixelReadMode(flags), true);
  const int width = rows.width(), height = rows.height();
  // Checked before the row buffer is made and the output opened, so an oversized source leaves no
  // output behind.
  if (!fitsPIC(width, height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  std::vector<std::uint32_t> row;
  try {
    row.resize(static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  return writePIC(name, source, width, height, [&](int y) -> const std::uint32_t* {
    // Four bytes per pixel fill one packed word each. The buffer is overwritten by the next read,
    // which is fine because writePIC encodes a row before asking for another.
    return rows.read(y, KUtils::kPixelRGBA8, width * 4, row.data()) ? row.data() : nullptr;
  });
}

}  // namespace KImage

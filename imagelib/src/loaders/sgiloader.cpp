// SGI images, verbatim or run-length encoded, 8 or 16 bits per channel (16-bit
// files give their high bytes): grey, grey with alpha, RGB and RGBA.
#include <cstdio>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kimage/sgicodec.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

void describe(const SGIHeader& h, IMGINFO* out) {
  if (!out) return;
  out->width = h.xSize;
  out->height = h.ySize;
  // The depth in the file, not in the target: 16-bit RGB gives 48 although the pixels are stored
  // with 8 bits a channel.
  out->bitsPerPixel = h.zSize * h.bytesPerChannel * 8;
  out->channels = h.zSize;
}

// Reads the header and brings its sizes into a form the callers can multiply without looking at
// the dimension again.
bool readHeader(FILE* f, SGIHeader& h) {
  if (!readSGIHeader(f, h) || h.magic != 474) return false;
  // One-row and one-channel images leave the sizes they do not use unset.
  if (h.dimension == 1) h.ySize = 1;
  if (h.dimension < 3) h.zSize = 1;
  return true;
}

// Puts the read position back where it was; gives -1 if the end can't be reached.
long fileSize(FILE* f) {
  const long here = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return size;
}

// Fills as many entries as the table already has, from big-endian 32-bit values; a short read
// gives false.
bool readTable(FILE* f, std::vector<std::uint32_t>& table) {
  std::vector<unsigned char> raw(table.size() * 4);
  if (std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return false;
  for (std::size_t i = 0; i < table.size(); i++)
    table[i] =
        static_cast<std::uint32_t>(raw[4 * i]) << 24 | raw[4 * i + 1] << 16 | raw[4 * i + 2] << 8 | raw[4 * i + 3];
  return true;
}

// Returns an image error code, or 0 on success. The sizes are checked against the limit and the
// file before the target is allocated.
int loadSGI(FILE* f, ImgBuffer& target, IMGINFO* out) {
  SGIHeader h;
  if (!readHeader(f, h)) return KUtils::IMGERR_FORMAT;
  if ((h.bytesPerChannel != 1 && h.bytesPerChannel != 2) || h.storage > 1) return KUtils::IMGERR_FORMAT;
  const int width = h.xSize, height = h.ySize, channels = h.zSize;
  if (width == 0 || height == 0 || channels == 0) return KUtils::IMGERR_FORMAT;
  if (!isLoadableImageSize(width, height)) return KUtils::IMGERR_MEMORY;
  const long size = fileSize(f);
  if (size < 0) return KUtils::IMGERR_READ;
  // Channels are stored one after another as whole planes, so there is one entry for every row of
  // every channel.
  const std::size_t rows = static_cast<std::size_t>(height) * channels;
  std::vector<std::uint32_t> offsets, lengths;
  if (h.storage == 1) {
    // Both tables must be in the file before they are made.
    if (512 + static_cast<std::int64_t>(rows) * 8 > size) return KUtils::IMGERR_READ;
    offsets.resize(rows);
    lengths.resize(rows);
    if (std::fseek(f, 512, SEEK_SET) != 0 || !readTable(f, offsets) || !readTable(f, lengths))
      return KUtils::IMGERR_READ;
    // Each run-length row must at least start inside the file, since the offsets are used for
    // seeking below.
    for (std::size_t i = 0; i < rows; i++)
      if (offsets[i] >= static_cast<std::uint64_t>(size)) return KUtils::IMGERR_READ;
  } else {
    // Every row of every channel must be in the file.
    if (512 + static_cast<std::int64_t>(rows) * width * h.bytesPerChannel > size) return KUtils::IMGERR_READ;
  }
  if (allocateImage("LoadSGIFile", target, width, height).getHead()) return KUtils::IMGERR_MEMORY;
  // Channels beyond the fourth are extra data, not colour.
  const int used = channels < 4 ? channels : 4;
  // One picture row, still in planes: channel c begins at c * width.
  std::vector<int> values(static_cast<std::size_t>(width) * used);
  for (int i = 0; i < height; i++) {
    for (int c = 0; c < used; c++) {
      int* v = &values[static_cast<std::size_t>(c) * width];
      // In a 100 row image, row 5 of channel 2 is entry 205. Stored verbatim at 64 one-byte pixels
      // a row, it begins at 512 + 205 * 64 = 13632.
      const std::size_t row = static_cast<std::size_t>(height) * c + i;
      const int ok = h.storage == 1
                         ? readSGIRowRLE(f, h, static_cast<long>(offsets[row]), v)
                         : readSGIRowVerbatim(f, h, static_cast<long>(512 + row * width * h.bytesPerChannel), v);
      if (!ok) return KUtils::IMGERR_READ;
    }
    // SGI files run from the bottom row up, so file row 0 goes to the last row of the target.
    const int y = height - 1 - i;
    for (int x = 0; x < width; x++) {
      // Gathers channel c of pixel x from the planes.
      const auto ch = [&](int c) {
        return static_cast<std::uint32_t>(values[static_cast<std::size_t>(c) * width + x]);
      };
      std::uint32_t p;
      switch (used) {
        case 1: p = 0xFF000000u | ch(0) * 0x010101u; break;
        case 2: p = ch(1) << 24 | ch(0) * 0x010101u; break;
        case 3: p = 0xFF000000u | ch(0) << 16 | ch(1) << 8 | ch(2); break;
        default: p = ch(3) << 24 | ch(0) << 16 | ch(1) << 8 | ch(2); break;
      }
      target.setPixel8(x, y, p);
    }
  }
  // Reached only when every row was decoded; after a failure the caller's info is unchanged.
  describe(h, out);
  return 0;
}

}  // namespace

KUtils::ErrorCode LoadSGIHeader(const char* name, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadSGIHeader");
  SGIHeader h;
  const bool ok = readHeader(f, h);
  // Closed before the result is looked at, so a bad header doesn't leave the file open.
  std::fclose(f);
  if (!ok) return err(KUtils::IMGERR_FORMAT);
  describe(h, info);
  return {};
}

KUtils::ErrorCode LoadSGIFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadSGIFile");
  const int code = loadSGI(f, target, info);
  std::fclose(f);
  return err(code);
}

}  // namespace KImage

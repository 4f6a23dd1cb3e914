// Targa images: colour-mapped, true-colour and grey, flat or run-length
// encoded, 8, 15/16, 24 and 32 bits per pixel, in any of the four row and
// column orders the descriptor allows.
#include <cstdio>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

struct TGAHeader {
  int idLength, mapType, imageType;
  int mapFirst, mapLength, mapEntryBits;
  int width, height, depth, descriptor;
};

// The multi-byte fields are little-endian. Width and height are taken as signed 16-bit numbers, so
// 0x8000 and above come out negative and loadTGA refuses them with the zero sizes.
bool readTGAHeader(FILE* f, TGAHeader& h) {
  unsigned char b[18];
  if (std::fread(b, 1, 18, f) != 18) return false;
  const auto le16 = [&](int i) { return b[i] | b[i + 1] << 8; };
  h.idLength = b[0];
  h.mapType = b[1];
  h.imageType = b[2];
  h.mapFirst = le16(3);
  h.mapLength = le16(5);
  h.mapEntryBits = b[7];
  h.width = static_cast<std::int16_t>(le16(12));
  h.height = static_cast<std::int16_t>(le16(14));
  h.depth = b[16];
  h.descriptor = b[17];
  return true;
}

// Two-byte pixels hold 5 bits of red, green and blue (blue lowest) and an
// attribute bit, which is alpha when the descriptor gives the image an alpha
// bit; grey images hold grey and alpha bytes.
std::uint32_t decode16(const unsigned char* p, bool grey, bool alpha) {
  if (grey) return static_cast<std::uint32_t>(p[1]) << 24 | p[0] * 0x010101u;
  const unsigned v = p[0] | p[1] << 8;
  // Five bits become eight by repeating the top three at the bottom: 31 gives 248 | 7 = 255 and 16
  // gives 128 | 4 = 132. A bare shift would leave full white at 248.
  const auto expand = [](unsigned c) { return (c << 3) | (c >> 2); };
  const std::uint32_t a = (!alpha || (v & 0x8000)) ? 0xFFu : 0u;
  return a << 24 | expand((v >> 10) & 31) << 16 | expand((v >> 5) & 31) << 8 | expand(v & 31);
}

// Rounds up to whole bytes, so 15-bit pixels take (15 + 7) / 8 = 2 bytes, like 16-bit ones.
int pixelBytes(int bits) { return (bits + 7) / 8; }

// Returns 0 or an IMGERR code and leaves closing f to the caller. The parts are read in file
// order: header, id field, colour map, pixels. out is written only after the last pixel is placed,
// so a failed load leaves it untouched.
int loadTGA(FILE* f, ImgBuffer& target, IMGINFO* out) {
  TGAHeader h;
  if (!readTGAHeader(f, h)) return KUtils::IMGERR_FORMAT;
  if (h.idLength && std::fseek(f, h.idLength, SEEK_CUR) != 0) return KUtils::IMGERR_READ;
  const int type = h.imageType;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return KUtils::IMGERR_FORMAT;
  const bool mapped = type == 1 || type == 9;
  const bool grey = type == 3 || type == 11;
  const int bytes = pixelBytes(h.depth);
  if (h.width <= 0 || h.height <= 0 || bytes < 1 || bytes > 4) return KUtils::IMGERR_FORMAT;
  if (!isLoadableImageSize(h.width, h.height)) return KUtils::IMGERR_MEMORY;
  // Pixels of a mapped image are indices of one or two bytes, so wider ones are refused along with
  // a missing map.
  if (mapped && (h.mapType == 0 || bytes > 2)) return KUtils::IMGERR_FORMAT;
  const bool alphaBit = (h.descriptor & 15) != 0;
  std::vector<std::uint32_t> map;
  if (h.mapType != 0) {
    const int entryBytes = pixelBytes(h.mapEntryBits);
    if (entryBytes < 1 || entryBytes > 4) return KUtils::IMGERR_FORMAT;
    std::vector<unsigned char> raw(static_cast<std::size_t>(h.mapLength) * entryBytes);
    // The map's bytes are read even when the image does not use them, because the pixels start
    // right after them.
    if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return KUtils::IMGERR_READ;
    // A true-colour image may carry a map it does not use.
    if (mapped) {
      map.resize(static_cast<std::size_t>(h.mapLength));
      for (int i = 0; i < h.mapLength; i++) {
        const unsigned char* e = &raw[static_cast<std::size_t>(i) * entryBytes];
        map[i] = entryBytes == 2 ? decode16(e, false, alphaBit) : decodeTGAPixel(e, entryBytes, nullptr, 0);
      }
    }
  }
  // Flat pixels take their bytes each, packets at least one header and one
  // pixel for 128 of them.
  const std::int64_t total64 = static_cast<std::int64_t>(h.width) * h.height;
  // With 1000 run-length pixels of 3 bytes, (1000 + 127) / 128 = 8 packets of 4 bytes make 32
  // bytes the least that can hold them.
  const std::int64_t least = type < 9 ? total64 * bytes : (total64 + 127) / 128 * (1 + bytes);
  const std::int64_t left = bytesLeftInFile(f);
  // Checked before allocating, so a short file with a large size in its header costs no image
  // memory. A negative count skips the check.
  if (left >= 0 && least > left) return KUtils::IMGERR_READ;
  if (allocateImage("LoadTGAFile", target, h.width, h.height).getHead()) return KUtils::IMGERR_MEMORY;
  const auto decode = [&](const unsigned char* p) -> std::uint32_t {
    if (mapped) {
      // Indices count from mapFirst: with mapFirst 16, index 20 is entry 4 of the map. An index
      // outside the map gives 0 rather than reading past the vector.
      const int index = (bytes == 1 ? p[0] : p[0] | p[1] << 8) - h.mapFirst;
      return index >= 0 && index < h.mapLength ? map[index] : 0u;
    }
    if (bytes == 2) return decode16(p, grey, alphaBit);
    return decodeTGAPixel(p, bytes, nullptr, 0);
  };
  const bool rightToLeft = (h.descriptor & 0x10) != 0;
  const bool topFirst = (h.descriptor & 0x20) != 0;
  // Counts pixels in file order across rows, so a run-length packet may cross the end of a row.
  int placed = 0;
  const auto put = [&](std::uint32_t v) {
    const int col = placed % h.width, line = placed / h.width;
    target.setPixel8(rightToLeft ? h.width - 1 - col : col, topFirst ? line : h.height - 1 - line, v);
    placed++;
  };
  // Both sides are at most 32767, so the product fits an int.
  const int total = h.width * h.height;
  if (type < 9) {
    std::vector<unsigned char> row(static_cast<std::size_t>(h.width) * bytes);
    for (int y = 0; y < h.height; y++) {
      if (std::fread(row.data(), 1, row.size(), f) != row.size()) return KUtils::IMGERR_READ;
      for (int x = 0; x < h.width; x++) put(decode(&row[static_cast<std::size_t>(x) * bytes]));
    }
  } else {
    unsigned char p[4];
    while (placed < total) {
      const int header = std::fgetc(f);
      if (header == EOF) return KUtils::IMGERR_READ;
      // The low seven bits hold the count less one. 0x83 repeats one pixel 4 times, while 0x03 is
      // followed by 4 separate pixels.
      const int n = (header & 0x7F) + 1;
      if (header >= 128) {
        if (std::fread(p, 1, bytes, f) != static_cast<std::size_t>(bytes)) return KUtils::IMGERR_READ;
        const std::uint32_t v = decode(p);
        // A packet that claims more pixels than remain is cut off at the image's end.
        for (int i = 0; i < n && placed < total; i++) put(v);
      } else {
        for (int i = 0; i < n && placed < total; i++) {
          if (std::fread(p, 1, bytes, f) != static_cast<std::size_t>(bytes)) return KUtils::IMGERR_READ;
          put(decode(p));
        }
      }
    }
  }
  if (out) {
    // A mapped image reports the depth of its map entries, since its pixels are only indices.
    const int depth = h.mapType != 0 && mapped ? h.mapEntryBits : h.depth;
    out->width = h.width;
    out->height = h.height;
    out->bitsPerPixel = depth;
    out->channels = depth / 8;
    out->bytesPerPixel = depth / 8;
  }
  return 0;
}

}  // namespace

// Reads the 18 header bytes and nothing more; type, size and depth are passed on without the
// checks loadTGA makes.
KUtils::ErrorCode LoadTGAHeader(const char* name, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadTGAHeader");
  TGAHeader h;
  const bool ok = readTGAHeader(f, h);
  std::fclose(f);
  if (!ok) return err(KUtils::IMGERR_FORMAT);
  if (info) {
    info->width = h.width;
    info->height = h.height;
    info->bitsPerPixel = h.depth;
    info->channels = h.depth / 8;
    info->bytesPerPixel = h.depth / 8;
  }
  return {};
}

// loadTGA returns from many places, so the file is opened and closed here, which closes it once on
// each of those paths.
KUtils::ErrorCode LoadTGAFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadTGAFile");
  const int code = loadTGA(f, target, info);
  std::fclose(f);
  return err(code);
}

}  // namespace KImage

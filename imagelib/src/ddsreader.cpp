/*
 * Decodes the first surface of a DDS file into an ImgBuffer. readDDS takes a file standing at its
 * start, checks the 128-byte header, fills the info record and stops there if no target is given.
 * Otherwise it compares the expected data size with the rest of the file and picks a decoder, by
 * four-character code first and by pixel flags and bit count after that. The decoders allocate the
 * target through start and draw their bytes from one DDSBlockReader; loadDDS turns the result
 * codes into KUtils errors.
 */
#include "kimage/ddsreader.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kutils/byteorder.h"

namespace KImage {

namespace {

constexpr std::uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRGB = 0x40, kLuminance = 0x20000;
// No surface this system can hold is wider or taller, and a header that says
// so is damaged.
constexpr std::uint32_t kMaxSide = 1u << 16;

// Packs the first character into the lowest byte, as a little-endian load of the file's bytes
// gives it: "DXT1" is 0x31545844.
constexpr std::uint32_t fourCC(const char* c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

struct DDSHeader {
  std::uint32_t flags, height, width;
  std::uint32_t pfFlags, fourCC, bitCount, masks[4];  // red, green, blue, alpha
};

// Hands out small records from a 64 KiB read-ahead, which spares an fread for each block or pixel.
// The file's own position therefore runs ahead of what was taken, and nobody else may read from it
// meanwhile. A single request may not exceed the buffer.
class DDSBlockReader {
 public:
  explicit DDSBlockReader(FILE* f) : file(f), buffer(new unsigned char[kSize]) {}
  // 0, or the result code of a short read.
  int take(unsigned char* out, int n) {
    if (available < n) {
      // A record may straddle two fills. With 3-byte pixels the first fill holds 21845 of them and
      // one byte more; that byte is copied here and the other two come from the next fill.
      std::memcpy(out, buffer.get() + position, static_cast<std::size_t>(available));
      out += available;
      n -= available;
      const std::size_t got = std::fread(buffer.get(), 1, kSize, file);
      position = 0;
      available = static_cast<int>(got);
      if (available < n) {
        available = 0;
        // Too few bytes without a stream error means a truncated file, which counts as a format
        // fault and not as a read failure.
        return std::ferror(file) ? DDS_READ_FAILED : DDS_NOT_DDS;
      }
    }
    std::memcpy(out, buffer.get() + position, static_cast<std::size_t>(n));
    position += n;
    available -= n;
    return 0;
  }

 private:
  static constexpr int kSize = 65536;
  FILE* file;
  std::unique_ptr<unsigned char[]> buffer;
  int position = kSize;
  int available = 0;
};

struct Color {
  float r, g, b, a;
};

// Each component stays at its place in the word and is divided by its largest value there, so no
// shift is needed: red 16 is 32768 / 63488, the same as 16 / 31.
Color from565(std::uint32_t v) {
  return {static_cast<float>(v & 0xF800) / 63488.0f, static_cast<float>(v & 0x07E0) / 2016.0f,
          static_cast<float>(v & 0x001F) / 31.0f, 1.0f};
}

Color mix(const Color& a, float wa, const Color& b, float wb, float d) {
  return {(wa * a.r + wb * b.r) / d, (wa * a.g + wb * b.g) / d, (wa * a.b + wb * b.b) / d, 1.0f};
}

void palette(const unsigned char* block, bool allowTransparent, Color out[4]) {
  const std::uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
  out[0] = from565(c0);
  out[1] = from565(c1);
  // The order of the two stored colours selects the mode. With the first one larger, two blends at
  // thirds are added: 0xF800 and 0x001F give (2/3, 0, 1/3) as entry 2. Otherwise entry 2 is the
  // midpoint and entry 3 is transparent black. Callers with separate alpha pass false and always
  // get the four-colour form.
  if (!allowTransparent || c1 < c0) {
    out[2] = mix(out[0], 2.0f, out[1], 1.0f, 3.0f);
    out[3] = mix(out[0], 1.0f, out[1], 2.0f, 3.0f);
  } else {
    out[2] = mix(out[0], 1.0f, out[1], 1.0f, 2.0f);
    out[3] = {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

void put(ImgBuffer& target, int x, int y, const Color& c) {
  const float v[4] = {c.r, c.g, c.b, c.a};
  target.setPixel(x, y, v);
}

int start(const DDSHeader& h, ImgBuffer& target) {
  // A failed allocation is reported as DDS_NO_FILE, which loadDDS turns into a memory error when
  // there is a target.
  return allocateImage("readDDS", target, static_cast<int>(h.width), static_cast<int>(h.height)).getHead() ? DDS_NO_FILE
                                                                                                           : 0;
}

// The bytes the surface's pixels take in the file: blocks of 4 x 4 pixels
// of 8 or 16 bytes, else bytes per pixel; 0 for a layout not read.
std::int64_t payloadBytes(const DDSHeader& h) {
  // Blocks cut by the right or lower edge are stored whole: 5 x 5 pixels take 2 x 2 blocks, or 32
  // bytes as DXT1. The 64-bit products cannot overflow, because readDDS has already limited both
  // sides to 65536.
  const std::int64_t w = h.width, ht = h.height, blocks = ((w + 3) / 4) * ((ht + 3) / 4);
  if (h.fourCC == fourCC("DXT1")) return blocks * 8;
  if (h.fourCC == fourCC("DXT2") || h.fourCC == fourCC("DXT3") || h.fourCC == fourCC("DXT4") ||
      h.fourCC == fourCC("DXT5"))
    return blocks * 16;
  if (h.pfFlags & (kAlphaPixels | kAlphaOnly | kRGB | kLuminance)) return w * ht * (h.bitCount / 8);
  if (h.pfFlags & kFourCC) {
    if (h.fourCC == 36 || h.fourCC == 113) return w * ht * 8;
    if (h.fourCC == 116) return w * ht * 16;
  }
  return 0;
}

int decodeDXT1(const DDSHeader& h, ImgBuffer& target, DDSBlockReader& in) {
  if (int r = start(h, target)) return r;
  const int w = static_cast<int>(h.width), ht = static_cast<int>(h.height);
  for (int by = 0; by < ht; by += 4) {
    for (int bx = 0; bx < w; bx += 4) {
      unsigned char block[8];
      if (int r = in.take(block, 8)) return r;
      Color pal[4];
      palette(block, true, pal);
      const std::uint32_t bits = KUtils::loadLE32(block + 4);
      // Each pixel has two index bits, row by row from the lowest: pixel 5 is column 1 of row 1
      // and uses bits 10 and 11.
      for (int p = 0; p < 16; p++) {
        const int x = bx + p % 4, y = by + p / 4;
        // Pixels of an edge block that lie outside the image are skipped, though the whole block
        // had to be read.
        if (x < w && y < ht) put(target, x, y, pal[(bits >> (2 * p)) & 3]);
      }
    }
  }
  return 0;
}

// variant is a set of bits: 4 selects interpolated alpha instead of four bits a pixel, and 2 says
// that the colour is not multiplied by alpha. Bit 1 is set by all callers and not tested.
int decodeDXTAlpha(const DDSHeader& h, ImgBuffer& target, DDSBlockReader& in, int variant) {
  if (int r = start(h, target)) return r;
  const int w = static_cast<int>(h.width), ht = static_cast<int>(h.height);
  for (int by = 0; by < ht; by += 4) {
    for (int bx = 0; bx < w; bx += 4) {
      unsigned char block[16];
      if (int r = in.take(block, 16)) return r;
      float alpha[16];
      if (variant & 4) {
        const float a0 = block[0] / 255.0f, a1 = block[1] / 255.0f;
        float table[8] = {a0, a1};
        // As with the colours, the order of the two end values selects the table. With the first
        // one larger there are six steps between them: 255 and 0 give 6/7 as entry 2. Otherwise
        // there are four steps, and the last two entries are fixed at 0 and 1.
        if (block[1] < block[0]) {
          for (int k = 1; k <= 6; k++)
            table[k + 1] = (static_cast<float>(7 - k) * a0 + static_cast<float>(k) * a1) / 7.0f;
        } else {
          for (int k = 1; k <= 4; k++)
            table[k + 1] = (static_cast<float>(5 - k) * a0 + static_cast<float>(k) * a1) / 5.0f;
          table[6] = 0.0f;
          table[7] = 1.0f;
        }
        std::uint64_t bits = 0;
        // Bytes 2 to 7 form one little-endian number of 48 bits, three for each pixel; byte 7 goes
        // in first and so ends on top.
        for (int k = 7; k >= 2; k--) bits = bits << 8 | block[k];
        for (int p = 0; p < 16; p++) alpha[p] = table[(bits >> (3 * p)) & 7];
      } else {
        const std::uint64_t bits = KUtils::loadLE64(block);
        // Four bits a pixel, from the lowest up: 15 gives 1.0 and 8 gives 8/15.
        for (int p = 0; p < 16; p++) alpha[p] = static_cast<float>((bits >> (4 * p)) & 0xF) / 15.0f;
      }
      Color pal[4];
      palette(block + 8, false, pal);
      const std::uint32_t bits = KUtils::loadLE32(block + 12);
      for (int p = 0; p < 16; p++) {
        const int x = bx + p % 4, y = by + p / 4;
        if (x >= w || y >= ht) continue;
        Color c = pal[(bits >> (2 * p)) & 3];
        c.a = alpha[p];
        // Colour stored multiplied by alpha is divided back. The limit keeps a pixel with alpha 0
        // out of the division, and its colour stays as stored.
        if (!(variant & 2) && c.a > 0.000001f) {
          c.r /= c.a;
          c.g /= c.a;
          c.b /= c.a;
        }
        put(target, x, y, c);
      }
    }
  }
  return 0;
}

int decodeMaskedPixels(const DDSHeader& h, ImgBuffer& target, DDSBlockReader& in, int bytes) {
  if (int r = start(h, target)) return r;
  // A component whose mask is empty reads 0 (alpha 1) instead of 0 / 0.
  float scale[4];
  // Value and mask share the same shift, so dividing by the mask brings the component into 0 to 1:
  // 0x00800000 under the mask 0x00FF0000 gives 128/255.
  for (int k = 0; k < 4; k++) scale[k] = h.masks[k] ? 1.0f / static_cast<float>(h.masks[k]) : 0.0f;
  const bool color = h.pfFlags & (kRGB | kLuminance), lum = h.pfFlags & kLuminance;
  const bool hasAlpha = h.pfFlags & (kAlphaPixels | kAlphaOnly);
  for (std::uint32_t y = 0; y < h.height; y++) {
    for (std::uint32_t x = 0; x < h.width; x++) {
      // Pixels of one to three bytes fill only the low end, and the zeros let loadLE32 serve all
      // four sizes.
      unsigned char b[4] = {0, 0, 0, 0};
      if (int r = in.take(b, bytes)) return r;
      const std::uint32_t u = KUtils::loadLE32(b);
      Color c{0.0f, 0.0f, 0.0f, 1.0f};
      if (color) {
        c.r = static_cast<float>(u & h.masks[0]) * scale[0];
        if (lum) {
          // Luminance is taken through the red mask and repeated in all three colours.
          c.g = c.b = c.r;
        } else {
          c.g = static_cast<float>(u & h.masks[1]) * scale[1];
          c.b = static_cast<float>(u & h.masks[2]) * scale[2];
        }
      }
      if (hasAlpha && h.masks[3]) c.a = static_cast<float>(u & h.masks[3]) * scale[3];
      put(target, static_cast<int>(x), static_cast<int>(y), c);
    }
  }
  return 0;
}

float halfToFloat(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  std::uint32_t bits;
  // Exponent 0 becomes a signed zero, so the tiny subnormal values are lost. Exponent 31 stays
  // infinity or NaN. All others move from bias 15 to bias 127, hence the 112: 0x3C00 has exponent
  // 15, which becomes 127 and gives 1.0.
  if (exponent == 0)
    bits = sign;
  else if (exponent == 31)
    bits = sign | 0x7F800000u | mantissa << 13;
  else
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// kind 0: 16-bit unsigned normalised, 1: 16-bit float, 2: 32-bit float.
int decodeWideRGBA(const DDSHeader& h, ImgBuffer& target, DDSBlockReader& in, int kind) {
  if (int r = start(h, target)) return r;
  const int size = kind == 2 ? 16 : 8;
  for (std::uint32_t y = 0; y < h.height; y++) {
    for (std::uint32_t x = 0; x < h.width; x++) {
      unsigned char b[16];
      if (int r = in.take(b, size)) return r;
      float c[4];
      for (int k = 0; k < 4; k++) {
        if (kind == 2) {
          const std::uint32_t bits = KUtils::loadLE32(b + 4 * k);
          std::memcpy(&c[k], &bits, 4);
        } else {
          const auto v = static_cast<std::uint16_t>(b[2 * k] | b[2 * k + 1] << 8);
          c[k] = kind == 0 ? static_cast<float>(v) / 65535.0f : halfToFloat(v);
        }
      }
      target.setPixel(static_cast<int>(x), static_cast<int>(y), c);
    }
  }
  return 0;
}

int readFailure(FILE* f) { return std::ferror(f) ? DDS_READ_FAILED : DDS_NOT_DDS; }

}  // namespace

int readDDS(FILE* file, ImgBuffer* target, IMGINFO* info) {
  if (!file) return DDS_NO_FILE;
  unsigned char raw[128];
  if (std::fread(raw, 1, 128, file) != 128) return readFailure(file);
  const std::uint32_t magic = KUtils::loadLE32(raw);
  const std::uint32_t size = KUtils::loadLE32(raw + 4);
  // Besides the magic, the header size has to be 124 or repeat the magic, and the size field of
  // the pixel format has to be 32.
  if (magic != fourCC("DDS ") || (size != 124 && size != magic) || KUtils::loadLE32(raw + 76) != 32) return DDS_NOT_DDS;
  DDSHeader h{};
  h.flags = KUtils::loadLE32(raw + 8);
  h.height = KUtils::loadLE32(raw + 12);
  h.width = KUtils::loadLE32(raw + 16);
  h.pfFlags = KUtils::loadLE32(raw + 80);
  h.fourCC = KUtils::loadLE32(raw + 84);
  h.bitCount = KUtils::loadLE32(raw + 88);
  for (int k = 0; k < 4; k++) h.masks[k] = KUtils::loadLE32(raw + 92 + 4 * k);
  // This limit also keeps the later conversions to int and the size products in range.
  if (h.width > kMaxSide || h.height > kMaxSide) return DDS_NOT_DDS;
  if ((h.pfFlags & kFourCC) && h.fourCC == fourCC("DX10")) {
    unsigned char extension[20];
    // The extension is read to get past it, and its fields are not used. Such a file with no other
    // pixel flag set ends as unsupported once a target is given.
    if (std::fread(extension, 1, 20, file) != 20) return readFailure(file);
  }
  int channels = ((h.pfFlags & (kAlphaPixels | kAlphaOnly)) ? 1 : 0) + ((h.pfFlags & kRGB) ? 3 : 0) +
                 ((h.pfFlags & kLuminance) ? 1 : 0);
  // Compressed files may set none of these flags, and the lower limit of 1 keeps the division
  // below from dividing by zero.
  channels = channels < 1 ? 1 : (channels > 4 ? 4 : channels);
  if (info) {
    info->width = static_cast<std::int32_t>(h.width);
    info->height = static_cast<std::int32_t>(h.height);
    info->bitsPerPixel = static_cast<std::int32_t>(h.bitCount);
    info->channels = channels;
    info->bytesPerPixel = static_cast<std::int32_t>(h.bitCount) / channels;
  }
  // A caller who wants only the header leaves here, before the layout is looked at, so DDS_OK does
  // not promise that the pixels can be decoded.
  if (!target) return DDS_OK;
  // Refused before the target is made: more pixels than a loader takes, or
  // more pixel bytes than the file has left.
  if (h.width && h.height && !isLoadableImageSize(h.width, h.height)) return DDS_NO_FILE;
  const std::int64_t left = bytesLeftInFile(file);
  // The test is skipped when the number of bytes left is negative. A layout with payload 0 passes
  // and is refused further down.
  if (left >= 0 && payloadBytes(h) > left) return DDS_NOT_DDS;
  DDSBlockReader in(file);
  const std::uint32_t cc = h.fourCC;
  const bool fourccFlag = h.pfFlags & kFourCC;
  // The DXT codes count whether or not the flag is set. The plain numbers 36, 113 and 116 are
  // tried only with the flag, and after the mask formats.
  if (cc == fourCC("DXT1")) return decodeDXT1(h, *target, in);
  if (cc == fourCC("DXT2")) return decodeDXTAlpha(h, *target, in, 1);
  if (cc == fourCC("DXT3")) return decodeDXTAlpha(h, *target, in, 3);
  if (cc == fourCC("DXT4")) return decodeDXTAlpha(h, *target, in, 5);
  if (cc == fourCC("DXT5")) return decodeDXTAlpha(h, *target, in, 7);
  if (h.pfFlags & (kAlphaPixels | kAlphaOnly | kRGB | kLuminance)) {
    switch (h.bitCount) {
      case 32:
        // For this pair of alpha and green masks, ten bits a colour and two for alpha, the red and
        // blue masks change places before decoding; other 32-bit layouts keep theirs.
        if (h.masks[3] == 0xC0000000u && h.masks[1] == 0x000FFC00u) std::swap(h.masks[0], h.masks[2]);
        return decodeMaskedPixels(h, *target, in, 4);
      case 24: return decodeMaskedPixels(h, *target, in, 3);
      case 16: return decodeMaskedPixels(h, *target, in, 2);
      case 8: return decodeMaskedPixels(h, *target, in, 1);
      default: return DDS_UNSUPPORTED;
    }
  }
  if (fourccFlag) {
    if (cc == 36) return decodeWideRGBA(h, *target, in, 0);
    if (cc == 113) return decodeWideRGBA(h, *target, in, 1);
    if (cc == 116) return decodeWideRGBA(h, *target, in, 2);
  }
  return DDS_UNSUPPORTED;
}

namespace {
KUtils::ErrorCode loadDDS(const char* source, const char* name, ImgBuffer* target, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  // Nothing may come between the failed open and this call, since the report takes its number from
  // errno.
  if (!f) return reportOpenFailure(source);
  const int r = readDDS(f, target, info);
  std::fclose(f);
  switch (r) {
    case DDS_OK: return {};
    case DDS_READ_FAILED: return KUtils::makeImgError(KUtils::IMGERR_READ);
    case DDS_NOT_DDS: return KUtils::makeImgError(KUtils::IMGERR_FORMAT);
    case DDS_UNSUPPORTED: return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
    // The file is known to be open here, so with a target this code stands for an image that is
    // too large or could not be allocated.
    case DDS_NO_FILE: return KUtils::makeImgError(target ? KUtils::IMGERR_MEMORY : KUtils::IMGERR_INTERNAL);
    default: return KUtils::makeImgError(KUtils::IMGERR_INTERNAL);
  }
}
}  // namespace

KUtils::ErrorCode LoadDDSFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  return loadDDS("LoadDDSFile", name, &target, info);
}

KUtils::ErrorCode LoadDDSHeader(const char* name, IMGINFO* info) {
  // The null target makes readDDS stop after the header.
  return loadDDS("LoadDDSHeader", name, nullptr, info);
}

}  // namespace KImage

// Image files the loader tests write themselves: PNG and JPEG through their
// libraries, BMP, TGA, SGI and Softimage PIC byte by byte from the formats'
// descriptions.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

// jpeglib.h wants the C stdio types declared first.
#include <jpeglib.h>

namespace loaderfixtures {

using Bytes = std::vector<unsigned char>;

// Overwrites two bytes in place, so b must already reach at + 2; bits of v above the low 16 are
// dropped.
inline void put16LE(Bytes& b, std::size_t at, unsigned v) {
  b[at] = v & 255;
  b[at + 1] = (v >> 8) & 255;
}
inline void put32LE(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 255;
}
// Appends, unlike the put helpers, so the vector's size is always the offset of the next field.
inline void push16BE(Bytes& b, unsigned v) {
  b.push_back((v >> 8) & 255);
  b.push_back(v & 255);
}
inline void push32BE(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((v >> (8 * i)) & 255);
}

// Sample k of pixel (x, y) of the row-major test images: distinct values.
inline unsigned sampleAt(int x, int y, int k, unsigned max) { return (x * 37u + y * 91u + k * 53u + 11u) % (max + 1); }

// A PNG with libpng; rows of samples as sampleAt gives them (palette images
// index a palette whose entry i is (i, 255 - i, i / 2)).
inline Bytes pngBytes(int width, int height, int colorType, int depth, bool withTRNS = false) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands over its output in pieces; the callback finds the vector again through the io
  // pointer and appends each piece, so out must outlive the writer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const int channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                ? 2
                       : colorType == PNG_COLOR_TYPE_RGB                                       ? 3
                                                                                               : 4;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    for (int i = 0; i < 256; i++)
      pal[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)};
    // All 256 entries are filled but only those a sample can index are written: 16 at depth 4.
    png_set_PLTE(png, info, pal, 1 << depth);
    if (withTRNS) {
      png_byte alpha[256];
      // Alpha runs against the index: entry 0 is opaque and entry 255 fully transparent.
      for (int i = 0; i < 256; i++) alpha[i] = static_cast<png_byte>(255 - i);
      png_set_tRNS(png, info, alpha, 1 << depth, nullptr);
    }
  }
  png_write_info(png, info);
  const unsigned max = (1u << depth) - 1;
  for (int y = 0; y < height; y++) {
    // Big enough for 16-bit samples, whatever the depth. It starts as zeros for each row because
    // the packed depths below only OR bits in.
    Bytes row(static_cast<std::size_t>(width) * channels * 2 + 8, 0);
    int bit = 0;
    for (int x = 0; x < width; x++)
      for (int k = 0; k < channels; k++) {
        const unsigned v = sampleAt(x, y, k, max);
        if (depth == 16) {
          row[(static_cast<std::size_t>(x) * channels + k) * 2] = v >> 8;
          row[(static_cast<std::size_t>(x) * channels + k) * 2 + 1] = v & 255;
        } else if (depth == 8) {
          row[static_cast<std::size_t>(x) * channels + k] = v;
        } else {
          // Samples under 8 bits fill each byte from its top bit: at depth 2 the third sample has
          // bit = 4 and shifts left by 8 - 2 - 4 = 2.
          row[bit / 8] |= v << (8 - depth - bit % 8);
          bit += depth;
        }
      }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A JPEG through libjpeg: components 1 (grey), 3 (RGB) or 4 (CMYK, with or
// without the Adobe marker that tells inverted storage).
inline Bytes jpegBytes(int width, int height, int components, bool adobe,
                       const std::function<void(int, int, unsigned char*)>& pixel) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // A null buffer with size 0 makes libjpeg allocate the memory itself, which is why it is
  // released with free below.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  if (components == 4) {
    jpeg_set_colorspace(&c, JCS_CMYK);
    // Comes after jpeg_set_colorspace, which sets this flag itself. Only the marker changes: the
    // samples pixel gives are stored the same either way, without inversion.
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
  }
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; x++)
      pixel(x, static_cast<int>(c.next_scanline), &row[static_cast<std::size_t>(x) * components]);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // mem and size are final only after jpeg_finish_compress, so the copy is taken here, before the
  // buffer is freed.
  Bytes b(mem, mem + size);
  std::free(mem);
  return b;
}

// A BMP: rows bottom-up (or top-down with a negative height); pixels are
// palette indices (bits <= 8) or BGR(A) bytes.
inline Bytes bmpBytes(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
                      const std::function<std::uint32_t(int, int)>& pixel) {
  const int absH = height < 0 ? -height : height;
  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes.
  const std::size_t rowBytes = ((static_cast<std::size_t>(bits) * width + 31) / 32) * 4;
  // 14 bytes of file header and 40 of info header, then 4 bytes per palette entry.
  const std::size_t offset = 54 + palette.size() * 4;
  Bytes b(offset + rowBytes * absH, 0);
  b[0] = 'B', b[1] = 'M';
  put32LE(b, 2, static_cast<std::uint32_t>(b.size()));
  put32LE(b, 10, static_cast<std::uint32_t>(offset));
  put32LE(b, 14, 40);
  put32LE(b, 18, static_cast<std::uint32_t>(width));
  // The sign is kept in two's complement, so -2 is stored as 0xFFFFFFFE and marks a top-down file.
  put32LE(b, 22, static_cast<std::uint32_t>(height));
  put16LE(b, 26, 1);
  put16LE(b, 28, bits);
  put32LE(b, 46, static_cast<std::uint32_t>(palette.size()));
  for (std::size_t i = 0; i < palette.size(); i++) put32LE(b, 54 + 4 * i, palette[i]);
  for (int i = 0; i < absH; i++) {
    // Image row held by file row i: with height 3 the first file row is y = 2, with height -3 it
    // is y = 0.
    const int y = height > 0 ? absH - 1 - i : i;
    unsigned char* row = &b[offset + rowBytes * i];
    for (int x = 0; x < width; x++) {
      const std::uint32_t v = pixel(x, y);
      // The leftmost pixel takes the highest bits of a byte. In the 24-bit case 0xRRGGBB comes out
      // as B, G, R. The default case writes four bytes a pixel, so it fits only rows sized for 32
      // bits.
      switch (bits) {
        case 1: row[x / 8] |= (v & 1) << (7 - x % 8); break;
        case 4: row[x / 2] |= (v & 15) << ((x & 1) ? 0 : 4); break;
        case 8: row[x] = v; break;
        case 24: row[3 * x] = v & 255, row[3 * x + 1] = (v >> 8) & 255, row[3 * x + 2] = (v >> 16) & 255; break;
        default:
          for (int k = 0; k < 4; k++) row[4 * x + k] = (v >> (8 * k)) & 255;
      }
    }
  }
  return b;
}

// Gives the 18 header bytes only; the caller appends the colour map and pixels. The ID length
// stays 0, so they follow directly, and the colour map's first index is 0.
inline Bytes tgaHeader(int type, int width, int height, int depth, int descriptor, int mapLength = 0, int mapBits = 0) {
  Bytes b(18, 0);
  b[1] = mapLength ? 1 : 0;
  b[2] = type;
  put16LE(b, 5, mapLength);
  b[7] = mapBits;
  put16LE(b, 12, width);
  put16LE(b, 14, height);
  b[16] = depth;
  b[17] = descriptor;
  return b;
}

// An SGI image: channels planes of one byte (or two, high byte first) per
// value, verbatim or one run-length literal packet per row.
inline Bytes sgiBytes(int width, int height, int channels, int bytesPerChannel, bool rle,
                      const std::function<unsigned(int, int, int)>& value) {
  Bytes b(512, 0);
  b[0] = 0x01, b[1] = 0xDA;
  b[2] = rle ? 1 : 0;
  b[3] = bytesPerChannel;
  b[4] = 0, b[5] = 3;
  b[6] = width >> 8, b[7] = width & 255;
  b[8] = height >> 8, b[9] = height & 255;
  b[10] = channels >> 8, b[11] = channels & 255;
  // Low byte of the largest-value field, which stays 255 for two-byte samples too.
  b[19] = 255;
  const auto row = [&](int c, int fileRow) {
    Bytes r;
    for (int x = 0; x < width; x++) {
      // Rows are stored bottom to top: with height 4, file row 0 asks for y = 3.
      const unsigned v = value(x, height - 1 - fileRow, c);
      // value supplies only the high byte. The low byte is a fixed 0x5A, so a reader that picks
      // the wrong byte gets the same number everywhere.
      if (bytesPerChannel == 2)
        r.push_back(v), r.push_back(0x5A);
      else
        r.push_back(v);
    }
    return r;
  };
  if (!rle) {
    for (int c = 0; c < channels; c++)
      for (int i = 0; i < height; i++) {
        const Bytes r = row(c, i);
        b.insert(b.end(), r.begin(), r.end());
      }
    return b;
  }
  // Size of one table, 4 bytes per row of each channel. Offsets count from the start of the file:
  // height 2 and 3 channels give 24, so the first row's data lies at 512 + 48 = 560.
  const std::size_t tables = static_cast<std::size_t>(height) * channels * 4;
  Bytes offsets, lengths, data;
  for (int c = 0; c < channels; c++)
    for (int i = 0; i < height; i++) {
      const Bytes r = row(c, i);
      push32BE(offsets, static_cast<std::uint32_t>(512 + 2 * tables + data.size()));
      Bytes packet;
      // A packet's count has only 7 bits, so rows are cut into literals of up to 100 values: width
      // 250 gives count bytes 0xE4, 0xE4 and 0xB2.
      for (int x = 0; x < width; x += 100) {
        const int n = std::min(100, width - x);
        packet.push_back(0x80 | n);
        packet.insert(packet.end(), r.begin() + static_cast<long>(x) * bytesPerChannel,
                      r.begin() + static_cast<long>(x + n) * bytesPerChannel);
      }
      // A zero count ends the row; it is included in the length recorded next.
      packet.push_back(0);
      push32BE(lengths, static_cast<std::uint32_t>(packet.size()));
      data.insert(data.end(), packet.begin(), packet.end());
    }
  // The offsets above assume this order: both tables, then the data.
  b.insert(b.end(), offsets.begin(), offsets.end());
  b.insert(b.end(), lengths.begin(), lengths.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A Softimage PIC: header, the given packets (chained), then the rows of
// every packet uncompressed.
struct PICPacket {
  // mask selects channels from the top bit down: 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha.
  // compression is only copied into the header; the samples are written plain whatever it says.
  int bits, compression, mask;
};
inline Bytes picBytes(int width, int height, const std::vector<PICPacket>& packets,
                      const std::function<unsigned(int, int, int)>& value /* channel 0 r, 1 g, 2 b, 3 a */) {
  Bytes b;
  push32BE(b, 0x5380F634u);
  // Zero-fills everything after the magic number up to byte 88, where the next tag has to start.
  b.resize(88, 0);
  push32BE(b, 0x50494354u);
  push16BE(b, width);
  push16BE(b, height);
  // A pixel aspect ratio of 1.0 as a big-endian float, then the fields value 3 and two bytes of
  // padding.
  b.insert(b.end(), {0x3F, 0x80, 0, 0, 0, 3, 0, 0});
  for (std::size_t i = 0; i < packets.size(); i++) {
    // Chain flag: 1 while another packet follows, 0 on the last.
    b.push_back(i + 1 < packets.size() ? 1 : 0);
    b.push_back(packets[i].bits);
    b.push_back(packets[i].compression);
    b.push_back(packets[i].mask);
  }
  // Packets alternate within each row, not over the whole image: masks 0xE0 and 0x10 at width 2
  // give RGBRGB, then AA, for every row.
  for (int y = 0; y < height; y++)
    for (const PICPacket& p : packets)
      for (int x = 0; x < width; x++)
        for (int c = 0; c < 4; c++)
          if (p.mask & (0x80 >> c)) b.push_back(value(x, y, c));
  return b;
}

}  // namespace loaderfixtures

/*
 * Fills, reads and writes the 512-byte SGI header and unpacks single rows of samples into ints.
 * Header fields lie big-endian at fixed offsets, so they are converted one by one rather than
 * copied as a struct. The row readers take xSize and bytesPerChannel from the header, so it must
 * be filled before they are called.
 */
#include "kimage/sgicodec.h"

#include <cstring>

#include "kimage/byteorderio.h"

namespace KImage {

void initSGIHeader(SGIHeader& h, int width, int height, const char* name) {
  std::memset(&h, 0, sizeof h);
  h.magic = 474;
  h.storage = 0;
  h.bytesPerChannel = 1;
  h.dimension = 3;
  h.xSize = static_cast<std::uint16_t>(width);
  h.ySize = static_cast<std::uint16_t>(height);
  h.zSize = 4;
  h.minimum = 0;
  h.maximum = 255;
  // At most 79 characters are copied, so the zeroed 80th byte still ends a longer name.
  if (name) std::strncpy(h.name, name, 79);
  h.colorMap = 0;
}

namespace {
bool atEnd(FILE* f) {
  const int c = std::fgetc(f);
  if (c == EOF) return true;
  std::ungetc(c, f);
  return false;
}
}  // namespace

// A result of 1 means that 512 bytes were there; magic is stored, not compared.
int readSGIHeader(FILE* f, SGIHeader& h) {
  if (!f || atEnd(f)) return 0;
  unsigned char b[512];
  if (std::fread(b, 1, 512, f) != 512) return 0;
  auto be16 = [&](int o) { return static_cast<std::uint16_t>(b[o] << 8 | b[o + 1]); };
  auto be32 = [&](int o) {
    return static_cast<std::uint32_t>(b[o]) << 24 | static_cast<std::uint32_t>(b[o + 1]) << 16 |
           static_cast<std::uint32_t>(b[o + 2]) << 8 | b[o + 3];
  };
  h.magic = be16(0);
  h.storage = b[2];
  h.bytesPerChannel = b[3];
  h.dimension = be16(4);
  h.xSize = be16(6);
  h.ySize = be16(8);
  h.zSize = be16(10);
  h.minimum = be32(12);
  h.maximum = be32(16);
  h.reserved = be32(20);
  std::memcpy(h.name, b + 24, 80);
  h.colorMap = be32(104);
  std::memcpy(h.reserved2, b + 108, 404);
  return 1;
}

int writeSGIHeader(FILE* f, const SGIHeader& h) {
  if (!f) return 0;
  WriteBigEndian16(f, h.magic);
  WriteByte(f, h.storage);
  WriteByte(f, h.bytesPerChannel);
  WriteBigEndian16(f, h.dimension);
  WriteBigEndian16(f, h.xSize);
  WriteBigEndian16(f, h.ySize);
  WriteBigEndian16(f, h.zSize);
  WriteBigEndian32(f, h.minimum);
  WriteBigEndian32(f, h.maximum);
  WriteBigEndian32(f, h.reserved);
  std::fwrite(h.name, 1, 80, f);
  WriteBigEndian32(f, h.colorMap);
  std::fwrite(h.reserved2, 1, 404, f);
  return std::ferror(f) ? 0 : 1;
}

namespace {
// One value; -1 at the end of the data.
int readValue(FILE* f, const SGIHeader& h) {
  const int c = std::fgetc(f);
  if (c == EOF) return -1;
  // Of two bytes the first, the high one, is kept: 0x12 0x34 gives 0x12.
  if (h.bytesPerChannel == 2 && std::fgetc(f) == EOF) return -1;
  return c;
}
}  // namespace

int readSGIRowVerbatim(FILE* f, const SGIHeader& h, long offset, int* values) {
  if (!f || !values || std::fseek(f, offset, SEEK_SET) != 0) return 0;
  for (int i = 0; i < h.xSize; i++) {
    const int v = readValue(f, h);
    // Missing samples become 0 and the row still counts as read, whereas readSGIRowRLE returns 0.
    values[i] = v < 0 ? 0 : v;
  }
  return 1;
}

int readSGIRowRLE(FILE* f, const SGIHeader& h, long offset, int* values) {
  if (!f || !values || std::fseek(f, offset, SEEK_SET) != 0) return 0;
  int i = 0;
  while (i < h.xSize) {
    const int header = std::fgetc(f);
    if (header == EOF) return 0;
    int count = header & 0x7F;
    if (count == 0) return 1;
    // The top bit selects the packet kind: 0x83 is followed by three separate values, 0x03 by one
    // value to store three times.
    if (header & 0x80) {
      for (; count > 0; count--) {
        const int v = readValue(f, h);
        if (v < 0) return 0;
        // Values beyond xSize are read but dropped, which keeps the writes inside the row.
        if (i < h.xSize) values[i++] = v;
      }
    } else {
      const int v = readValue(f, h);
      if (v < 0) return 0;
      for (; count > 0 && i < h.xSize; count--) values[i++] = v;
    }
  }
  return 1;
}

}  // namespace KImage

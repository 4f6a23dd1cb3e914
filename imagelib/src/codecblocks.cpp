/*
 * Supplies low-level steps of image decoding: a host byte order test, a bit reader, a sink that
 * places pixels, and a byte source over a file or memory. TIFFBitReader needs set first, then
 * hands out bits from the top of each byte and moves on through advance. OrientedPixelSink turns a
 * running pixel index into image coordinates, clips and mirrors them, and passes the colour to
 * setPixel.
 */
#include "kimage/codecblocks.h"

#include <cstring>

namespace KImage {

bool isBigEndianHost() {
  // 1.0f has the bits 0x3F800000, so its first byte in memory is 0x3F on a big-endian host and 0
  // on a little-endian one.
  static const bool big = [] {
    const float one = 1.0f;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first != 0;
  }();
  return big;
}

void TIFFBitReader::set(const unsigned char* data, int n) {
  start = current = data;
  size = data && n > 0 ? n : 0;
  byteValue = size > 0 ? *data : 0;
  bitsLeft = 8;
}

void TIFFBitReader::advance() {
  // The reader stays on the last byte instead of leaving the data, so reads past the end repeat
  // that byte and raise no error.
  if (size > 0 && current < start + size - 1) current++;
  byteValue = size > 0 ? *current : 0;
  bitsLeft = 8;
}

std::uint32_t TIFFBitReader::readBits(int n) {
  if (n <= 0) return 0;
  // Widths that are not whole bytes are gathered highest bit first. Reading 12 bits from AB CD
  // takes all of AB, then the upper half of CD, giving 0xABC with 4 bits left.
  if (n % 8 != 0) {
    std::uint32_t v = 0;
    int wanted = n;
    while (bitsLeft < wanted) {
      v = (v << bitsLeft) | (byteValue & ((1u << bitsLeft) - 1u));
      wanted -= bitsLeft;
      advance();
    }
    const int keep = bitsLeft - wanted;
    const std::uint32_t mask = wanted >= 32 ? 0xFFFFFFFFu : ((1u << wanted) - 1u);
    v = (wanted >= 32 ? 0 : v << wanted) | ((byteValue >> keep) & mask);
    bitsLeft = keep;
    if (bitsLeft == 0) advance();
    return v;
  }
  // From here on whole bytes are taken and bitsLeft is not looked at, so the reader has to stand
  // at a byte boundary.
  if (n == 8) {
    const std::uint32_t b = byteValue & 0xFFu;
    advance();
    return b;
  }
  // At most four bytes are joined, in host order: 01 02 gives 0x0201 on a little-endian host.
  // readFloat and readDouble depend on this to rebuild the value's bytes as they lie in memory.
  const int k = n / 8 > 4 ? 4 : n / 8;
  std::uint32_t v = 0;
  for (int i = 0; i < k; i++) {
    const std::uint32_t b = byteValue & 0xFFu;
    if (isBigEndianHost())
      v = v << 8 | b;
    else
      v |= b << (8 * i);
    advance();
  }
  return v;
}

// Returns a pointer into the reader's own data, valid as long as that data is. Null means that the
// position is inside a byte or that fewer than n bytes remain.
const unsigned char* TIFFBitReader::takeBytes(std::int64_t n) {
  if (n <= 0 || bitsLeft != 8 || size <= 0 || n > (start + size) - current) return nullptr;
  const unsigned char* taken = current;
  // As advance() does byte by byte: the last byte is never stepped past.
  current = n < (start + size) - current ? current + n : start + size - 1;
  byteValue = *current;
  return taken;
}

void TIFFBitReader::alignToByte() {
  if (bitsLeft != 0 && bitsLeft != 8) advance();
}

float TIFFBitReader::readFloat() {
  const std::uint32_t bits = readBits(32);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double TIFFBitReader::readDouble() {
  const std::uint32_t first = readBits(32), second = readBits(32);
  const std::uint64_t bits = isBigEndianHost() ? (static_cast<std::uint64_t>(first) << 32 | second)
                                               : (static_cast<std::uint64_t>(second) << 32 | first);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

OrientedPixelSink::OrientedPixelSink(ImgBuffer* dest, int w, int h, int o)
    : destination(dest), width(w), height(h), orientation(o >= 1 && o <= 8 ? o : 1) {}

void OrientedPixelSink::setTileSize(int tw, int th) {
  tiled = true;
  tileWidth = tw;
  tileHeight = th;
}

void OrientedPixelSink::setTileOrigin(int x, int y) {
  tileX = x;
  tileY = y;
  // Edge tiles are cut at the image border: at x 64 in an image 100 wide, a tile of 64 has a
  // clipped width of 36.
  clippedWidth = width - x < tileWidth ? width - x : tileWidth;
  clippedHeight = height - y < tileHeight ? height - y : tileHeight;
}

void OrientedPixelSink::putPixel(int index, const float color[4]) {
  int x, y;
  if (tiled) {
    if (tileWidth <= 0) return;
    // The index counts over the full stored tile, padding included: with tiles 64 wide, index 70
    // is column 6 of row 1.
    x = tileX + index % tileWidth;
    y = tileY + index / tileWidth;
  } else {
    x = index;
    y = row;
  }
  // Clipping comes before mirroring, on the stored coordinates, so the padding of edge tiles is
  // dropped.
  if (x < 0 || y < 0 || x >= width || y >= height || !destination) return;
  switch (orientation) {
    case 2:
    case 6: x = width - 1 - x; break;
    case 3:
    case 7:
      x = width - 1 - x;
      y = height - 1 - y;
      break;
    case 4:
    case 8: y = height - 1 - y; break;
    default: break;
  }
  destination->setPixel(x, y, color);
}

bool ByteSource::read(void* buffer, std::uint64_t length) {
  if (file) return std::fread(buffer, 1, length, file) == length;
  if (memory) {
    // The length is compared with what is left, because position + length could wrap around. A
    // refused read leaves the position unchanged.
    if (position > memorySize || length > memorySize - position) return false;
    std::memcpy(buffer, memory + position, length);
    position += length;
    return true;
  }
  return false;
}

bool ByteSource::seek(std::uint64_t offset) {
  bool ok = file || memory;
  if (file) ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
  // An offset beyond the end is accepted here; the next read then returns false.
  if (memory) position = offset;
  return ok;
}

KUtils::ErrorCode& addImgError(KUtils::ErrorCode& chain, int code) {
  chain.addError(nullptr, code, nullptr);
  return chain;
}

PluginInterface* queryInterface(PluginBase* plugin, InterfaceID id) {
  return plugin ? plugin->getInterface(id) : nullptr;
}

}  // namespace KImage

/*
 * Reads and writes big-endian integers, single or in arrays, on C streams whatever the byte order
 * of the host. The block calls reverse each element in the caller's buffer, while the 16- and
 * 32-bit calls build their values with shifts and need no host test. A failed scalar read gives 0,
 * the same as a stored 0, so a caller who must tell them apart has to ask feof or ferror.
 */
#include "kimage/byteorderio.h"

#include <algorithm>
#include <cstdlib>

#include "kimage/codecblocks.h"

namespace KImage {

namespace {
void reverseEach(void* buffer, std::size_t size, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < count; i++) std::reverse(p + i * size, p + (i + 1) * size);
}
}  // namespace

std::size_t ReadBlockBigEndian(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  if (!buffer || !stream || size == 0) return 0;
  const std::size_t got = std::fread(buffer, size, count, stream);
  // After a short read nothing is swapped and the elements stay in file order; a returned count
  // below the requested one is the sign of it.
  if (got == count && size > 1 && !isBigEndianHost()) reverseEach(buffer, size, count);
  return got;
}

std::size_t WriteBlockBigEndian(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  if (!buffer || !stream || size == 0) return 0;
  // The caller's own buffer is reversed and not turned back, so on a little-endian host its values
  // are swapped after the call.
  if (size > 1 && !isBigEndianHost()) reverseEach(buffer, size, count);
  return std::fwrite(buffer, size, count, stream);
}

std::uint32_t ReadBigEndian32(FILE* stream) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, stream) != 4) return 0;
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::uint16_t ReadBigEndian16(FILE* stream) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, stream) != 2) return 0;
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint8_t ReadByte(FILE* stream) {
  unsigned char b = 0;
  if (std::fread(&b, 1, 1, stream) != 1) return 0;
  return b;
}

int WriteBigEndian32(FILE* stream, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  // The four bytes are written as one item, so the result is 1 for success and 0 for failure, not
  // a byte count.
  return static_cast<int>(std::fwrite(b, 4, 1, stream));
}

int WriteBigEndian16(FILE* stream, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return static_cast<int>(std::fwrite(b, 2, 1, stream));
}

int WriteByte(FILE* stream, std::uint8_t v) { return static_cast<int>(std::fwrite(&v, 1, 1, stream)); }

// The first character is compared with the highest byte: 0x52494646 matches "RIFF". A code shorter
// than four characters fails at its terminator, and nothing behind it is read.
int MatchFourCC(std::uint32_t value, const char* code) {
  if (!code) return 0;
  for (int i = 0; i < 4; i++) {
    if (!code[i] && i < 4) return 0;
    if (static_cast<unsigned char>(code[i]) != ((value >> (24 - 8 * i)) & 0xFF)) return 0;
  }
  return 1;
}

int IsBigEndianHost() { return isBigEndianHost() ? 1 : 0; }

// The remainder runs from 0 to 1000, so both 0.0 and 1.0 can come out, in steps of 0.001.
float RandomFraction() { return static_cast<float>(std::rand() % 1001) / 1000.0f; }

int writeByte(FILE* file, int value) { return std::fputc(value, file); }

std::uint16_t readUInt16BE(FILE* file) { return ReadBigEndian16(file); }

void writeUInt16BE(FILE* file, std::uint16_t value) { WriteBigEndian16(file, value); }

std::uint32_t readUInt32BE(FILE* file) { return ReadBigEndian32(file); }

void writeUInt32BE(FILE* file, std::uint32_t value) { WriteBigEndian32(file, value); }

}  // namespace KImage

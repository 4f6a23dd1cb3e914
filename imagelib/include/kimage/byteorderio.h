#pragma once
// Big-endian (most significant byte first) values on C streams, for the
// formats that store them so (PSD, SGI, PIC). None of these reports errors:
// the block operations answer the elements moved, the single-value writers 1
// or 0, and a value cut short by the end of the stream reads as 0.
#include <cstdint>
#include <cstdio>

namespace KImage {

// Reads up to count elements; only when all arrived and size > 1 is each
// element's byte order reversed in place. Answers the elements read.
std::size_t ReadBlockBigEndian(void* buffer, std::size_t size, std::size_t count, FILE* stream);
// Reverses each element in place (the caller's buffer stays reversed), then
// writes them; answers the elements written.
std::size_t WriteBlockBigEndian(void* buffer, std::size_t size, std::size_t count, FILE* stream);
std::uint32_t ReadBigEndian32(FILE* stream);
std::uint16_t ReadBigEndian16(FILE* stream);
std::uint8_t ReadByte(FILE* stream);
int WriteBigEndian32(FILE* stream, std::uint32_t value);
int WriteBigEndian16(FILE* stream, std::uint16_t value);
int WriteByte(FILE* stream, std::uint8_t value);
// 1 when the value (as ReadBigEndian32 gives it) spells the four characters.
int MatchFourCC(std::uint32_t value, const char* code);
int IsBigEndianHost();
// (rand() mod 1001) / 1000: one of 0, 0.001, ..., 1.0. Does not seed.
float RandomFraction();

// The image core's helpers of the same kind (one fread or fwrite each).
int writeByte(FILE* file, int value);
std::uint16_t readUInt16BE(FILE* file);
void writeUInt16BE(FILE* file, std::uint16_t value);
std::uint32_t readUInt32BE(FILE* file);
void writeUInt32BE(FILE* file, std::uint32_t value);

}  // namespace KImage

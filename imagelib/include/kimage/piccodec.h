#pragma once
// Softimage PIC channel packets: one scan line of one packet read into packed
// 0xAARRGGBB pixels, and written in mixed run-length encoding. Both throw a
// KUtils::ImgErrorCode: 2 for data that ends early or a run longer than the
// row, 5 for an unknown compression type, 7 for a failed write.
#include <cstdint>
#include <cstdio>

namespace KImage {

struct PICChannelPacket {
  std::uint8_t chained;      // non-zero when another packet follows
  std::uint8_t bits;         // only 8 is accepted
  std::uint8_t compression;  // 0 none, 1 pure run-length, 2 mixed run-length
  std::uint8_t channels;     // 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha
};

// The shifts of the packet's channels in the order red, green, blue, alpha
// (16, 8, 0, 24); answers their number.
int picChannelShifts(const PICChannelPacket& packet, int shifts[4]);
// ORs each channel byte, shifted, into its pixel.
void readPICPacketRow(const PICChannelPacket& packet, std::uint32_t* pixels, int count, FILE* file, const int* shifts,
                      int channelCount);
void writePICPacketRowRLE(FILE* file, const std::uint32_t* pixels, int count, const int* shifts, int channelCount);

}  // namespace KImage

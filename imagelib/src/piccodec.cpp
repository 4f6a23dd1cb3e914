/*
 * Reads and writes single rows of PIC pixel packets, each carrying some of the channels of 32-bit
 * pixels. picChannelShifts turns a packet's channel mask into bit positions, and the reader and
 * writer move one byte per position in that order. Errors, including bad run lengths, are thrown
 * as IMGERR codes. The writer produces the mixed run-length form that the reader handles as type
 * 2.
 */
#include "kimage/piccodec.h"

#include "kimage/codechelpers.h"

namespace KImage {

// Fills shifts in file order and returns how many are used: a mask of 0xE0 gives 16, 8, 0 and
// returns 3.
int picChannelShifts(const PICChannelPacket& p, int shifts[4]) {
  int n = 0;
  if (p.channels & 0x80) shifts[n++] = 16;
  if (p.channels & 0x40) shifts[n++] = 8;
  if (p.channels & 0x20) shifts[n++] = 0;
  if (p.channels & 0x10) shifts[n++] = 24;
  return n;
}

namespace {

std::uint32_t readChannels(FILE* f, const int* shifts, int n) {
  std::uint32_t v = 0;
  for (int c = 0; c < n; c++) v |= static_cast<std::uint32_t>(readByteChecked(f)) << shifts[c];
  return v;
}

}  // namespace

// Values are ORed into pixels so that several packets can build up one row. The caller must
// therefore clear the row before the first packet.
void readPICPacketRow(const PICChannelPacket& packet, std::uint32_t* pixels, int count, FILE* f, const int* shifts,
                      int n) {
  if ((packet.compression & 0xF0) != 0) throw KUtils::IMGERR_UNSUPPORTED;
  switch (packet.compression & 0x0F) {
    case 0:
      for (int i = 0; i < count; i++) pixels[i] |= readChannels(f, shifts, n);
      return;
    case 1:
      for (int i = 0; i < count;) {
        const int run = readByteChecked(f);
        // Checked before any pixel is written, so a run cannot pass the end of the row.
        if (run > count - i) throw KUtils::IMGERR_READ;
        const std::uint32_t v = readChannels(f, shifts, n);
        for (int k = 0; k < run; k++) pixels[i++] |= v;
        if (run == 0) throw KUtils::IMGERR_READ;  // would never fill the row
      }
      return;
    case 2:
      for (int i = 0; i < count;) {
        const int b = readByteChecked(f);
        if (b < 128) {
          const int run = b + 1;
          if (run > count - i) throw KUtils::IMGERR_READ;
          for (int k = 0; k < run; k++) pixels[i++] |= readChannels(f, shifts, n);
        } else {
          // 130 means 130 - 127 = 3 equal pixels, and 128 announces a 16-bit count, which may be 0
          // and is then refused.
          const int run = b == 128 ? readUInt16BEChecked(f) : b - 127;
          if (run > count - i || run == 0) throw KUtils::IMGERR_READ;
          const std::uint32_t v = readChannels(f, shifts, n);
          for (int k = 0; k < run; k++) pixels[i++] |= v;
        }
      }
      return;
    default: throw KUtils::IMGERR_UNSUPPORTED;
  }
}

namespace {

std::uint32_t channelBits(std::uint32_t p, const int* shifts, int n) {
  std::uint32_t v = 0;
  for (int c = 0; c < n; c++) v |= p & (0xFFu << shifts[c]);
  return v;
}

void putByte(FILE* f, int b) {
  if (std::fputc(b & 0xFF, f) == EOF) throw KUtils::IMGERR_WRITE;
}

void putChannels(FILE* f, std::uint32_t p, const int* shifts, int n) {
  for (int c = 0; c < n; c++) putByte(f, static_cast<int>((p >> shifts[c]) & 0xFF));
}

}  // namespace

void writePICPacketRowRLE(FILE* f, const std::uint32_t* px, int count, const int* shifts, int n) {
  // Compares only the channels being written, so pixels that differ elsewhere still form a run.
  auto same = [&](int a, int b) { return channelBits(px[a], shifts, n) == channelBits(px[b], shifts, n); };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && same(i, i + run)) run++;
    if (run >= 3) {
      if (run <= 128) {
        putByte(f, run + 127);
      } else {
        putByte(f, 128);
        writeUIntBE(f, static_cast<std::uint32_t>(run > 65535 ? 65535 : run), 2);
        // The rest of a longer run is picked up by the next turn of the outer loop.
        if (run > 65535) run = 65535;
      }
      putChannels(f, px[i], shifts, n);
      i += run;
      continue;
    }
    // A literal stretch up to the next three equal pixels.
    int end = count;
    // The run at i is shorter than three, so the search starts at i + 1. For A A B B B it stops at
    // 2: byte 1 and two pixels go out, then 130 and one B.
    for (int p = i + 1; p + 2 < count; p++) {
      if (same(p, p + 1) && same(p, p + 2)) {
        end = p;
        break;
      }
    }
    while (i < end) {
      // 300 literal pixels go out as 128, 128 and 44, with count bytes 127, 127 and 43.
      const int k = end - i < 128 ? end - i : 128;
      putByte(f, k - 1);
      for (int q = 0; q < k; q++) putChannels(f, px[i + q], shifts, n);
      i += k;
    }
  }
}

}  // namespace KImage

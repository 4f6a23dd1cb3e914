// Softimage PIC images: a header, a chain of channel packets, then per scan
// line each packet's channels, flat or run-length encoded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imageloaders.h"
#include "kimage/piccodec.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

// More packets than this describe no image (four channels at most).
constexpr int kMaxPackets = 16;

struct PICHeader {
  int width = 0, height = 0;
  int mask = 0;
  std::vector<PICChannelPacket> packets;
};

// Throws the image error codes of the checked readers.
void readPICHeader(FILE* f, PICHeader& h, IMGINFO* out) {
  if (readUInt32BEChecked(f) != 0x5380F634u) throw KUtils::IMGERR_FORMAT;
  if (std::fseek(f, 88, SEEK_SET) != 0) throw KUtils::IMGERR_READ;
  if (readUInt32BEChecked(f) != 0x50494354u) throw KUtils::IMGERR_FORMAT;
  h.width = readUInt16BEChecked(f);
  h.height = readUInt16BEChecked(f);
  if (out) {
    out->width = h.width;
    out->height = h.height;
  }
  for (int i = 0; i < 8; i++) readByteChecked(f);
  bool chained = true;
  while (chained) {
    if (static_cast<int>(h.packets.size()) == kMaxPackets) throw KUtils::IMGERR_FORMAT;
    PICChannelPacket p;
    p.chained = readByteChecked(f);
    p.bits = readByteChecked(f);
    p.compression = readByteChecked(f);
    p.channels = readByteChecked(f);
    if (p.compression & 0xF0) throw KUtils::IMGERR_UNSUPPORTED;
    if (p.bits != 8) throw KUtils::IMGERR_UNSUPPORTED;
    h.mask |= p.channels;
    h.packets.push_back(p);
    chained = p.chained != 0;
  }
  if (h.mask & 0x0F) throw KUtils::IMGERR_UNSUPPORTED;
  int count = 0;
  for (int bit = 0x80; bit >= 0x10; bit >>= 1) count += (h.mask & bit) ? 1 : 0;
  if (out) {
    out->bitsPerPixel = 8 * count;
    out->channels = count;
    out->bytesPerPixel = count;
  }
}

int loadPIC(FILE* f, ImgBuffer& target, IMGINFO* out) {
  try {
    PICHeader h;
    IMGINFO info;
    readPICHeader(f, h, &info);
    if (out) *out = info;
    if (h.width == 0 || h.height == 0) return KUtils::IMGERR_FORMAT;
    // The least every row of every packet takes: a file too short for the
    // size it claims is refused before the target is made.
    std::int64_t least = 0;
    for (const PICChannelPacket& p : h.packets) {
      int shifts[4];
      const std::int64_t n = picChannelShifts(p, shifts), w = h.width;
      least += p.compression == 0   ? w * n
               : p.compression == 1 ? (w + 254) / 255 * (1 + n)
                                    : (w + 65534) / 65535 * (3 + n);
    }
    // Packets of no channel take no bytes: a picture made of nothing else
    // would be decoded from nothing (a fuzz finding: 549 million pixels
    // from 199 bytes).
    if (least == 0) return KUtils::IMGERR_FORMAT;
    const std::int64_t left = bytesLeftInFile(f);
    if (left >= 0 && least * h.height > left) return KUtils::IMGERR_READ;
    if (!isLoadableImageSize(h.width, h.height)) return KUtils::IMGERR_MEMORY;
    if (allocateImage("LoadPICFile", target, h.width, h.height).getHead()) return KUtils::IMGERR_MEMORY;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(h.width));
    // A file without an alpha channel holds an opaque picture.
    const std::uint32_t fill = (h.mask & 0x10) ? 0u : 0xFF000000u;
    for (int y = 0; y < h.height; y++) {
      std::fill(row.begin(), row.end(), fill);
      for (const PICChannelPacket& p : h.packets) {
        int shifts[4];
        const int n = picChannelShifts(p, shifts);
        readPICPacketRow(p, row.data(), h.width, f, shifts, n);
      }
      for (int x = 0; x < h.width; x++) target.setPixel8(x, y, row[x]);
    }
  } catch (KUtils::ImgErrorCode code) {
    return code;
  }
  return 0;
}

}  // namespace

KUtils::ErrorCode LoadPICHeader(const char* name, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadPICHeader");
  int code = 0;
  try {
    PICHeader h;
    readPICHeader(f, h, info);
  } catch (KUtils::ImgErrorCode c) {
    code = c;
  }
  std::fclose(f);
  return err(code);
}

KUtils::ErrorCode LoadPICFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) return reportOpenFailure("LoadPICFile");
  const int code = loadPIC(f, target, info);
  std::fclose(f);
  return err(code);
}

}  // namespace KImage

// The small codecs and the content detection: the first byte picks the
// reader, the rest is its stream. SGI headers and rows (verbatim and
// run-length), PIC packet rows, and the format detected from a header.
#include <cstring>

#include "imagefiles.h"
#include "kimage/imageformats.h"
#include "kimage/piccodec.h"
#include "kimage/sgicodec.h"

using namespace KImage;

void kalofuzz::seeds(std::vector<Seed>& out) {
  SGIHeader h;
  initSGIHeader(h, 12, 3, "seed");
  Bytes sgi{0};
  const Bytes header = imagefuzz::written([&](FILE* f) { writeSGIHeader(f, h); });
  sgi.insert(sgi.end(), header.begin(), header.end());
  for (int i = 0; i < 12 * 3 * 4; i++) sgi.push_back(static_cast<unsigned char>(i * 11));
  out.push_back({"sgi_verbatim", sgi});
  sgi[1 + 2] = 1;  // run-length storage
  out.push_back({"sgi_rle", sgi});
  out.push_back({"sgi_rle_row", {1, 0x85, 1, 2, 3, 4, 5, 0x05, 9, 0x82, 7, 8, 0}});
  const std::uint32_t pixels[9] = {1, 1, 1, 2, 3, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 5};
  const int shifts[3] = {16, 8, 0};
  Bytes pic{2};
  const Bytes row = imagefuzz::written([&](FILE* f) { writePICPacketRowRLE(f, pixels, 9, shifts, 3); });
  pic.insert(pic.end(), row.begin(), row.end());
  out.push_back({"pic_rle", pic});
  Bytes flat{3};
  for (int i = 0; i < 27; i++) flat.push_back(static_cast<unsigned char>(i));
  out.push_back({"pic_flat", flat});
  const char* magics[] = {"II*\0",   "MM\0*", "DDS ", "#?RADIANCE\n", "\x89PNG\r\n\x1a\n", "\xff\xd8\xff\xe0",
                          "v/1\x01", "8BPS",  "BM",   "\x01\xda",     "S\x80\xf6\x34PICT"};
  for (const char* m : magics) {
    Bytes b{4};
    b.insert(b.end(), m, m + std::strlen(m) + (m[1] == 'I' || m[1] == 'M' ? 1 : 0));
    b.resize(b.size() + 32, 0);
    out.push_back({"magic_" + std::to_string(out.size()), std::move(b)});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 5;
  imagefuzz::MemFile m(data + 1, size - 1);
  switch (which) {
    case 0:
    case 1: {
      // A header, then every row of every channel at the offsets a file
      // of that header would have.
      SGIHeader h;
      if (!readSGIHeader(m.get(), h)) return 0;
      if (h.xSize == 0 || h.xSize > 4096 || h.ySize > 64 || h.zSize > 4) return 0;
      std::vector<int> values(h.xSize);
      long offset = 512;
      for (int z = 0; z < h.zSize; z++)
        for (int y = 0; y < h.ySize; y++) {
          if (which == 0)
            readSGIRowVerbatim(m.get(), h, offset, values.data());
          else
            readSGIRowRLE(m.get(), h, offset, values.data());
          offset += h.xSize * (h.bytesPerChannel == 2 ? 2 : 1);
        }
      break;
    }
    case 2:
    case 3: {
      // Rows of 9 pixels, run-length or flat, into exactly 9 pixels.
      const PICChannelPacket packet{0, 8, static_cast<std::uint8_t>(which == 2 ? 2 : 0), 0xE0};
      std::uint32_t pixels[9] = {};
      int shifts[4] = {};
      const int channels = picChannelShifts(packet, shifts);
      try {
        for (int row = 0; row < 4; row++) readPICPacketRow(packet, pixels, 9, m.get(), shifts, channels);
      } catch (...) {
      }
      break;
    }
    default:
      detectImageTypeFromHeader(data + 1, static_cast<int>(size - 1));
      getImageFileType(kalofuzz::asFile(data + 1, size - 1));
      break;
  }
  return 0;
}

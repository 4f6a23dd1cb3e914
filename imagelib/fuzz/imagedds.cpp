// DirectDraw surfaces (DDS) from a stream and from a file: header, then the
// pixels of every supported layout.
#include <cstring>

#include "imagefiles.h"
#include "kimage/ddsreader.h"
#include "kutils/byteorder.h"

using namespace KImage;

namespace {

// The 128-byte header of an 8 x 8 surface in one of the pixel formats the
// reader knows, and payload bytes behind it.
kalofuzz::Bytes dds(std::uint32_t fourCC, std::uint32_t flags, std::uint32_t bits, int payload) {
  kalofuzz::Bytes b(128 + static_cast<std::size_t>(payload));
  for (std::size_t i = 128; i < b.size(); i++) b[i] = static_cast<unsigned char>(i * 37);
  std::memcpy(b.data(), "DDS ", 4);
  KUtils::storeLE32(&b[4], 124);
  KUtils::storeLE32(&b[12], 8);
  KUtils::storeLE32(&b[16], 8);
  KUtils::storeLE32(&b[76], 32);
  KUtils::storeLE32(&b[80], flags);
  KUtils::storeLE32(&b[84], fourCC);
  KUtils::storeLE32(&b[88], bits);
  KUtils::storeLE32(&b[92], 0xFF0000);
  KUtils::storeLE32(&b[96], 0xFF00);
  KUtils::storeLE32(&b[100], 0xFF);
  KUtils::storeLE32(&b[104], 0xFF000000);
  return b;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"dds_dxt1", dds(0x31545844, 4, 0, 32)});
  out.push_back({"dds_dxt3", dds(0x33545844, 4, 0, 64)});
  out.push_back({"dds_dxt5", dds(0x35545844, 4, 0, 64)});
  out.push_back({"dds_rgba32", dds(0, 0x41, 32, 256)});
  out.push_back({"dds_rgb24", dds(0, 0x40, 24, 192)});
  out.push_back({"dds_half", dds(113, 4, 0, 512)});
  out.push_back({"dds_float", dds(116, 4, 0, 1024)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    imagefuzz::MemFile m(data, size);
    imagefuzz::Buffer img;
    IMGINFO info;
    readDDS(m.get(), &img, &info);
  }
  const char* path = kalofuzz::asFile(data, size);
  IMGINFO info;
  LoadDDSHeader(path, &info);
  imagefuzz::Buffer img;
  LoadDDSFile(path, img, &info);
  return 0;
}

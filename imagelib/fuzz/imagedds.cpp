// DirectDraw surfaces (DDS) from a stream and from a file: header, then the
// pixels of every supported layout.
#include <cstring>

#include "imagefiles.h"
#include "kimage/ddsreader.h"
#include "kutils/byteorder.h"
#include "smalldds.h"

using namespace KImage;

namespace {

// The 8 x 8 surface with payload bytes of their own pattern behind it.
kalofuzz::Bytes dds(std::uint32_t fourCC, std::uint32_t flags, std::uint32_t bits, int payload) {
  return kalotest::smallDDS(fourCC, flags, bits, payload,
                            [](std::size_t i) { return static_cast<unsigned char>(i * 37); });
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

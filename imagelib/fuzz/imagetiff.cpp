// TIFF files, header and pixels, through our own decoding or libtiff's RGBA
// path, whichever the file's layout takes.
#include <tiffio.h>
#include <unistd.h>

#include "imagefiles.h"
#include "kimage/tiffdecode.h"
#include "smalltiff.h"

using namespace KImage;

namespace {

// A small image of the given layout as libtiff writes it.
kalofuzz::Bytes seedTIFF(int photometric, int samples, int bits, int format, bool tiled, int compression) {
  // The process id keeps parallel runs apart. Within one process all seeds use the same path, so
  // each file has to be taken back before the next is written.
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".tif";
  // The order here differs from this function's parameters: tiled and compression come before
  // format. A swapped bool and int would convert without an error.
  kalotest::SmallTIFF layout{photometric, samples, bits, tiled, compression, format};
  // The product is cut to its low byte, so byte 9 is 261 - 256 = 5; the pattern repeats only after
  // 256 bytes.
  layout.fill = [](std::size_t i) { return static_cast<unsigned char>(i * 29); };
  if (!kalotest::writeSmallTIFF(path, layout)) kalofuzz::fail("cannot write a seed TIFF");
  return kalofuzz::takeFile(path);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  initLibTIFF();
  out.push_back({"tif_rgb8", seedTIFF(PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE)});
  out.push_back({"tif_rgba16_lzw", seedTIFF(PHOTOMETRIC_RGB, 4, 16, SAMPLEFORMAT_UINT, false, COMPRESSION_LZW)});
  out.push_back(
      {"tif_grey16_tiled", seedTIFF(PHOTOMETRIC_MINISWHITE, 1, 16, SAMPLEFORMAT_UINT, true, COMPRESSION_LZW)});
  out.push_back({"tif_float", seedTIFF(PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP, false, COMPRESSION_NONE)});
  out.push_back({"tif_palette", seedTIFF(PHOTOMETRIC_PALETTE, 1, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_PACKBITS)});
  // Two pixels share a byte here, so the samples have to be taken apart bit by bit.
  out.push_back({"tif_bits4", seedTIFF(PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE)});
}

// Neither result is looked at: a refused file is fine, and the pixel load is tried even when the
// header failed, with whatever info then holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  initLibTIFF();
  const char* path = kalofuzz::asFile(data, size);
  IMGINFO info;
  LoadTIFHeader(path, &info);
  imagefuzz::Buffer img;
  LoadTIFFile(path, img, &info);
  return 0;
}

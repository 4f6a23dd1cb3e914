// TIFF files, header and pixels, through our own decoding or libtiff's RGBA
// path, whichever the file's layout takes.
#include <tiffio.h>
#include <unistd.h>

#include "imagefiles.h"
#include "kimage/tiffdecode.h"

using namespace KImage;

namespace {

// A small image of the given layout as libtiff writes it.
kalofuzz::Bytes seedTIFF(int photometric, int samples, int bits, int format, bool tiled, int compression) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) kalofuzz::fail("cannot write a seed TIFF");
  const std::uint32_t w = 20, h = 9;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  static std::uint16_t map[3][256];
  if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
  kalofuzz::Bytes pixels(static_cast<std::size_t>(w) * h * samples * bits / 8 + 1024);
  for (std::size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<unsigned char>(i * 29);
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); i++) TIFFWriteEncodedTile(t, i, pixels.data(), TIFFTileSize(t));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    for (std::uint32_t i = 0; i < TIFFNumberOfStrips(t); i++)
      TIFFWriteEncodedStrip(t, i, pixels.data(), TIFFVStripSize(t, 4));
  }
  TIFFClose(t);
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
  out.push_back({"tif_bits4", seedTIFF(PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, false, COMPRESSION_NONE)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  initLibTIFF();
  const char* path = kalofuzz::asFile(data, size);
  IMGINFO info;
  LoadTIFHeader(path, &info);
  imagefuzz::Buffer img;
  LoadTIFFile(path, img, &info);
  return 0;
}

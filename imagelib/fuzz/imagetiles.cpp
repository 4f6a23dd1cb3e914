// Tiled, mip-mapped TIFF textures: the header with its levels, then every
// tile of the first levels through the tile loader into a buffer of the
// level's size.
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagefiles.h"
#include "kimage/tiffdecode.h"
#include "kimage/tileloaders.h"

using namespace KImage;

namespace {

kalofuzz::Bytes seedTiled(int samples, int bits, int planar, int photometric) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) kalofuzz::fail("cannot write a seed TIFF");
  // Width, height and tile side of each level. With 16-pixel tiles they need 3 x 2, 2 x 1 and 1
  // tiles, and tiles on the right and bottom edges reach past the picture.
  const int sizes[][3] = {{40, 24, 16}, {20, 12, 16}, {10, 6, 16}};
  for (int level = 0; level < 3; level++) {
    // Writing a directory starts the next one with default fields, so every level sets the whole
    // layout again.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, sizes[level][0]);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, sizes[level][1]);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, sizes[level][2]);
    TIFFSetField(t, TIFFTAG_TILELENGTH, sizes[level][2]);
    if (level == 0) TIFFSetField(t, TIFFTAG_PIXAR_TEXTUREFORMAT, "Plain Texture");
    // The tile size follows from the fields above, so it can be asked for only now. Interleaved
    // 8-bit RGB gives 16 x 16 x 3 = 768 bytes; with separate planes a tile holds one sample per
    // pixel, 512 bytes at 16 bits.
    kalofuzz::Bytes tile(static_cast<std::size_t>(TIFFTileSize(t)));
    // Adding the level makes the same tile differ between levels: its first byte is 0, 1 or 2.
    for (std::size_t i = 0; i < tile.size(); i++) tile[i] = static_cast<unsigned char>(i * 13 + level);
    // With separate planes the count covers every plane, so the first level of the four-sample
    // seed has 6 x 4 = 24 tiles.
    for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); i++) TIFFWriteEncodedTile(t, i, tile.data(), TIFFTileSize(t));
    TIFFWriteDirectory(t);
  }
  // Closing completes the file, so it must come before the bytes are taken.
  TIFFClose(t);
  return kalofuzz::takeFile(path);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  initLibTIFF();
  out.push_back({"tiles_rgb8", seedTiled(3, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB)});
  out.push_back({"tiles_rgba16_planes", seedTiled(4, 16, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB)});
  out.push_back({"tiles_grey_alpha", seedTiled(2, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  TIFTileLoaderParams params;
  if (LoadTIFHeaderEx(path, params).getCode() != 0 || !params.mipMapped) return 0;
  // The loader gets nothing but the parameters, so the path has to travel in them.
  params.fileName = path;
  imagefuzz::loadEveryTile(params);
  return 0;
}

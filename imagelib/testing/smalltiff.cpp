/*
 * Writes a small test image through libtiff: the size and layout tags first, then the pixel data.
 * One buffer is handed over for every tile or strip, so a test can work out a sample from its
 * offset within a single tile or strip.
 */
#include "smalltiff.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace kalotest {

bool writeSmallTIFF(const std::string& path, const SmallTIFF& f) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  const std::uint32_t w = 20, h = 9;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  if (f.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  static std::uint16_t map[3][256];
  // libtiff takes the length of the three tables from BITSPERSAMPLE, so that tag has to be set
  // earlier. The tables stay zero, which makes every index black.
  if (f.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * f.samples * f.bits / 8 + 1024, 0x5A);
  if (f.fill)
    for (std::size_t i = 0; i < pixels.size(); i++) pixels[i] = f.fill(i);
  if (f.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); i++) TIFFWriteEncodedTile(t, i, pixels.data(), TIFFTileSize(t));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // Nine rows make 3 strips. The last one holds a single row of the image but is still given 4
    // rows of bytes.
    for (std::uint32_t i = 0; i < TIFFNumberOfStrips(t); i++)
      TIFFWriteEncodedStrip(t, i, pixels.data(), TIFFVStripSize(t, 4));
  }
  TIFFClose(t);
  return true;
}

}  // namespace kalotest

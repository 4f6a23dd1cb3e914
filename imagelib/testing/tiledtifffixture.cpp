/*
 * Writes a mip-mapped TIFF by filling one tile buffer at a time from a callback and closing a
 * directory after each level. Failure to open the file is thrown as a runtime_error.
 */
#include "tiledtifffixture.h"

#include <tiffio.h>

#include <stdexcept>
#include <vector>

namespace kalotest {

void writeTiledMipmapTIFF(const std::string& path, int width, int height, int tile, int samples, SampleValue value) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot write " + path);
  // A side that has reached 1 stays there, as (1 + 1) / 2 is 1, so 5 x 3 goes on to 3 x 2, 2 x 1
  // and 1 x 1.
  for (int level = 0, w = width, h = height;; level++, w = (w + 1) / 2, h = (h + 1) / 2) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (samples == 2 || samples == 4) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    if (level == 0) TIFFSetField(t, TIFFTAG_PIXAR_TEXTUREFORMAT, "Plain Texture");
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(tile) * tile * samples);
    for (int ty = 0; ty < h; ty += tile)
      for (int tx = 0; tx < w; tx += tile) {
        // Edge tiles are filled in full, so the callback is also asked for texels beyond w and h:
        // with w 5 and tile 16, x runs up to 15.
        for (int y = 0; y < tile; y++)
          for (int x = 0; x < tile; x++)
            for (int c = 0; c < samples; c++)
              buf[(static_cast<std::size_t>(y) * tile + x) * samples + c] = value(tx + x, ty + y, c, level);
        TIFFWriteTile(t, buf.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
      }
    // This ends the level's directory. The next one starts without tags, which is why the loop
    // sets them again on each pass.
    TIFFWriteDirectory(t);
    if (w == 1 && h == 1) break;
  }
  TIFFClose(t);
}

}  // namespace kalotest

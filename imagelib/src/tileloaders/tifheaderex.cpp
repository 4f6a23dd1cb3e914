// The size, tile size and mip levels of a tiled TIFF texture.
#include <tiffio.h>

#include <algorithm>

#include "kimage/codechelpers.h"
#include "kimage/tiffdecode.h"
#include "kimage/tileloaders.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

// Tiles of b pixels needed to cover a pixels: 100 in tiles of 64 give (100 + 63) / 64 = 2.
int ceilDiv(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// More directories than this are not the levels of any image of 2^31 pixels
// a side.
constexpr int kMaxLevels = 32;

KUtils::ErrorCode readHeaderEx(TIFF* tif, TIFTileLoaderParams& p) {
  IMGINFO& info = p;
  KUtils::ErrorCode e = readTIFFInfo(tif, info);
  if (e.getCode() != 0) return e;
  // The image window: the whole image.
  p.dataWindow[0] = p.dataWindow[1] = 0;
  p.dataWindow[2] = p.width;
  p.dataWindow[3] = p.height;
  for (int i = 0; i < 4; i++) p.displayWindow[i] = p.dataWindow[i];
  int levels = 1;
  std::uint32_t tw = 0, th = 0;
  bool tiled = false;
  if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &th)) {
    p.tileWidth = static_cast<int>(tw);
    p.tileHeight = static_cast<int>(th);
    tiled = TIFFIsTiled(tif) != 0 && tw > 0 && th > 0;
  }
  const char* texture = nullptr;
  if (tiled && TIFFGetField(tif, TIFFTAG_PIXAR_TEXTUREFORMAT, &texture) && texture) {
    // Halving the longer side bounds the count: 256 gives n = 128 down to 1, eight steps, so at
    // most nine levels. A directory that cannot be set ends the count sooner.
    for (int n = std::max(p.width, p.height) / 2; n != 0 && levels < kMaxLevels; n /= 2) {
      if (!TIFFSetDirectory(tif, static_cast<tdir_t>(levels))) break;
      levels++;
    }
  }
  // A single level is no error here, but mipMapped is not set, and the tile loader's init turns
  // down a file without it.
  if (levels < 2) return {};
  p.mipMapped = 1;
  p.setLevelCount(levels);
  p.levelTileSizes.assign(static_cast<std::size_t>(levels), {});
  p.levelTileSizes[0] = {p.tileWidth, p.tileHeight};
  *p.getLevel(0) = {ceilDiv(p.width, p.tileWidth), ceilDiv(p.height, p.tileHeight), p.width, p.height};
  for (int i = 1; i < levels; i++) {
    std::uint32_t w = 0, h = 0, ltw = 0, lth = 0;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(i)) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &ltw) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &lth) || w == 0 || h == 0 || ltw == 0 || lth == 0)
      return err(KUtils::IMGERR_FORMAT);
    // No level may exceed the first in tile size or extent, as loadTile sizes its buffers from the
    // first level's tile.
    if (ltw > tw || lth > th || w > static_cast<std::uint32_t>(p.width) || h > static_cast<std::uint32_t>(p.height))
      return err(KUtils::IMGERR_FORMAT);
    const int across = ceilDiv(static_cast<int>(w), static_cast<int>(ltw));
    const int down = ceilDiv(static_cast<int>(h), static_cast<int>(lth));
    // A smaller tile must cover its whole level and have whole-byte pixels, because loadTile moves
    // its rows apart bytewise to the first level's tile width. With first-level tiles of 64, a 16
    // x 16 level in one tile of 16 passes; a 32 x 32 level in tiles of 16 gives across = 2 and is
    // refused.
    if (ltw < tw || lth < th) {
      std::uint16_t bits = 8;
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
      if (across != 1 || down != 1 || bits % 8 != 0 || p.bitsPerPixel % 8 != 0) return err(KUtils::IMGERR_FORMAT);
    }
    p.levelTileSizes[static_cast<std::size_t>(i)] = {static_cast<int>(ltw), static_cast<int>(lth)};
    *p.getLevel(i) = {across, down, static_cast<int>(w), static_cast<int>(h)};
  }
  return {};
}

}  // namespace

KUtils::ErrorCode LoadTIFHeaderEx(const char* name, TIFTileLoaderParams& params) {
  initLibTIFF();
  TIFF* tif = openTIFFWithRetry(name, "r");
  if (!tif) return reportOpenFailure("LoadTIFHeaderEx");
  // Taken from the open descriptor, not the name, so it belongs to the very file whose header is
  // read next.
  params.identity = fileIdentityOf(TIFFFileno(tif));
  KUtils::ErrorCode e = readHeaderEx(tif, params);
  TIFFClose(tif);
  return e;
}

}  // namespace KImage

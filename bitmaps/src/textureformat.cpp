/*
 * Picks the texel format constant for a texture file from its name's ending and, for formats with
 * several layouts, from its header. detectTextureFormat maps the name to an image type and passes
 * EXR, PNG, SGI and TIFF files to a helper that reads the header; other names get a fixed format.
 * The tiled type travels back through a pointer that is made non-null and reset before a helper
 * runs.
 */
#include <cstdlib>

#include "kbitmaps/bitmapfactory.h"
#include "kimage/imageformats.h"
#include "kimage/imageloaders.h"
#include "kimage/tileloaders.h"

namespace KUtils {

namespace {

// The image type by the name's ending; -1 for a name no format claims.
int imageTypeByName(const char* name) {
  for (const KImage::ImageFormatEntry& e : KImage::imageFormatTable)
    if (KImage::matchesFilePattern(name, e.patterns)) return e.type;
  return -1;
}

// 48 bits over 3 channels gives 16; a header with no channels gives 0, not a division by zero.
int bitsPerChannel(const IMGINFO& info) { return info.channels > 0 ? info.bitsPerPixel / info.channels : 0; }

int exrFormat(const char* name, int* tiledType) {
  KImage::EXRTileLoaderParams params;
  // An unreadable header still yields a usable format, and tiledType keeps the kTexNotTiled set by
  // the caller.
  if (KImage::readEXRTileInfo(name, params).getCode() != 0) return kTexAColor;
  const bool mono = params.channels == 1;
  if (params.mipMapped) *tiledType = kTexTiledEXR;
  if (bitsPerChannel(params) == 16) return mono ? kTexMonoHalf : kTexHalf;
  return mono ? kTexMonoFP : kTexAColor;
}

int tiffFormat(const char* name, bool reduce16, int* tiledType) {
  KImage::TIFTileLoaderParams params;
  if (KImage::LoadTIFHeaderEx(name, params).getCode() != 0) return kTexAColor;
  if (params.mipMapped) *tiledType = kTexTiledTIFF;
  const int bits = bitsPerChannel(params);
  const bool isSigned = params.signedSamples != 0;
  // With reduce16 set, 16-bit samples fall through to the 8-bit formats, so 3 unsigned channels at
  // 48 bits per pixel give kTexRGB24.
  if (bits == 16 && !reduce16) return isSigned ? kTexRGB64Signed : kTexRGB64;
  if (bits == 8 || bits == 16) {
    if (params.channels == 3) return isSigned ? kTexRGB24Signed : kTexRGB24;
    if (params.channels == 1) return isSigned ? kTexMonoS8 : kTexMonoU8;
    return isSigned ? kTexRGB32Signed : kTexRGB32;
  }
  return params.channels == 1 ? kTexMonoFP : kTexAColor;
}

int pngFormat(const char* name, bool reduce16) {
  IMGINFO info;
  const bool read = KImage::LoadPNGHeader(name, &info).getCode() == 0;
  if (!read) return kTexRGB32;
  if (bitsPerChannel(info) == 16 && !reduce16) return kTexRGB64;
  return info.channels == 3 ? kTexRGB24 : info.channels == 1 ? kTexMonoU8 : kTexRGB32;
}

int sgiFormat(const char* name) {
  IMGINFO info;
  if (KImage::LoadSGIHeader(name, &info).getCode() != 0) return kTexRGB32;
  return info.channels == 1 ? kTexMonoU8 : info.channels == 3 ? kTexRGB24 : kTexRGB32;
}

}  // namespace

int detectTextureFormat(const char* fileName, int* tiledType) {
  int ignored = 0;
  // The helpers write through tiledType unchecked, so a null argument is pointed at a local.
  if (!tiledType) tiledType = &ignored;
  *tiledType = kTexNotTiled;
  if (!fileName) return kTexRGB32;
  const char* reduce = std::getenv("KALO_TEXTURES_LOAD_16BIT_AS_8BIT");
  const bool reduce16 = reduce && reduce[0] == '1';
  switch (imageTypeByName(fileName)) {
    case KImage::IMAGE_EXR: return exrFormat(fileName, tiledType);
    case KImage::IMAGE_HDR: return kTexRGBE32;
    case KImage::IMAGE_PNG: return pngFormat(fileName, reduce16);
    case KImage::IMAGE_SGI: return sgiFormat(fileName);
    case KImage::IMAGE_TIF: return tiffFormat(fileName, reduce16, tiledType);
    default: return kTexRGB32;
  }
}

}  // namespace KUtils

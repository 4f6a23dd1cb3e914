#pragma once
// The bitmap-buffer factory: an empty texture buffer of the class a texture
// file calls for, chosen from the file's format, channels, bit depth and
// tiling. It creates the object only; the caller loads or fills it and owns
// it.
#include "kbitmaps/bmpfloatbuf.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"

namespace KUtils {

class ResourceManager;
class DefaultTilePool;

// Pixel-format codes of texture files.
enum TexturePixelFormat : int {
  kTexRGB32 = 0,
  kTexAColor = 1,
  kTexRGBE32 = 2,
  kTexRGB64 = 3,
  kTexRGB24 = 4,
  kTexHalf = 5,
  kTexMonoFP = 6,
  kTexMonoU8 = 7,
  kTexMonoHalf = 8,
  kTexMonoS8 = 9,
  kTexRGB24Signed = 10,
  kTexRGB32Signed = 11,
  kTexRGB64Signed = 12,
};
// Tiled-file types: 0 read whole, 1 tiled EXR, 2 tiled TIFF.
enum TextureTiling : int { kTexNotTiled = 0, kTexTiledEXR = 1, kTexTiledTIFF = 2 };

// The pixel format a texture file is held in, and whether it can be read
// tile by tile. KALO_TEXTURES_LOAD_16BIT_AS_8BIT (first character "1") holds
// 16-bit PNG and TIFF files in 8 bits. An unreadable or unknown file
// answers its format's default, never an error.
int detectTextureFormat(const char* fileName, int* tiledType);

// The names the creation message prints.
const char* texturePixelFormatName(int code);
const char* textureTilingName(int tiledType);

// alphaFromColor picks the pixel types whose alpha follows the colour. The
// tile pool and loader context serve the tiled buffers; the log (may be
// null) gets the creation line at its detailed-trace level.
MipMapBmpFloatBuf* createBitmapBuffer(ResourceManager* cache, ThreadManager* pool, const char* fileName,
                                      DefaultTilePool* tilePool, void* tileLoaderContext, int alphaFromColor,
                                      ProgressCallback* log);
MipMapBmpFloatBuf* createBitmapBuffer(ResourceManager* cache, ThreadManager* pool, const char* fileName);

// An in-memory buffer of the code's plain type that initFromPixels fills
// with the given input layout; null for a code outside 0 to 12 or a layout
// outside 0 to 2.
MipMapBmpFloatBuf* createBitmapBufferForFormat(int code, int inputLayout);
// Kind 0 RGB32, 2 RGBE32, 3 RGB64, any other AColor; input layout 0.
MipMapBmpFloatBuf* createBitmapBufferOfKind(int kind);

}  // namespace KUtils

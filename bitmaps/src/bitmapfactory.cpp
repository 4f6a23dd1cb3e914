/*
 * Picks the buffer class that holds a texture, turning a runtime pixel-type code into a template
 * instantiation. For a file, the code and its tiling come from detectTextureFormat; one switch
 * then serves images held in memory and another serves tiled files read through the cache. Two
 * further entry points skip detection and take the code, or a smaller kind number, from the
 * caller. Each buffer is returned as a raw base pointer that nothing here keeps, so deleting it
 * falls to the caller.
 */
#include "kbitmaps/bitmapfactory.h"

#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/mipmaptiledbuf.h"

namespace KUtils {

namespace {

// Returning the base pointer gives both arms of a ?: in the switch below the same type; pointers
// to two different MipMapBmpBuf instantiations would not convert to each other.
template <class T>
MipMapBmpFloatBuf* inMemory(ThreadManager* pool) {
  return new MipMapBmpBuf<T>(pool);
}

// The in-memory column, with the variant whose alpha follows the colour.
MipMapBmpFloatBuf* createInMemory(int code, int alphaFromColor, ThreadManager* pool) {
  // Only types with a separate variant class look at this flag; RGB32, AColor, RGB64, Half and the
  // signed RGB32 and RGB64 give the same buffer either way.
  const bool variant = alphaFromColor != 0;
  switch (code) {
    case kTexRGB32: return inMemory<RGB32Bmp>(pool);
    case kTexAColor: return inMemory<AColorBmp>(pool);
    case kTexRGBE32: return variant ? inMemory<RGBE32Bmp<1>>(pool) : inMemory<RGBE32Bmp<0>>(pool);
    case kTexRGB64: return inMemory<RGB64Bmp>(pool);
    case kTexRGB24: return variant ? inMemory<RGB24BmpMaya>(pool) : inMemory<RGB24Bmp>(pool);
    case kTexHalf: return inMemory<HalfBmp>(pool);
    case kTexMonoFP: return variant ? inMemory<MonoFPBmpMaya>(pool) : inMemory<MonoFPBmp>(pool);
    case kTexMonoU8: return variant ? inMemory<MonoU8BmpMaya>(pool) : inMemory<MonoU8Bmp>(pool);
    case kTexMonoHalf: return variant ? inMemory<MonoHalfBmpMaya>(pool) : inMemory<MonoHalfBmp>(pool);
    case kTexMonoS8: return variant ? inMemory<MonoS8BmpMaya>(pool) : inMemory<MonoS8Bmp>(pool);
    case kTexRGB24Signed: return variant ? inMemory<RGB24BmpMayaSigned>(pool) : inMemory<RGB24BmpSigned>(pool);
    case kTexRGB32Signed: return inMemory<RGB32BmpSigned>(pool);
    case kTexRGB64Signed: return inMemory<RGB64BmpSigned>(pool);
    // An unknown code still yields a buffer, which createBitmapBuffer relies on when it calls
    // getName without a null test.
    default: return inMemory<AColorBmp>(pool);
  }
}

// Borrowed pointers, bundled so that each case passes one argument. The caller builds the struct
// as a temporary, so the helpers copy the pointers out and must not keep the reference.
struct TiledArgs {
  ResourceManager* cache;
  ThreadManager* pool;
  TextureTilePool* tiles;
  ProgressCallback* log;
};
template <class T>
MipMapBmpFloatBuf* tif(const TiledArgs& a) {
  auto* b = new MipMapTIFBuf<T>(a.cache, a.pool, a.tiles);
  b->setLog(a.log);
  return b;
}
template <class T>
MipMapBmpFloatBuf* exr(const TiledArgs& a) {
  auto* b = new MipMapEXRBuf<T>(a.cache, a.pool, a.tiles);
  b->setLog(a.log);
  return b;
}

// The tiled column: the texel types each tiled format is read in.
MipMapBmpFloatBuf* createTiled(int code, int tiled, int alphaFromColor, const TiledArgs& a) {
  const bool variant = alphaFromColor != 0;
  // Anything other than EXR is handled as TIFF below, so the caller must have ruled out
  // kTexNotTiled.
  if (tiled == kTexTiledEXR) {
    switch (code) {
      case kTexHalf: return exr<HalfBmp>(a);
      case kTexMonoFP: return variant ? exr<MonoFPBmpMaya>(a) : exr<MonoFPBmp>(a);
      case kTexMonoHalf: return variant ? exr<MonoHalfBmpMaya>(a) : exr<MonoHalfBmp>(a);
      // Integer and RGBE codes also land here: a tiled EXR detected as kTexRGB32 is read as AColor
      // floats.
      default: return exr<AColorBmp>(a);
    }
  }
  switch (code) {
    case kTexRGB32: return tif<RGB32Bmp>(a);
    case kTexRGB64: return tif<RGB64Bmp>(a);
    case kTexRGB24: return variant ? tif<RGB24BmpMaya>(a) : tif<RGB24Bmp>(a);
    case kTexMonoFP: return variant ? tif<MonoFPBmpMaya>(a) : tif<MonoFPBmp>(a);
    case kTexMonoU8: return variant ? tif<MonoU8BmpMaya>(a) : tif<MonoU8Bmp>(a);
    case kTexMonoS8: return variant ? tif<MonoS8BmpMaya>(a) : tif<MonoS8Bmp>(a);
    case kTexRGB24Signed: return variant ? tif<RGB24BmpMayaSigned>(a) : tif<RGB24BmpSigned>(a);
    case kTexRGB32Signed: return tif<RGB32BmpSigned>(a);
    case kTexRGB64Signed: return tif<RGB64BmpSigned>(a);
    // Half, MonoHalf and RGBE32 have no case for TIFF and widen to AColor, although createInMemory
    // keeps each in its own type.
    default: return tif<AColorBmp>(a);
  }
}

template <class T>
MipMapBmpFloatBuf* withLayout(int inputLayout) {
  return MipMapBmpBuf<T>::withInputLayout(inputLayout);
}

}  // namespace

const char* texturePixelFormatName(int code) {
  static const char* const names[] = {"RGB32",        "AColor",       "RGBE32",      "RGB64",    "RGB24",
                                      "Half",         "MonoFP",       "MonoU8",      "MonoHalf", "MonoS8",
                                      "RGB24_Signed", "RGB32_Signed", "RGB64_Signed"};
  // The bound is tied to the thirteen names above, which are indexed by code; a new pixel type
  // needs its name in the matching position and a higher limit.
  return code >= 0 && code <= 12 ? names[code] : "Unknown";
}

const char* textureTilingName(int tiledType) {
  return tiledType == kTexTiledEXR ? "EXR" : tiledType == kTexTiledTIFF ? "Tiff" : "None";
}

MipMapBmpFloatBuf* createBitmapBuffer(ResourceManager* cache, ThreadManager* pool, const char* fileName,
                                      DefaultTilePool* tilePool, void* tileLoaderContext, int alphaFromColor,
                                      ProgressCallback* log) {
  (void)tileLoaderContext;
  // Starts as not tiled, so a detection that leaves it untouched leads to the in-memory buffer.
  int tiled = kTexNotTiled;
  const int code = detectTextureFormat(fileName, &tiled);
  // Reading on demand needs the renderer's cache; without one a tiled file
  // is held whole in memory.
  MipMapBmpFloatBuf* buffer = tiled != kTexNotTiled && cache
                                  ? createTiled(code, tiled, alphaFromColor, TiledArgs{cache, pool, tilePool, log})
                                  : createInMemory(code, alphaFromColor, pool);
  if (log) {
    char name[50];
    buffer->getName(name, sizeof name);
    // Tiling and pixel format are reported as detected, not as chosen: a tiled EXR opened without
    // a cache logs "EXR" though its buffer is an in-memory one. The file name is replaced when
    // null because %s needs a valid string.
    log->debug("Create bitmap buffer for %s: %s for mipmap=%s pixelformat=%s", fileName ? fileName : "", name,
               textureTilingName(tiled), texturePixelFormatName(code));
  }
  return buffer;
}

MipMapBmpFloatBuf* createBitmapBuffer(ResourceManager* cache, ThreadManager* pool, const char* fileName) {
  return createBitmapBuffer(cache, pool, fileName, nullptr, nullptr, 0, nullptr);
}

// Unlike the file path, an unknown code or a layout outside 0 to 2 gives null here, so callers
// must test the result. The alpha-from-colour variants cannot be reached this way.
MipMapBmpFloatBuf* createBitmapBufferForFormat(int code, int inputLayout) {
  if (inputLayout < 0 || inputLayout > 2) return nullptr;
  switch (code) {
    case kTexRGB32: return withLayout<RGB32Bmp>(inputLayout);
    case kTexAColor: return withLayout<AColorBmp>(inputLayout);
    case kTexRGBE32: return withLayout<RGBE32Bmp<0>>(inputLayout);
    case kTexRGB64: return withLayout<RGB64Bmp>(inputLayout);
    case kTexRGB24: return withLayout<RGB24Bmp>(inputLayout);
    case kTexHalf: return withLayout<HalfBmp>(inputLayout);
    case kTexMonoFP: return withLayout<MonoFPBmp>(inputLayout);
    case kTexMonoU8: return withLayout<MonoU8Bmp>(inputLayout);
    case kTexMonoHalf: return withLayout<MonoHalfBmp>(inputLayout);
    case kTexMonoS8: return withLayout<MonoS8Bmp>(inputLayout);
    case kTexRGB24Signed: return withLayout<RGB24BmpSigned>(inputLayout);
    case kTexRGB32Signed: return withLayout<RGB32BmpSigned>(inputLayout);
    case kTexRGB64Signed: return withLayout<RGB64BmpSigned>(inputLayout);
    default: return nullptr;
  }
}

MipMapBmpFloatBuf* createBitmapBufferOfKind(int kind) {
  // Kind 1 and every unlisted number, negative ones included, select AColor.
  switch (kind) {
    case 0: return withLayout<RGB32Bmp>(0);
    case 2: return withLayout<RGBE32Bmp<0>>(0);
    case 3: return withLayout<RGB64Bmp>(0);
    default: return withLayout<AColorBmp>(0);
  }
}

}  // namespace KUtils

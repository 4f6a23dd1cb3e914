#pragma once
// TIFF files through libtiff, with the samples turned into float colours by
// the library itself: grey, palette, RGB and RGBA images of unsigned or
// signed samples of any depth up to 32 bits and of 32- or 64-bit floats, and
// SGI LogL and LogLuv images. What the own decoding cannot take goes through
// libtiff's RGBA interface.
#include <tiffio.h>

#include <cstdint>

#include "kimage/codecblocks.h"
#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/table.h"

namespace KImage {

struct TIFFColor {
  float r, g, b;
};
using TIFFColorTable = KUtils::Table<TIFFColor>;

// Silences libtiff's own error and warning output, once per module.
void initLibTIFF();
inline void initTIFFLibrary() { initLibTIFF(); }
// TIFFOpen on a regular file (a FIFO or a device is refused, never waited
// on), tried again after retryDelayMs only for failures that may pass.
TIFF* openTIFFWithRetry(const char* name, const char* mode);
// libtiff's last error message on this thread ("" when none), and its
// removal; openTIFFWithRetry clears it first and, when the file opened but
// libtiff refused it, leaves the reason there.
const char* lastTIFFError();
void clearTIFFError();
// Error code under source naming the file and libtiff's reason (the code's
// text when libtiff gave none); the reason is cleared.
KUtils::ErrorCode reportTIFFError(const char* source, int code, const char* name);
// After openTIFFWithRetry failed: error 1 with the system's reason when the
// file could not be opened, else error 3 with libtiff's.
KUtils::ErrorCode reportTIFFOpenFailure(const char* source, const char* name);
// Error before any allocation when the directory's size is refused
// (checkImageSize) or the file cannot hold its strip or tile tables or,
// uncompressed, its samples.
KUtils::ErrorCode checkTIFFSize(TIFF* tif, const IMGINFO& info);

// Width, height, bits per pixel, channels (SamplesPerPixel, 1 when absent),
// bytes per pixel and the signed flag; error 3 without width or height.
KUtils::ErrorCode readTIFFInfo(TIFF* tif, IMGINFO& info);

bool isSupportedTIFFSampleFormat(int sampleFormat, int bitsPerSample);
bool isSupportedTIFFPhotometric(int photometric);

// The tags that decide how a directory is decoded.
struct TIFFLayout {
  int photometric = -1;  // -1 when the tag is absent
  int sampleFormat = 1;
  int planar = 1;
  int compression = 1;
  int orientation = 1;
};
TIFFLayout readTIFFLayout(TIFF* tif);
// True when the library's own decoding handles the directory; else it goes
// through the RGBA interface.
bool useOwnTIFFDecoding(const IMGINFO& info, const TIFFLayout& layout);

// 2 (no table) above 16 bits per sample; 0 for a palette image without a
// colour map; else 1 with the table sized to 2^bits (grey ramps and palettes
// filled, RGB and Log left unfilled).
int buildTIFFPalette(TIFF* tif, int photometric, int bitsPerSample, int samplesPerPixel, TIFFColorTable& table);
inline int buildTIFFColourTable(TIFF* tif, int photometric, int bitsPerSample, int samplesPerPixel,
                                TIFFColorTable& table) {
  return buildTIFFPalette(tif, photometric, bitsPerSample, samplesPerPixel, table);
}

// Decodes the pixels the sink expects (a tile, else a row) from the readers
// (one per plane; only readers 0..channels-1 of separate planes are used) and
// hands them to the sink in order. A palette index beyond the table gives
// black. Throws KUtils::ImgErrorCode 5 for float samples other than 32 or 64
// bits.
void decodeTIFFSamples(TIFFBitReader readers[4], int sampleFormat, int planar, int photometric,
                       const TIFFColorTable& table, const IMGINFO& info, OrientedPixelSink& sink);

// Loads the first directory into the target.
KUtils::ErrorCode LoadTIFFile(const char* name, ImgBuffer& target, IMGINFO* info);
KUtils::ErrorCode LoadTIFHeader(const char* name, IMGINFO* info);
// The two ways of decoding an open file, as LoadTIFFile chooses them.
KUtils::ErrorCode readTIFFOwn(TIFF* tif, const IMGINFO& info, const TIFFLayout& layout, ImgBuffer& target);
KUtils::ErrorCode readTIFFRGBA(TIFF* tif, const IMGINFO& info, ImgBuffer& target);

}  // namespace KImage

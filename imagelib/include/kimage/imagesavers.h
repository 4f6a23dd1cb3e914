#pragma once
// Image savers: TIFF, Softimage PIC, SGI, Radiance, JPEG, TGA, BMP, PNG and
// EXR. A packed saver takes a whole image in memory (packed pixels
// 0xAARRGGBB, rows top first, no padding); a pixel-buffer saver (_pb) reads
// one channel of a pixel source row by row and takes its options from the
// module's image-save settings.
//
// Every saver writes to a temporary file beside the target and renames it
// over the target only after the file was written and closed without
// error; a failed save removes its temporary and leaves an existing target
// untouched. Results are error chains with the image library's codes: 1
// the file cannot be created, 4 no memory, 5 not supported (a size or
// setting the format cannot hold included), 6 a library failure, 7 a write
// or row read failed.
//
// What the samples hold: integer samples are display values, sRGB-encoded
// (what the render's pictures and the frame buffer show), float samples
// the scene's linear values in the sRGB primaries. The files say so where
// the format can: a PNG by its gAMA, sRGB and cHRM chunks; a TIFF and a
// JPEG by an embedded ICC profile (sRGB, or linear sRGB for a float TIFF);
// a Radiance file by its GAMMA=1 line. TGA, BMP, SGI and Softimage PIC
// files have no such field in the headers these savers write: they hold
// sRGB-encoded samples all the same, and a reader takes them as sRGB.
#include <cstdint>
#include <cstdio>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/pixelbuffer.h"

namespace KImage {

// ---- packed savers
KUtils::ErrorCode SaveTIFFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
KUtils::ErrorCode SavePICFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
KUtils::ErrorCode SaveSGIFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
// Red, green, blue floats per pixel.
KUtils::ErrorCode SaveHDRFile(const char* name, const IMGINFO& info, const float* rgb);
// Quality 85.
KUtils::ErrorCode SaveJPGFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
// The pixels in TGA byte order (blue, green, red (, alpha)), bytesPerPixel
// bytes each, written as they are.
KUtils::ErrorCode SaveTGAFile(const char* name, const IMGINFO& info, const unsigned char* pixels);
KUtils::ErrorCode SaveBMPFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
// Eight bits per channel, red, green, blue and alpha.
KUtils::ErrorCode SavePNGFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
// Half-float RGBA, PIZ compression.
KUtils::ErrorCode SavePackedEXRFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);
// Picks the packed saver by the name's extension (png, tga, jpg, bmp, exr,
// sgi, pic, tif; others error 5).
KUtils::ErrorCode SavePackedImageFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels);

// ---- pixel-buffer savers: one channel of source, with the alpha channel
// alpha (-1 none) where the format holds one; flags feed the read mode
// (0x200: with the colour corrections).
KUtils::ErrorCode SaveTIFFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
// Always with an alpha channel.
KUtils::ErrorCode SavePICFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SaveSGIFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SaveHDRFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SaveJPGFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SaveTGAFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SaveBMPFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
KUtils::ErrorCode SavePNGFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags);
// With the camera, renderer-information and extra attributes of the
// settings. Flag 0x40 writes a 32-bit integer channel as one UINT channel
// named after it.
KUtils::ErrorCode SaveEXRFile_pb(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                                 int flags, float pixelAspect);

// ---- pieces
// One row as TGA run-length packets; 0 or 7.
int writeTGARLERow(FILE* file, const unsigned char* row, int bytesPerPixel, int count);
// The Radiance header with gamma and exposure 1.0; 0 or 7.
int writeHDRHeader(FILE* file, int width, int height);

}  // namespace KImage

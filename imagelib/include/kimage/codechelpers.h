#pragma once
// Small pieces the loaders and savers share: opening with a retry, checked
// big-endian values that throw a KUtils::ImgErrorCode (2 for a read at the
// end of the file, 7 for a failed write), the TGA pixel decoder, float to
// packed conversion and the row re-striding of partial tiles. Functions that
// stand alone answer their failure (null, 0); the throwing ones are meant for
// the inside of a loader or saver, which catches the code and closes its
// file.
#include <cstdint>
#include <cstdio>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"

namespace KImage {

// A wait of 304 to 5000 ms that depends on the clock.
int retryDelayMs();
// Opens a regular file (a FIFO, a device or a folder is refused at once with
// EINVAL, never waited on). Failures that may pass (an interrupted call, a
// busy file) are tried again after retryDelayMs, ten attempts in all; any
// other failure answers null at once.
FILE* openFileWithRetry(const char* name, const char* mode);
// Error 1 "Failed to open file: %i (%i)" with errno and the system's last
// error under the source name.
KUtils::ErrorCode reportOpenFailure(const char* source);

std::uint32_t readUInt32BEChecked(FILE* file);
std::uint16_t readUInt16BEChecked(FILE* file);
std::uint8_t readByteChecked(FILE* file);
int writeByteMasked(FILE* file, int value);
void writeUIntBE(FILE* file, std::uint32_t value, int bytes);
// The float 1.0 big-endian: the pixel ratio of a PIC header.
void writePICRatio(FILE* file);

// Packed 0xAARRGGBB of one TGA pixel of count bytes (little-endian in the
// file), through the colour map when given; 0 for what cannot be decoded,
// an index beyond the map included.
std::uint32_t decodeTGAPixel(const unsigned char* bytes, int count, const std::uint32_t* colorMap, int mapLength);

// New calloc'd array of width x height packed pixels from four-float pixels
// (each float x 255, clamped to 0..255, NaN 0, truncated), or null. out gets
// a copy of source with 32 bits per pixel, 4 channels, 4 bytes per pixel.
std::uint32_t* floatToPacked32(const IMGINFO& source, const float* pixels, IMGINFO* out);
// Moves rows stored with oldPitch elements to the wider newPitch, in place,
// last row first.
void restrideRows(void* buffer, int elementSize, int newPitch, int tileHeight, int oldPitch, int rows);
// 0 under flag 0x200 (the colour corrections are written), else 3.
int pixelReadMode(int flags);

}  // namespace KImage

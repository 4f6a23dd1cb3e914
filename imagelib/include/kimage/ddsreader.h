#pragma once
// DirectDraw Surface files: the top-level surface as float RGBA pixels, from
// DXT1 to DXT5 blocks, bit-mask pixels (RGB, luminance, alpha; 8 to 32 bits)
// and the 16-bit unsigned, 16-bit float and 32-bit float RGBA formats.
// Mip levels, cube faces and volume slices after the first are not read.
#include <cstdio>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"

namespace KImage {

enum DDSResult {
  DDS_OK = 0,
  DDS_READ_FAILED = 1,  // the stream reported an error
  DDS_NOT_DDS = 2,      // not a DDS header, or the file ended early
  DDS_UNSUPPORTED = 3,  // a pixel format not listed above
  DDS_NO_FILE = 4,      // no file, or the image buffer could not be allocated
};

// Reads the header (filling info when given) and, with a target, the pixels.
int readDDS(FILE* file, ImgBuffer* target, IMGINFO* info);
inline int readDDSImage(FILE* file, ImgBuffer* target, IMGINFO* info) { return readDDS(file, target, info); }

KUtils::ErrorCode LoadDDSFile(const char* name, ImgBuffer& target, IMGINFO* info);
KUtils::ErrorCode LoadDDSHeader(const char* name, IMGINFO* info);

}  // namespace KImage

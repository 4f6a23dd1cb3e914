#pragma once
// The loaders of the single formats. A header loader fills an IMGINFO; a file
// loader sizes the target, allocates it and fills every pixel. The memory
// forms read a whole file image held in the caller's block. Every loader
// answers a KUtils::ErrorCode with a KUtils::ImgErrorCode: 1 the file cannot
// be opened, 2 the data ends early, 3 the content is not the format or is
// damaged, 4 no memory for the target, 5 a layout the loader does not read,
// 6 the decoder could not be set up. Data cut short is always an error,
// never an image with a blank end.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"

namespace KImage {

KUtils::ErrorCode LoadPNGHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadPNGFile(const char* name, ImgBuffer& target, IMGINFO* info);
KUtils::ErrorCode LoadPNGArrayHeader(const void* data, std::size_t size, IMGINFO* info);
KUtils::ErrorCode LoadPNGArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadJPGHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadJPGFile(const char* name, ImgBuffer& target, IMGINFO* info);
KUtils::ErrorCode LoadJPGArrayHeader(const void* data, std::size_t size, IMGINFO* info);
KUtils::ErrorCode LoadJPGArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadBMPHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadBMPFile(const char* name, ImgBuffer& target, IMGINFO* info);
// Into the caller's width x height packed pixels, rows from the top; every
// pixel opaque. The caller sizes the array from the header.
KUtils::ErrorCode LoadBMPFile(const char* name, std::uint32_t* pixels, IMGINFO* info);
KUtils::ErrorCode LoadBMPArrayHeader(const void* data, std::size_t size, IMGINFO* info);
KUtils::ErrorCode LoadBMPArray(const void* data, std::size_t size, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadTGAHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadTGAFile(const char* name, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadSGIHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadSGIFile(const char* name, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadHDRHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadHDRFile(const char* name, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadPICHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadPICFile(const char* name, ImgBuffer& target, IMGINFO* info);

KUtils::ErrorCode LoadEXRHeader(const char* name, IMGINFO* info);
KUtils::ErrorCode LoadEXRFile(const char* name, ImgBuffer& target, IMGINFO* info);
// One level of a tiled file, as four floats per pixel.
KUtils::ErrorCode LoadEXRTiledLevel(const char* name, ImgBuffer& target, IMGINFO* info, int level);
// Into the caller's width x height packed pixels, rows from the top.
KUtils::ErrorCode LoadEXRPackedFile(const char* name, std::uint32_t* pixels, IMGINFO* info);

// The layer and channel selections name a top-level layer group and an alpha
// channel of the document; null or empty gives the merged picture.
KUtils::ErrorCode LoadPSDFile(const char* name, const char* layer, const char* channel, ImgBuffer& target,
                              IMGINFO* info);
KUtils::ErrorCode LoadPSDHeader(const char* name, IMGINFO* info);

// The most pixels a loader makes a target for (2^31 unless a caller sets
// another figure; figures below 1 restore the default). One setting for the
// process, read by every loader.
constexpr std::int64_t kDefaultMaxImagePixels = std::int64_t{1} << 31;
std::int64_t maxImagePixels();
void setMaxImagePixels(std::int64_t pixels);
// Refuses images no target of this system holds before any buffer is made
// for them: more pixels than maxImagePixels, or a side above 2^20.
bool isLoadableImageSize(std::int64_t width, std::int64_t height);
// Error 4 naming the size when isLoadableImageSize refuses it, or when the
// file, fileBytes long (unknown when negative), cannot hold the neededBytes
// the least encoding of the picture takes; empty otherwise.
KUtils::ErrorCode checkImageSize(const char* source, std::int64_t width, std::int64_t height,
                                 std::int64_t fileBytes = -1, std::int64_t neededBytes = 0);
// setSize and allocate on the target; a refused allocation or one that
// throws std::bad_alloc is error 4 naming the size.
KUtils::ErrorCode allocateImage(const char* source, ImgBuffer& target, int width, int height);
// Bytes between the file's position and its end; -1 when unknown.
std::int64_t bytesLeftInFile(std::FILE* file);
// The size of the named regular file; -1 when unknown.
std::int64_t fileSizeOf(const char* name);

}  // namespace KImage

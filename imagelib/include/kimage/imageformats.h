#pragma once
// The image library's format codes and its two lookup tables: the format
// table ties file-name endings to loaders, the extension table ties
// extensions to file-dialog texts. Detection by content answers a row of the
// format table (not a code). File names are UTF-8; nothing here but the
// detection touches a file.
#include <cstdint>

#include "kimage/imgbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/table.h"

namespace KImage {

enum ImageFileType : std::int32_t {
  IMAGE_BMP = 0,
  IMAGE_EXR = 1,
  IMAGE_HDR = 2,
  IMAGE_JPG = 3,
  IMAGE_PIC = 4,
  IMAGE_PNG = 5,
  IMAGE_SGI = 6,
  IMAGE_TGA = 7,
  IMAGE_TIF = 8,
  IMAGE_PSD = 9,
  IMAGE_DDS = 10,
};

// Sizes the target, allocates it and fills every pixel.
using ImageFileLoader = KUtils::ErrorCode (*)(const char* name, ImgBuffer& target, IMGINFO* info);
using ImageHeaderLoader = KUtils::ErrorCode (*)(const char* name, IMGINFO* info);
// 1 when a tag was found and copied into the buffer, else 0.
using ImageTagReader = int (*)(const char* name, char* buffer, int length);

struct ImageFormatEntry {
  const char* patterns;          // endings joined by '|', as ".TIF|.TIFF"
  ImageFileLoader loadFile;      // null where the format has no loader here
  ImageHeaderLoader loadHeader;  // null where the format has no loader here
  ImageTagReader readTag;        // null in most rows
  ImageFileType type;
};

constexpr int kImageFormatCount = 11;
extern const ImageFormatEntry imageFormatTable[kImageFormatCount];

struct ImageExtensionEntry {
  const char* extensions;  // lower case, ';'-separated, the first is the primary one
  const char* description;
};

constexpr int kImageExtensionCount = 11;
extern const ImageExtensionEntry imageExtensionTable[kImageExtensionCount];

// Row of the extension table of the name's extension, or -1. On a hit the
// primary extension is copied into primary when given (six bytes suffice).
// The extension is what follows the last '.'; a name without one is taken
// whole. The comparison is a case-blind prefix test of the row's
// alternatives, first match wins.
int findImageExtension(const char* name, char* primary);
bool isImageExtension(const char* name);
// True for a raw render image, and for EXR under flag 0x100.
bool isMultiChannelImageFile(const char* name, int flags);
// Exactly one entry per extension-table row: its extension list.
void getImageExtensions(KUtils::Table<const char*>& out);
// Copies the source into the buffer; with addFrame the frame number is put
// in as insertFrameNumber does.
void makeImageFileName(const char* source, bool addFrame, int frame, int padding, char* buffer, int length);

// True when the name ends (case-blind) with one of the '|'-separated
// alternatives and is longer than it; empty alternatives never match.
bool matchesFilePattern(const char* name, const char* patterns);

// Format-table row of the file's content, or -1. With a non-null error the
// failures are stored under "detectImageTypeInternal": 1 no name or the open
// failed, 2 nothing read, 3 no format recognised. DDS and raw render images
// are known by name only.
int detectImageTypeInternal(KUtils::ErrorCode* error, const char* name);
// Content detection without reporting: the ImageFileType code, or -1.
int getImageFileType(const char* name);
// First format-table row with the code, or -1.
int formatIndexOfType(int type);
// The content tests on a header of up to 1024 bytes already read (bytes
// beyond count compare as zero); the row or -1.
int detectImageTypeFromHeader(const unsigned char* header, int count);
// The header test of a PSD file over its first 26 bytes (signature, version,
// channel count, size, depth and colour mode in range).
bool isPSDHeader(const unsigned char* header);

}  // namespace KImage

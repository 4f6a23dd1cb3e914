#pragma once
// The "SHA-1=" tag that image files may carry in their comment (the EXR
// "comments" attribute, the TIFF ImageDescription). The library reads it and
// never writes it.

namespace KImage {

// 1 and the 40 hex digits (at most 40 characters after the last marker of
// the text) with a terminating zero, or 0 with the buffer untouched. The
// buffer must hold 41 bytes.
int findSha1Tag(const char* text, char* buffer);
// The tag of an image file: the format-table row of its name first, then the
// row of its content. 0 for a null name or buffer, or a missing file.
int readImageSha1Tag(const char* name, char* buffer, int length);
// Both answer 0 without opening the file when length is below 41.
int readEXRSha1Tag(const char* name, char* buffer, int length);
int readTIFSha1Tag(const char* name, char* buffer, int length);

}  // namespace KImage

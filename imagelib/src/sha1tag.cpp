/*
 * Pulls a SHA-1 tag out of the text metadata of an image file. readImageSha1Tag picks a reader
 * from the format table, first by file name and then by content; the EXR and TIFF readers fetch
 * their comment text and leave the search to findSha1Tag. A result of 0 covers both a missing tag
 * and a file that cannot be read.
 */
#include "kimage/sha1tag.h"

#include <tiffio.h>

#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <cstring>
#include <exception>

#include "kimage/exrinputstream.h"
#include "kimage/imageformats.h"
#include "kimage/imagelibcore.h"
#include "kimage/tiffdecode.h"
#include "kutils/filepath.h"

namespace KImage {

int findSha1Tag(const char* text, char* buffer) {
  if (!text || !buffer) return 0;
  static const char marker[] = "SHA-1=";
  const std::size_t n = std::strlen(text);
  if (n < 6) return 0;
  // Searches backwards, so the last marker wins. With n = 6 the loop tests only i = 0.
  for (std::size_t i = n - 6 + 1; i-- > 0;) {
    if (std::memcmp(text + i, marker, 6) != 0) continue;
    const char* tag = text + i + 6;
    std::size_t k = 0;
    // Stops after 40 characters or at the end of the text; a shorter tag is accepted, and the
    // characters are not checked as hex digits.
    while (k < 40 && tag[k]) {
      buffer[k] = tag[k];
      k++;
    }
    buffer[k] = 0;
    return 1;
  }
  return 0;
}

int readEXRSha1Tag(const char* name, char* buffer, int length) {
  if (!name || !buffer || length < 41) return 0;
  initEXRLibrary();
  try {
    EXRInputStream stream(name);
    Imf::InputFile file(stream, Imf::globalThreadCount());
    const auto* comments = file.header().findTypedAttribute<Imf::StringAttribute>("comments");
    if (!comments) return 0;
    return findSha1Tag(comments->value().c_str(), buffer);
  } catch (const std::exception&) {
    return 0;
  }
}

int readTIFSha1Tag(const char* name, char* buffer, int length) {
  if (!name || !buffer || length < 41) return 0;
  initLibTIFF();
  TIFF* tif = openTIFFWithRetry(name, "r");
  if (!tif) return 0;
  const char* description = nullptr;
  int found = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
    found = findSha1Tag(description, buffer);
  // description points into memory libtiff owns, so the tag must be copied out before the close.
  TIFFClose(tif);
  return found;
}

int readImageSha1Tag(const char* name, char* buffer, int length) {
  if (!name || !buffer || !KUtils::fileExists(name)) return 0;
  int byName = -1;
  for (int row = 0; row < kImageFormatCount; row++) {
    if (!matchesFilePattern(name, imageFormatTable[row].patterns)) continue;
    byName = row;
    break;
  }
  if (byName >= 0 && imageFormatTable[byName].readTag) {
    const int r = imageFormatTable[byName].readTag(name, buffer, length);
    if (r) return r;
  }
  const int byContent = detectImageTypeInternal(nullptr, name);
  // When the content names the same row as the file name, that reader has already failed.
  if (byContent < 0 || byContent == byName || !imageFormatTable[byContent].readTag) return 0;
  return imageFormatTable[byContent].readTag(name, buffer, length);
}

}  // namespace KImage

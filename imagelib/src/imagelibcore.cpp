#include "kimage/imagelibcore.h"

#include <png.h>
#include <tiffio.h>

#include <ImfHeader.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

// jpeglib.h wants the C stdio types declared first.
#include <jpeglib.h>

namespace KImage {

void initEXRLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)Imf::globalThreadCount();
    // OpenEXR's own checks of every header it reads, ours or a caller's:
    // no side longer than a loader takes, no tile a loader would refuse.
    Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
    Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
  });
}

namespace {
void append(KUtils::Table<ImageLibraryVersion>& out, const char* name, const char* version) {
  ImageLibraryVersion& v = out.newElement();
  v.name = KUtils::CharString(name);
  v.version = KUtils::CharString(version);
}
}  // namespace

void getImageLibraryVersions(KUtils::Table<ImageLibraryVersion>& out) {
  out.setCount(0);
  char text[160];
  // The API level the decoder was built against, as libjpeg names it ("6b").
  std::snprintf(text, sizeof text, "%d%c", JPEG_LIB_VERSION / 10, 'a' + JPEG_LIB_VERSION % 10 - 1);
  append(out, "libjpeg", text);
  const png_uint_32 v = png_access_version_number();
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(v / 10000), static_cast<int>(v % 10000 / 100),
                static_cast<int>(v % 100));
  append(out, "libpng", text);
  const char* tiff = TIFFGetVersion();
  const char* at = tiff ? std::strstr(tiff, "Version") : nullptr;
  if (at && std::strlen(at) >= 8) {
    at += 8;
    std::size_t n = 0;
    while (at[n] && !std::isspace(static_cast<unsigned char>(at[n])) && n < 127) n++;
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(n), at);
    append(out, "libtiff", text);
  }
  std::snprintf(text, sizeof text, "EXR_VERSION %d", Imf::EXR_VERSION);
  append(out, "OpenEXR", text);
}

}  // namespace KImage

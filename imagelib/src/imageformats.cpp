/*
 * Maps file names and file contents to rows of fixed format tables. Name lookups compare suffixes
 * without regard to ASCII case, while content detection reads up to 1024 bytes and checks
 * signatures. Detection answers with an index into imageFormatTable, which then supplies the
 * loaders and the type code, so its return numbers and the table order must change together.
 * findImageExtension numbers the rows of the other table, and the two kinds of index must not be
 * mixed.
 */
#include "kimage/imageformats.h"

#include <cstdio>
#include <cstring>

#include "kimage/codechelpers.h"
#include "kimage/ddsreader.h"
#include "kimage/imageloaders.h"
#include "kimage/sha1tag.h"
#include "kimage/tiffdecode.h"
#include "kutils/pathtext.h"

namespace KImage {

// The PSD row has no file loader: the loading entry points call
// LoadPSDFile with the layer and channel selections instead.
const ImageFormatEntry imageFormatTable[kImageFormatCount] = {
    {".PNG", LoadPNGFile, LoadPNGHeader, nullptr, IMAGE_PNG},
    {".TGA", LoadTGAFile, LoadTGAHeader, nullptr, IMAGE_TGA},
    {".JPG|.JPEG|.JPE", LoadJPGFile, LoadJPGHeader, nullptr, IMAGE_JPG},
    {".BMP", LoadBMPFile, LoadBMPHeader, nullptr, IMAGE_BMP},
    {".EXR", LoadEXRFile, LoadEXRHeader, readEXRSha1Tag, IMAGE_EXR},
    {".HDR", LoadHDRFile, LoadHDRHeader, nullptr, IMAGE_HDR},
    {".SGI|.RGB|.RGBA", LoadSGIFile, LoadSGIHeader, nullptr, IMAGE_SGI},
    {".PIC", LoadPICFile, LoadPICHeader, nullptr, IMAGE_PIC},
    {".TIF|.TIFF", LoadTIFFile, LoadTIFHeader, readTIFSha1Tag, IMAGE_TIF},
    {".PSD", nullptr, LoadPSDHeader, nullptr, IMAGE_PSD},
    {".DDS", LoadDDSFile, LoadDDSHeader, nullptr, IMAGE_DDS},
};

// Row order differs from imageFormatTable: bmp is row 1 here and row 3 there. Alternatives are
// split by ';' and carry no dot, and the first one is the primary name findImageExtension hands
// out.
const ImageExtensionEntry imageExtensionTable[kImageExtensionCount] = {
    {"png", "Portable Network Graphics (*.png)"},
    {"bmp", "Windows bitmap (*.bmp)"},
    {"tga", "Targa image file (*.tga)"},
    {"hdr", "Radiance High-Dynamic Range image (*.hdr)"},
    {"sgi;rgb;rgba", "Silicon Graphics (*.sgi *.rgb *.rgba)"},
    {"jpg;jpeg", "JPEG image file (*.jpg *.jpeg)"},
    {"exr", "OpenEXR image file (*.exr)"},
    {"pic", "Softimage PICT file (*.pic)"},
    {"tif;tiff", "Tagged image file format (*.tif *.tiff)"},
    {"psd", "Photoshop (*.psd)"},
    {"klimg", "Kalo image file (*.klimg)"},
};

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// With no dot the whole name is returned, so a bare "png" is looked up like "x.png".
const char* extensionOf(const char* name) {
  const std::size_t n = std::strlen(name);
  for (std::size_t i = n; i > 0; i--)
    if (name[i - 1] == '.') return name + i;
  return name;
}

}  // namespace

// Returns -1 for a null, empty or unknown name and then leaves primary untouched. Otherwise
// primary, when given, needs room for the row's first alternative and a terminator. For "a.JPEG"
// the list "jpg;jpeg" fails at its third letter, the scan moves past the ';', "jpeg" matches, and
// the result is row 5 with primary "jpg".
int findImageExtension(const char* name, char* primary) {
  if (!name || !*name) return -1;
  const char* ext = extensionOf(name);
  const std::size_t n = std::strlen(ext);
  for (int row = 0; row < kImageExtensionCount; row++) {
    const char* list = imageExtensionTable[row].extensions;
    for (const char* alt = list; alt; alt = std::strchr(alt, ';') ? std::strchr(alt, ';') + 1 : nullptr) {
      // Over the extension's length; the ';' or the end of the list take part,
      // so a longer extension never matches.
      const std::size_t room = std::strlen(alt);
      bool match = true;
      for (std::size_t i = 0; i < n && match; i++) match = i < room && lower(ext[i]) == lower(alt[i]);
      if (!match) continue;
      if (primary) {
        std::size_t k = 0;
        while (list[k] && list[k] != ';') {
          primary[k] = list[k];
          k++;
        }
        primary[k] = 0;
      }
      return row;
    }
  }
  return -1;
}

bool isImageExtension(const char* name) { return findImageExtension(name, nullptr) >= 0; }

bool isMultiChannelImageFile(const char* name, int flags) {
  char primary[16];
  if (findImageExtension(name, primary) < 0) return false;
  if (std::strcmp(primary, "klimg") == 0) return true;
  return (flags & 0x100) && std::strcmp(primary, "exr") == 0;
}

// The stored pointers refer to the static table, so they stay valid and the caller must not free
// them.
void getImageExtensions(KUtils::Table<const char*>& out) {
  out.setCount(kImageExtensionCount, true);
  for (int i = 0; i < kImageExtensionCount; i++) out[i] = imageExtensionTable[i].extensions;
}

// length counts the terminator, and both copies cut off what does not fit. source must not overlap
// buffer.
void makeImageFileName(const char* source, bool addFrame, int frame, int padding, char* buffer, int length) {
  if (!buffer || length < 1) return;
  if (!source) source = "";
  std::snprintf(buffer, static_cast<std::size_t>(length), "%s", source);
  if (!addFrame) return;
  char scratch[512];
  KUtils::insertFrameNumber(buffer, padding, frame, scratch, sizeof scratch, false);
  std::snprintf(buffer, static_cast<std::size_t>(length), "%s", scratch);
}

// Patterns are suffixes split by '|', dot included. A suffix must be shorter than the name, so a
// file called just ".png" does not match; "a.JPEG" fails ".JPG" and then matches ".JPEG".
bool matchesFilePattern(const char* name, const char* patterns) {
  if (!name || !patterns) return false;
  const std::size_t n = std::strlen(name);
  const char* p = patterns;
  for (;;) {
    const char* end = std::strchr(p, '|');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len > 0 && len < n) {
      bool match = true;
      for (std::size_t i = 0; i < len && match; i++) match = lower(name[n - len + i]) == lower(p[i]);
      if (match) return true;
    }
    if (!end) return false;
    p = end + 1;
  }
}

namespace {

bool bytesAre(const unsigned char* h, const char* sig, int n) {
  return std::memcmp(h, sig, static_cast<std::size_t>(n)) == 0;
}

std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
unsigned be16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// There is no signature here, only a check for plausible field values. The sizes are little-endian
// and read as signed, so 0x8000 and up turn negative and fail. A depth of 24 passes, 15 does not.
bool isTGAHeader(const unsigned char* h) {
  const unsigned type = h[2];
  if (!(type <= 3 || (type >= 9 && type <= 11))) return false;
  const auto width = static_cast<std::int16_t>(h[12] | h[13] << 8);
  const auto height = static_cast<std::int16_t>(h[14] | h[15] << 8);
  const unsigned bits = h[16];
  return width > 0 && height > 0 && (bits <= 8 || bits % 8 == 0);
}

}  // namespace

// The caller must supply 26 readable bytes, since mode ends at byte 25.
bool isPSDHeader(const unsigned char* h) {
  if (!bytesAre(h, "8BPS", 4) || be16(h + 4) != 1) return false;
  const unsigned channels = be16(h + 12);
  const std::uint32_t height = be32(h + 14), width = be32(h + 18);
  const unsigned depth = be16(h + 22), mode = be16(h + 24);
  return channels >= 1 && channels <= 56 && height >= 1 && height <= 30000 && width >= 1 && width <= 30000 &&
         (depth == 1 || depth == 8 || depth == 16 || depth == 32) && (mode <= 4 || mode == 7 || mode == 8 || mode == 9);
}

int detectImageTypeFromHeader(const unsigned char* data, int count) {
  unsigned char h[1024] = {};
  // The zero-filled copy lets the signature tests run on short input without reading past data.
  if (count > 0) std::memcpy(h, data, static_cast<std::size_t>(count < 1024 ? count : 1024));
  if (bytesAre(h, "\x89PNG\r\n\x1a\n", 8)) return 0;
  if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF && h[3] >= 0xC0) return 2;
  if (bytesAre(h, "BM", 2)) return 3;
  if (bytesAre(h, "\x76\x2f\x31\x01", 4)) return 4;
  if (bytesAre(h, "#?", 2)) return 5;
  if (h[0] == 0x01 && h[1] == 0xDA) return 6;
  if (bytesAre(h, "\x53\x80\xf6\x34", 4)) return 7;
  if (bytesAre(h, "II*\0", 4) || bytesAre(h, "MM\0*", 4)) return 8;
  // This weak test has to follow the signatures: a big-endian TIFF has 0 in its third byte, which
  // is also an accepted TGA type. PSD can come later, because the 'P' there is not.
  if (count >= 18 && isTGAHeader(h)) return 1;
  if (count >= 26 && isPSDHeader(h)) return 9;
  return -1;
}

int detectImageTypeInternal(KUtils::ErrorCode* error, const char* name) {
  static const char* const source = "detectImageTypeInternal";
  if (!name || !*name) {
    if (error) *error = KUtils::makeImgErrorMsg(source, KUtils::IMGERR_OPEN, "No filename provided!");
    return -1;
  }
  FILE* f = openFileWithRetry(name, "rb");
  if (!f) {
    if (error) *error = reportOpenFailure(source);
    return -1;
  }
  unsigned char header[1024] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got == 0) {
    if (error) *error = KUtils::makeImgErrorMsg(source, KUtils::IMGERR_READ, "Failed to read the header!");
    return -1;
  }
  // A file shorter than the buffer is fine; the real byte count decides which tests may run.
  const int row = detectImageTypeFromHeader(header, static_cast<int>(got));
  if (row < 0 && error) *error = KUtils::ErrorCode(source, KUtils::IMGERR_FORMAT, nullptr);
  return row;
}

int getImageFileType(const char* name) {
  const int row = detectImageTypeInternal(nullptr, name);
  return row < 0 ? -1 : imageFormatTable[row].type;
}

int formatIndexOfType(int type) {
  for (int i = 0; i < kImageFormatCount; i++)
    if (imageFormatTable[i].type == type) return i;
  return -1;
}

}  // namespace KImage

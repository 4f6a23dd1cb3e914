/*
 * Chooses a saver by file extension or format table index and builds the file names for channels
 * saved one by one. For separate files, each channel gets its name first, then its folder if one
 * is wanted, and is then passed to the format dispatch with a shared alpha channel. Render
 * settings with all their channels go to the KLIMG or EXR saver only. Four-float images go to EXR
 * or HDR by the ending of the name and are otherwise packed to 32 bits per pixel.
 */
#include "kimage/savedispatch.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exrostream.h"
#include "kimage/codechelpers.h"
#include "kimage/exrhelpers.h"
#include "kimage/imageformats.h"
#include "kimage/imagelibcore.h"
#include "kimage/imagesavers.h"
#include "kimage/rawimagesavers.h"
#include "kutils/filepath.h"
#include "kutils/pathtext.h"
#include "saverhelpers.h"

namespace KImage {

using KUtils::ErrorCode;

KUtils::ErrorCode unsupportedFormatError() { return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED); }

namespace {

bool isColorChannel(int type) { return type == 1 || type == 126; }
bool isAlphaChannel(int type) { return type == 2 || type == 125; }

// Every character but 0-9, A-Z and a-z becomes '_'.
std::string safeFileNamePart(const char* name) {
  // Works on bytes, so a character stored as two UTF-8 bytes becomes two underscores. Different
  // channel names can therefore give the same part.
  std::string s = name ? name : "";
  for (char& c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = '_';
  return s;
}

// The suffix before the extension of the file-name component.
std::string insertFileNameSuffix(const std::string& name, const std::string& suffix) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // Only a dot inside the last component, and not at its start, counts as an extension. With the
  // suffix "_z", "a.b/img" becomes "a.b/img_z" and "a/img.exr" becomes "a/img_z.exr".
  if (dot != std::string::npos && dot > start) return name.substr(0, dot) + suffix + name.substr(dot);
  return name + suffix;
}

// Text that is too long is cut to size - 1 characters and still terminated.
void copyBounded(const std::string& s, char* out, int size) {
  if (!out || size < 1) return;
  std::snprintf(out, static_cast<std::size_t>(size), "%s", s.c_str());
}

}  // namespace

// Replaces separators and control characters, so a channel name makes one folder level and not
// several. Spaces and other characters stay, unlike in safeFileNamePart.
void makeSafeFolderName(const char* name, char* out, int size) {
  std::string s = name ? name : "";
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '.') continue;
    std::size_t j = i;
    while (j < s.size() && s[j] == '.') j++;
    // Runs of two or more dots are replaced, since ".." would name the parent folder: "a..b"
    // becomes "a__b", while "v1.2" is kept.
    if (j - i >= 2)
      for (std::size_t k = i; k < j; k++) s[k] = '_';
    i = j;
  }
  // Neither an empty name nor a single dot would give a folder of its own.
  if (s.empty() || s == ".") s = "_";
  copyBounded(s, out, size);
}

// Returns 1 if a subfolder was asked for and applies to this channel, so the caller knows to
// create it. Base "out/img.exr", channel "Z Depth", separator '_' and subfolder set give "out/Z
// Depth/img_Z_Depth.exr".
int makeChannelFileName(const char* base, const KUtils::PixelChannelInfo& channel, int separator, int addFrame,
                        int frame, int padding, char* out, int size, int subfolder, int colorSubfolder) {
  if (!out || size < 1) return 0;
  std::string name = base ? base : "";
  int result = 0;
  const bool color = isColorChannel(channel.alias);
  // Color keeps the plain base name unless both subfolder switches are set; then it uses "rgba"
  // for the file part and the folder.
  if (!(color && (!subfolder || !colorSubfolder))) {
    std::string part = color ? std::string("rgba") : safeFileNamePart(channel.name);
    if (part.size() > 510) part.resize(510);
    name = insertFileNameSuffix(name, std::string(1, static_cast<char>(separator)) + part);
    if (subfolder) {
      // Also set for a base without a slash, where no folder is inserted; the caller looks for a
      // slash before making one.
      result = 1;
      const std::size_t slash = name.find_last_of("/\\");
      if (slash != std::string::npos) {
        char folder[512];
        makeSafeFolderName(color ? "rgba" : channel.name, folder, sizeof folder);
        name = name.substr(0, slash + 1) + folder + "/" + name.substr(slash + 1);
      }
    }
  }
  if (name.size() > 511) name.resize(511);
  // Done after the name is assembled, because the caller searches only for '/' when it cuts off
  // the folder.
  for (char& c : name)
    if (c == '\\') c = '/';
  if (addFrame) {
    char numbered[512];
    KUtils::insertFrameNumber(name.c_str(), padding, frame, numbered, sizeof numbered, true);
    name = numbered;
  }
  copyBounded(name, out, size);
  return result;
}

ErrorCode saveChannelByFormat(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                              int formatIndex, int flags, float pixelAspect) {
  char primary[16] = {};
  // With -1 the name's extension decides; otherwise the table entry does, whatever the name ends
  // in.
  if (formatIndex == -1) {
    if (findImageExtension(name, primary) < 0) return unsupportedFormatError();
  } else if (formatIndex >= 0 && formatIndex < kImageExtensionCount) {
    const char* list = imageExtensionTable[formatIndex].extensions;
    std::size_t k = 0;
    // Takes the first extension of the list: "jpg;jpeg" gives "jpg". The zeroed array keeps the
    // result terminated.
    while (list[k] && list[k] != ';' && k + 1 < sizeof primary) {
      primary[k] = list[k];
      k++;
    }
  } else {
    return unsupportedFormatError();
  }
  const std::string p = primary;
  if (p == "png") return SavePNGFile_pb(name, source, channel, alpha, flags);
  if (p == "bmp") return SaveBMPFile_pb(name, source, channel, alpha, flags);
  if (p == "tga") return SaveTGAFile_pb(name, source, channel, alpha, flags);
  if (p == "hdr") return SaveHDRFile_pb(name, source, channel, alpha, flags);
  if (p == "pic") return SavePICFile_pb(name, source, channel, alpha, flags);
  if (p == "sgi") return SaveSGIFile_pb(name, source, channel, alpha, flags);
  if (p == "jpg") return SaveJPGFile_pb(name, source, channel, alpha, flags);
  // Only this saver is given the pixel aspect; for the other formats the argument has no effect.
  if (p == "exr") return SaveEXRFile_pb(name, source, channel, alpha, flags, pixelAspect);
  if (p == "tif") return SaveTIFFile_pb(name, source, channel, alpha, flags);
  return unsupportedFormatError();
}

ErrorCode saveImageByFormat(const char* name, KUtils::PixelBufferInterface* source, int channel, int alpha,
                            int formatIndex) {
  return saveChannelByFormat(name, source, channel, alpha, formatIndex, 0, 1.0f);
}

// One failing channel does not stop the rest: the loop goes on, and the first error is returned at
// the end.
ErrorCode saveChannelsToSeparateFiles(const char* base, KUtils::PixelBufferInterface* source, int formatIndex,
                                      int frame, int separator, int padding, int subfolder, int flags,
                                      int colorSubfolder, float pixelAspect) {
  if (!source) return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
  const int count = source->getChannelCount();
  int alpha = -1;
  // The first alpha channel in source order is paired with every channel saved; -1 means there is
  // none.
  if (!(flags & kSaveNoAlphaPairing))
    for (int i = 0; i < count && alpha < 0; i++) {
      KUtils::PixelChannelInfo c{0, nullptr, 0};
      if (source->getChannelInfo(i, &c) && isAlphaChannel(c.alias)) alpha = i;
    }
  ErrorCode result;
  for (int i = 0; i < count; i++) {
    KUtils::PixelChannelInfo c{0, nullptr, 0};
    if (!source->getChannelInfo(i, &c)) continue;
    if ((flags & kSaveNoAlphaFiles) && isAlphaChannel(c.alias)) continue;
    // Skips type 126 only; a color channel of type 1 is still saved.
    if ((flags & kSaveNoMainColor) && c.alias == 126) continue;
    char name[512];
    const int inFolder = makeChannelFileName(base, c, separator, flags & kSaveFrameNumber, frame, padding, name,
                                             sizeof name, subfolder, colorSubfolder);
    if (inFolder) {
      const char* slash = std::strrchr(name, '/');
      // The folder must exist before the saver opens a file in it.
      if (slash) KUtils::makeDir(std::string(name, static_cast<std::size_t>(slash - name)).c_str());
    }
    ErrorCode e = saveChannelByFormat(name, source, i, alpha, formatIndex, flags, pixelAspect);
    if (e.getCode() != 0 && result.getCode() == 0) result = ErrorCode::wrap(e, nullptr, KUtils::IMGERR_WRITE, nullptr);
  }
  return result;
}

ErrorCode saveRenderChannelsFile(const char* name, KUtils::RawImageSettingsInterface* settings, int, int addFrame,
                                 int frame, int padding, KUtils::KaloInfoInterface* info) {
  char primary[16];
  if (findImageExtension(name, primary) < 0) return unsupportedFormatError();
  char path[512];
  std::snprintf(path, sizeof path, "%s", name);
  if (addFrame) {
    char numbered[512];
    KUtils::insertFrameNumber(path, padding, frame, numbered, sizeof numbered, false);
    std::snprintf(path, sizeof path, "%s", numbered);
  }
  // The name must contain one of these two formats; the other table formats are reported as
  // unsupported here.
  if (std::strcmp(primary, "klimg") == 0) return SaveKLIMGFile(path, settings, info);
  if (std::strcmp(primary, "exr") == 0) return SaveEXRFile(path, settings, info);
  return unsupportedFormatError();
}

namespace {
bool endsWithNoCase(const char* name, const char* ending) {
  const std::size_t n = name ? std::strlen(name) : 0, e = std::strlen(ending);
  // The length test comes first, so name + n - e cannot point before the start; a null name counts
  // as length 0 and does not match.
  return n >= e && strncasecmp(name + n - e, ending, e) == 0;
}
}  // namespace

ErrorCode saveFloatImageEXR(const char* name, const IMGINFO& info, const float* pixels) {
  static const char* const source = "saveFloatImageEXR";
  if (!pixels || info.width <= 0 || info.height <= 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  initEXRLibrary();
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  RgbaArray rgba;
  // The array is sized with an int, so larger pixel counts are refused before the cast.
  if (n > 0x7FFFFFFF || !rgba.resize(static_cast<int>(n))) return saverError(source, KUtils::IMGERR_MEMORY);
  // Imf::Rgba stores half floats: precision drops, and values far above 65504 become infinity.
  for (std::size_t i = 0; i < n; i++)
    rgba[static_cast<int>(i)] = Imf::Rgba(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]);
  return writeRgbaEXRFile(name, source, info.width, info.height, rgba);
}

ErrorCode saveFloatImage(const char* name, const IMGINFO& info, const float* pixels) {
  if (endsWithNoCase(name, ".exr")) return saveFloatImageEXR(name, info, pixels);
  if (!pixels || info.width <= 0 || info.height <= 0) return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
  const std::size_t n = static_cast<std::size_t>(info.width) * info.height;
  if (endsWithNoCase(name, ".hdr")) {
    std::vector<float> rgb;
    try {
      rgb.resize(n * 3);
    } catch (const std::bad_alloc&) {
      return KUtils::makeImgError(KUtils::IMGERR_MEMORY);
    }
    // HDR holds no alpha, so the fourth float of each pixel is left out.
    for (std::size_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++) rgb[3 * i + k] = pixels[4 * i + k];
    return SaveHDRFile(name, info, rgb.data());
  }
  // The remaining formats lose the float range here. The saver must get packedInfo, which
  // describes the converted pixels, and not the caller's info.
  IMGINFO packedInfo;
  std::uint32_t* packed = floatToPacked32(info, pixels, &packedInfo);
  if (!packed) return KUtils::makeImgError(KUtils::IMGERR_MEMORY);
  ErrorCode e = SavePackedImageFile(name, packedInfo, packed);
  // The packed pixels belong to this function and are released whether or not the save succeeded.
  std::free(packed);
  return e;
}

}  // namespace KImage

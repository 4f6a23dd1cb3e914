// The packed saver picked by a file name's extension.
#include <cstring>

#include "kimage/imageformats.h"
#include "kimage/imagesavers.h"
#include "saverhelpers.h"

namespace KImage {

// Sends packed 32-bit pixels to the saver matching the file name's extension and returns that
// saver's result. Null pixels and bad sizes are not checked here but left to the chosen saver.
KUtils::ErrorCode SavePackedImageFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePackedImageFile";
  char primary[16];
  // A negative result means the extension was not recognised, and primary is then not read.
  if (findImageExtension(name, primary) < 0) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  if (std::strcmp(primary, "png") == 0) return SavePNGFile(name, info, pixels);
  if (std::strcmp(primary, "tga") == 0) {
    // The TGA saver takes pixel bytes; packed pixels are its 32-bit layout.
    IMGINFO tga = info;
    // Set on a copy, so the caller's description keeps its own depth.
    tga.bitsPerPixel = 32;
    tga.bytesPerPixel = 4;
    return SaveTGAFile(name, tga, reinterpret_cast<const unsigned char*>(pixels));
  }
  if (std::strcmp(primary, "jpg") == 0) return SaveJPGFile(name, info, pixels);
  if (std::strcmp(primary, "bmp") == 0) return SaveBMPFile(name, info, pixels);
  if (std::strcmp(primary, "exr") == 0) return SavePackedEXRFile(name, info, pixels);
  if (std::strcmp(primary, "sgi") == 0) return SaveSGIFile(name, info, pixels);
  if (std::strcmp(primary, "pic") == 0) return SavePICFile(name, info, pixels);
  if (std::strcmp(primary, "tif") == 0) return SaveTIFFile(name, info, pixels);
  // Reached by an extension that was recognised but has no packed saver above.
  return saverError(source, KUtils::IMGERR_UNSUPPORTED);
}

}  // namespace KImage

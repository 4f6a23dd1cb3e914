#include "kimage/imageloaders.h"

namespace KImage {

KUtils::ErrorCode LoadPSDFile(const char*, const char*, const char*, ImgBuffer&, IMGINFO*) {
  return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
}
KUtils::ErrorCode LoadPSDHeader(const char*, IMGINFO*) { return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED); }

}  // namespace KImage

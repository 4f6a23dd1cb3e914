// Instantiates MipMapBmpBuf for a share of the pixel types.
#include "instances.h"

namespace KUtils {
template class MipMapBmpBuf<RGB64Bmp>;
template class MipMapBmpBuf<RGB64BmpSigned>;
template class MipMapBmpBuf<RGB24BmpMaya>;
template class MipMapBmpBuf<RGB24Bmp>;
template class MipMapBmpBuf<RGB24BmpMayaSigned>;
}  // namespace KUtils

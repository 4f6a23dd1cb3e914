// Instantiates MipMapBmpBuf for a share of the pixel types.
#include "instances.h"

namespace KUtils {
template class MipMapBmpBuf<RGB32Bmp>;
template class MipMapBmpBuf<RGB32BmpSigned>;
template class MipMapBmpBuf<AColorBmp>;
template class MipMapBmpBuf<RGBE32Bmp<1>>;
template class MipMapBmpBuf<RGBE32Bmp<0>>;
}  // namespace KUtils

// Instantiates MipMapBmpBuf for a share of the pixel types.
#include "instances.h"

namespace KUtils {
template class MipMapBmpBuf<MonoU8Bmp>;
template class MipMapBmpBuf<MonoS8BmpMaya>;
template class MipMapBmpBuf<MonoS8Bmp>;
template class MipMapBmpBuf<MonoHalfBmpMaya>;
template class MipMapBmpBuf<MonoHalfBmp>;
}  // namespace KUtils

// Instantiates MipMapBmpBuf for a share of the pixel types.
#include "instances.h"

namespace KUtils {
template class MipMapBmpBuf<RGB24BmpSigned>;
template class MipMapBmpBuf<HalfBmp>;
template class MipMapBmpBuf<MonoFPBmpMaya>;
template class MipMapBmpBuf<MonoFPBmp>;
template class MipMapBmpBuf<MonoU8BmpMaya>;
}  // namespace KUtils

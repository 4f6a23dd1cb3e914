/*
 * Implements the subsurface render element's construction and its pixel output, where the
 * multiplier is applied to the value read from the fragments.
 */
#include "otherclasses.h"

#include <cstring>

namespace KaloFastSSS2 {

KaloFastSSS2Element::KaloFastSSS2Element()
    : KaloRenderElement(elementClassDesc(), &elementParamBlockDesc(), u"KaloSSS2 parameters") {}

void KaloFastSSS2Element::setValue(void* data, const void* value) { std::memcpy(data, value, 3 * sizeof(float)); }

void KaloFastSSS2Element::storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum,
                                     float weight, int index) {
  float v[3];
  // When no value can be read, the pixel is left untouched rather than set to black.
  if (!pixel || !KaloElements::readElementValue(v, front, sum, weight, index, isFiltered() != 0, 0)) return;
  const float m = getMultiplier();
  auto* out = static_cast<float*>(pixel);
  for (int k = 0; k < 3; k++) out[k] = v[k] * m;
  (void)x;
  (void)y;
}

}  // namespace KaloFastSSS2

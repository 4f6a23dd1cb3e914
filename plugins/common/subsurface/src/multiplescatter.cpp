/*
 * Gives black for a missing or rootless store, otherwise the lookup, times Rd unless already
 * transformed.
 */
#include "subsurface/multiplescatter.h"

namespace KUtils {

Color estimateFromStore(const SSSSampleStore* store, const float q[3], const SSSCoefficients& k, bool transformed) {
  if (!store || !store->root()) return Color(0.0f);
  const Color e = store->lookup(q, k);
  return transformed ? e : e * k.Rd;
}

}  // namespace KUtils

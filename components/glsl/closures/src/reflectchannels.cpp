/*
 * Copies the three current reflection channel numbers into a per-thread record, with -1 for the
 * refraction ones, and returns its address.
 */
#include "glslclosures/reflectchannels.h"

#include "kalo/helpers.h"

namespace KUtils {

RenderChannelsInfo* reflectChannelsOnly() {
  // The next call on the same thread overwrites what an earlier caller still points at.
  static thread_local RenderChannelsInfo reflectOnly;
  const RenderChannelsInfo* all = getReflectRefractChannels();
  for (int i = 0; i < 3; i++) {
    reflectOnly.reflectChannels[i] = all ? all->reflectChannels[i] : -1;
    reflectOnly.refractChannels[i] = -1;
  }
  return &reflectOnly;
}

}  // namespace KUtils

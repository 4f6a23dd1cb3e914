/*
 * Fills the context's result and reflection channels without tracing, from colours the caller
 * supplies.
 */
#include "bsdfhelpers/outofdepth.h"

#include "kalo/channelsink.h"
#include "kalo/helpers.h"
#include "kalo/opacity.h"

namespace KUtils {

void finishOutOfDepth(KaloContext& rc, BRDFSampler& lobe, const Color& reflectColor, const Color& exitColor,
                      const Color& transparency) {
  rc.result.transparency = transparency;
  rc.result.color = exitColor * reflectColor;
  // Alpha starts from the opacity and passes through the lobe, which may change it.
  rc.result.alpha = lobe.getAlpha(rc, opacityOf(transparency));
  rc.result.alphaTransparency = transparency;
  rc.result.followingTransparency = transparency;
  const RenderChannelsInfo* ch = getReflectRefractChannels();
  if (rc.channels && ch) {
    // The slots take the filtered colour, the filter and the unfiltered exit colour; a negative
    // index means the slot is skipped.
    if (ch->reflectChannels[0] >= 0) rc.channels->write(ch->reflectChannels[0], rc.result.color);
    if (ch->reflectChannels[1] >= 0) rc.channels->write(ch->reflectChannels[1], reflectColor);
    if (ch->reflectChannels[2] >= 0) rc.channels->write(ch->reflectChannels[2], exitColor);
  }
}

}  // namespace KUtils

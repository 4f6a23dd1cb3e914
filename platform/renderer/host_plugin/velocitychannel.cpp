/*
 * Answers true when a callback with alias 113 or 9199 is among the core's render channels or,
 * failing that, in the sequence data's registry; a null core, sequence, registry or callback
 * counts as no match.
 */
#include "krender/velocitychannel.h"

#include "kalo/core.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/render.h"

namespace KUtils {

bool hasVelocityChannel(KaloCore* core) {
  if (!core) return false;
  auto velocity = [](RegionChannelCallback* c) { return c && (c->getAlias() == 113 || c->getAlias() == 9199); };
  for (int i = core->getRenderChannelCount() - 1; i >= 0; i--)
    if (velocity(core->getRenderChannel(i))) return true;
  KaloSequenceData* seq = core->getSequenceData();
  KaloRenderChannelRegistry* reg = seq ? seq->channels : nullptr;
  if (reg)
    for (int i = reg->getChannelCount() - 1; i >= 0; i--)
      if (velocity(reg->getChannel(i))) return true;
  return false;
}

}  // namespace KUtils

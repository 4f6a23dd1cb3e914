// The metaball's library: the metaball object, the colour channel's and
// the colour operator's descriptors, and the particle texture.
#include "coloroperator.h"
#include "hostentry/module.h"
#include "metaballobject.h"
#include "particletex.h"

KALO_HOST_LIBRARY(u"Kalo KaloMetaball plugin", KaloMetaballPlugin::metaballClassDesc(),
                  KaloMetaballPlugin::colorChannelClassDesc(), KaloMetaballPlugin::colorOperatorClassDesc(),
                  KaloMetaballPlugin::particleTexClassDesc())

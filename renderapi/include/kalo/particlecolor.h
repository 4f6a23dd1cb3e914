// The particle-colour interface (ids::kParticleColorInterface, 0x77B099C1):
// what a shading object of particle geometry answers so that textures can
// show the colour of the particle a ray hit.
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"

namespace KUtils {

class KaloContext;

class ParticleColorInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kParticleColorInterface; }
  // The colour of the particle at rc's hit.
  virtual void getParticleColor(Color& out, const KaloContext& rc) = 0;
};

}  // namespace KUtils

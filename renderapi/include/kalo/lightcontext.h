// The context-setup procedure of a light: one operation that a light's
// sampling applies to every ray context it spawns, so that the core knows
// whose light the ray carries (the host light's shadow exclusions).
#pragma once

#include "kalo/api.h"
#include "kalo/interface.h"

class LightDesc;

namespace KUtils {

class KALO_API SunSkySetupContextProc {
 public:
  virtual void setupContext(KaloContext& ctx) = 0;

 protected:
  ~SunSkySetupContextProc() = default;
};

// The procedure of a host light descriptor: it hands the descriptor to each
// context (KaloInterface::setLightDesc).
class KALO_API LightDescContextProc : public SunSkySetupContextProc {
 public:
  explicit LightDescContextProc(LightDesc* d = nullptr) : desc(d) {}
  void setupContext(KaloContext& ctx) override { ctx.getInterface().setLightDesc(desc); }
  LightDesc* desc;
};

}  // namespace KUtils

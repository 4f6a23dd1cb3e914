// The scene's host atmospheric effects as the core's atmospheres: the render
// driver makes one per active effect of the host interface for a render and
// hands them to every frame.
#pragma once

#include "kalo/atmosphere.h"
#include "krender/api.h"

class Atmospheric;

namespace KUtils {

class KRENDER_API KaloHostAtmosphere final : public KaloAtmosphere {
 public:
  explicit KaloHostAtmosphere(Atmospheric* effect) : effect(effect) {}
  // The segment's ends as points of the shading context; the effect's Shade.
  void shadeSegment(KaloInterface& rc, const double from[3], const double to[3], Color& color, Color& trans,
                    int isBG) override;
  Atmospheric* hostEffect() const { return effect; }

 private:
  Atmospheric* effect;
};

}  // namespace KUtils

// The frame's lights for shader built-ins, and the medium-light service.
#include "kalo/lightlist.h"

#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "render/frame_state.h"
#include "shading/lambert_probe.h"

namespace KUtils {

namespace {
// Only the core's own contexts belong to a frame; any other (a plug-in's
// context, a test's) has no lights.
const std::vector<LightInterface*>* lightsOf(const KaloContext& rc) {
  const KaloInterface& ki = rc.getInterface();
  // The exact type is compared, so a class derived from ShadingContext gets null too; the
  // static_cast below relies on this test.
  if (typeid(ki) != typeid(ShadingContext)) return nullptr;
  const auto& sc = static_cast<const ShadingContext&>(ki);
  return sc.frame ? &sc.frame->lights : nullptr;
}
}  // namespace

int kl_NumLights(const KaloContext& rc) {
  const auto* l = lightsOf(rc);
  return l ? int(l->size()) : 0;
}

// Null stands for no such light: with three lights, i = -1 and i = 3 both give it, as does a
// context without a frame.
LightInterface* kl_getLight(const KaloContext& rc, int i) {
  const auto* l = lightsOf(rc);
  return l && i >= 0 && i < int(l->size()) ? (*l)[std::size_t(i)] : nullptr;
}

// Unlike evalLightsOf, this leaves the settings' lightScale out of its result.
Color kl_evalLight(KaloContext& rc, int i, const Vector& normal) {
  LightInterface* light = kl_getLight(rc, i);
  if (!light) return Color(0.0f);
  LambertProbe probe;
  const float len = normal.length();
  // The normal may have any length: (0, 0, 2) becomes (0, 0, 1), and a zero one gives way to the
  // facing normal instead of dividing by zero.
  probe.n = len > 0.0f ? normal / len : rc.getFacingNormal();
  Color c = light->illuminate(rc, probe, nullptr, 0);
  probe.lightFinished(1);
  return c;
}

Color evalLightsOf(KaloContext& rc, BRDFSampler& brdf, LightInterface* const* lights, int count) {
  Color sum(0.0f);
  for (int i = 0; i < count; i++) {
    // Null entries add nothing and get no lightFinished call.
    if (!lights[i]) continue;
    sum += lights[i]->illuminate(rc, brdf, nullptr, 0);
    brdf.lightFinished(1);
  }
  return sum * rc.getSettings().lightScale;
}

Color evalMediumLight(KaloContext& rc, BRDFSampler& phase, MediumTransmittance* medium) {
  KaloInterface& ki = rc.getInterface();
  MediumTransmittance* before = ki.getShadowMedium();
  ki.setShadowMedium(medium);
  // The destructor runs after evalLight has returned or thrown, so an outer call's medium is back
  // in place either way.
  struct Restore {
    KaloInterface& ki;
    MediumTransmittance* m;
    ~Restore() { ki.setShadowMedium(m); }
  } restore{ki, before};
  return rc.evalLight(phase);
}

}  // namespace KUtils

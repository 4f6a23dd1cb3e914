// KaloInterface: the object every shading context of the core is. It is the
// core context and, in the same object, the host's shade context, so that
// host materials and texture maps can be evaluated at a render hit; they
// recognise it by its ClassID (0x777f469e, 0x4b0675f2) and recover the
// enclosing object with fromShadeContext. It adds the operations that trace
// a context (slots 17 to 22 of the context's table).
#pragma once

#include "kalo/context.h"
#include "kalo/ids.h"
#include "max/shading/shadecontext.h"

class ExclList;
class LightDesc;

namespace KUtils {

class MediumTransmittance;

class KALO_API KaloInterface : public KaloContext, public ShadeContext {
 public:
  // Traces this context's ray and shades what it hits (or the environment
  // when it hits nothing). Returns 1 for a hit.
  virtual int traceAndShade() = 0;  // slot 17
  // Traces a shadow ray: the light left after every surface on the way
  // (their BSDF transparencies multiplied); also kept in shadowTransmission.
  virtual KUtils::Color traceShadow() = 0;  // slot 18
  // Intersection only: the nearest hit skipping primitive `skip`
  // (geometry << 32 | primitive, -1 none). 1 when something was hit.
  virtual int findNearest(std::int64_t skip, KaloHitRecord* hit) = 0;  // slot 19
  // Spawns a ray along dir with the given filter and flags, traces and
  // shades it and answers its colour times the filter.
  virtual KUtils::Color traceDir(const Vector& dir, const KUtils::Color& filter, std::uint32_t flags, int mode,
                                 double maxDist) = 0;  // slot 20
  // Fills the result for a ray that left the scene.
  virtual void evalEnvironment() = 0;  // slot 21
  // The adaptive threshold of the render.
  virtual float getDMCValue() = 0;  // slot 22

  // The host face.
  Class_ID ClassID() override { return Class_ID(ids::kShadeContextClassId.a, ids::kShadeContextClassId.b); }

  // The enclosing context of a host shade context of the renderer, or null
  // when sc is some other renderer's.
  static KaloInterface* fromShadeContext(ShadeContext* sc) {
    if (!sc) return nullptr;
    Class_ID id = sc->ClassID();
    if (!(id == Class_ID(ids::kShadeContextClassId.a, ids::kShadeContextClassId.b))) return nullptr;
    return static_cast<KaloInterface*>(sc);
  }
  ShadeContext& getShadeContext() { return *this; }

  // The host light whose light this context gathers or carries: a light's
  // context-setup procedure hands it to the contexts it spawns, and shadow
  // rays spawned from a context take it over. The shadow rays of a context
  // with a light pass the nodes that the light's exclusion list keeps from
  // casting shadows. Null: no light, every node casts shadows.
  void setLightDesc(LightDesc* desc);
  LightDesc* getLightDesc() const { return lightDesc; }
  void takeLightFrom(const KaloInterface& o) {
    lightDesc = o.lightDesc;
    shadowExclusion = o.shadowExclusion;
    shadowMedium = o.shadowMedium;
  }
  // takeLightFrom a context that carries no light.
  void clearLight() {
    lightDesc = nullptr;
    shadowExclusion = nullptr;
    shadowMedium = nullptr;
  }
  // The medium the shadow rays of this context cross (taken over like the
  // light): their light is multiplied by its transmittance along them.
  void setShadowMedium(MediumTransmittance* m) { shadowMedium = m; }
  MediumTransmittance* getShadowMedium() const { return shadowMedium; }
  // Whether `node` (a host INode, or null) casts shadows for the light.
  // Asked for every surface a shadow ray meets: without a list it is
  // answered here, without a call.
  bool castsShadow(void* node) const { return !shadowExclusion || exclusionLetsCast(node); }
  // Whether there is a list to ask (castsShadow is true for every node
  // without one).
  bool hasShadowExclusion() const { return shadowExclusion != nullptr; }

 protected:
  KaloInterface() = default;
  KaloInterface(const KaloInterface&) = default;
  KaloInterface& operator=(const KaloInterface&) = default;
  ~KaloInterface() override = default;

 private:
  bool exclusionLetsCast(void* node) const;
  LightDesc* lightDesc = nullptr;
  ExclList* shadowExclusion = nullptr;
  MediumTransmittance* shadowMedium = nullptr;
};

inline KaloInterface& KaloContext::getInterface() { return static_cast<KaloInterface&>(*this); }
inline const KaloInterface& KaloContext::getInterface() const { return static_cast<const KaloInterface&>(*this); }

}  // namespace KUtils

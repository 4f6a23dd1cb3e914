/*
 * Lets the renderer and the host's shading draw illumination from the lights a grid's fire emits.
 * CreateLightDesc makes the descriptor that holds those lights, and setEmittedLights loads them
 * from the grid's light pass together with the component's settings. Both getIllumination and
 * Illuminate end in the same illuminate call; the second first builds a diffuse BRDF for the
 * host's shade context. The descriptor reaches its light only through the owning component, so its
 * destructor looks there to clear the light's pointer.
 */
#include "render/light.h"

#include <algorithm>
#include <new>

#include "component.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "krender/globalcontext.h"
#include "render/shader.h"
#include "volumebridge/diffusebrdf.h"
#include "volumebridge/kalobridge.h"

namespace KaloVolumeGridPlugin {

Class_ID GridLight::ClassID() { return kLightClassId; }

RefResult GridLight::EvalLightState(TimeValue, Interval& valid, LightState* ls) {
  // Set before the null test, so a caller that passes no state still gets the validity.
  valid = FOREVER;
  if (!ls) return REF_SUCCEED;
  *ls = LightState();
  ls->type = OMNI_LGT;
  ls->tm = Matrix3();
  ls->color = Color(1.0f, 1.0f, 1.0f);
  ls->intens = 1.0f;
  ls->shape = 1;
  ls->shadow = TRUE;
  ls->on = TRUE;
  ls->affectDiffuse = TRUE;
  ls->affectSpecular = TRUE;
  ls->aspect = 0.0f;
  return REF_SUCCEED;
}

ObjLightDesc* GridLight::CreateLightDesc(INode* n, BOOL) {
  if (renderObject) return nullptr;
  // A failed allocation leaves renderObject null, which callers see as a failure and a later call
  // may try again.
  renderObject = new (std::nothrow) RendObj(n, component);
  return renderObject;
}

GridLight::RendObj::RendObj(INode* node, RendComponentMax* o) : ObjLightDesc(node), owner(o) {
  samplingMode = 1;
  cutoff = 1e-6f;
  subdivs = 4;
  photonSubdivs = 4;
}

// The pointer comparison matters when the component already has a newer light: an old descriptor
// then leaves the new one's pointer alone.
GridLight::RendObj::~RendObj() {
  // The host deletes the descriptor: the grid's light hands out no stale one.
  if (owner && owner->gridLight && owner->gridLight->renderObject == this) owner->gridLight->renderObject = nullptr;
}

BaseInterface* GridLight::RendObj::GetInterface(Interface_ID id) {
  if (id == KUtils::KRENDER_LIGHT_INTERFACE_ID) return static_cast<KUtils::KRenderLight*>(this);
  return ObjLightDesc::GetInterface(id);
}

int GridLight::RendObj::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                               BOOL changed) {
  const int r = ObjLightDesc::Update(t, rc, rgc, shadows, changed);
  if (KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) prepareThreads(g->getNumThreads());
  return r;
}

KUtils::Color GridLight::RendObj::getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void*, float) {
  return illuminate(ctx, brdf, nullptr, 0);
}

BOOL GridLight::RendObj::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dot_nl,
                                    float& diffuseCoef) {
  KUtils::KaloInterface* kc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!kc) {
    color = Color(0.0f, 0.0f, 0.0f);
    return FALSE;
  }
  // The difference is taken in double and narrowed afterwards, so that a short offset far from the
  // origin keeps its digits.
  KUtils::Vector L(float(double(lightPos.x) - kc->hitPoint[0]), float(double(lightPos.y) - kc->hitPoint[1]),
                   float(double(lightPos.z) - kc->hitPoint[2]));
  const float len = L.length();
  const KUtils::Vector d = len > 0 ? L / len : KUtils::Vector(0, 0, 1);
  dir = sc.VectorFrom(Point3(d.x, d.y, d.z), REF_WORLD);
  // A surface turned away still gets a small positive cosine: -0.3 becomes 0.0001, and rounding
  // above 1 is cut to 1.
  dot_nl = std::clamp(KUtils::dot(kc->normal, d), 1e-4f, 1.0f);
  diffuseCoef = 1.0f;
  KUtils::HostLightBRDF diffuse;
  // White and without reflection, so the result carries no surface colour.
  diffuse.colour = KUtils::Color(1.0f);
  diffuse.reflectionColour = KUtils::Color(0.0f);
  KUtils::KaloGlobalLightManager* lm = kc->getLightManager();
  diffuse.multipleImportance = lm ? lm->useMIS(*kc) : 0;
  const KUtils::Color c = illuminate(*kc, diffuse, nullptr, 0);
  color = Color(c.r, c.g, c.b);
  return TRUE;
}

bool GridLight::RendObj::setEmittedLights(const ALight* from, int count, double time) {
  if (!owner) return false;
  const float radmult = owner->getFloat("radmult", time);
  const float r2 = radmult * radmult;
  // With "radmult" 2 and "lightsmult" 8 the multiplier is 8 / 4 = 2, while a radius of 3 becomes 6
  // below. A "radmult" of 0 gives 0 for both multipliers instead of dividing by zero, and so
  // disables the light.
  const float m = r2 > 0 ? owner->getFloat("lightsmult", time) / r2 : 0.0f;
  const float ms = r2 > 0 ? owner->getFloat("lightsmultself", time) / r2 : 0.0f;
  if (m == 0.0f && ms == 0.0f) {
    disabled = true;
    // Having nothing to emit counts as success, unlike the storage failure below.
    return true;
  }
  if (count < 0 || (count > 0 && !from) || !lights.setCount(count, nullptr, true)) {
    lights.freeMem();
    disabled = true;
    return false;
  }
  disabled = false;
  for (int i = 0; i < count; i++) {
    lights[i] = from[i];
    lights[i].radius *= radmult;
  }
  selfMult = ms;
  mult = m;
  buildLightPacks();
  falloff = owner->getInt("al_decay", time);
  subdivs = owner->getInt("subdivs", time);
  photonSubdivs = owner->getInt("csubdivs", time);
  samplingMode = subdivs != 0 ? 1 : 0;
  buildLightProbs();
  selfShadow = owner->getInt("selfshadow", time);
  cutoff = owner->getFloat("al_cutoff", time);
  return true;
}

VolumeShader* GridLight::RendObj::getEmittingShader() {
  return owner && owner->shader ? &owner->shader->volume : nullptr;
}

bool GridLight::RendObj::appliesAt(const KUtils::KaloContext& rc) {
  if (disabled || !owner) return false;
  VolumeShader* s = getEmittingShader();
  // A grid that lights itself from its self-illumination is not lit a
  // second time by its own lights.
  if (s && s->selfIllumMap.count > 0 && shadesEmitter(rc)) return false;
  return true;
}

}  // namespace KaloVolumeGridPlugin

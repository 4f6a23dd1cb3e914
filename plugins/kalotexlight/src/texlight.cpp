// The texture light: its parameters, scene storage and ambient light state,
// and its render light (the mode gate, the map's composite, the camera's
// exposure, the BRDF lit along the normal).
#include "texlight.h"

#include <algorithm>
#include <cmath>

#include "hostentry/classdesc.h"
#include "kalo/brdf.h"
#include "kalo/camera.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "krender/globalcontext.h"
#include "lightbrdfs/lightbrdfs.h"
#include "materialscaffold/module.h"

namespace KaloTexLightPlugin {
namespace {

// Lights a surface from along its shading normal, as an ambient source tinted by an optional map.
// Settings live in the parameter block; the descriptor's Update copies them into its own fields,
// and shading reads those copies, so Update has to run first. getIllumination does the shading
// with a given BRDF, and Illuminate wraps it for callers that have only the host's shade context.
KaloHostEntry::SkeletonClassDesc<KaloTexLight> theTexLightDesc;

// Takes the address of the class descriptor, which is defined above it so that it is constructed
// first.
ParamBlockDesc2 theTexLightBlock(
    0, u"KaloAmbientLight parameters", 0, &theTexLightDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
      // The rollout's controls take the library's ids in this order.
      const int n = KaloMaterials::takeControlIds(14);
      // The offsets from n must cover exactly the 14 ids taken, n to n + 13. A spinner uses two of
      // them, so intensity has n + 5 and n + 6 and the next control starts at n + 7.
      d.param<TYPE_BOOL>(kEnabled, u"enabled", P_ANIMATABLE, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n});
      d.param<TYPE_INT>(kMode, u"mode", 0, 0).def(0).range(0, 2).ui(TYPE_INTCOMBOBOX, {n + 1}).items({14, 12, 13});
      d.param<TYPE_WORLD>(kGIMinDistance, u"gi_min_distance", P_ANIMATABLE, 0)
          .def(0.0f)
          .range(0.0f, 1e18f)
          .ui(TYPE_SPINNER, {n + 2, n + 3})
          .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
      d.param<TYPE_RGBA>(kColor, u"color", P_ANIMATABLE, 0).def(Color(0.1f, 0.1f, 0.1f)).ui(TYPE_COLORSWATCH, {n + 4});
      d.param<TYPE_FLOAT>(kIntensity, u"intensity", P_ANIMATABLE, 0)
          .def(1.0f)
          .range(0.0f, 1e9f)
          .ui(TYPE_SPINNER, {n + 5, n + 6})
          .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      d.param<TYPE_TEXMAP>(kLightMap, u"light_map", 0, 0).subTexNo(1).ui(TYPE_TEXMAPBUTTON, {n + 7});
      d.param<TYPE_BOOL>(kLightMapOn, u"light_map_on", P_ANIMATABLE, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 8});
      // Stored as a percentage; Update divides it by 100 before shading uses it.
      d.param<TYPE_FLOAT>(kLightMapMultiplier, u"light_map_multiplier", P_ANIMATABLE, 0)
          .def(100.0f)
          .range(0.0f, 100.0f)
          .ui(TYPE_SPINNER, {n + 9, n + 10})
          .spinner(EDITTYPE_FLOAT, 1.0f);
      d.param<TYPE_BOOL>(kCompensateExposure, u"compensate_exposure", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 11});
      d.param<TYPE_RGBA>(kViewportWireColor, u"viewport_wire_color", 0, 0)
          .def(Color(1.0f, 0.9f, 0.0f))
          .ui(TYPE_COLORSWATCH, {n + 12});
      d.param<TYPE_BOOL>(kViewportWireColorOn, u"viewport_wire_color_on", 0, 0)
          .def(FALSE)
          .ui(TYPE_SINGLECHEKBOX, {n + 13});
    });

}  // namespace

ClassDesc2* texLightClassDesc() { return &theTexLightDesc; }

KaloTexLight::KaloTexLight() : SkeletonLight(&theTexLightDesc) { theTexLightDesc.MakeAutoParamBlocks(this); }

KaloTexLight::~KaloTexLight() {
  // The parameter map goes before the references, since it displays the block that DeleteAllRefs
  // releases.
  if (paramMap) DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  DeleteAllRefs();
}

RefTargetHandle KaloTexLight::Clone(RemapDir& remap) {
  auto* l = new KaloTexLight();
  BaseClone(this, l, remap);
  // Replaces the block the constructor made with a clone of this light's block. The reserved value
  // lies outside the block and is copied separately.
  l->ReplaceReference(0, remap.CloneRef(pblock));
  l->reserved = reserved;
  return l;
}

IOResult KaloTexLight::Save(ISave* isave) { return saveLightChunks(isave, reserved); }

IOResult KaloTexLight::Load(ILoad* iload) {
  // Cleared first so that no earlier value survives a load that does not set it.
  reserved = 0;
  return loadLightChunks(iload, reserved, true);
}

Interval KaloTexLight::ObjectValidity(TimeValue t) {
  Interval v = FOREVER;
  if (pblock) v &= pblock->GetValidity(t);
  return v;
}

RefResult KaloTexLight::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  *ls = LightState();
  ls->type = AMBIENT_LGT;
  ls->on = pblock ? pblock->GetInt(kEnabled, t) : TRUE;
  ls->tm = Matrix3();
  const Color c = pblock ? pblock->GetColor(kColor, t) : Color(0.1f, 0.1f, 0.1f);
  const float i = pblock ? pblock->GetFloat(kIntensity, t) : 1.0f;
  // Narrows the caller's interval instead of overwriting it, so limits set earlier still hold.
  if (pblock) valid &= pblock->GetValidity(t);
  // A light that is off also reports black and zero intensity, for readers that ignore the on
  // flag.
  ls->color = ls->on ? c : Color(0.0f, 0.0f, 0.0f);
  ls->intens = ls->on ? i : 0.0f;
  setUnattenuatedState(*ls);
  ls->shadow = TRUE;
  ls->affectDiffuse = TRUE;
  ls->affectSpecular = FALSE;
  ls->ambientOnly = FALSE;
  return REF_SUCCEED;
}

ObjLightDesc* KaloTexLight::CreateLightDesc(INode* n, BOOL) { return new KaloTexLightObjLightDesc(n, this); }

int KaloTexLightObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                                     BOOL shadowGeomChanged) {
  // The base class evaluates the light state into ls, whose on flag the shading methods test.
  ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);
  IParamBlock2* b = light ? light->pblock : nullptr;
  if (!b) return 1;
  enabled = b->GetInt(kEnabled, t);
  const Color c = b->GetColor(kColor, t);
  const float i = b->GetFloat(kIntensity, t);
  lightColor = KUtils::Color(c.r * i, c.g * i, c.b * i);
  compensateExposure = b->GetInt(kCompensateExposure, t);
  lightMap = b->GetTexmap(kLightMap, t);
  lightMapMult = b->GetFloat(kLightMapMultiplier, t) / 100.0f;
  // A null lightMap is the single sign for "no map": a zero multiplier, the light's own switch and
  // the renderer's switch all lead to it.
  if (lightMapMult == 0.0f || !b->GetInt(kLightMapOn, t)) lightMap = nullptr;
  // The renderer's own switch for texture maps.
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext())
    if (g->getCore() && !g->getCore()->getSettings().textureMapsOn) lightMap = nullptr;
  if (lightMap) {
    Interval v = FOREVER;
    // The map must be brought to time t before EvalColor is called on it during shading.
    lightMap->Update(t, v);
  }
  mode = b->GetInt(kMode, t);
  giMinDistance = b->GetFloat(kGIMinDistance, t);
  return 1;
}

KUtils::Color KaloTexLightObjLightDesc::getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void*,
                                                        float probability) {
  if (!enabled || !ls.on) return KUtils::Color(0.0f);
  // GI rays are refused in direct-only mode and all other rays in GI-only mode; the remaining mode
  // admits both.
  if (ctx.rayFlags & KUtils::rayflags::kGI) {
    if (mode == kDirectOnly) return KUtils::Color(0.0f);
    double d2 = 0.0;
    for (int k = 0; k < 3; k++) d2 += (ctx.hitPoint[k] - ctx.rayOrigin[k]) * (ctx.hitPoint[k] - ctx.rayOrigin[k]);
    // A GI ray must be longer than the minimum distance: with 10, a hit at 8 or exactly 10 gets
    // black.
    if (double(giMinDistance) >= std::sqrt(d2)) return KUtils::Color(0.0f);
  } else if (mode == kGIOnly) {
    return KUtils::Color(0.0f);
  }
  // A probability of 0.25 scales the light colour by 4; zero or less counts as 1, which avoids a
  // division by zero.
  KUtils::Color c = lightColor * (1.0f / (probability > 0.0f ? probability : 1.0f));
  if (lightMap && lightMapMult != 0.0f) {
    const AColor m = lightMap->EvalColor(ctx.getInterface());
    const float a = std::clamp(m.a, 0.0f, 1.0f);
    // Alpha weakens only the light colour beneath, not the map's own. With a = 1, multiplier 0.5,
    // light 0.8 and map 0.2, the result is 0.8 x 0.5 + 0.2 x 0.5 = 0.5.
    c = c * (1.0f - a * lightMapMult) + KUtils::Color(m.r, m.g, m.b) * lightMapMult;
  }
  if (compensateExposure) {
    // Stays at 1, which changes nothing, when there is no core, frame data or camera.
    KUtils::Color e(1.0f);
    if (KUtils::KaloCore* core = ctx.getCore())
      if (KUtils::KaloFrameData* f = core->getFrameData())
        if (f->camera) e = f->camera->getExposure();
    // Divides by the exposure so that applying it later cancels out: 1 at exposure 0.5 becomes 2.
    // A zero channel gives black instead of infinity.
    for (int k = 0; k < 3; k++) c[k] = e[k] != 0.0f ? c[k] / e[k] : 0.0f;
  }
  KUtils::Color lit = c, unshadowed = c;
  const KUtils::Color result = brdf.eval(ctx, ctx.normal, lit, unshadowed, 1e18f, 1);
  writeRenderChannels(ctx, result, 0);
  return result;
}

BOOL KaloTexLightObjLightDesc::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dot_nl,
                                          float& diffuseCoef) {
  if (!enabled || !ls.on) return FALSE;
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  // Shade contexts that do not come from this renderer get no light, as getIllumination needs its
  // context.
  if (!ctx) return FALSE;
  dot_nl = 1.0f;
  diffuseCoef = 1.0f;
  const KUtils::Vector n = ctx->normal;
  // The context's normal is in world space, while the caller expects the direction in the shade
  // context's own space.
  dir = sc.VectorFrom(Point3(n.x, n.y, n.z), REF_WORLD);
  KUtils::Color c;
  // Tests bits 2 and 3 of the mode byte, the shift binding before the mask: 0x08 gives 2 and
  // selects the volume BRDF.
  if ((ctx->modeByte >> 2 & 3) == 2) {
    KUtils::VolumeBRDF b;
    c = getIllumination(*ctx, b, nullptr, 1.0f);
  } else {
    KUtils::WhiteBRDF b;
    c = getIllumination(*ctx, b, nullptr, 1.0f);
  }
  color = Color(c.r, c.g, c.b);
  return TRUE;
}

}  // namespace KaloTexLightPlugin

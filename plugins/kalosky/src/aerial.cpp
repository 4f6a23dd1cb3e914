// The aerial perspective: the haze of the atmosphere along ray segments,
// from the same sky model as the scene's sun and sky.
#include <cmath>

#include "hostentry/classdesc.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "max/core/interface.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {
namespace {

// An atmospheric effect that adds haze along ray segments, lit by the scene's own sun. Update
// reads the parameter block, finds a sun and builds the sky model with its aerial tables. Shade
// then reads only those stored results, so Update has to run first. When no sun is found, Shade
// leaves colour and transmittance as they came in.
KaloHostEntry::SkeletonClassDesc<KaloAerialPerspective> theAerialDesc;

ParamBlockDesc2 theAerialBlock(
    0, u"params", 0, &theAerialDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_FLOAT>(kAerialVisibility, u"visibility_range", P_ANIMATABLE, 0).def(6000.0f).range(0.0001f, 1e17f);
      d.param<TYPE_FLOAT>(kAerialHeight, u"atmosphere_height", P_ANIMATABLE, 0).def(6000.0f).range(1.0f, 1e17f);
      d.param<TYPE_FLOAT>(kAerialIntensity, u"inscattered_light_intensity", P_ANIMATABLE, 0)
          .def(1.0f)
          .range(0.0f, 1000.0f);
      d.param<TYPE_INT>(kAerialMode, u"mode", P_ANIMATABLE, 0).def(0).range(0, 100);
      d.param<TYPE_BOOL>(kAerialEnvRays, u"affect_environment_rays", 0, 0).def(FALSE);
      d.param<TYPE_BOOL>(kAerialBackground, u"affect_background", 0, 0).def(TRUE);
      d.param<TYPE_RGBA>(kAerialFilter, u"filter_color", 0, 0).def(Color(1.0f, 1.0f, 1.0f));
    });

}  // namespace

ClassDesc2* aerialClassDesc() { return &theAerialDesc; }

KaloAerialPerspective::KaloAerialPerspective() { theAerialDesc.MakeAutoParamBlocks(this); }
KaloAerialPerspective::~KaloAerialPerspective() { DeleteAllRefs(); }

// The constructor already gave the copy a block, which the cloned one replaces. The sky model
// isn't copied, so the clone stays inactive until its own Update.
RefTargetHandle KaloAerialPerspective::Clone(RemapDir& remap) {
  auto* a = new KaloAerialPerspective();
  a->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, a, remap);
  return a;
}

void KaloAerialPerspective::Update(TimeValue t, Interval& valid) {
  Interface* host = GetCOREInterface();
  // With no host the root is null, which leaves the effect inactive.
  Update(t, valid, host ? host->GetRootNode() : nullptr, static_cast<float>(GetMasterScale(UNITS_METERS)));
}

void KaloAerialPerspective::Update(TimeValue t, Interval& valid, INode* root, float scale) {
  IParamBlock2* b = pblock;
  // A zero or negative scale becomes 1, since the lengths below are divided by it.
  unitScale = scale > 0.0f ? scale : 1.0f;
  // At 0.01 metres per scene unit the default 6000 becomes 600000.
  visibility = b->GetFloat(kAerialVisibility, t) / unitScale;
  atmosphereHeight = b->GetFloat(kAerialHeight, t) / unitScale;
  b->GetInt(kAerialMode, t);  // stored, not used by the shading
  intensity = b->GetFloat(kAerialIntensity, t);
  affectEnvironment = b->GetInt(kAerialEnvRays, t);
  affectBackground = b->GetInt(kAerialBackground, t);
  const Color f = b->GetColor(kAerialFilter, t);
  filter = KUtils::Color(f.r, f.g, f.b);
  INode* sun = root ? findSceneSun(root, kHiddenSunFlag != 0) : nullptr;
  if (!sun) {
    active = false;
    return;
  }
  fillSkyParamsFromNode(sun, t, params, valid);
  // Has to follow the fill and precede the model setup, which takes params as they stand here. The
  // factor is about 0.0021.
  if (params.usePhysicalScale) params.unitsMult = 3.1415927f / kPhysicalScale;
  params.blendCos = 0.1f;
  KaloSky::setupSunSkyModel(skyModelHolder, params, 0);
  skyModelHolder->computeAerialTables();
  active = true;
}

void KaloAerialPerspective::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                                  BOOL) {
  if (!active || !skyModelHolder) return;
  // Only the renderer's own contexts tell how the ray ended.
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!ctx) return;
  const bool environment = ctx->hitState != 1 || ctx->surfaceFlags == 0x810;
  // With the defaults, environment rays get no haze. Once affectEnvironment is on, rays of depth 0
  // also need affectBackground, while deeper rays don't.
  if (environment && !(affectEnvironment && (affectBackground || ctx->rayDepth != 0))) return;
  const Point3 a = sc.PointTo(p0, REF_WORLD), b = sc.PointTo(p1, REF_WORLD);
  // A segment shorter than 1e-6 on all three axes leaves both outputs untouched.
  if (std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f) return;
  const bool noInscatter = sc.mode == SCMODE_SHADOW || (ctx->rayFlags & KUtils::rayflags::kShadow);
  KUtils::Color T, L;
  skyModelHolder->evalAerial(KUtils::Vector(a.x, a.y, a.z), KUtils::Vector(b.x, b.y, b.z), unitScale, visibility,
                             atmosphereHeight, noInscatter, T, L);
  trans = Color(T.r, T.g, T.b);
  // Filter and intensity scale only the in-scattered light; the transmittance is unaffected.
  const KUtils::Color c = L * filter * intensity;
  color = Color(c.r, c.g, c.b);
}

}  // namespace KaloSkyPlugin

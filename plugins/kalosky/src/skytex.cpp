// The sky texture: the physical sky for rays that reach the environment,
// following the scene's sun or a sun of its own ("manual_sun_node").
#include <cmath>
#include <cstring>

#include "hostentry/classdesc.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "max/core/interface.h"
#include "skyplugin.h"
#include "win32/ui.h"

namespace KaloSkyPlugin {
namespace {

// Answers the sky colour for environment rays from a cached SkyParams record and the sky model
// built from it. Update fills the record either from the texture's own parameters or from a sun
// found in the scene, then rebuilds the model. EvalColor only reads that model, so Update has to
// run first. The interval ivalid says which time the cache stands for, and changes or a reset
// empty it. Save, Load and proc carry a version number that brings older scenes up to date.
KaloHostEntry::SkeletonClassDesc<KaloSkyTex> theSkyDesc;

ParamBlockDesc2 theSkyBlock(
    0, u"KaloSky parameters", 0, &theSkyDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_BOOL>(kSkyManual, u"manual_sun_node", 0, 0).def(FALSE);
      d.param<TYPE_INODE>(kSkySunNode, u"sun_node", 0, 0);
      // FALSE for a new texture; proc sets it TRUE in loaded scenes whose version is below 2.
      d.param<TYPE_BOOL>(kSkyLegacy8, u"", 0, 0).def(FALSE);
      d.param<TYPE_FLOAT>(kSkyTurbidity, u"sun_turbidity", P_ANIMATABLE, 0).def(2.5f).range(2.0f, 20.0f);
      d.param<TYPE_FLOAT>(kSkyOzone, u"sun_ozone", P_ANIMATABLE, 0).def(0.35f).range(0.0f, 1.0f);
      d.param<TYPE_FLOAT>(kSkyWater, u"sun_water", P_ANIMATABLE, 0).def(2.0f).range(0.0f, 100.0f);
      d.param<TYPE_FLOAT>(kSkyIntensity, u"sun_intensity_multiplier", P_ANIMATABLE, 0).def(1.0f).range(0.0f, 1e9f);
      d.param<TYPE_BOOL>(kSkyLegacy9, u"", 0, 0).def(TRUE);
      d.param<TYPE_FLOAT>(kSkySize, u"sun_size_multiplier", P_ANIMATABLE, 0).def(1.0f).range(0.0f, 1e9f);
      d.param<TYPE_RGBA>(kSkyFilterColor, u"sun_filter_color", P_ANIMATABLE, 0).def(Color(1.0f, 1.0f, 1.0f));
      d.param<TYPE_BOOL>(kSkyInvisible, u"sun_invisible", P_ANIMATABLE, 0).def(FALSE);
      d.param<TYPE_INT>(kSkyModel, u"sky_model", 0, 0).def(3);
      d.param<TYPE_FLOAT>(kSkyHorizIllum, u"indirect_horiz_illum", P_ANIMATABLE, 0).def(25000.0f).range(0.0f, 50000.0f);
      d.param<TYPE_RGBA>(kSkyGroundAlbedo, u"ground_albedo", P_ANIMATABLE, 0).def(Color(0.2f, 0.2f, 0.2f));
      d.param<TYPE_FLOAT>(kSkyBlendAngle, u"blend_angle", P_ANIMATABLE, 0).def(5.739170551300049f).range(0.0f, 90.0f);
      d.param<TYPE_FLOAT>(kSkyHorizonOffset, u"horizon_offset", P_ANIMATABLE, 0).def(0.0f).range(0.0f, 90.0f);
    });

KUtils::Color toColor(const Color& c) { return KUtils::Color(c.r, c.g, c.b); }

}  // namespace

ClassDesc2* skyClassDesc() { return &theSkyDesc; }

KaloSkyTex::KaloSkyTex() {
  theSkyDesc.MakeAutoParamBlocks(this);
  ivalid.SetEmpty();
  // The callback receives a void pointer and casts it back to ReferenceTarget, so the cast here
  // must name exactly that type. The destructor passes the same function, pointer and code to
  // unregister.
  RegisterNotification(skyModelRefreshCallback, static_cast<ReferenceTarget*>(this), kSkyRefreshNotification);
}

KaloSkyTex::~KaloSkyTex() {
  UnRegisterNotification(skyModelRefreshCallback, static_cast<ReferenceTarget*>(this), kSkyRefreshNotification);
  DeleteAllRefs();
}

RefResult KaloSkyTex::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE) ivalid.SetEmpty();
  return REF_SUCCEED;
}

RefTargetHandle KaloSkyTex::Clone(RemapDir& remap) {
  auto* s = new KaloSkyTex();
  // The constructor already gave the copy a parameter block; this swaps it for the remapped clone
  // of the source's block.
  s->ReplaceReference(0, remap.CloneRef(pblock));
  s->version = version;
  BaseClone(this, s, remap);
  return s;
}

void KaloSkyTex::Reset() {
  ivalid.SetEmpty();
  theSkyDesc.Reset(this, TRUE);
}

Interval KaloSkyTex::Validity(TimeValue t) {
  // Asking for validity runs a full Update and so rebuilds the sky model; scratch merely absorbs
  // the interval Update narrows.
  Interval scratch = FOREVER;
  Update(t, scratch);
  return ivalid;
}

void KaloSkyTex::Update(TimeValue t, Interval& valid) {
  // The cache starts out valid for the single instant t, and the transform lookup below can only
  // narrow that. A record filled at time 160 does not cover 320, even when nothing is animated.
  ivalid = Interval(t, t);
  params = SkyParams();
  IParamBlock2* b = pblock;
  if (b && b->GetInt(kSkyManual, 0)) {
    sunNode = b->GetINode(kSkySunNode, 0);
    params.turbidity = b->GetFloat(kSkyTurbidity, 0);
    params.ozone = b->GetFloat(kSkyOzone, 0);
    params.waterVapour = b->GetFloat(kSkyWater, 0);
    params.sunIntensityMult = b->GetFloat(kSkyIntensity, t);
    params.sunSizeMult = b->GetFloat(kSkySize, t);
    params.sunFilterColor = toColor(b->GetColor(kSkyFilterColor, t));
    params.sunInvisible = b->GetInt(kSkyInvisible, t);
    params.skyModel = b->GetInt(kSkyModel, t);
    params.horizIllum = b->GetFloat(kSkyHorizIllum, t);
    params.groundAlbedo = toColor(b->GetColor(kSkyGroundAlbedo, t));
    params.blendCos = KaloSky::blendCosFromAngle(b->GetFloat(kSkyBlendAngle, t));
    params.horizonOffsetDeg = b->GetFloat(kSkyHorizonOffset, t);
    // Sets usePhysicalScale, which the unitsMult step below tests. The other branch gets the same
    // answers through fillSkyParams.
    rendererAnswers(params);
    if (sunNode) {
      const Point3 z = sunNode->GetObjTMAfterWSM(t, &ivalid).GetRow(2);
      params.sunDir = KUtils::normalize(KUtils::Vector(z.x, z.y, z.z));
    } else {
      // With no node picked, the sun stands straight up the world Z axis.
      params.sunDir = KUtils::Vector(0.0f, 0.0f, 1.0f);
    }
  } else {
    // Here the scene sun's parameters replace the texture's own. If no sun is found, params keeps
    // the defaults set above and the model is still built from them.
    sunNode = findSceneSun(GetCOREInterface()->GetRootNode(), kHiddenSunFlag != 0);
    if (sunNode) fillSkyParamsFromNode(sunNode, t, params, ivalid);
  }
  valid &= ivalid;
  if (params.usePhysicalScale) params.unitsMult = 3.1415927f / kPhysicalScale;
  KaloSky::setupSunSkyModel(skyModelHolder, params, 0);
}

AColor KaloSkyTex::EvalColor(ShadeContext& sc) {
  // Switched-off maps give black with alpha 0, while a sky not yet built gives black with alpha 1.
  if (!sc.doMaps) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  // The host updates a texture before it is evaluated; before that there
  // is no sky to show.
  if (!skyModelHolder) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  KUtils::Vector d;
  float density = 0.0f;
  int flags = SunSkyModel::kGround;
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  // Without a renderer context the direction comes from the shading context's view vector, turned
  // to world space; density stays 0 and the sun disc is not masked out.
  if (!ctx) {
    const Point3 v = sc.VectorTo(sc.V(), REF_WORLD);
    d = KUtils::safeNormalize(KUtils::Vector(v.x, v.y, v.z));
  } else {
    // The renderer's rays run in world space.
    d = KUtils::safeNormalize(ctx->rayDir);
    density = ctx->sampleWeight;
    if (ctx->rayFlags & KUtils::rayflags::kGI) flags |= SunSkyModel::kNoSunDisc;
  }
  const KUtils::Color c = skyModelHolder->evalSky(d, density, flags);
  return AColor(c.r, c.g, c.b, 1.0f);
}

float KaloSkyTex::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

IOResult KaloSkyTex::Save(ISave* isave) {
  isave->BeginChunk(0x4000);
  const IOResult base = MtlBase::Save(isave);
  // The chunk is closed before the result is tested, so a failed base save does not leave it open.
  isave->EndChunk();
  if (base != IO_OK) return base;
  isave->BeginChunk(0x4001);
  ULONG nb = 0;
  const IOResult r = isave->Write(&version, 4, &nb);
  isave->EndChunk();
  return r;
}

IOResult KaloSkyTex::Load(ILoad* iload) {
  // Stays 0 when the version chunk is absent, too short or unreadable, and proc then runs both
  // upgrade steps.
  version = 0;
  iload->RegisterPostLoadCallback(this, 5);
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == 0x4000) {
      const IOResult base = MtlBase::Load(iload);
      if (base != IO_OK) {
        iload->CloseChunk();
        return base;
      }
    } else if (iload->CurChunkID() == 0x4001 && iload->CurChunkLength() >= 4) {
      int v = 0;
      ULONG nb = 0;
      if (iload->Read(&v, 4, &nb) == IO_OK && nb == 4) version = v;
    }
    iload->CloseChunk();
  }
  return r == IO_END ? IO_OK : IO_ERROR;
}

void KaloSkyTex::proc(ILoad*) {
  if (!pblock) return;
  // The steps chain: a version 0 scene with the flag at 0 gets TRUE, becomes version 1, then takes
  // the next step to version 2. Raising the number keeps a second call from inverting the flag
  // again.
  if (version == 0) {
    pblock->SetValue(kSkyManual, 0, pblock->GetInt(kSkyManual, 0) ? FALSE : TRUE);
    version = 1;
  }
  if (version == 1) {
    pblock->SetValue(kSkyLegacy8, 0, TRUE);
    version = 2;
  }
}

bool KaloSkyTex::GetParameterValue(TimeValue t, const char* name, void* value, int type) {
  // An emptied interval contains no time, so any change forces a refresh here; repeated queries at
  // one time reuse the record.
  if (!ivalid.InInterval(t)) {
    Interval forever = FOREVER;
    Update(t, forever);
  }
  // The type code must match the parameter: 1 writes one float, 2 an int, 6 three floats. On a
  // mismatch the answer is false and value is left untouched.
  auto f = [&](float v) {
    if (type != 1) return false;
    *static_cast<float*>(value) = v;
    return true;
  };
  auto v3 = [&](const KUtils::Vector& v) {
    if (type != 6) return false;
    float* o = static_cast<float*>(value);
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
    return true;
  };
  if (!std::strcmp(name, "sun_turbidity")) return f(params.turbidity);
  if (!std::strcmp(name, "sun_intensity_multiplier")) return f(params.sunIntensityMult);
  if (!std::strcmp(name, "sky_model")) {
    if (type != 2) return false;
    *static_cast<int*>(value) = params.skyModel;
    return true;
  }
  if (!std::strcmp(name, "params_sunDir")) return v3(params.sunDir);
  if (!std::strcmp(name, "params_upDir")) return v3(params.upDir);
  if (!std::strcmp(name, "params_photometricScale")) return f(params.unitsMult);
  if (!std::strcmp(name, "sunSky_CIEmul")) return f(skyModelHolder ? skyModelHolder->getCieZenithLuminance() : 0.0f);
  return false;
}

// Returns IDYES only after a new sky has gone into the slot; a refusal or a failed creation leaves
// the present map in place.
int KaloSkyTex::addSkyEnvironmentMap() {
  Interface* ip = GetCOREInterface();
  if (ip->GetEnvironmentMap()) {
    const int answer =
        MessageBoxW(ip->GetMAXHWnd(), u"There already is a map in the Environment slot. Would you like to replace it?",
                    u"Kalo Sky", MB_YESNO);
    if (answer != IDYES) return answer;
  }
  auto* sky = static_cast<Texmap*>(ip->CreateInstance(TEXMAP_CLASS_ID, kSkyClassID));
  if (!sky) return IDNO;
  sky->SetName(u"DefaultKaloSky");
  ip->SetEnvironmentMap(sky);
  ip->SetUseEnvironmentMap(TRUE);
  return IDYES;
}

}  // namespace KaloSkyPlugin

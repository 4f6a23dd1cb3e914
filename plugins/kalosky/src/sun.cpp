// The sun light object: its parameters, the routine that turns a sun node
// into a SkyParams record, the search for the scene's sun and the light
// state the host's viewport shows.
#include <cmath>

#include "hostentry/classdesc.h"
#include "max/core/ifnpub.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/mergemanager.h"
#include "skyplugin.h"
#include "suncreate.h"

namespace KaloSkyPlugin {
namespace {

// What the host asks of a natural light's class: the sun is one, the sky
// is not.
class SunNaturalLight final : public FPStaticInterface {
 public:
  // The numbers given to AppendFunction are the ids _dispatch_fn receives, so the two must change
  // together.
  SunNaturalLight() {
    ID = kNaturalLightInterface;
    internal_name = u"NaturalLightClass";
    AppendFunction(0, u"isSun", TYPE_bool);
    AppendFunction(1, u"isSky", TYPE_bool);
  }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*) override {
    if (fid != 0 && fid != 1) return FPS_NO_SUCH_FUNCTION;
    // Id 0 (isSun) answers true and id 1 (isSky) false; other ids were refused above with result
    // untouched.
    result = FPValue::Bool(fid == 0);
    return FPS_OK;
  }
};

// The create panel's mode runs between BeginCreate and EndCreate.
class KaloSunClassDesc final : public KaloHostEntry::SkeletonClassDesc<KaloSun> {
 public:
  FPInterface* GetInterface(Interface_ID id) override {
    // Built on the first request and shared by later ones, so the pointer handed out stays good
    // after the call.
    static SunNaturalLight naturalLight;
    return id == kNaturalLightInterface ? &naturalLight : SkeletonClassDesc::GetInterface(id);
  }
  int BeginCreate(Interface* ip) override {
    // EndCreate must undo this on the same creation interface, which is why both go through
    // creator.
    sunCreateMode().begin(creator(ip));
    return 1;
  }
  int EndCreate(Interface* ip) override {
    sunCreateMode().end(creator(ip));
    return 1;
  }

 private:
  static IObjCreate* creator(Interface* ip) {
    auto* c = dynamic_cast<IObjCreate*>(ip);
    // When the interface passed in is not a creation interface, or is null, the cast gives null
    // and the global one steps in.
    return c ? c : GetCOREInterfaceCreate();
  }
};

// Defined ahead of the parameter block, which takes its address: objects in one file are
// constructed from top to bottom.
KaloSunClassDesc theSunDesc;

ParamBlockDesc2 theSunBlock(
    0, u"KaloSun parameters", 0, &theSunDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      // FALSE for a new sun; proc turns it TRUE for a scene loaded at version 0.
      d.param<TYPE_BOOL>(kSunLegacy10, u"", P_RESET_DEFAULT, 0).def(FALSE);
      d.param<TYPE_BOOL>(kSunEnabled, u"enabled", P_ANIMATABLE, 0).def(TRUE);
      d.param<TYPE_BOOL>(kSunInvisible, u"invisible", P_ANIMATABLE, 0).def(FALSE);
      d.param<TYPE_BOOL>(kSunAffectDiffuse, u"affect_diffuse", 0, 0).def(TRUE);
      d.param<TYPE_FLOAT>(kSunDiffuseContribution, u"diffuse_contribution", P_ANIMATABLE, 0)
          .def(1.0f)
          .range(0.0f, 1e9f);
      // The misspelt alias old scripts use.
      d.param<TYPE_BOOL>(kSunAffectSpecular, u"affect_specular", 0, 0).def(TRUE).alias(u"affect_specualr");
      d.param<TYPE_FLOAT>(kSunSpecularContribution, u"specular_contribution", P_ANIMATABLE, 0)
          .def(1.0f)
          .range(0.0f, 1e9f);
      d.param<TYPE_BOOL>(kSunAtmosShadows, u"cast_atmospheric_shadows", 0, 0).def(TRUE);
      d.param<TYPE_FLOAT>(kSunTurbidity, u"turbidity", P_ANIMATABLE, 0).def(2.5f).range(2.0f, 20.0f);
      d.param<TYPE_FLOAT>(kSunOzone, u"ozone", P_ANIMATABLE, 0).def(0.35f).range(0.0f, 1.0f);
      d.param<TYPE_FLOAT>(kSunWater, u"water_vapour", P_ANIMATABLE, 0).def(2.0f).range(0.0f, 100.0f);
      d.param<TYPE_FLOAT>(kSunIntensity, u"intensity_multiplier", P_ANIMATABLE, 0).def(1.0f).range(0.0f, 1e9f);
      // New suns start at TRUE, but proc sets FALSE in version 0 scenes, so changing this default
      // does not affect those.
      d.param<TYPE_BOOL>(kSunLightingUnits, u"lighting units", 0, 0).def(TRUE);
      d.param<TYPE_FLOAT>(kSunSize, u"size_multiplier", P_ANIMATABLE, 0).def(1.0f).range(0.0f, 1e9f);
      d.param<TYPE_RGBA>(kSunFilterColor, u"filter_color", P_ANIMATABLE, 0).def(Color(1.0f, 1.0f, 1.0f));
      d.param<TYPE_INT>(kSunColorMode, u"color_mode", P_ANIMATABLE, 0).def(0);
      d.param<TYPE_INT>(kSunShadowSubdivs, u"shadow_subdivs", P_ANIMATABLE, 0).def(3).range(1, 1000);
      d.param<TYPE_FLOAT>(kSunShadowBias, u"shadow_bias", P_ANIMATABLE, 0).def(0.2f).range(-1e9f, 1e9f);
      d.param<TYPE_WORLD>(kSunPhotonRadius, u"photon_emit_radius", P_ANIMATABLE, 0).def(50.0f).range(0.0f, 1e9f);
      d.param<TYPE_INT>(kSunSkyModel, u"sky_model", 0, 0).def(3);
      d.param<TYPE_FLOAT>(kSunHorizIllum, u"indirect_horiz_illum", P_ANIMATABLE, 0).def(25000.0f).range(0.0f, 50000.0f);
      d.param<TYPE_RGBA>(kSunGroundAlbedo, u"ground_albedo", P_ANIMATABLE, 0).def(Color(0.2f, 0.2f, 0.2f));
      d.param<TYPE_FLOAT>(kSunBlendAngle, u"blend_angle", P_ANIMATABLE, 0).def(5.7391706f).range(0.0f, 90.0f);
      d.param<TYPE_FLOAT>(kSunHorizonOffset, u"horizon_offset", P_ANIMATABLE, 0).def(0.0f).range(0.0f, 90.0f);
    });

KUtils::Vector toVector(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }
KUtils::Color toColor(const Color& c) { return KUtils::Color(c.r, c.g, c.b); }

bool isSunNode(INode* n) {
  Object* o = n ? n->GetObjectRef() : nullptr;
  // Looks through whatever is stacked on the object, such as modifiers, so a modified sun is still
  // recognised by its class ID.
  Object* base = o ? o->FindBaseObject() : nullptr;
  return base && base->ClassID() == kSunClassID;
}

// The class ID test is what makes the static cast valid; a null node or another object gives null.
KaloSun* sunOf(INode* n) { return isSunNode(n) ? static_cast<KaloSun*>(n->GetObjectRef()->FindBaseObject()) : nullptr; }

// Depth-first search that visits a node before its children. It remembers the first acceptable sun
// in first and stops at the first enabled one, in found. A hidden sun may be passed over, but its
// children are still searched.
void walk(INode* n, bool acceptHidden, INode*& first, INode*& found) {
  if (!n || found) return;
  if (isSunNode(n) && (acceptHidden || !n->IsHidden())) {
    if (!first) first = n;
    KaloSun* s = sunOf(n);
    // Enabled is read at time 0, so the choice of sun does not change with the current frame. A
    // sun without a parameter block can only be the fallback.
    if (s->pblock && s->pblock->GetInt(kSunEnabled, 0)) {
      found = n;
      return;
    }
  }
  // Children are taken from last to first, which decides between several enabled suns: with
  // enabled suns at indices 0 and 2, the one at 2 wins.
  for (int i = n->NumberOfChildren() - 1; i >= 0 && !found; i--) walk(n->GetChildNode(i), acceptHidden, first, found);
}

}  // namespace

ClassDesc2* sunClassDesc() { return &theSunDesc; }

// Fixed settings shared by the sun and the sky texture. They overwrite what the record held, so
// both callers apply them after reading their parameters.
void rendererAnswers(SkyParams& p) {
  p.colorMode = 0;
  p.usePhysicalScale = 1;
  p.colorSpace = 1;
}

INode* findSceneSun(INode* root, bool acceptHidden) {
  INode *first = nullptr, *found = nullptr;
  walk(root, acceptHidden, first, found);
  // An enabled sun wins over a disabled one met earlier; if all are disabled, the first one met is
  // returned, and null means there was no acceptable sun.
  return found ? found : first;
}

void fillSkyParamsFromNode(INode* node, TimeValue t, SkyParams& params, Interval& valid) {
  // Cleared first because fillSkyParams leaves some fields alone, such as unitsMult; a node that
  // is not a sun therefore yields plain defaults.
  params = SkyParams();
  if (KaloSun* s = sunOf(node)) s->fillSkyParams(node, t, params, valid);
}

// Climbs the dependents depth-first until a node turns up, since modifiers or other objects may
// sit between the light and its node. With several instances, the first node reached is returned;
// null means no node was found.
INode* findOwnerNode(ReferenceTarget* obj) {
  if (!obj) return nullptr;
  for (int i = 0; i < obj->NumDependents(); i++) {
    ReferenceMaker* m = obj->GetDependent(i);
    if (auto* n = dynamic_cast<INode*>(m)) return n;
    if (auto* r = dynamic_cast<ReferenceTarget*>(m))
      if (INode* n = findOwnerNode(r)) return n;
  }
  return nullptr;
}

void skyModelRefreshCallback(void* param, NotifyInfo*) {
  // Must be the same type the constructors cast to before the pointer became void, or the address
  // could be wrong.
  auto* target = static_cast<ReferenceTarget*>(param);
  IParamBlock2* b = target ? target->GetParamBlock(0) : nullptr;
  if (!b) return;
  const ParamID id = target->ClassID() == kSunClassID ? ParamID(kSunSkyModel) : ParamID(kSkyModel);
  const TimeValue t = GetCOREInterface()->GetTime();
  // Writes the value back unchanged: the point is the change message that setting a parameter
  // sends, which makes the dependents refresh. In the sky texture that message empties the cached
  // interval.
  b->SetValue(id, t, b->GetInt(id, t));
}

KaloSun::KaloSun() : SkeletonLight(&theSunDesc) {
  theSunDesc.MakeAutoParamBlocks(this);
  RegisterNotification(skyModelRefreshCallback, static_cast<ReferenceTarget*>(this), kSkyRefreshNotification);
}

KaloSun::~KaloSun() {
  // Unregistered before the references go, so a refresh cannot reach a sun that is being torn
  // down.
  UnRegisterNotification(skyModelRefreshCallback, static_cast<ReferenceTarget*>(this), kSkyRefreshNotification);
  DeleteAllRefs();
}

RefTargetHandle KaloSun::Clone(RemapDir& remap) {
  auto* s = new KaloSun();
  s->ReplaceReference(0, remap.CloneRef(pblock));
  // Carries over how far the source has been upgraded, along with the cloned block those upgrades
  // were applied to.
  s->sceneVersion = sceneVersion;
  BaseClone(this, s, remap);
  return s;
}

IOResult KaloSun::Save(ISave* isave) { return saveLightChunks(isave, sceneVersion); }

IOResult KaloSun::Load(ILoad* iload) {
  // Zero stands for a scene that stored no version, and proc tests for it once loading is over.
  sceneVersion = 0;
  iload->RegisterPostLoadCallback(this, 5);
  return loadLightChunks(iload, sceneVersion, false);
}

void KaloSun::proc(ILoad*) {
  // Without a parameter block the version stays 0, since nothing has been upgraded.
  if (sceneVersion != 0 || !pblock) return;
  pblock->SetValue(kSunLegacy10, 0, TRUE);
  pblock->SetValue(kSunLightingUnits, 0, FALSE);
  sceneVersion = 1;
}

// Fills p from the node's transform and this sun's parameters. Fields not assigned here keep what
// p held, except when the node or block is missing, which resets the whole record.
void KaloSun::fillSkyParams(INode* node, TimeValue t, SkyParams& p, Interval& valid) {
  if (!node || !pblock) {
    p = SkyParams();
    return;
  }
  const Matrix3 m = node->GetObjTMAfterWSM(t, &valid);
  // Row 2 is the node's local Z axis in world space. Normalising removes the node's scale: an axis
  // of (0, 0, 2) gives the direction (0, 0, 1).
  p.sunDir = KUtils::normalize(toVector(m.GetRow(2)));
  p.sunPosition = toVector(m.GetTrans());
  IParamBlock2* b = pblock;
  p.shadowSubdivs = b->GetInt(kSunShadowSubdivs, t);
  p.shadowBias = b->GetFloat(kSunShadowBias, t);
  p.atmosphericShadows = b->GetInt(kSunAtmosShadows, t);
  p.photonRadius = b->GetFloat(kSunPhotonRadius, t);
  p.turbidity = b->GetFloat(kSunTurbidity, t);
  p.ozone = b->GetFloat(kSunOzone, t);
  p.waterVapour = b->GetFloat(kSunWater, t);
  p.sunIntensityMult = b->GetFloat(kSunIntensity, t);
  p.sunSizeMult = b->GetFloat(kSunSize, t);
  p.sunFilterColor = toColor(b->GetColor(kSunFilterColor, t));
  p.sunColorMode = b->GetInt(kSunColorMode, t);
  p.sunInvisible = b->GetInt(kSunInvisible, t);
  p.skyModel = b->GetInt(kSunSkyModel, t);
  p.horizIllum = b->GetFloat(kSunHorizIllum, t);
  p.affectDiffuse = b->GetInt(kSunAffectDiffuse, t);
  p.affectSpecular = b->GetInt(kSunAffectSpecular, t);
  p.diffuseContribution = b->GetFloat(kSunDiffuseContribution, t);
  p.specularContribution = b->GetFloat(kSunSpecularContribution, t);
  p.groundAlbedo = toColor(b->GetColor(kSunGroundAlbedo, t));
  p.blendCos = KaloSky::blendCosFromAngle(b->GetFloat(kSunBlendAngle, t));
  p.horizonOffsetDeg = b->GetFloat(kSunHorizonOffset, t);
  rendererAnswers(p);
  INode* target = node->GetTarget();
  if (target) {
    const Point3 tp = target->GetObjTMAfterWSM(t, &valid).GetTrans();
    // Distance from sun to target: a sun at (0, 0, 100) aimed at the origin gives 100. An
    // untargeted sun gets 0.
    p.photonDistance = KUtils::length(toVector(tp) - p.sunPosition);
  } else {
    p.photonDistance = 0.0f;
  }
}

RefResult KaloSun::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  ls->on = pblock ? pblock->GetInt(kSunEnabled, t) : TRUE;
  ls->tm = Matrix3();
  // The host passes no node here, so the sun looks up its own. If it has none, params becomes the
  // defaults and the state is still filled in.
  fillSkyParams(findOwnerNode(this), t, params, valid);
  // Has to come before the colour query below, which reads the model held in skyModelHolder.
  KaloSky::setupSunSkyModel(skyModelHolder, params, 1);
  // No tone operator in the host: the colour is normalised to a mean of 1
  // (a black disc stays black).
  KUtils::Color c = skyModelHolder->getSunColor(0);
  const float mean = (c.r + c.g + c.b) * 0.33333334f;
  // A colour of (4, 2, 0) has mean 2 and becomes (2, 1, 0). The test also keeps a black disc from
  // dividing by zero.
  c = mean > 0.0f ? c / mean : KUtils::Color(0.0f);
  ls->color = ls->on ? Color(c.r, c.g, c.b) : Color(0.0f, 0.0f, 0.0f);
  ls->intens = 1.0f;
  ls->type = SPOT_LGT;
  ls->hotsize = hotspot;
  ls->fallsize = falloff;
  ls->useNearAtten = FALSE;
  ls->nearAttenStart = ls->nearAttenEnd = 0.0f;
  ls->useAtten = FALSE;
  ls->attenStart = 1.0f;
  ls->attenEnd = 1e20f;
  ls->shape = 1;
  ls->overshoot = TRUE;
  ls->shadow = TRUE;
  ls->affectDiffuse = pblock ? pblock->GetInt(kSunAffectDiffuse, 0) : TRUE;
  ls->affectSpecular = pblock ? pblock->GetInt(kSunAffectSpecular, 0) : TRUE;
  ls->ambientOnly = FALSE;
  return REF_SUCCEED;
}

// A new descriptor is allocated on each call and no pointer to it is kept, so it belongs to the
// caller.
ObjLightDesc* KaloSun::CreateLightDesc(INode* n, BOOL) { return new KaloSunObjLightDesc(n, this); }

void KaloSun::SetHotspot(TimeValue, float f) {
  hotspot = f < 0.5f ? 0.5f : (f > 179.5f ? 179.5f : f);
  // Keeps the hotspot inside the cone: with falloff at 45, a request for 60 ends up at 44, while
  // exactly 45 is accepted.
  if (hotspot > falloff) hotspot = falloff - 1.0f;
}

void KaloSun::SetFallsize(TimeValue, float f) {
  if (f < 0.5f) f = 1.5f;
  if (f > 179.5f) f = 179.5f;
  falloff = f;
  // Narrowing the cone pulls the hotspot along: with hotspot at 43, a falloff of 30 moves it to
  // 29.
  if (falloff < hotspot) hotspot = falloff - 1.0f;
}

}  // namespace KaloSkyPlugin

namespace KaloSkyPlugin {

RefResult KaloSun::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part, RefMessage message, BOOL) {
  // A merge renumbers the nodes it brings in: the list follows them.
  if (message == REFMSG_NODE_HANDLE_CHANGED) {
    // For this message the part argument carries the merge manager, not a set of change flags.
    exclList.OnMerge(IMergeManager::FromPart(part));
    return REF_STOP;
  }
  // The last test matters because a null target would equal a null block, and the block is used
  // next.
  if (message == REFMSG_CHANGE && target == pblock && pblock) {
    const ParamID p = pblock->LastNotifyParamID();
    if (paramMap) paramMap->Invalidate(p);
    // These parameters affect which controls are available, so the control states are brought up
    // to date when one of them changes.
    if (p == kSunSkyModel || p == kSunAffectDiffuse || p == kSunAffectSpecular) updateControlStates();
  }
  return REF_SUCCEED;
}

}  // namespace KaloSkyPlugin

// The IES light object: its parameters, the loading of its file through
// the host's file resolution, the values taken from the file, the
// reactions to parameter changes, the viewport proxy, the target node and
// scene storage.
#include <algorithm>
#include <cmath>

#include "hostentry/classdesc.h"
#include "iescreate.h"
#include "ieslight.h"
#include "krender/log.h"
#include "kutils/progress.h"
#include "kutils/spectrum.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/io/assetmanagement.h"
#include "max/scene/camera.h"
#include "max/scene/control.h"

namespace KaloIESLight {
namespace {

// A new light, not one being loaded, gets its viewport proxy at once; the
// create panel's mode runs between BeginCreate and EndCreate.
class KaloIESClassDesc final : public KaloHostEntry::SkeletonClassDesc<KaloIES> {
 public:
  void* Create(BOOL loading) override {
    // The base class makes the object; the proxy is added on top for a fresh light. A light being
    // loaded is left alone here because its parameter values have not arrived yet; proc() gives it
    // its proxy once loading is done.
    void* made = SkeletonClassDesc::Create(loading);
    if (made && !loading)
      KaloHostEntry::hostGuardVoid(
          "Create", [&] { static_cast<KaloIES*>(static_cast<Animatable*>(made))->updateViewportProxy(true); });
    return made;
  }
  int BeginCreate(Interface* ip) override {
    iesCreateMode().begin(creator(ip));
    return 1;
  }
  int EndCreate(Interface* ip) override {
    iesCreateMode().end(creator(ip));
    return 1;
  }

 private:
  static IObjCreate* creator(Interface* ip) {
    // The panel's interface is used when it can create objects itself; otherwise the core
    // interface's creation side stands in, so begin and end both receive a creator by the same
    // rule.
    auto* c = dynamic_cast<IObjCreate*>(ip);
    return c ? c : GetCOREInterfaceCreate();
  }
};

// Defined ahead of theIESBlock, whose constructor takes its address: objects at file scope are
// built from top to bottom within one source file.
KaloIESClassDesc theIESDesc;

// intensity_value: power, shown in candela when intensity_type is 1.
class DialogIntensityAccessor : public PBAccessor {
 public:
  // Derives the displayed number from kPower on each read, so kPower stays the one stored value.
  // With a factor of 0.5, a power of 1700 is shown as 850 when the type is 1 and as 1700
  // otherwise.
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID, int, TimeValue t, Interval&) override {
    auto* l = dynamic_cast<KaloIES*>(owner);
    if (!l || !l->pblock) return;
    float p = l->pblock->GetFloat(kPower, t);
    if (l->pblock->GetInt(kIntensityType, t) == 1) p *= l->intensityFactor();
    v.f = p;
  }
  // The inverse of Get: 850 typed in with a factor of 0.5 stores a power of 1700.
  // intensityFactor() falls back to 1 when it has no usable profile values, so the division here
  // cannot meet a zero factor from a missing file.
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID, int, TimeValue t) override {
    auto* l = dynamic_cast<KaloIES*>(owner);
    if (!l || !l->pblock) return;
    float p = v.f;
    if (l->pblock->GetInt(kIntensityType, t) == 1) p /= l->intensityFactor();
    l->pblock->SetValue(kPower, t, p);
  }
};

DialogIntensityAccessor theIntensityAccessor;

// The file dialog's first file: the last ies_file set on any IES light.
MCHAR lastIESPath[256] = {};

// Each entry below both declares a parameter and claims its control ids, so moving, adding or
// removing an entry that has a control shifts the ids of those after it.
ParamBlockDesc2 theIESBlock(
    0, u"KaloIES parameters", 0, &theIESDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      // The rollout's controls take the deliverable's ids in this order.
      int n = KaloMaterials::takeControlIds(46);
      // Hands out consecutive ids and returns the first of the run; n keeps the position between
      // the calls.
      auto next = [&n](int count) {
        const int first = n;
        n += count;
        return first;
      };
      auto check = [&](ParamID id, const MCHAR* name, ULONG flags) {
        const int c = next(1);
        return d.param<TYPE_BOOL>(id, name, flags, 0).ui(TYPE_SINGLECHEKBOX, {c});
      };
      // A spinner uses two ids, the edit field first and the arrows right after it. Fourteen
      // spinners and eighteen single controls below add up to 14 * 2 + 18 = 46, the number
      // reserved above; a new control needs that number raised with it.
      auto spin = [&](auto builder, int editType, float step) {
        const int c = next(2);
        return builder.ui(TYPE_SPINNER, {c, c + 1}).spinner(editType, step);
      };
      auto combo = [&](auto builder, std::initializer_list<StringResID> texts) {
        const int c = next(1);
        return builder.ui(TYPE_INTCOMBOBOX, {c}).items(texts);
      };
      check(kEnabled, u"enabled", P_ANIMATABLE).def(TRUE);
      check(kEnableViewportShading, u"enable_viewport_shading", 0).def(TRUE);
      check(kShowDistribution, u"show_distribution", 0).def(TRUE);
      check(kTargeted, u"targeted", 0).def(TRUE);
      // Has no control in the rollout and so takes no ids; the value is written by SetTDist, among
      // others.
      d.param<TYPE_WORLD>(kTargetDistance, u"target_distance", P_ANIMATABLE, 0).def(200.0f).range(1e-6f, 1e9f);
      d.param<TYPE_FILENAME>(kIesFile, u"ies_file", 0, 0)
          .fileTypes(11)
          .assetType(3)
          .initFile(lastIESPath)
          .ui(TYPE_FILEOPENBUTTON, {next(1)});
      spin(d.param<TYPE_FLOAT>(kRotationX, u"rotation_X", 0, 0).def(0.0f).range(-1e6f, 1e6f), EDITTYPE_FLOAT, 0.01f);
      spin(d.param<TYPE_FLOAT>(kRotationY, u"rotation_Y", 0, 0).def(0.0f).range(-1e6f, 1e6f), EDITTYPE_FLOAT, 0.01f);
      spin(d.param<TYPE_FLOAT>(kRotationZ, u"rotation_Z", 0, 0).def(0.0f).range(-1e6f, 1e6f), EDITTYPE_FLOAT, 0.01f);
      spin(d.param<TYPE_FLOAT>(kCutoff, u"cutoff", 0, 0).def(0.001f).range(0.0f, 1e9f), EDITTYPE_FLOAT, 0.01f);
      spin(d.param<TYPE_WORLD>(kShadowBias, u"shadow_bias", 0, 0).def(0.2f).range(-1e9f, 1e9f), EDITTYPE_UNIVERSE,
           SPIN_AUTOSCALE);
      check(kCastShadows, u"cast_shadows", 0).def(TRUE);
      check(kAffectDiffuse, u"affect_diffuse", 0).def(TRUE);
      spin(d.param<TYPE_FLOAT>(kDiffuseContribution, u"diffuse_contribution", P_ANIMATABLE, 0)
               .def(1.0f)
               .range(0.0f, 1e9f),
           EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      check(kAffectSpecular, u"affect_specular", 0).def(TRUE);
      spin(d.param<TYPE_FLOAT>(kSpecularContribution, u"specular_contribution", P_ANIMATABLE, 0)
               .def(1.0f)
               .range(0.0f, 1e9f),
           EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      combo(d.param<TYPE_INT>(kUseLightShape, u"use_light_shape", 0, 0).def(1).range(0, 2), {12, 13, 14});
      // The shape list is greyed out until the override is on, matching applyShapeOverride(),
      // which ignores the shape while the override is off.
      check(kOverrideShape, u"override_shape", 0).def(FALSE).enableCtrls({kShape});
      combo(d.param<TYPE_INT>(kShape, u"shape", 0, 0).def(0).range(0, 10),
            {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
      spin(d.param<TYPE_WORLD>(kHeight, u"height", 0, 0).def(0.0f).range(0.0f, 1e9f), EDITTYPE_UNIVERSE,
           SPIN_AUTOSCALE);
      spin(d.param<TYPE_WORLD>(kWidth, u"width", 0, 0).def(0.0f).range(0.0f, 1e9f), EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
      spin(d.param<TYPE_WORLD>(kLength, u"length", 0, 0).def(0.0f).range(0.0f, 1e9f), EDITTYPE_UNIVERSE,
           SPIN_AUTOSCALE);
      spin(d.param<TYPE_WORLD>(kDiameter, u"diameter", 0, 0).def(0.0f).range(0.0f, 1e9f), EDITTYPE_UNIVERSE,
           SPIN_AUTOSCALE);
      spin(d.param<TYPE_INT>(kShapeSubdivs, u"shape_subdivs", 0, 0).def(8).range(1, 1000), EDITTYPE_INT, 1.0f);
      combo(d.param<TYPE_INT>(kColorMode, u"color_mode", 0, 0).def(0).range(0, 1), {9, 10});
      d.param<TYPE_RGBA>(kColor, u"color", P_ANIMATABLE, 0)
          .def(Color(1.0f, 1.0f, 1.0f))
          .ui(TYPE_COLORSWATCH, {next(1)});
      spin(d.param<TYPE_FLOAT>(kColorTemperature, u"color_temperature", P_ANIMATABLE, 0)
               .def(6500.0f)
               .range(0.0f, 30000.0f),
           EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      combo(d.param<TYPE_INT>(kIntensityType, u"intensity_type", 0, 0).def(0).range(0, 1), {26, 27});
      // Stored without a control of its own; the rollout edits it through intensity_value just
      // below.
      d.param<TYPE_FLOAT>(kPower, u"power", P_ANIMATABLE, 0).def(1700.0f).range(0.0f, 1e9f);
      // Transient, so it is not saved with the scene: the accessor computes it from power on
      // reading and turns it back into power on writing.
      spin(d.param<TYPE_FLOAT>(kIntensityValue, u"intensity_value", P_ANIMATABLE | P_TRANSIENT, 0)
               .range(0.0f, 1e9f)
               .accessor(&theIntensityAccessor),
           EDITTYPE_FLOAT, SPIN_AUTOSCALE);
      check(kAreaSpeculars, u"area_speculars", 0).def(TRUE);
      d.param<TYPE_RGBA>(kViewportWireColor, u"viewport_wire_color", 0, 0)
          .def(Color(1.0f, 0.9f, 0.0f))
          .ui(TYPE_COLORSWATCH, {next(1)});
      check(kViewportWireColorOn, u"viewport_wire_color_on", 0).def(FALSE);
      check(kIconText, u"icon_text", 0).def(FALSE);
    });

// The override dimensions are kept in scene units but handed to the profile in metres, so a change
// of the system unit calls for converting them again.
void unitsChangedCallback(void* param, NotifyInfo*) {
  auto* l = static_cast<KaloIES*>(param);
  if (l && l->pblock) l->applyShapeOverride();
}

void refreshTemperatureCallback(void* param, NotifyInfo*) {
  auto* l = static_cast<KaloIES*>(param);
  if (!l || !l->pblock) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  // Writing the same mode again looks idle, but the change message it sends makes NotifyRefChanged
  // recompute the colour from the temperature and pass it to the proxy.
  if (l->pblock->GetInt(kColorMode, t) == 1) l->pblock->SetValue(kColorMode, t, 1);
}

KUtils::ProgressCallback* renderLog() { return KUtils::getKaloProgressCallback(); }

// Accepts both kinds of slash, even mixed: "C:\lights/spot.ies" gives "spot.ies". A name with no
// separator comes back whole.
std::u16string afterLastSeparator(const std::u16string& s) {
  const size_t k = s.find_last_of(u"/\\");
  return k == std::u16string::npos ? s : s.substr(k + 1);
}

}  // namespace

ClassDesc2* iesClassDesc() { return &theIESDesc; }

// Both callbacks receive this light as their raw parameter, so the destructor must take them back
// with the same function, pointer and code.
KaloIES::KaloIES() : SkeletonLight(&theIESDesc) {
  theIESDesc.MakeAutoParamBlocks(this);
  retainedViewport = retainedModeViewport();
  RegisterNotification(unitsChangedCallback, this, kUnitsChangeNotification);
  RegisterNotification(refreshTemperatureCallback, this, kBlackbodyRefreshNotification);
}

KaloIES::~KaloIES() {
  // A light deleted with its rollout open takes the rollout with it.
  if (paramMap) DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  // Without this the host would go on calling the callbacks with a pointer to a deleted light.
  UnRegisterNotification(unitsChangedCallback, this, kUnitsChangeNotification);
  UnRegisterNotification(refreshTemperatureCallback, this, kBlackbodyRefreshNotification);
  DeleteAllRefs();
}

// Slot 0 is the parameter block and slot 1 the viewport proxy. Clone, updateViewportProxy and
// SetReference rely on the same numbering.
RefTargetHandle KaloIES::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return proxyLight;
  return nullptr;
}

// A target of another type, or null, casts to null and empties the slot, which is why the methods
// here test pblock and proxyLight before using them.
void KaloIES::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  if (i == 1) proxyLight = dynamic_cast<LightscapeLight*>(t);
}

RefTargetHandle KaloIES::Clone(RemapDir& remap) {
  auto* l = new KaloIES();
  BaseClone(this, l, remap);
  // The constructor has already given the clone a parameter block of its own; the copied one takes
  // its place.
  l->ReplaceReference(0, remap.CloneRef(pblock));
  l->sceneValue = sceneValue;
  l->ReplaceReference(1, remap.CloneRef(proxyLight));
  return l;
}

BaseInterface* KaloIES::GetInterface(Interface_ID id) {
  // For these two ids the proxy is asked first. With no proxy, or when it has no such interface,
  // the request goes on to the base class like any other.
  if (proxyLight && (id == Interface_ID(0x1f460c2b, 0xc0614db7) || id == Interface_ID(0x27ce27ae, 0x376451af)))
    if (BaseInterface* b = proxyLight->GetInterface(id)) return b;
  return KRenderLightInterface::GetInterface(id);
}

IOResult KaloIES::Save(ISave* isave) { return saveLightChunks(isave, sceneValue); }

IOResult KaloIES::Load(ILoad* iload) {
  sceneValue = 0;
  // Reading the chunks is too early to open the IES file, since the references may not be in place
  // yet. proc() does that work when the host reports that loading has finished.
  iload->RegisterPostLoadCallback(this, 5);
  return loadLightChunks(iload, sceneValue, true);
}

void KaloIES::proc(ILoad*) {
  // False keeps the power saved in the scene instead of replacing it with the file's lumens.
  loadIESFile(false);
  // Records the name the scene came with, so that a later re-path to a file of the same name does
  // not count as a new file.
  updateFileBaseName();
  updateViewportProxy(true);
}

MaxSDK::AssetManagement::AssetUser FileAssetAccessor::GetAsset() const {
  const MCHAR* f = light.pblock ? light.pblock->GetStr(kIesFile, 0) : nullptr;
  return MaxSDK::AssetManagement::AssetUser(MSTR(f), GetAssetType());
}

// Writing the parameter is enough to reload: the change message reaches the kIesFile case of
// NotifyRefChanged. Returns false when there is no block or the block refuses the value.
bool FileAssetAccessor::SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) {
  return light.pblock && light.pblock->SetValue(kIesFile, 0, asset.GetFileName());
}

void KaloIES::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  const MSTR file(pblock ? pblock->GetStr(kIesFile, 0) : nullptr);
  if (file.Length() == 0) return;
  // A re-path by the tracker while it walks the scene reloads the file but
  // keeps the power the user set, whatever the new file's name.
  struct Enumerating {
    int& flag;
    const int was;
    explicit Enumerating(int& f) : flag(f), was(f) { flag = 1; }
    // Puts back the earlier value rather than zero, so a nested walk leaves the outer one's flag
    // set, and does so on every way out of the scope. NotifyRefChanged reads the flag to decide
    // whether the power may be replaced.
    ~Enumerating() { flag = was; }
  } enumerating(enumeratingAssets);
  if (flags & FILE_ENUM_ACCESSOR_INTERFACE) {
    FileAssetAccessor accessor(*this);
    assetEnum.RecordAsset(accessor);
  } else {
    assetEnum.RecordAsset(file.data(), MaxSDK::AssetManagement::kPhotometricAsset);
  }
}

Interval KaloIES::ObjectValidity(TimeValue t) {
  Interval v = FOREVER;
  if (pblock) v &= pblock->GetValidity(t);
  return v;
}

ObjLightDesc* KaloIES::CreateLightDesc(INode* n, BOOL) { return new KaloIESObjLightDesc(n, this); }

GenLight* KaloIES::NewLight(int) {
  auto* l = new KaloIES();
  l->updateViewportProxy(true);
  return l;
}

void KaloIES::SetTDist(TimeValue t, float d) {
  if (!pblock) return;
  {
    // Keeps the write from leaving an animation key while the user has Animate switched on.
    AnimateSuspend noKeys;
    pblock->SetValue(kTargetDistance, t, d);
  }
  // The proxy is given the distance with its sign reversed, here and in updateViewportProxy().
  if (proxyLight) proxyLight->SetTDist(t, -d);
}

float KaloIES::GetTDist(TimeValue t, Interval&) { return pblock ? pblock->GetFloat(kTargetDistance, t) : 200.0f; }

Control* KaloIES::GetColorControl() { return pblock ? pblock->GetController(kColor) : nullptr; }

// Scales the colour so that its channels average 1, leaving brightness to getIESIntensity(). For
// example (1, 0.5, 0) has a mean of 0.5 and becomes (2, 1, 0), so channels above 1 are normal
// here.
KUtils::Color KaloIES::getNormalizedColor(TimeValue t) {
  const ::Color c = pblock ? pblock->GetColor(kColor, t) : ::Color(1.0f, 1.0f, 1.0f);
  const float m = (c.r + c.g + c.b) * 0.33333334f;
  // A black colour (or one whose channels cancel) has no mean to divide
  // by: the light is black.
  if (!(m > 0.0f)) return KUtils::Color(0.0f);
  return KUtils::Color(c.r / m, c.g / m, c.b / m);
}

// Turns power into the renderer's intensity. With normalise and a profile of known lumens, the
// power is taken relative to them: 1700 over a file's 850 gives 2. Otherwise a fixed divisor is
// used, and 1700 gives about 43.06. Both are then multiplied by 3.1415927 and divided by
// kDefaultPhysicalScale.
float KaloIES::getIESIntensity(TimeValue t, bool normalise) {
  const float power = pblock ? pblock->GetFloat(kPower, t) : 1700.0f;
  KUtils::ProgressCallback* log = renderLog();
  if (log) log->info("[KaloIES::getIESIntensity] userPower=%f", double(power));
  const float m = float(GetMasterScale(UNITS_METERS));
  // Converts from square metres to square scene units: with a unit of 0.01 m the factor is 10000.
  // It goes as the square, so a wrong unit scale shows up strongly in the brightness.
  float s = 1.0f / (m * m);
  const float lumens = profile.getLumens();
  if (normalise && lumens > 0.0f)
    s = s * power / lumens;
  else
    s = s * power / 39.47842f;
  s *= 3.1415927f;
  s /= kDefaultPhysicalScale;
  if (log) log->info("IES light intensity after tone op is %f", double(s));
  return s;
}

// The profile's peak intensity per lumen: a peak of 500 with 1000 lumens gives 0.5. When either is
// zero or less the factor is 1, and the accessor shows power unchanged.
float KaloIES::intensityFactor() const {
  const float m = profile.getMaxIntensity(), l = profile.getLumens();
  return m > 0.0f && l > 0.0f ? m / l : 1.0f;
}

// Tells whether the file's name, not its folder, differs from the one remembered. Going from
// C:\a\lamp.ies to D:\b\lamp.ies returns false; going on to spot.ies returns true. An empty path
// returns false but clears the name, so the next file set counts as changed.
bool KaloIES::updateFileBaseName() {
  const MCHAR* f = pblock ? pblock->GetStr(kIesFile, 0) : nullptr;
  if (!f || !*f) {
    fileBaseName.clear();
    return false;
  }
  std::u16string name = afterLastSeparator(f);
  if (name.size() > 255) name.resize(255);
  const bool changed = name != fileBaseName;
  fileBaseName = name;
  return changed;
}

// The text stops at the first dot of the name: "spot.ies" reads "spot", and "lamp.v2.ies" reads
// "lamp".
MSTR KaloIES::fileButtonText() const {
  const MCHAR* f = pblock ? pblock->GetStr(kIesFile, 0) : nullptr;
  if (!f || !*f) return MSTR(u"None");
  std::u16string name = afterLastSeparator(f);
  const size_t dot = name.find(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return MSTR(name.c_str());
}

// Resolves and reads the file into profile, then settles the dimensions. It does nothing while
// fileLoaded is set, so a caller that wants the file read again must clear that flag first, as
// NotifyRefChanged does. setDefaults also overwrites the power with the file's lumens.
void KaloIES::loadIESFile(bool setDefaults) {
  if (fileLoaded) return;
  loadFailed = 0;
  const MCHAR* f = pblock ? pblock->GetStr(kIesFile, 0) : nullptr;
  if (!f || !*f) return;
  const MSTR file(f);
  KUtils::ProgressCallback* log = renderLog();
  if (log) log->info("Loading IES file from \"%s\", setDefaults is %i", file.ToUTF8().c_str(), int(setDefaults));
  const MSTR resolved =
      IFileResolutionManager::GetInstance()->GetFullFilePath(f, MaxSDK::AssetManagement::kPhotometricAsset);
  if (resolved.isNull() && log) {
    log->warning("IES file \"%s\" cannot be found: the light renders without its profile", file.ToUTF8().c_str());
  }
  if (!resolved.isNull()) {
    const KUtils::ErrorCode e = profile.load(resolved.ToUTF8().c_str());
    // Set even when the reader refuses the file, so a bad file is not parsed again on every call;
    // loadFailed tells the two outcomes apart. A path that cannot be resolved leaves fileLoaded at
    // 0, and the next call looks for it again.
    fileLoaded = 1;
    loadFailed = e.getHead() != nullptr;
    if (loadFailed && log) {
      // The file's name and the reader's reason, never a silent dark light.
      char why[1024] = {};
      e.getErrorString(why, sizeof why - 1);
      log->warning("IES file \"%s\" is refused: %s", resolved.ToUTF8().c_str(), why);
    }
    if (!loadFailed) {
      if (pblock->GetInt(kEnableViewportShading, 0) && proxyLight) proxyLight->SetWebFileName(f);
      if (setDefaults) {
        if (log) log->info("Setting IES light power to %f", double(profile.getLumens()));
        // This sends its own change message, through which the kPower case passes the new
        // intensity to the proxy.
        pblock->SetValue(kPower, 0, profile.getLumens());
      }
    }
  }
  if (fileLoaded && !loadFailed) {
    int shape = 0;
    // Remembers the file's own dimensions, so NotifyRefChanged can put them back when the override
    // is switched off without reading the file again.
    profile.getShape(fileDimensions, shape);
  } else {
    fileDimensions = KUtils::Vector(0, 0, 0);
  }
  // Comes last because a fresh load brings in the file's dimensions, which an active override has
  // to replace.
  applyShapeOverride();
}

// Writes the user's shape into the profile as three signed dimensions in metres. The signs are
// part of the shape: cases 1 and 7 use the same sizes and differ only in the sign of the width.
// With a unit of 0.01 m, case 3 and a diameter of 30 give (-0.3, 0, -0.3). An unlisted shape
// leaves the profile as it is.
void KaloIES::applyShapeOverride() {
  if (!pblock || !pblock->GetInt(kOverrideShape, 0)) return;
  const float k = float(GetMasterScale(UNITS_METERS));
  const float w = pblock->GetFloat(kWidth, 0) * k, l = pblock->GetFloat(kLength, 0) * k;
  const float h = pblock->GetFloat(kHeight, 0) * k, D = pblock->GetFloat(kDiameter, 0) * k;
  KUtils::Vector d;
  switch (pblock->GetInt(kShape, 0)) {
    case 0: d = KUtils::Vector(0, 0, 0); break;
    case 1: d = KUtils::Vector(w, l, h); break;
    case 2: d = KUtils::Vector(-D, 0, 0); break;
    case 3: d = KUtils::Vector(-D, 0, -D); break;
    case 4: d = KUtils::Vector(-D, 0, h); break;
    case 5: d = KUtils::Vector(0, l, -D); break;
    case 6: d = KUtils::Vector(w, 0, -D); break;
    case 7: d = KUtils::Vector(-w, l, h); break;
    case 8: d = KUtils::Vector(w, -l, h); break;
    case 9: d = KUtils::Vector(-w, l, -h); break;
    case 10: d = KUtils::Vector(w, -l, -h); break;
    default: return;
  }
  profile.setDimensions(d);
}

// Works in colour mode 1 and otherwise leaves the colour as the user set it. The proxy gets the
// temperature itself with a white filter, while the renderer's colour is written into kColor.
void KaloIES::updateColorFromTemperature() {
  if (!pblock) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  if (pblock->GetInt(kColorMode, t) != 1) return;
  const float k = pblock->GetFloat(kColorTemperature, t);
  if (proxyLight) {
    proxyLight->SetKelvin(t, k);
    proxyLight->SetRGBFilter(t, Point3(1, 1, 1));
  }
  // The host has no renderer interface to ask for the conversion: 1.
  const KUtils::Color c = KUtils::blackbodyToRGB(k, 1);
  // Dividing by the strongest channel brings it to 1 and keeps the hue: (2, 1.5, 1) becomes (1,
  // 0.75, 0.5). The change message for kColor does not disturb the proxy, because that case acts
  // in mode 0.
  const float m = std::max(c.r, std::max(c.g, c.b));
  if (m > 0.0f) pblock->SetValue(kColor, t, ::Color(c.r / m, c.g / m, c.b / m));
}

namespace {

// Gives the proxy a controller of its own instead of sharing the block's. The remap directory
// serves this one copy and is released at once.
Control* copyOf(Control* c) {
  if (!c) return nullptr;
  RemapDir& remap = NewDefaultRemapDir();
  Control* copy = static_cast<Control*>(remap.CloneRef(c));
  remap.DeleteThis();
  return copy;
}

// Both pointers are used unchecked, so callers must make sure that the light has a proxy and a
// block. Temperature and filter would multiply, so one is held neutral: a white filter in mode 1,
// 6500 K otherwise. The controller of the unused one is set to null.
void mirrorColour(KaloIES& l, TimeValue t) {
  LightscapeLight* p = l.proxyLight;
  IParamBlock2* b = l.pblock;
  if (b->GetInt(kColorMode, 0) == 1) {
    p->SetKelvin(t, b->GetFloat(kColorTemperature, 0));
    p->SetRGBFilter(t, Point3(1, 1, 1));
    p->SetKelvinControl(copyOf(b->GetController(kColorTemperature)));
    p->SetRGBFilterControl(nullptr);
  } else {
    p->SetKelvin(t, 6500.0f);
    const ::Color c = b->GetColor(kColor, 0);
    p->SetRGBFilter(t, Point3(c.r, c.g, c.b));
    p->SetRGBFilterControl(copyOf(b->GetController(kColor)));
    p->SetKelvinControl(nullptr);
  }
}

}  // namespace

// Brings the proxy into line with the viewport shading switch: removes it, creates it or refreshes
// its values. Under a retained-mode viewport an unforced switch replaces the whole light through
// replaceWithClone() instead; force works on this light directly and is what creation and loading
// use.
void KaloIES::updateViewportProxy(bool force) {
  if (!pblock) return;
  const bool shading = pblock->GetInt(kEnableViewportShading, 0) != 0;
  bool created = false;
  if (proxyLight && !shading) {
    if (!retainedViewport || force)
      DeleteReference(1);
    else
      replaceWithClone();
    return;
  }
  if (!proxyLight && shading && retainedViewport && !force) {
    replaceWithClone();
    return;
  }
  if (!proxyLight && shading) {
    auto* made =
        static_cast<Animatable*>(GetCOREInterface()->CreateInstance(LIGHT_CLASS_ID, PHOTOMETRIC_LIGHT_CLASS_ID));
    auto* p = dynamic_cast<LightscapeLight*>(made);
    if (!p) return;
    ReplaceReference(1, p, TRUE);
    created = true;
  }
  // A forced call fills in a proxy it has just made but leaves an existing one alone, such as one
  // that came with the scene. An unforced call refreshes whichever proxy is there.
  if (!proxyLight || !(created || !force)) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  LightscapeLight* p = proxyLight;
  p->SetUseLight(pblock->GetInt(kEnabled, 0));
  p->SetDistribution(LightscapeLight::WEB_DIST);
  p->SetWebFileName(pblock->GetStr(kIesFile, 0));
  p->SetWebRotateX(pblock->GetFloat(kRotationX, 0));
  p->SetWebRotateY(pblock->GetFloat(kRotationY, 0));
  p->SetWebRotateZ(pblock->GetFloat(kRotationZ, 0));
  p->SetIntensityType(LightscapeLight::LUMENS);
  p->SetIntensity(t, pblock->GetFloat(kPower, 0));
  p->SetShadow(pblock->GetInt(kCastShadows, 0));
  p->SetAffectDiffuse(pblock->GetInt(kAffectDiffuse, 0));
  p->SetAffectSpecular(pblock->GetInt(kAffectSpecular, 0));
  p->SetTDist(t, -pblock->GetFloat(kTargetDistance, t));
  p->SetUseKelvin(TRUE);
  mirrorColour(*this, t);
}

namespace {

// Returns the nodes that use the object as a separate list, so applyTargeted() can create and
// delete nodes while going through it.
std::vector<INode*> nodesOf(ReferenceTarget* obj) {
  std::vector<INode*> r;
  for (int i = 0; i < obj->NumDependents(); i++)
    if (auto* n = dynamic_cast<INode*>(obj->GetDependent(i))) r.push_back(n);
  return r;
}

}  // namespace

// Makes each node of this light agree with the targeted switch. Nodes that already agree are
// skipped, so calling it again changes nothing but the redraw.
void KaloIES::applyTargeted() {
  if (!pblock) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  const bool targeted = pblock->GetInt(kTargeted, t) != 0;
  for (INode* n : nodesOf(this)) {
    INode* target = n->GetTarget();
    if (targeted && !target) {
      Matrix3 tm = n->GetNodeTM(t);
      // Moves along the node's own axis, so the target lies target_distance down the light's
      // negative z whichever way the node is turned.
      tm.PreTranslate(Point3(0.0f, 0.0f, -pblock->GetFloat(kTargetDistance, t)));
      INode* tn = GetCOREInterface()->CreateObjectNode(CreateTargetObject());
      if (!tn) continue;
      std::u16string name = n->GetName();
      name += u".Target";
      tn->SetName(name.c_str());
      {
        AnimateSuspend noKeys;
        tn->SetNodeTM(0, tm);
      }
      n->SetTargetNodePair(tn);
    } else if (!targeted && target) {
      // The distance and the transform must be read before the target goes. With the light at z
      // 300 and its target at z 100, 200 is kept as the distance.
      const Point3 a = n->GetNodeTM(t).GetTrans(), b = target->GetNodeTM(t).GetTrans();
      const float d = Length(a - b);
      const Matrix3 keep = n->GetNodeTM(t);
      target->Delete(t);
      // The paired node was steered by its target. It gets an ordinary transform controller, and
      // the saved matrix is written back so that the light keeps its place and direction.
      n->SetTMController(NewDefaultMatrix3Controller());
      {
        AnimateSuspend noKeys;
        n->SetNodeTM(0, keep);
      }
      SetTDist(0, d);
    }
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  GetCOREInterface()->RedrawViews(t);
}

RefResult KaloIES::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                                    BOOL) {
  if (message == 0x233) {
    return REF_STOP;
  }
  // Messages from the proxy, which is also a reference of this light, stop here; the cases below
  // answer to the parameter block alone.
  if (message != REFMSG_CHANGE || hTarget != pblock || !pblock) return REF_SUCCEED;
  (void)partID;
  const TimeValue t = GetCOREInterface()->GetTime();
  // Read once, before the cases write parameters themselves and cause nested calls of this method.
  const ParamID id = pblock->LastNotifyParamID();
  switch (id) {
    case kEnabled:
      if (proxyLight) proxyLight->SetUseLight(pblock->GetInt(kEnabled, t));
      break;
    case kIesFile: {
      webMeshValid = false;
      // Must run before the load, since its answer decides whether the power is reset. A new file
      // name brings the new file's lumens; the same name in another folder, or a re-path by the
      // asset tracker, keeps the user's power.
      const bool changed = updateFileBaseName();
      fileLoaded = 0;
      loadIESFile(changed && !enumeratingAssets);
      const std::u16string f = pblock->GetStr(kIesFile, 0) ? pblock->GetStr(kIesFile, 0) : u"";
      // At most 255 characters are copied, leaving the last of the 256 places for the closing
      // zero.
      const size_t k = std::min<size_t>(f.size(), 255);
      std::copy_n(f.begin(), k, lastIESPath);
      lastIESPath[k] = 0;
      updateFileButtonText(paramMap);
      break;
    }
    case kCastShadows:
      if (proxyLight) proxyLight->SetShadow(pblock->GetInt(kCastShadows, t));
      break;
    case kUseLightShape:
    case kOverrideShape:
    case kShape:
    case kHeight:
    case kWidth:
    case kLength:
    case kDiameter:
      updateControlStates(paramMap);
      // With the override off, the dimensions read from the file return; with it on, they are
      // rebuilt from the parameters.
      if (pblock->GetInt(kOverrideShape, 0))
        applyShapeOverride();
      else
        profile.setDimensions(fileDimensions);
      break;
    case kColorTemperature: updateColorFromTemperature(); break;
    case kColor:
      // In mode 1 the colour is a result of the temperature, which the proxy already shows, so it
      // is not sent as a filter as well.
      if (proxyLight && pblock->GetInt(kColorMode, t) == 0) {
        const ::Color c = pblock->GetColor(kColor, t);
        proxyLight->SetKelvin(t, 6500.0f);
        proxyLight->SetRGBFilter(t, Point3(c.r, c.g, c.b));
      }
      break;
    case kColorMode:
      // The colour is computed first, so that the proxy update after it works from the finished
      // values.
      updateColorFromTemperature();
      if (proxyLight) mirrorColour(*this, t);
      updateControlStates(paramMap);
      break;
    case kPower:
      if (proxyLight) proxyLight->SetIntensity(t, pblock->GetFloat(kPower, t));
      break;
    case kTargeted: applyTargeted(); break;
    case kAffectDiffuse:
      if (proxyLight) proxyLight->SetAffectDiffuse(pblock->GetInt(kAffectDiffuse, t));
      updateControlStates(paramMap);
      break;
    case kAffectSpecular:
      if (proxyLight) proxyLight->SetAffectSpecular(pblock->GetInt(kAffectSpecular, t));
      updateControlStates(paramMap);
      break;
    case kEnableViewportShading:
      // Under the retained-mode viewport an open rollout holds the change
      // until it closes.
      if (!retainedViewport || !paramMap) updateViewportProxy(false);
      break;
    case kRotationX:
      if (proxyLight) proxyLight->SetWebRotateX(pblock->GetFloat(kRotationX, t));
      break;
    case kRotationY:
      if (proxyLight) proxyLight->SetWebRotateY(pblock->GetFloat(kRotationY, t));
      break;
    case kRotationZ:
      if (proxyLight) proxyLight->SetWebRotateZ(pblock->GetFloat(kRotationZ, t));
      break;
    default: break;
  }
  return REF_SUCCEED;
}

RefResult KaloIES::EvalLightState(TimeValue t, Interval& valid, LightState* ls) {
  if (!ls) return REF_FAIL;
  // With shading on, the proxy answers for the viewport. The rest of the method is the plain
  // substitute: an omni light with the mean-normalised colour and no use of the profile's
  // distribution.
  if (proxyLight && pblock && pblock->GetInt(kEnableViewportShading, t))
    return proxyLight->EvalLightState(t, valid, ls);
  // Saved first because the reset just below would wipe what the caller passed in.
  const DWORD extra = ls->extra;
  *ls = LightState();
  ls->type = OMNI_LGT;
  ls->on = pblock ? pblock->GetInt(kEnabled, t) : TRUE;
  ls->tm = Matrix3();
  const KUtils::Color c = getNormalizedColor(t);
  // False leaves the file's lumens out, so the viewport brightness follows the power alone.
  const float intensity = getIESIntensity(t, false);
  ls->color = ls->on ? ::Color(c.r, c.g, c.b) : ::Color(0.0f, 0.0f, 0.0f);
  ls->intens = ls->on ? intensity : 0.0f;
  setUnattenuatedState(*ls);
  ls->shadow = pblock ? pblock->GetInt(kCastShadows, t) : TRUE;
  ls->affectDiffuse = pblock ? pblock->GetInt(kAffectDiffuse, t) : TRUE;
  ls->affectSpecular = pblock ? pblock->GetInt(kAffectSpecular, t) : TRUE;
  ls->ambientOnly = FALSE;
  ls->extra = extra == 0x100 ? extra | 0x20 : extra;
  if (pblock) valid &= pblock->GetValidity(t);
  return REF_SUCCEED;
}

void KaloIES::buildWebMesh() {
  // Set before the work, so that a missing or refused file is not tried again on each request;
  // choosing a file clears it.
  webMeshValid = true;
  if (!fileLoaded) loadIESFile(false);
  if (!fileLoaded || loadFailed) return;
  const IESProfile& p = profile;
  // A grid of 19 by 19 points makes 361 vertices. The 18 strips have 19 quads each, the last one
  // joining column 18 back to column 0, and two triangles per quad make 684 faces. These counts
  // must change together with the loops below.
  webMesh.setNumVerts(361);
  webMesh.setNumFaces(684);
  const int m = p.verticalCount, n = p.horizontalCount;
  const float* V = p.verticalAngles;
  const float* H = p.horizontalAngles;
  // The index mapping of one table onto its sweep: the table repeated as
  // often as it fits in `sweep` degrees, walked by index. A table of no
  // range (one angle, or equal ones) cannot be repeated; it is swept as
  // if it covered the whole turn, which stays inside the table.
  const auto walk = [](const float* a, int count, float frac, float sweep) -> float {
    if (count < 1 || !a) return frac * sweep;
    const float range = a[count - 1] - a[0];
    if (count < 2 || !(range > 0.0f)) return frac * sweep;
    // x counts how many tables have been passed: its whole part w adds full ranges and the rest
    // picks a place by index. For angles 0, 45, 90 swept over 180, a frac of 0.75 gives x = 1.5, w
    // = 1 and f = 1, so the result is 90 + 45 = 135.
    const float x = frac * (sweep / range);
    const float w = std::floor(x);
    const float f = (x - w) * float(count - 1);
    const int k = std::clamp(int(f), 0, count - 1);
    // The last index takes its angle directly, since a[k + 1] would lie past the end of the table.
    const float angle = k < count - 1 ? a[k] + (f - float(k)) * (a[k + 1] - a[k]) : a[count - 1];
    return range * w + angle;
  };
  for (int i = 0; i <= 18; i++) {
    const float phi = walk(V, m, float(i) / 18.0f, 360.0f) * 0.017453292f;
    for (int j = 0; j <= 18; j++) {
      // A single horizontal angle offers no range to walk, so theta goes from 0 to 180 degrees in
      // steps of 10.
      const float theta = n == 1 ? float(j) * 3.1415927f / 18.0f : walk(H, n, float(j) / 18.0f, 180.0f) * 0.017453292f;
      const KUtils::Vector d(std::sin(phi) * std::sin(theta), std::cos(phi) * std::sin(theta), std::cos(theta));
      const float I = p.getIntensity(d, kModeSmooth, false);
      // Each point lies along its direction at a distance equal to the intensity there, so bright
      // directions bulge outwards.
      webMesh.setVert(19 * i + j, Point3(I * d.x, I * d.y, I * d.z));
    }
  }
  int f = 0;
  for (int i = 0; i < 18; i++)
    for (int j = 0; j <= 18; j++) {
      const int jn = j < 18 ? j + 1 : 0;
      const int a = 19 * i + j, b = 19 * (i + 1) + j, c = 19 * i + jn, e = 19 * (i + 1) + jn;
      webMesh.faces[f].setVerts(DWORD(a), DWORD(b), DWORD(c));
      // The edge shared by the two triangles is the quad's diagonal; hiding it in both leaves the
      // grid lines visible in wireframe.
      webMesh.faces[f].setEdgeVisFlags(EDGE_VIS, EDGE_INVIS, EDGE_VIS);
      webMesh.faces[f].setSmGroup(1);
      f++;
      webMesh.faces[f].setVerts(DWORD(c), DWORD(b), DWORD(e));
      webMesh.faces[f].setEdgeVisFlags(EDGE_INVIS, EDGE_VIS, EDGE_VIS);
      webMesh.faces[f].setSmGroup(1);
      f++;
    }
  webMesh.buildNormals();
  webMesh.EnableEdgeList(1);
  const Box3 box = webMesh.getBoundingBox();
  const Point3 diag = box.pmax - box.pmin;
  const float len = Length(diag);
  // The mesh is as large as the file's intensities, so the factor brings its diagonal to 0.05
  // whatever the brightness: a diagonal of 2000 gives 0.000025. A profile that is zero everywhere
  // has no size, and 1 avoids dividing by it.
  webMeshScale = len > 0.0f ? 0.05f / len : 1.0f;
}

}  // namespace KaloIESLight

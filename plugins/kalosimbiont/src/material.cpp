// The material's host side: its two blocks and references, Update, the
// change notifications, sub-maps, requirements, clone, save and load and
// the shader file as an asset.
#include <cmath>

#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/core/maths.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamm2.h"
#include "simbiont.h"

namespace KaloSimbiont {

// Holds two parameter blocks and turns them into the settings that the member "instance" carries
// for rendering. A change notification empties the cached validity interval. The next Update at a
// time outside that interval rereads the shader file, samples the main block, builds the mapping
// matrix and refreshes the tweak slots. Reference 0 is the main block and reference 1 the tweak
// block, which also stores the sub-maps. Save and Load carry only the tweak count next to what
// saveWithMarker and loadWithMarker handle, since names, types and defaults come from the shader
// file again.
SkeletonMaterial::SkeletonMaterial() {
  // The generated rollout needs the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&mainBlockDesc());
  (void)prepared;
  makeParamBlocks();
  // These pointers lead back into this object, so a clone needs its own. It gets them because
  // Clone runs this constructor, and Update sets them once more.
  instance.uvwGen = this;
  instance.renderChannels = &renderChannels;
}

SkeletonMaterial::~SkeletonMaterial() { instance.endRender(); }

ClassDesc2* SkeletonMaterial::classDesc() { return &simbiontClassDesc(); }

void* SkeletonMaterial::GetInterface(ULONG id) {
  if (id == KUtils::ids::kIdRenderMtl) return static_cast<KUtils::KRenderMtl*>(this);
  return MtlBase::GetInterface(id);
}

Animatable* SkeletonMaterial::SubAnim(int i) { return i == 0 ? pblock : i == 1 ? tweakBlock : nullptr; }

MSTR SkeletonMaterial::SubAnimName(int i) { return MSTR(i == 0 ? u"Parameters" : i == 1 ? u"Tweaks" : u""); }

RefTargetHandle SkeletonMaterial::GetReference(int i) { return i == 0 ? pblock : i == 1 ? tweakBlock : nullptr; }

// A target that is no parameter block leaves the pointer null, as a null target does. The other
// methods therefore test pblock and tweakBlock before use.
void SkeletonMaterial::SetReference(int i, RefTargetHandle target) {
  if (i == 0)
    pblock = dynamic_cast<IParamBlock2*>(target);
  else if (i == 1)
    tweakBlock = dynamic_cast<IParamBlock2*>(target);
}

IParamBlock2* SkeletonMaterial::GetParamBlockByID(BlockID id) {
  if (pblock && pblock->ID() == id) return pblock;
  if (tweakBlock && tweakBlock->ID() == id) return tweakBlock;
  return nullptr;
}

// The sub-maps have no storage of their own: slot i is parameter 3 of that slot in the tweak
// block. Without a tweak block, or with an index outside 0 to kSlots - 1, the getter gives null
// and the setter does nothing.
Texmap* SkeletonMaterial::GetSubTexmap(int i) {
  return tweakBlock && i >= 0 && i < kSlots ? tweakBlock->GetTexmap(tweakParam(i, 3), 0) : nullptr;
}

void SkeletonMaterial::SetSubTexmap(int i, Texmap* m) {
  if (tweakBlock && i >= 0 && i < kSlots) tweakBlock->SetValue(tweakParam(i, 3), 0, m);
}

MSTR SkeletonMaterial::GetSubTexmapSlotName(int i) {
  if (i < 0 || i >= kSlots) return MSTR(u"");
  return MSTR::FromUTF8("Tweak_" + std::to_string(i));
}

// The first colour slot stands for the whole material: its block value at time 0 or, without a
// block, the shader's default brought from 0-255 to 0-1, so 51 becomes 0.2. Mid grey is the answer
// when no slot is a colour.
Color SkeletonMaterial::GetDiffuse(int, BOOL) {
  for (int i = 0; i < std::min(tweakCount, kSlots); i++) {
    if (tweaks[i].type != kSlotColor) continue;
    if (tweakBlock) return tweakBlock->GetColor(tweakParam(i, 2), 0);
    const float* c = tweaks[i].defaultColor;
    return Color(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
  }
  return Color(0.5f, 0.5f, 0.5f);
}

ULONG SkeletonMaterial::Requirements(int subMtlNum) {
  ULONG r = 0;
  for (int i = 0; i < std::min(tweakCount, kSlots); i++) {
    Texmap* m = tweakBlock ? tweakBlock->GetTexmap(tweakParam(i, 3), 0) : nullptr;
    const float mult = tweakBlock ? tweakBlock->GetFloat(tweakParam(i, 4), 0) : 100.0f;
    // The threshold is the one updateTweakValues uses to drop a map, so a map that would not be
    // evaluated asks for nothing here. A multiplier of 0 percent skips the map, 1 percent gives
    // 0.01 and counts it.
    if (m && mult * 0.01f >= 1e-6f) r |= m->Requirements(subMtlNum);
  }
  return r;
}

void SkeletonMaterial::Update(TimeValue t, Interval& valid) {
  // All the work is cached: a second call at a time inside the interval only narrows the caller's
  // interval at the end.
  if (!validity.InInterval(t)) {
    // Starts from FOREVER because the GetValue calls below can only narrow it. One animated
    // parameter thus limits the whole result to the time over which its value holds.
    validity = FOREVER;
    // Must come before updateTweakValues and the slot loop, which rely on tweakCount, the types
    // and the tweak block. Mode 0 keeps the values the user has set.
    reloadShader(0);
    // These values stand when there is no main block and agree with the defaults declared for the
    // block.
    float bumpScale = 1.0f, nearD = 0.0f, farD = 1000.0f;
    int glossy = 0, subdivs = 8, luminosity = 1;
    Point3 offset(0, 0, 0), tiling(1, 1, 1), angle(0, 0, 0);
    if (pblock) {
      pblock->GetValue(kBumpScale, t, bumpScale, validity);
      pblock->GetValue(kSmoothDerivatives, t, smoothDerivatives, validity);
      pblock->GetValue(kCameraNear, t, nearD, validity);
      pblock->GetValue(kCameraFar, t, farD, validity);
      pblock->GetValue(kMappingType, t, mappingType, validity);
      pblock->GetValue(kMappingChannel, t, mappingChannel, validity);
      pblock->GetValue(kDoubleSided, t, doubleSided, validity);
      pblock->GetValue(kMappingOffset, t, offset, validity);
      pblock->GetValue(kMappingTiling, t, tiling, validity);
      pblock->GetValue(kMappingAngle, t, angle, validity);
      pblock->GetValue(kGlossyReflections, t, glossy, validity);
      pblock->GetValue(kGlossySubdivs, t, subdivs, validity);
      pblock->GetValue(kUseLuminosity, t, luminosity, validity);
    }
    Matrix3 m(1);
    m.Translate(offset);
    {
      // The tiling scales the axes, not the offset.
      const Point3 keep = m.GetTrans();
      // The translation row is put back after scaling: offset (2, 0, 0) with tiling (3, 1, 1)
      // keeps 2, not 6. The rotations come after that, so changing the order of these steps
      // changes the mapping.
      m.Scale(tiling);
      m.SetTrans(keep);
    }
    const float toRadians = 3.1415927f / 180.0f;
    m.RotateX(angle.x * toRadians);
    m.RotateY(angle.y * toRadians);
    m.RotateZ(angle.z * toRadians);
    // Four rows of three: the three axes, then the translation in row 3.
    for (int r = 0; r < 4; r++) {
      const Point3 row = m.GetRow(r);
      uvwTransform[r][0] = row.x;
      uvwTransform[r][1] = row.y;
      uvwTransform[r][2] = row.z;
    }
    // The resolved path whole: a path cut short could name another file.
    instance.shaderFileName = shaderPathUtf8;
    instance.bumpFactor = bumpScale * 0.2f;
    instance.cameraNear = nearD;
    instance.cameraFar = farD;
    instance.uvwGen = this;
    instance.glossyReflections = glossy;
    instance.glossySubdivs = subdivs;
    instance.useLuminosity = luminosity;
    instance.renderChannels = &renderChannels;
    // Passes the member interval, so animated tweaks and their maps shorten the cached validity
    // too.
    updateTweakValues(t, validity, true);
    for (int i = 0; i < kSlots; i++) {
      // Slots from tweakCount up are switched off, and their input pointers are left as they were.
      // A reader must test slotActive before it follows them.
      instance.slotActive[i] = i < tweakCount ? 1 : 0;
      if (!instance.slotActive[i]) continue;
      // The same TweakInfo serves as integer, float and colour input. The pointers go into the
      // material's own array, so they hold as long as the material does.
      instance.intInputs[i] = &tweaks[i];
      instance.floatInputs[i] = &tweaks[i];
      instance.colorInputs[i] = &tweaks[i];
      instance.slotNames[i] = MSTR(tweaks[i].name.c_str()).ToUTF8();
    }
  }
  valid &= validity;
}

// Returns the stored interval, not v: Update is called for its effect of bringing that interval up
// to date for t.
Interval SkeletonMaterial::Validity(TimeValue t) {
  Interval v = FOREVER;
  Update(t, v);
  return validity;
}

void SkeletonMaterial::Reset() {
  validity.SetEmpty();
  classDesc()->Reset(this, TRUE, TRUE);
}

IOResult SkeletonMaterial::Save(ISave* isave) { return saveWithMarker(isave, kTweakCountChunk, tweakCount); }

IOResult SkeletonMaterial::Load(ILoad* iload) {
  int count = 0;
  const IOResult r = loadWithMarker(iload, kTweakCountChunk, count);
  // The count is looked at only after a successful read, and the member is not touched on failure.
  if (r != IO_OK) return r;
  // A count no material writes is damage.
  if (count < 0 || count > kSlots) return IO_ERROR;
  tweakCount = count;
  // Forces the next Update to read the shader file, which replaces the loaded count with the one
  // found there.
  validity.SetEmpty();
  return IO_OK;
}

RefTargetHandle SkeletonMaterial::Clone(RemapDir& remap) {
  auto* fresh = new SkeletonMaterial();
  cloneBaseInto(*fresh, remap);
  // The base part is copied first, then the tweak block goes through the remap directory, so that
  // references shared within the cloned set stay shared. The slots themselves are not copied: the
  // emptied validity makes the clone's first Update read them from the file.
  if (tweakBlock) fresh->ReplaceReference(1, remap.CloneRef(tweakBlock));
  fresh->validity.SetEmpty();
  return fresh;
}

// Channel and smooth derivatives can be edited only with mapping type 2. There is nothing to do
// while the block has no map, that is, no rollout on screen.
void SkeletonMaterial::applyMappingRule() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  const BOOL explicitChannel = pblock->GetInt(kMappingType, 0) == 2 ? TRUE : FALSE;
  map->Enable(kMappingChannel, explicitChannel);
  map->Enable(kSmoothDerivatives, explicitChannel);
}

void SkeletonMaterial::showShaderCaption() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  const MCHAR* name = pblock->GetStr(kShaderFile, 0);
  const std::u16string stem = fileStem(name ? name : u"");
  map->SetText(kShaderFile, stem.c_str());
}

RefResult SkeletonMaterial::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                             BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Comes before the branches, so a change from a sub-map or another target also forces a fresh
  // Update.
  validity.SetEmpty();
  if (target && target == pblock) {
    const ParamID id = pblock->LastNotifyParamID();
    if (id == kMappingType) {
      applyMappingRule();
    } else if (id == kShaderFile) {
      // Mode 2 carries the old values over to tweaks of the same name, mode 1 sets the new
      // shader's defaults. This has to run before the rollout is built, since that reloads with
      // mode 0 and keeps whatever the block then holds.
      reloadShader(pblock->GetInt(kPreserveTweaks, 0) ? 2 : 1);
      // The dialog object is shared by the materials of this class, so it is rebuilt only if it
      // shows this one.
      if (paramDlg().mtl == this) paramDlg().buildTweakRollout();
    }
    mainBlockDesc().InvalidateUI(id);
    // After the map has shown the new value: the button shows the stem.
    if (id == kShaderFile) showShaderCaption();
  } else if (target && target == tweakBlock) {
    tweakBlockDesc().InvalidateUI(tweakBlock->LastNotifyParamID());
  }
  return REF_SUCCEED;
}

namespace {

// Lets the host read and replace the shader path as an asset. It holds a plain reference and is
// created on the stack in EnumAuxFiles, so it is valid only during that call.
class FileAssetAccessor final : public MaxSDK::AssetManagement::IAssetAccessor {
 public:
  explicit FileAssetAccessor(SkeletonMaterial& m) : mtl(m) {}
  MaxSDK::AssetManagement::AssetUser GetAsset() const override {
    IParamBlock2* b = mtl.GetParamBlock(0);
    const MCHAR* s = b ? b->GetStr(kShaderFile, 0) : nullptr;
    return MaxSDK::AssetManagement::AssetUser(MSTR(s ? s : u""), GetAssetType());
  }
  bool SetAsset(const MaxSDK::AssetManagement::AssetUser& a) override {
    IParamBlock2* b = mtl.GetParamBlock(0);
    return b && b->SetValue(kShaderFile, 0, a.GetFileName()) != FALSE;
  }
  MaxSDK::AssetManagement::AssetType GetAssetType() const override {
    return static_cast<MaxSDK::AssetManagement::AssetType>(1);
  }

 private:
  SkeletonMaterial& mtl;
};

}  // namespace

void SkeletonMaterial::EnumAuxFiles(AssetEnumCallback& callback, DWORD flags) {
  FileAssetAccessor accessor(*this);
  const MCHAR* s = pblock ? pblock->GetStr(kShaderFile, 0) : nullptr;
  if (s && *s) {
    // With this flag the callback gets the accessor, through which the path can also be changed;
    // without it, only the path text. An empty path is not recorded at all.
    if (flags & 0x4000)
      callback.RecordAsset(accessor);
    else
      callback.RecordAsset(s, 1);
  }
  MtlBase::EnumAuxFiles(callback, flags);
}

}  // namespace KaloSimbiont

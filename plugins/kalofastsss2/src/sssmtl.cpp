/*
 * Connects the subsurface material to the host on one side and to the renderer on the other. Block
 * values flow through Update into a cache and a parameter record, which the shading code then
 * reads instead of the block. At render begin the material picks a source of multiple-scattering
 * samples, namely its object stores or a prepass map that may belong to another material, and
 * keeps a pointer to it until render end. While rendering, samplers are taken from pools and must
 * be given back to the pool they came from. The rest serves the user interface: slots, short-cut
 * buttons, drag and drop, presets and loading.
 */
#include "sssmtl.h"

#include <algorithm>
#include <cmath>

#include "hostentry/blockasset.h"
#include "kalo/core.h"
#include "krender/krendermtl.h"
#include "krender/pb2template.h"
#include "kutils/progress.h"
#include "materialscaffold/dlgprocs.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "sssdlg.h"
#include "subsurface/multiplescatter.h"
#include "win32/ui.h"

namespace KaloFastSSS2 {

namespace {
// Requirement bits of the host.
constexpr ULONG kReqDisplacement = 0x100000;
constexpr ULONG kReqTransparency = 0x8;
constexpr ULONG kReqNoTransparency = 0x10000000;
}  // namespace

void* SSSClassDesc::Create(BOOL loading) {
  (void)loading;
  return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr), [] {
    auto* m = new SkeletonTexmap();
    // A new material starts ray traced, although the block's default is
    // the prepass map (what Reset gives).
    if (m->paramBlock()) m->paramBlock()->SetValue(kMultipleScattering, 0, 2);
    // The cast to Mtl* comes before the one to void* because the class has several bases. The host
    // turns the void* back into a material pointer, so it has to hold the address of that base.
    return static_cast<void*>(static_cast<Mtl*>(m));
  });
}

SkeletonTexmap::SkeletonTexmap() {
  // A function-local static runs its initialiser once per process, so the shared block descriptor
  // is prepared for the first material and left alone for later ones. It has to come before
  // makeParamBlocks, which builds this material's block.
  static const int prepared = KUtils::initPBlockDesc(&sssParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
  // Marks a new material as current; proc takes 0 for an old scene and switches legacy mode on.
  fileVersion = 1;
}

SkeletonTexmap::~SkeletonTexmap() = default;

ClassDesc2* SkeletonTexmap::classDesc() { return &sssClassDesc(); }

ParamDlg* SkeletonTexmap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new SkelTexParamDlg(this, hwMtlEdit, imp);
}

namespace {
// The rollout a short-cut button lives in is read from the first control entry of its parameter;
// -1 means the parameter has no control. Callers must test s.shortcut >= 0 first, since -1 is no
// parameter to look up.
MapID shortcutRollout(IParamBlock2* pb, const SubTexSlot& s) {
  const ParamDef& d = pb->GetDesc()->GetParamDef(static_cast<ParamID>(s.shortcut));
  return d.ui.empty() ? MapID(-1) : d.ui.front().map_id;
}
}  // namespace

// Searches the slots for the one whose button, looked up by control identifier in its open
// rollout, is this very window. A closed rollout has no map or window and is passed over, as is a
// slot whose control identifier is still 0.
int SkeletonTexmap::slotOfWindow(HWND hwnd) {
  if (!pblock || !hwnd) return -1;
  for (int i = 0; i < kSlotCount; i++) {
    const SubTexSlot& s = subTexSlots()[i];
    if (s.shortcut < 0 || s.shortcutCtrl == 0) continue;
    IParamMap2* map = pblock->GetMap(shortcutRollout(pblock, s));
    if (map && map->GetHWnd() && GetDlgItem(map->GetHWnd(), s.shortcutCtrl) == hwnd) return i;
  }
  return -1;
}

void SkeletonTexmap::refreshShortcut(int slot) {
  if (!pblock || slot < 0 || slot >= kSlotCount) return;
  const SubTexSlot& s = subTexSlots()[slot];
  if (s.shortcut < 0) return;
  IParamMap2* map = pblock->GetMap(shortcutRollout(pblock, s));
  HWND item = map && map->GetHWnd() ? GetDlgItem(map->GetHWnd(), s.shortcutCtrl) : nullptr;
  ICustButton* b = item ? GetICustButton(item) : nullptr;
  if (!b) return;
  // The text index has three states: 0 for no map, 1 for a map that is switched off, 2 for a map
  // in use. The switch is read at the host's current time because it can be animated.
  int k = 0;
  if (pblock->GetTexmap(s.texture, 0)) k = pblock->GetInt(s.on, GetCOREInterface()->GetTime()) ? 2 : 1;
  b->SetText(KUtils::externShortcutTexts[k]);
  // Pairs with GetICustButton above; every path that got a button has to release it.
  ReleaseICustButton(b);
}

void SkeletonTexmap::setupShortcuts(MapID map) {
  if (!pblock) return;
  for (int i = 0; i < kSlotCount; i++) {
    const SubTexSlot& s = subTexSlots()[i];
    // The order of the two tests matters: shortcutRollout may not be asked about a slot without a
    // short-cut.
    if (s.shortcut < 0 || shortcutRollout(pblock, s) != map) continue;
    refreshShortcut(i);
    IParamMap2* m = pblock->GetMap(map);
    HWND item = m && m->GetHWnd() ? GetDlgItem(m->GetHWnd(), s.shortcutCtrl) : nullptr;
    if (ICustButton* b = item ? GetICustButton(item) : nullptr) {
      // Makes this material the button's drag-and-drop manager, so a map dropped there ends up in
      // dropIntoSlot.
      b->SetDADMgr(this);
      ReleaseICustButton(b);
    }
  }
}

// Neither the slot nor the block is tested here or in dropIntoSlot. Pass an index that
// slotOfWindow found, which also implies that there is a block.
Texmap* SkeletonTexmap::slotMap(int slot) { return pblock->GetTexmap(subTexSlots()[slot].texture, 0); }

void SkeletonTexmap::dropIntoSlot(int slot, Texmap* map) {
  pblock->SetValue(subTexSlots()[slot].texture, 0, map);
  // The maps rollout may be closed, in which case there is nothing to redraw.
  if (IParamMap2* maps = pblock->GetMap(4)) maps->Invalidate(subTexSlots()[slot].texture);
}

RefTargetHandle SkeletonTexmap::Clone(RemapDir& remap) {
  auto* fresh = new SkeletonTexmap();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

// Sub-animation 0 is the block and the slots follow, shifted by one: index 1 is slot 0 and index
// 12 is slot 11. NumSubs and SubAnimName use the same shift and have to change together with this.
Animatable* SkeletonTexmap::SubAnim(int i) {
  if (i == 0) return pblock;
  if (i >= 1 && i <= kSlotCount) return GetSubTexmap(i - 1);
  return nullptr;
}

MSTR SkeletonTexmap::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Params");
  return GetSubTexmapSlotName(i - 1);
}

Texmap* SkeletonTexmap::GetSubTexmap(int i) {
  if (i < 0 || i >= kSlotCount || !pblock) return nullptr;
  return pblock->GetTexmap(subTexSlots()[i].texture, 0);
}

void SkeletonTexmap::SetSubTexmap(int i, Texmap* m) {
  if (i >= 0 && i < kSlotCount && pblock) pblock->SetValue(subTexSlots()[i].texture, 0, m);
}

MSTR SkeletonTexmap::GetSubTexmapSlotName(int i) {
  return MSTR(i >= 0 && i < kSlotCount ? subTexSlots()[i].name : u"???");
}

// Combines the two colours by screening, so the result is at least as bright as either and stays
// within 0 to 1 when they do. With 0.5 and 0.5 a channel gives 0.5 + 0.5 * 0.5 = 0.75.
Color SkeletonTexmap::GetDiffuse(int, BOOL) {
  if (!pblock) return Color(0.0f, 0.0f, 0.0f);
  const Color s = pblock->GetColor(kSubSurfaceColor, 0), c = pblock->GetColor(kScatterColor, 0);
  return Color(s.r + (1.0f - s.r) * c.r, s.g + (1.0f - s.g) * c.g, s.b + (1.0f - s.b) * c.b);
}

int SkeletonTexmap::RenderBegin(TimeValue, ULONG flags) {
  // Bit 0 of the flags marks a material editor render. refreshRecord uses it to cut the sample
  // density and renderBegin hands it to the light map, so it must be set before them.
  mtlEditRender = (flags & 1) != 0;
  return 1;
}

void SkeletonTexmap::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  const int mode = pblock ? pblock->GetInt(kPrepassMode, 0) : 0;
  if (mode == 1) {
    // An input to the render only when it is read from the file (mode 2).
    KaloHostEntry::BlockFileAsset prepass(pblock, kPrepassFileName, MaxSDK::AssetManagement::kOtherAsset, false,
                                          u"KaloFastSSS2 irradiance map");
    KaloHostEntry::recordBlockFile(assetEnum, flags, prepass);
  }
  MtlBase::EnumAuxFiles(assetEnum, flags);
}

// Rebuilds the cache when t lies outside the interval the last one was good for. The interval
// starts at FOREVER and each read narrows it, so a new parameter has to be read with `validity`
// too, or its animation would go unnoticed.
void SkeletonTexmap::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    validity = FOREVER;
    SSSCache c;
    pblock->GetValue(kSingleScatterSubdivs, t, c.singleScatterSubdivs, validity);
    for (int i = 0; i < kSlotCount; i++) {
      const SubTexSlot& s = subTexSlots()[i];
      float percent = 100.0f;
      pblock->GetValue(s.on, t, c.slotOn[i], validity);
      pblock->GetValue(s.multiplier, t, percent, validity);
      c.slotMult[i] = percent * 0.01f;
      c.slotMap[i] = nullptr;
      // A multiplier of zero counts as switched off: the slot keeps a null map, which is not
      // updated and does not narrow the validity. Otherwise percent becomes a factor, 50 giving
      // 0.5.
      if (std::fabs(percent) < 1e-6f) {
        c.slotOn[i] = 0;
      } else if (c.slotOn[i]) {
        c.slotMap[i] = pblock->GetTexmap(s.texture, 0);
        if (c.slotMap[i]) c.slotMap[i]->Update(t, validity);
      }
    }
    pblock->GetValue(kSubSurfaceColor, t, c.subSurfaceColor, validity);
    pblock->GetValue(kScatterColor, t, c.scatterColor, validity);
    pblock->GetValue(kPhaseFunction, t, c.phase, validity);
    pblock->GetValue(kScatterRadius, t, c.scatterRadius, validity);
    pblock->GetValue(kOverallColor, t, c.overallColor, validity);
    pblock->GetValue(kDiffuseColor, t, c.diffuseColor, validity);
    pblock->GetValue(kDiffuseAmount, t, c.diffuseAmount, validity);
    pblock->GetValue(kSpecularColor, t, c.specularColor, validity);
    pblock->GetValue(kSpecularAmount, t, c.specularAmount, validity);
    pblock->GetValue(kSpecularGlossiness, t, c.glossiness, validity);
    pblock->GetValue(kSpecularSubdivs, t, c.specularSubdivs, validity);
    pblock->GetValue(kTraceReflections, t, c.traceReflections, validity);
    pblock->GetValue(kScale, t, c.scale, validity);
    pblock->GetValue(kSingleScatter, t, c.singleScatter, validity);
    pblock->GetValue(kFrontLighting, t, c.frontLighting, validity);
    pblock->GetValue(kBackLighting, t, c.backLighting, validity);
    pblock->GetValue(kScatterGI, t, c.scatterGI, validity);
    pblock->GetValue(kRefractionDepth, t, c.refractionDepth, validity);
    pblock->GetValue(kIOR, t, c.ior, validity);
    pblock->GetValue(kPrepassRate, t, c.prepassRate, validity);
    pblock->GetValue(kPrepassId, t, c.prepassId, validity);
    pblock->GetValue(kPrepassLODThreshold, t, c.prepassLODThreshold, validity);
    pblock->GetValue(kPrepassBlur, t, c.prepassBlur, validity);
    pblock->GetValue(kReflectionDepth, t, c.reflectionDepth, validity);
    pblock->GetValue(kCutoffThreshold, t, c.cutoffThreshold, validity);
    pblock->GetValue(kPrepassMode, t, c.prepassMode, validity);
    pblock->GetValue(kColorMode, t, c.colorMode, validity);
    KUtils::FastSSS2Params& r = record;
    pblock->GetValue(kMultipleScattering, t, r.multipleScatteringMode, validity);
    pblock->GetValue(kSamplesPerUnitArea, t, c.samplesPerUnitArea, validity);
    pblock->GetValue(kAutoDensity, t, r.autoDensity, validity);
    pblock->GetValue(kSurfaceOffset, t, r.surfaceOffset, validity);
    pblock->GetValue(kPreviewSamples, t, r.previewSamples, validity);
    // Preview belongs to the object-based mode, so a count left in the block is ignored in the
    // others. Both values must have been read by now.
    if (r.multipleScatteringMode != 1) r.previewSamples = 0;
    pblock->GetValue(kMaxDistance, t, r.maxDistance, validity);
    ::Color bg, sc;
    pblock->GetValue(kBackgroundColor, t, bg, validity);
    pblock->GetValue(kSamplesColor, t, sc, validity);
    r.backgroundColor = KUtils::Color(bg.r, bg.g, bg.b);
    r.samplesColor = KUtils::Color(sc.r, sc.g, sc.b);
    const MCHAR* name = pblock->GetStr(kPrepassFileName, t);
    c.prepassFileName = name ? MSTR(name).ToUTF8() : std::string();
    // In mode 2 the cache holds for the instant t alone, so any other time reads the block again,
    // file name included. The caller receives the same narrow interval.
    if (c.prepassMode == 2) validity &= Interval(t, t);
    cached = c;
  }
  valid &= validity;
  // Runs even when the cache was still valid, because the record also depends on the system unit
  // and on mtlEditRender, and neither is covered by the block's validity.
  refreshRecord();
}

void SkeletonTexmap::refreshRecord() {
  const SSSCache& c = cached;
  KUtils::FastSSS2Params& r = record;
  masterScaleValue = static_cast<float>(GetMasterScale(UNITS_METERS));
  // Centimetres per scene unit, divided by the material's scale. With a unit of 0.01 m and scale 1
  // this is 1; scale 2 makes it 0.5, which doubles the mean free path below.
  unitScaleValue = masterScaleValue * 100.0f / c.scale;
  const float u = unitScaleValue;
  r.ior = c.ior;
  r.singleScatterSubdivs = c.singleScatterSubdivs;
  r.phaseG = c.phase;
  // One free path per colour channel, in scene units. Scatter colour 0.5, radius 2 and u = 1 give
  // 0.5 * 2 / 1 = 1.
  r.meanFreePath = KUtils::Color(c.scatterColor.r * c.scatterRadius / u, c.scatterColor.g * c.scatterRadius / u,
                                 c.scatterColor.b * c.scatterRadius / u);
  // Choices 2 and 3 are the same mode to the record; code that has to tell them apart must read
  // the cache or the block.
  r.singleScatterMode = c.singleScatter == 3 ? 2 : c.singleScatter;
  r.frontLighting = c.frontLighting;
  r.backLighting = c.backLighting;
  r.scatterGI = c.scatterGI;
  r.refractionDepth = c.refractionDepth;
  r.prepassLODThreshold = c.prepassLODThreshold;
  r.prepassBlur = c.prepassBlur;
  KUtils::refreshDerived(r);
  densityCapped = false;
  r.samplesPerUnitArea = c.samplesPerUnitArea;
  if (r.multipleScatteringMode == 1) {
    if (r.autoDensity) {
      // The darkest channel has the shortest path and so decides the density. For colour (0.5,
      // 0.3, 0.8), radius 2 and u = 1 the length passed on is 0.3 * 2 * 0.5 = 0.3.
      const float m = std::min({c.scatterColor.r, c.scatterColor.g, c.scatterColor.b});
      r.samplesPerUnitArea = KUtils::autoSampleDensity(m * c.scatterRadius * 0.5f / u, &densityCapped);
    } else if (r.samplesPerUnitArea > KUtils::kMaxSamplesPerUnitArea) {
      r.samplesPerUnitArea = KUtils::kMaxSamplesPerUnitArea;
      densityCapped = true;
    }
    // Comes after both the automatic and the manual density, so editor renders stay at or below
    // 0.01 whichever was chosen. The cache keeps the block's own value, and a later normal render
    // starts from that again.
    if (mtlEditRender) r.samplesPerUnitArea = std::max(0.0f, std::min(0.01f, r.samplesPerUnitArea));
  }
}

void SkeletonTexmap::Reset() {
  KaloMaterials::SkeletonMaterial::Reset();
  fileVersion = 1;
}

// Displacement and opacity are judged from the cache, so Update has to have run, while the
// single-scatter mode comes straight from the block. Exactly one of the two transparency bits is
// set in the result.
ULONG SkeletonTexmap::LocalRequirements(int) {
  ULONG r = 0;
  const SSSCache& c = cached;
  if (c.slotMap[kSlotDisplacement] && c.slotOn[kSlotDisplacement] && c.slotMult[kSlotDisplacement] != 0.0f)
    r |= kReqDisplacement;
  const int single = pblock ? pblock->GetInt(kSingleScatter, 0) : 1;
  if (single == 2 || single == 3 ||
      (c.slotMap[kSlotOpacity] && c.slotOn[kSlotOpacity] && std::fabs(c.slotMult[kSlotOpacity]) > 1e-6f))
    r |= kReqTransparency;
  else
    r |= kReqNoTransparency;
  return r;
}

ULONG SkeletonTexmap::Requirements(int subMtlNum) {
  ULONG r = LocalRequirements(subMtlNum);
  if (!pblock) return r;
  for (int i = 0; i < kSlotCount; i++) {
    const SubTexSlot& s = subTexSlots()[i];
    Texmap* m = pblock->GetTexmap(s.texture, 0);
    // A map that is present but switched off asks nothing of the host.
    if (m && pblock->GetInt(s.on, 0)) r |= m->Requirements(subMtlNum);
  }
  return r;
}

float SkeletonTexmap::EvalDisplacement(ShadeContext& sc) {
  const SSSCache& c = cached;
  if (!c.slotMap[kSlotDisplacement] || !c.slotOn[kSlotDisplacement] || c.slotMult[kSlotDisplacement] == 0.0f)
    return 0.0f;
  return c.slotMap[kSlotDisplacement]->EvalMono(sc) * c.slotMult[kSlotDisplacement];
}

// While the slot is off, only the validity of its switch counts, so an animated but unused map
// does not make the host rebuild the displaced mesh.
Interval SkeletonTexmap::DisplacementValidity(TimeValue t) {
  Interval v = FOREVER;
  if (!pblock) return v;
  const SubTexSlot& s = subTexSlots()[kSlotDisplacement];
  int on = 0;
  pblock->GetValue(s.on, t, on, v);
  if (on) {
    Texmap* m = nullptr;
    float mult = 0.0f;
    pblock->GetValue(s.texture, t, m, v);
    pblock->GetValue(s.multiplier, t, mult, v);
    if (m) v &= m->Validity(t);
  }
  return v;
}

void SkeletonTexmap::onParamChanged(ParamID id) {
  if (!pblock) return;
  // What the open rollouts show follows these.
  if (id == kColorMode) {
    updateRollout(*this, 1);
    updateRollout(*this, 4);
  }
  if (id == kPrepassMode) updateRollout(*this, 3);
  if (id == kMultipleScattering || id == kAutoDensity || id == kPreviewSamples) updateRollout(*this, 5);
  for (int i = 0; i < kSlotCount; i++)
    if (id == subTexSlots()[i].texture || id == subTexSlots()[i].on) refreshShortcut(i);
  // From here on the code applies a preset. None of the parameters it writes is kPreset, so change
  // messages for them stop at this line and cannot start it again.
  if (id != kPreset) return;
  const int k = pblock->GetInt(kPreset, 0);
  // List entry 0 has no row and leaves the values as they are; entry 1 is row 0, entry 12 is row
  // 11.
  if (k < 1 || k > kPresetCount) return;
  const SSSPreset& p = sssPresets()[k - 1];
  const TimeValue now = GetCOREInterface()->GetTime();
  pblock->SetValue(kColorMode, now, p.colorMode);
  pblock->SetValue(kIOR, now, p.ior);
  pblock->SetValue(kSubSurfaceColor, now, p.subSurfaceColor);
  pblock->SetValue(kScatterColor, now, p.scatterColor);
  pblock->SetValue(kScatterRadius, now, p.scatterRadius);
  pblock->SetValue(kSpecularAmount, now, p.specularAmount);
  pblock->SetValue(kSpecularGlossiness, now, p.glossiness);
  // The diffuse layer takes the preset's sub-surface colour, as the rows have no diffuse colour of
  // their own.
  pblock->SetValue(kDiffuseColor, now, p.subSurfaceColor);
  pblock->SetValue(kDiffuseAmount, now, p.diffuseAmount);
  pblock->SetValue(kPhaseFunction, now, p.phase);
  pblock->SetValue(kOverallColor, now, ::Color(1.0f, 1.0f, 1.0f));
  pblock->SetValue(kSpecularColor, now, ::Color(1.0f, 1.0f, 1.0f));
}

IOResult SkeletonTexmap::Save(ISave* isave) { return saveWithMarker(isave, kVersionChunk, fileVersion); }

IOResult SkeletonTexmap::Load(ILoad* iload) { return loadWithMarker(iload, kVersionChunk, fileVersion); }

// Runs once the scene has been loaded. Version 0 gets legacy mode, and then the version is raised
// so that the next save writes the current one.
void SkeletonTexmap::proc(ILoad*) {
  if (fileVersion == 0 && pblock) pblock->SetValue(kLegacyMode, 0, TRUE);
  fileVersion = 1;
}

void SkeletonTexmap::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderBegin(t, core);
  // State of an earlier render is cleared before any early return, so those paths leave no map, no
  // preview and an index that prepassMap refuses.
  mapInUse = nullptr;
  previewAtBegin = 0;
  lightMap.mapIndex = -1;
  if (!pblock) return;
  const int rate = pblock->GetInt(kPrepassRate, 0);
  record.interpolationAccuracy = pblock->GetFloat(kInterpolationAccuracy, 0);
  const int mode = pblock->GetInt(kMultipleScattering, 0);
  const int preview = mode == 1 ? pblock->GetInt(kPreviewSamples, 0) : 0;
  const int prepassMode = pblock->GetInt(kPrepassMode, 0);
  const MCHAR* name = pblock->GetStr(kPrepassFileName, 0);
  const std::string fileName = name ? MSTR(name).ToUTF8() : std::string();
  if (mode == 1) {
    mapInUse = &lightMap;
    Interval valid = FOREVER;
    // The density and surface offset passed to the stores come from the record, which must first
    // be brought to time t; densityCapped, tested further down, is set by the same call.
    Update(t, valid);
    // An automatic density from a black colour or a zero radius, or a
    // density beyond the bound, would ask the geometry sampler for
    // unbounded memory.
    lightMap.objectStores().begin(core, record.samplesPerUnitArea, record.surfaceOffset, record.interpolationAccuracy,
                                  record.scatterGI, preview, &textures);
    if (preview && core) {
      // The preview pools are set up just for preview renders, and previewAtBegin records that
      // they were.
      previews.init(core->getNumThreads());
      previewAtBegin = 1;
    }
    KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
    if (densityCapped && log)
      log->message(0, KUtils::levelWarning,
                   "SSS sample density of material \"%s\" limited to %g samples per unit area.",
                   MSTR(GetName()).ToUTF8().c_str(), double(KUtils::kMaxSamplesPerUnitArea));
    return;
  }
  // Other scattering modes, or a render without a core, leave mapInUse null, and storeFor then
  // returns no samples.
  if (mode != 0 || !core) return;
  // The material's own map is made ready before the choice, since choosePrepassMap may register it
  // for other materials to use.
  lightMap.init(rate, core->getNumThreads(), record.interpolationAccuracy, core, mtlEditRender, prepassMode, fileName,
                preview);
  // Without front or back lighting no prepass map is chosen.
  if (!pblock->GetInt(kFrontLighting, 0) && !pblock->GetInt(kBackLighting, 0)) return;
  mapInUse = choosePrepassMap(*core, lightMap, pblock->GetInt(kPrepassId, 0), prepassTable, MSTR(GetName()).ToUTF8());
}

void SkeletonTexmap::renderEnd(KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderEnd(core);
  endPrepassMaps(core, prepassTable);
  // The pointer may lead into another material, so it must not outlive the render.
  mapInUse = nullptr;
}

void SkeletonTexmap::frameEnd(KUtils::KaloCore*) {
  // Materials sharing a prepass id reach the same map here, so reset has to bear being called
  // several times for one frame.
  if (mapInUse) mapInUse->reset();
}

KUtils::BSDFSampler* SkeletonTexmap::getBSDF(KUtils::KaloContext& ctx, int flags) {
  if (record.previewSamples && previewAtBegin) return previewBSDF(ctx, flags);
  Pools::Element* b = composites.take(ctx);
  if (!b) return nullptr;
  return buildComplexBSDF(ctx, *this, *b);
}

KUtils::BSDFSampler* SkeletonTexmap::previewBSDF(KUtils::KaloContext& ctx, int flags) {
  const KUtils::SSSSampleStore* store = mapInUse ? mapInUse->objectStores().ready(ctx) : nullptr;
  PreviewPools::Element* d = previews.take(ctx);
  if (!d) return nullptr;
  KUtils::Color colour = record.backgroundColor;
  const float bound = record.maxDistance;
  float d2 = 0.0f;
  float at[3];
  KUtils::absoluteHitPoint(ctx, at);
  // Without a ready store, a positive distance bound or a sample in reach, the point keeps the
  // plain background colour.
  if (store && bound > 0.0f &&
      store->nearestPreview(KUtils::Vector(at[0], at[1], at[2]), ctx.normal, bound * bound, d2)) {
    // Fades linearly with distance: with a bound of 2 and d2 = 0.25 the sample is 0.5 away, F is
    // 0.25, and the colour is a quarter background and three quarters sample colour.
    const float F = std::sqrt(d2) / bound;
    colour = record.backgroundColor * F + record.samplesColor * (1.0f - F);
  }
  setupDiffuse(*d, ctx, colour, KUtils::Color(0.0f), (flags & 1) ? 0 : 1);
  return static_cast<KUtils::BSDFSampler*>(d);
}

void SkeletonTexmap::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  if (previewAtBegin) {
    // The cast goes down in steps, from the sampler interface to the diffuse lobe and then to the
    // pool element, reversing the conversion made when previewBSDF returned it.
    previews.giveBack(ctx, static_cast<PreviewPools::Element*>(static_cast<KUtils::MyDiffuseBRDF*>(bsdf)));
    return;
  }
  // What getBSDF handed out is the bump wrapper of a composite.
  auto* bump = static_cast<KUtils::BumpBRDFSampler*>(bsdf);
  auto* composite = static_cast<FastSSS2ComplexBSDF*>(bump->wrappedBSDF);
  composites.giveBack(ctx, static_cast<Pools::Element*>(composite));
}

// Picks the samples by mode: 1 takes the object stores, which may have none ready for this
// context, and 0 takes the prepass map's store. A null result means there is nothing to look up.
const KUtils::SSSSampleStore* SkeletonTexmap::Stores::storeFor(KUtils::KaloContext& rc) {
  if (!mtl->mapInUse) return nullptr;
  if (mtl->record.multipleScatteringMode == 1) return mtl->mapInUse->objectStores().ready(rc);
  if (mtl->record.multipleScatteringMode != 0) return nullptr;
  return &mtl->mapInUse->sampleStore();
}

KUtils::IrradianceMap* SkeletonTexmap::Stores::prepassMap(KUtils::KaloContext& rc) {
  // An index below 0 means no irradiance map has been made yet, so the core is not asked for one.
  if (mtl->record.multipleScatteringMode != 0 || !mtl->mapInUse || mtl->mapInUse->mapIndex < 0 || !rc.getCore())
    return nullptr;
  return rc.getCore()->getIrradianceMap(mtl->mapInUse->mapIndex);
}

KUtils::Color SkeletonTexmap::blendColor(int slot, const ::Color& base, ShadeContext& sc) {
  const SSSCache& c = cached;
  Texmap* m = c.slotMap[slot];
  if (!m || !c.slotOn[slot] || std::fabs(c.slotMult[slot]) < 1e-6f) return KUtils::Color(base.r, base.g, base.b);
  const AColor v = m->EvalColor(sc);
  const float k = c.slotMult[slot];
  // The map's alpha hides the base and its colour is added without being multiplied by alpha
  // again, as for premultiplied colours. Base 0.5 under an opaque white map at multiplier 0.25
  // gives 0.5 * 0.75 + 1 * 0.25 = 0.625.
  const float keep = 1.0f - std::min(1.0f, std::max(0.0f, v.a)) * k;
  return KUtils::Color(base.r * keep + std::max(0.0f, v.r) * k, base.g * keep + std::max(0.0f, v.g) * k,
                       base.b * keep + std::max(0.0f, v.b) * k);
}

float SkeletonTexmap::blendFactor(int slot, ShadeContext& sc) {
  const SSSCache& c = cached;
  Texmap* m = c.slotMap[slot];
  if (!m || !c.slotOn[slot] || std::fabs(c.slotMult[slot]) < 1e-6f) return 1.0f;
  // Moves from 1 towards the map's value by the multiplier: a map value of 0.2 at multiplier 0.5
  // gives 0.5 + 0.1 = 0.6.
  return (1.0f - c.slotMult[slot]) + m->EvalMono(sc) * c.slotMult[slot];
}

KUtils::Color SkeletonTexmap::subsurfaceColorAt(ShadeContext& sc) {
  return blendColor(kSlotOverallColor, cached.overallColor, sc) * blendColor(kSlotSSSColor, cached.subSurfaceColor, sc);
}

// The radius factor scales all channels alike, while the colour sets their ratio. The result is
// not divided by the unit scale, unlike the record's mean free path, so a caller that needs scene
// units has to apply unitScale itself.
KUtils::Color SkeletonTexmap::scatterVectorAt(ShadeContext& sc) {
  const float f = blendFactor(kSlotScatterRadius, sc) * cached.scatterRadius;
  const KUtils::Color p = blendColor(kSlotScatterColor, cached.scatterColor, sc);
  return KUtils::Color(p.r * f, p.g * f, p.b * f);
}

}  // namespace KaloFastSSS2

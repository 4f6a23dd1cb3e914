/*
 * Implements a material that shades as a scattering volume, from its parameter block to the
 * samplers the renderer asks for. Update evaluates the parameters into a cache of colours and maps
 * and into the shared volume record; at each shading point inputsAt reads only that cache and
 * blends the maps in, so Update has to run first. getBSDF and getVolume hand these inputs on
 * together with the medium, which points at the record. The render and frame callbacks manage the
 * record's per-thread visit tables, and the rest keeps the editor's map buttons in step with the
 * parameters.
 */
#include "scattervolume.h"

#include <algorithm>
#include <cmath>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "scattervolumedlg.h"
#include "win32/ui.h"

namespace KaloFastSSS2 {

using KUtils::Color;

// A row's position is its slot number: Update fills the cache by row and inputsAt reads it by slot
// constant, so the order must match those constants. It is also the sub-texture index the host
// sees.
const ScatterVolumeSlotDef kScatterVolumeSlots[kSVSlotCount] = {
    {kSVTexSSSColor, kSVTexSSSColorOn, kSVTexSSSColorMult, kSVSSSColorShortmap, u"sss_color_texture"},
    {kSVTexScatterColor, kSVTexScatterColorOn, kSVTexScatterColorMult, kSVScatterColorShortmap,
     u"scatter_color_texture"},
    {kSVTexRadius, kSVTexRadiusOn, kSVTexRadiusMult, kSVScatterRadiusShortmap, u"scatter_radius_texture"},
    {kSVTexOverallColor, kSVTexOverallColorOn, kSVTexOverallColorMult, kSVOverallColorShortmap,
     u"overall_color_texture"},
};

namespace {
// Keeps scatter colours strictly between 0 and 1: 0 becomes 0.00001 and 1 becomes 0.99999.
float clampScatter(float v) { return std::max(1e-5f, std::min(0.99999f, v)); }
}  // namespace

void fillScatterVolumeTable(KUtils::FastSSS2Params& p) {
  // refreshDerived sets A and the single-scatter factor from the index (1
  // here: 1.0034057 and 0.14771205 (1 - g)) and inverts the reflectance
  // with the single-scatter term of mode 2 per channel.
  KUtils::refreshDerived(p);
}

KaloScatterVolume::KaloScatterVolume() {
  // The medium points into this object, so the record must live as long as the medium is used.
  medium.data = &record;
  makeParamBlocks();
}

ClassDesc2* KaloScatterVolume::classDesc() { return scatterVolumeClassDesc(); }

ParamDlg* KaloScatterVolume::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new ScatterVolumeParamDlg(this, hwMtlEdit, imp);
}

namespace {
// The rollout a short-map parameter shows in, and its button there.
MapID shortmapRollout(IParamBlock2* pb, const ScatterVolumeSlotDef& s) {
  const ParamDef& d = pb->GetDesc()->GetParamDef(s.shortmap);
  return d.ui.empty() ? MapID(-1) : d.ui.front().map_id;
}
HWND shortmapButton(IParamBlock2* pb, const ScatterVolumeSlotDef& s) {
  const ParamDef& d = pb->GetDesc()->GetParamDef(s.shortmap);
  if (d.ui.empty() || d.ui.front().ctrl_ids.empty()) return nullptr;
  // The button exists only while its rollout has a window; until then the result is null and
  // callers skip the slot.
  IParamMap2* map = pb->GetMap(d.ui.front().map_id);
  return map && map->GetHWnd() ? GetDlgItem(map->GetHWnd(), d.ui.front().ctrl_ids[0]) : nullptr;
}
}  // namespace

int KaloScatterVolume::slotOfWindow(HWND hwnd) {
  if (!pblock || !hwnd) return -1;
  for (int i = 0; i < kSVSlotCount; i++)
    if (shortmapButton(pblock, kScatterVolumeSlots[i]) == hwnd) return i;
  return -1;
}

// Neither the block nor the range is checked here, so the slot must be a valid one, such as a
// non-negative result of slotOfWindow.
Texmap* KaloScatterVolume::slotMap(int slot) { return pblock->GetTexmap(kScatterVolumeSlots[slot].texture, 0); }

void KaloScatterVolume::dropIntoSlot(int slot, Texmap* map) {
  pblock->SetValue(kScatterVolumeSlots[slot].texture, 0, map);
  if (IParamMap2* maps = pblock->GetMap(ScatterVolumeParamDlg::kMaps))
    maps->Invalidate(kScatterVolumeSlots[slot].texture);
}

void KaloScatterVolume::refreshShortmap(int slot) {
  if (!pblock || slot < 0 || slot >= kSVSlotCount) return;
  const ScatterVolumeSlotDef& s = kScatterVolumeSlots[slot];
  HWND item = shortmapButton(pblock, s);
  ICustButton* b = item ? GetICustButton(item) : nullptr;
  if (!b) return;
  // The text index is 0 without a map, 1 with a map switched off and 2 with a map switched on.
  int k = 0;
  if (pblock->GetTexmap(s.texture, 0)) k = pblock->GetInt(s.on, GetCOREInterface()->GetTime()) ? 2 : 1;
  b->SetText(KUtils::externShortcutTexts[k]);
  ReleaseICustButton(b);
}

void KaloScatterVolume::setupShortmaps(MapID map) {
  if (!pblock) return;
  for (int i = 0; i < kSVSlotCount; i++) {
    // Only the buttons in the rollout just set up are handled, since the others may have no window
    // yet.
    if (shortmapRollout(pblock, kScatterVolumeSlots[i]) != map) continue;
    refreshShortmap(i);
    HWND item = shortmapButton(pblock, kScatterVolumeSlots[i]);
    if (ICustButton* b = item ? GetICustButton(item) : nullptr) {
      b->SetDADMgr(this);
      ReleaseICustButton(b);
    }
  }
}

void KaloScatterVolume::onParamChanged(ParamID id) {
  if (!pblock) return;
  if (id == kSVColorMode) updateScatterVolumeLabels(*this);
  // The multiplier is left out because the button's text depends only on the map and its switch.
  for (int i = 0; i < kSVSlotCount; i++)
    if (id == kScatterVolumeSlots[i].texture || id == kScatterVolumeSlots[i].on) refreshShortmap(i);
}

RefTargetHandle KaloScatterVolume::Clone(RemapDir& remap) {
  // A newly constructed object, because a memberwise copy's medium would still point at this
  // material's record.
  auto* fresh = new KaloScatterVolume();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

Texmap* KaloScatterVolume::GetSubTexmap(int i) {
  if (i < 0 || i >= kSVSlotCount || !pblock) return nullptr;
  return pblock->GetTexmap(kScatterVolumeSlots[i].texture, 0);
}

void KaloScatterVolume::SetSubTexmap(int i, Texmap* m) {
  if (i < 0 || i >= kSVSlotCount || !pblock) return;
  pblock->SetValue(kScatterVolumeSlots[i].texture, 0, m);
}

MSTR KaloScatterVolume::GetSubTexmapSlotName(int i) {
  if (i < 0 || i >= kSVSlotCount) return MSTR(u"???");
  return MSTR(kScatterVolumeSlots[i].name);
}

void KaloScatterVolume::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Starts at forever and is narrowed by each read below, so the cache is rebuilt only when a
    // requested time falls outside it.
    validity = FOREVER;
    ScatterVolumeCache c;
    for (int i = 0; i < kSVSlotCount; i++) {
      const ScatterVolumeSlotDef& s = kScatterVolumeSlots[i];
      float percent = 100.0f;
      pblock->GetValue(s.on, t, c.slotOn[i], validity);
      pblock->GetValue(s.multiplier, t, percent, validity);
      c.slotAmount[i] = percent * 0.01f;
      // An amount of zero switches the slot off, so its map is neither updated nor evaluated.
      if (std::fabs(percent) < 1e-6f) {
        c.slotOn[i] = 0;
      } else if (c.slotOn[i]) {
        c.slotMap[i] = pblock->GetTexmap(s.texture, 0);
        if (c.slotMap[i]) c.slotMap[i]->Update(t, validity);
      }
    }
    // Every animatable value narrows the validity: an animated colour or
    // radius is read again at the next frame.
    ::Color sss, scatter, overall;
    float g = 0.0f, radius = 1.0f;
    int mode = 0, bounces = 5, subdivs = 1;
    pblock->GetValue(kSVSSSColor, t, sss, validity);
    pblock->GetValue(kSVScatterColor, t, scatter, validity);
    pblock->GetValue(kSVOverallColor, t, overall, validity);
    pblock->GetValue(kSVPhaseFunction, t, g, validity);
    pblock->GetValue(kSVScatterRadius, t, radius, validity);
    pblock->GetValue(kSVColorMode, t, mode, validity);
    pblock->GetValue(kSVBounces, t, bounces, validity);
    pblock->GetValue(kSVSubdivs, t, subdivs, validity);
    c.sssColor = Color(sss.r, sss.g, sss.b);
    c.scatterColor = Color(clampScatter(scatter.r), clampScatter(scatter.g), clampScatter(scatter.b));
    c.overallColor = Color(overall.r, overall.g, overall.b);

    ScatterVolumeData& d = record;
    d.masterScale = static_cast<float>(GetMasterScale(UNITS_METERS));
    d.cmPerUnit = 100.0f * d.masterScale;
    KUtils::FastSSS2Params& p = d.params;
    p.ior = 1.0f;
    p.singleScatterSubdivs = subdivs;
    p.phaseG = g;
    // The master scale is metres per scene unit, so dividing by cmPerUnit turns a radius in
    // centimetres into scene units. With 0.0254 m per unit, a scatter colour of 0.5 and a radius
    // of 5.08 give 0.5 * 5.08 / 2.54 = 1 unit.
    p.meanFreePath = Color(c.scatterColor.r * radius / d.cmPerUnit, c.scatterColor.g * radius / d.cmPerUnit,
                           c.scatterColor.b * radius / d.cmPerUnit);
    p.singleScatterMode = 2;
    // Called after the parameters above are set, because the derived values are computed from
    // them.
    fillScatterVolumeTable(p);
    d.scatterRadius = radius;
    d.phaseG = g;
    d.bounces = bounces;
    d.subdivs = subdivs;
    d.colorMode = mode;
    cached = c;
    validity &= pblock->GetValidity(t);
  }
  // Applied even when the cache was still good, so the caller's interval is narrowed on every
  // call.
  valid &= validity;
}

void KaloScatterVolume::inputsAt(ShadeContext& sc, Color& surface, Color& scatter) {
  const ScatterVolumeCache& c = cached;
  auto blend = [&](int slot, const Color& base) {
    Texmap* m = c.slotMap[slot];
    if (!m || !c.slotOn[slot]) return base;
    const AColor v = m->EvalColor(sc);
    const float w = c.slotAmount[slot];
    // Alpha only reduces the base; the map's colour is added without being multiplied by it. Base
    // 0.8, map 0.5, alpha 1 and amount 0.25 give 0.8 * 0.75 + 0.5 * 0.25 = 0.725.
    const float keep = 1.0f - std::min(1.0f, std::max(0.0f, v.a)) * w;
    return Color(base.r * keep + std::max(0.0f, v.r) * w, base.g * keep + std::max(0.0f, v.g) * w,
                 base.b * keep + std::max(0.0f, v.b) * w);
  };
  surface = blend(kSVSlotSSSColor, c.sssColor) * blend(kSVSlotOverallColor, c.overallColor);
  float radius = 1.0f;
  if (Texmap* m = c.slotMap[kSVSlotRadius]; m && c.slotOn[kSVSlotRadius]) {
    const float w = c.slotAmount[kSVSlotRadius];
    // Fades from 1 towards the map's value: amount 0.5 and map value 0.2 give 0.6, which scales
    // all three scatter channels.
    radius = 1.0f - w + m->EvalMono(sc) * w;
  }
  const Color s = blend(kSVSlotScatterColor, c.scatterColor) * radius;
  // Clamped again, since the maps and the radius factor can move the cached colour out of range.
  scatter = Color(clampScatter(s.r), clampScatter(s.g), clampScatter(s.b));
}

void KaloScatterVolume::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderBegin(t, core);
  const int threads = core ? std::max(1, core->getNumThreads()) : 1;
  // One table per render thread, and at least one when there is no core or it reports none.
  record.visits.assign(std::size_t(threads), {});
  medium.data = &record;
}

void KaloScatterVolume::renderEnd(KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderEnd(core);
  record.visits.clear();
  record.visits.shrink_to_fit();
}

void KaloScatterVolume::frameBegin(TimeValue, KUtils::KaloCore* core) {
  // Covers a frame that starts without tables from renderBegin. The serials are then zeroed so
  // that no entry carries over from the previous frame.
  if (record.visits.empty()) record.visits.assign(std::size_t(core ? std::max(1, core->getNumThreads()) : 1), {});
  for (auto& table : record.visits)
    for (auto& v : table) v.serial = 0;
}

KUtils::BSDFSampler* KaloScatterVolume::getBSDF(KUtils::KaloContext& ctx, int) {
  // Each sampler comes from the pool and has to go back through releaseBSDF.
  Pools::Element* b = transp.take(ctx);
  if (!b) return nullptr;
  b->volume = &medium;
  inputsAt(ctx.getInterface(), b->surface, b->scatter);
  return b;
}

void KaloScatterVolume::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // The casts step down from the interface to the pool's element type without a check, so only
  // samplers from getBSDF may be passed.
  transp.giveBack(ctx, static_cast<Pools::Element*>(static_cast<TranspBSDF*>(bsdf)));
}

KUtils::KaloVolume* KaloScatterVolume::getVolume(KUtils::KaloContext& ctx) {
  // A local sampler carries the inputs for this one query, so nothing is taken from the pool or
  // has to be returned.
  TranspBSDF at;
  at.volume = &medium;
  inputsAt(ctx.getInterface(), at.surface, at.scatter);
  return at.getVolume(ctx);
}

}  // namespace KaloFastSSS2

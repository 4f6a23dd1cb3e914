/*
 * Holds the material: its parameters, their cached values, its editor buttons and its part in a
 * render. Update copies the block into the cache and derives the scattering record; the map
 * blending, the layer evaluation and buildSkinBSDF then read the cache, so Update must have run
 * for the time being rendered. renderBegin picks the light map that storeFor and prepassMap answer
 * from, and renderEnd lets go of it. getBSDF and releaseBSDF lend pooled objects and take them
 * back.
 */
#include "skinmtl.h"

#include <algorithm>
#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "krender/pb2template.h"
#include "kutils/progress.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "skindlg.h"
#include "sss2bsdf.h"
#include "win32/ui.h"

namespace KaloFastSSS2 {

using KUtils::Color;

namespace {
Color toColor(const ::Color& c) { return Color(c.r, c.g, c.b); }
}  // namespace

// Follows the scattering cap and then the energy cap of the render weights, without reflections.
// Diffuse 0.5 and three layers of 0.5 under a maximum of 1: the layers drop to 0.333 each, the
// total of 1.5 is then scaled by 0.667, leaving diffuse 0.333 and layers 0.222.
Color skinViewportColor(float diffuseAmount, const float layerAmount[3], float maxSSS, const Color& diffuseColor,
                        const Color layerColor[3]) {
  float s[3], a = std::max(0.0f, diffuseAmount);
  float S = 0.0f;
  for (int i = 0; i < 3; i++) S += (s[i] = std::max(0.0f, layerAmount[i]));
  if (S > 1e-6f && S > maxSSS) {
    for (float& v : s) v *= maxSSS / S;
    // The second cap needs the sum after scaling, not the one that tripped the first.
    S = s[0] + s[1] + s[2];
  }
  if (a + S > 1.0f) {
    const float k = 1.0f / (a + S);
    a *= k;
    for (float& v : s) v *= k;
  }
  return diffuseColor * a + layerColor[0] * s[0] + layerColor[1] * s[1] + layerColor[2] * s[2];
}

KaloSkinMtl::KaloSkinMtl() {
  // Gives the cache usable colours until the first Update replaces it whole.
  cached.layerColor[0] = Color(198.0f / 255.0f, 154.0f / 255.0f, 139.0f / 255.0f);
  cached.layerColor[1] = Color(174.0f / 255.0f, 104.0f / 255.0f, 34.0f / 255.0f);
  cached.layerColor[2] = Color(237.0f / 255.0f, 20.0f / 255.0f, 20.0f / 255.0f);
  cached.reflColor[0] = cached.reflColor[1] = Color(1.0f);
  makeParamBlocks();
}

ClassDesc2* KaloSkinMtl::classDesc() { return skinClassDesc(); }

ParamDlg* KaloSkinMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new SkinParamDlg(this, hwMtlEdit, imp);
}

namespace {
// The rollout a slot's short map shows in (-1 for a slot without one), and
// its button there.
MapID skinShortmapRollout(IParamBlock2* pb, const SkinSlotDef& s) {
  if (s.shortmap < 0) return MapID(-1);
  const ParamDef& d = pb->GetDesc()->GetParamDef(ParamID(s.shortmap));
  // A parameter can be shown in several rollouts; the first one listed is taken as the button's
  // home.
  return d.ui.empty() ? MapID(-1) : d.ui.front().map_id;
}
HWND skinShortmapButton(IParamBlock2* pb, const SkinSlotDef& s) {
  const MapID id = skinShortmapRollout(pb, s);
  IParamMap2* map = id == MapID(-1) ? nullptr : pb->GetMap(id);
  // Null while the rollout is closed or has no window, so callers must expect it.
  return map && map->GetHWnd() && s.shortmapCtrl ? GetDlgItem(map->GetHWnd(), s.shortmapCtrl) : nullptr;
}
}  // namespace

int KaloSkinMtl::slotOfWindow(HWND hwnd) {
  // A null window has to be refused before the loop, because slots without a visible button also
  // answer null and would match it.
  if (!pblock || !hwnd) return -1;
  for (int i = 0; i < kSkSlotCount; i++)
    if (skinShortmapButton(pblock, skinSlots()[i]) == hwnd) return i;
  return -1;
}

// Needs a block and a slot from 0 to kSkSlotCount - 1, neither of which is tested here;
// slotOfWindow answers -1 for a foreign window.
Texmap* KaloSkinMtl::slotMap(int slot) { return pblock->GetTexmap(skinSlots()[slot].texture, 0); }

void KaloSkinMtl::dropIntoSlot(int slot, Texmap* map) {
  pblock->SetValue(skinSlots()[slot].texture, 0, map);
  // The Maps rollout shows the same parameter, so it is redrawn when open.
  if (IParamMap2* maps = pblock->GetMap(SkinParamDlg::kMapsMap)) maps->Invalidate(skinSlots()[slot].texture);
}

void KaloSkinMtl::refreshShortmap(int slot) {
  if (!pblock || slot < 0 || slot >= kSkSlotCount) return;
  const SkinSlotDef& s = skinSlots()[slot];
  HWND item = skinShortmapButton(pblock, s);
  ICustButton* b = item ? GetICustButton(item) : nullptr;
  if (!b) return;
  int k = 0;
  // Picks the button text: 0 for no map, 1 for a map whose slot is switched off, 2 for a map in
  // use. The switch is read at the current time because it can differ between frames.
  if (pblock->GetTexmap(s.texture, 0)) k = pblock->GetInt(s.on, GetCOREInterface()->GetTime()) ? 2 : 1;
  b->SetText(KUtils::externShortcutTexts[k]);
  ReleaseICustButton(b);
}

void KaloSkinMtl::setupShortmaps(MapID map) {
  if (!pblock) return;
  for (int i = 0; i < kSkSlotCount; i++) {
    if (skinShortmapRollout(pblock, skinSlots()[i]) != map) continue;
    refreshShortmap(i);
    HWND item = skinShortmapButton(pblock, skinSlots()[i]);
    if (ICustButton* b = item ? GetICustButton(item) : nullptr) {
      // Makes the material the drag-and-drop manager of the button, so a map dragged onto it
      // arrives through slotOfWindow and dropIntoSlot.
      b->SetDADMgr(this);
      ReleaseICustButton(b);
    }
  }
}

void KaloSkinMtl::onParamChanged(ParamID id) {
  if (!pblock) return;
  // These three parameters decide which controls of the scattering rollout are enabled.
  if (id == kSkMultipleScattering || id == kSkAutoDensity || id == kSkPreviewSamples)
    updateSkinScatteringRollout(*this);
  for (int i = 0; i < kSkSlotCount; i++) {
    const SkinSlotDef& s = skinSlots()[i];
    // Both the texture and its switch change the text on the short-map button, but only a new
    // texture changes what the Maps rollout displays.
    if (id != s.texture && id != s.on) continue;
    refreshShortmap(i);
    if (id == s.texture)
      if (IParamMap2* maps = pblock->GetMap(SkinParamDlg::kMapsMap)) maps->Invalidate(id);
  }
}

RefTargetHandle KaloSkinMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloSkinMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

int KaloSkinMtl::RenderBegin(TimeValue, ULONG flags) {
  // Remembered for later: Update limits the sample density with it, and renderBegin passes it to
  // the light map.
  mtlEditRender = (flags & 1) ? 1 : 0;
  return 1;
}

Texmap* KaloSkinMtl::GetSubTexmap(int i) {
  if (i < 0 || i >= kSkSlotCount || !pblock) return nullptr;
  return pblock->GetTexmap(skinSlots()[i].texture, 0);
}

void KaloSkinMtl::SetSubTexmap(int i, Texmap* m) {
  if (i < 0 || i >= kSkSlotCount || !pblock) return;
  pblock->SetValue(skinSlots()[i].texture, 0, m);
}

MSTR KaloSkinMtl::GetSubTexmapSlotName(int i) {
  if (i < 0 || i >= kSkSlotCount) return MSTR(u"???");
  return MSTR(skinSlots()[i].name);
}

void KaloSkinMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Starts as wide as possible and is narrowed by each value and map read below, so the cache is
    // rebuilt exactly when t leaves the span in which they all hold.
    validity = FOREVER;
    SkinCache c;
    for (int i = 0; i < kSkSlotCount; i++) {
      const SkinSlotDef& s = skinSlots()[i];
      float percent = 100.0f;
      pblock->GetValue(s.on, t, c.slotOn[i], validity);
      pblock->GetValue(s.multiplier, t, percent, validity);
      c.slotMult[i] = percent * 0.01f;
      // A multiplier of zero switches the slot off, so its map is neither updated nor evaluated
      // during shading.
      if (std::fabs(percent) < 1e-6f) {
        c.slotOn[i] = 0;
      } else if (c.slotOn[i]) {
        c.slotMap[i] = pblock->GetTexmap(s.texture, 0);
        // The map must be updated before it is evaluated, and its own validity narrows that of the
        // material.
        if (c.slotMap[i]) c.slotMap[i]->Update(t, validity);
      }
    }
    ::Color col;
    auto colour = [&](ParamID id) {
      pblock->GetValue(id, t, col, validity);
      return toColor(col);
    };
    pblock->GetValue(kSkScale, t, c.scale, validity);
    pblock->GetValue(kSkMaxSSSAmount, t, c.maxSSSAmount, validity);
    pblock->GetValue(kSkMaxReflectionAmount, t, c.maxReflectionAmount, validity);
    c.opacity = colour(kSkOpacity);
    c.diffuseColor = colour(kSkDiffuseColor);
    pblock->GetValue(kSkDiffuseAmount, t, c.diffuseAmount, validity);
    const ParamID layerIds[3][3] = {{kSkShallowColor, kSkShallowAmount, kSkShallowRadius},
                                    {kSkMediumColor, kSkMediumAmount, kSkMediumRadius},
                                    {kSkDeepColor, kSkDeepAmount, kSkDeepRadius}};
    for (int i = 0; i < 3; i++) {
      c.layerColor[i] = colour(layerIds[i][0]);
      pblock->GetValue(layerIds[i][1], t, c.layerAmount[i], validity);
      pblock->GetValue(layerIds[i][2], t, c.layerRadius[i], validity);
    }
    const ParamID reflIds[2][6] = {{kSkPrimaryColor, kSkPrimaryAmount, kSkPrimaryGlossiness, kSkPrimarySubdivs,
                                    kSkPrimaryFresnel, kSkPrimaryFresnelIOR},
                                   {kSkSecondaryColor, kSkSecondaryAmount, kSkSecondaryGlossiness, kSkSecondarySubdivs,
                                    kSkSecondaryFresnel, kSkSecondaryFresnelIOR}};
    for (int i = 0; i < 2; i++) {
      c.reflColor[i] = colour(reflIds[i][0]);
      pblock->GetValue(reflIds[i][1], t, c.reflAmount[i], validity);
      pblock->GetValue(reflIds[i][2], t, c.reflGlossiness[i], validity);
      pblock->GetValue(reflIds[i][3], t, c.reflSubdivs[i], validity);
      pblock->GetValue(reflIds[i][4], t, c.reflFresnel[i], validity);
      pblock->GetValue(reflIds[i][5], t, c.reflFresnelIOR[i], validity);
    }
    pblock->GetValue(kSkMultipleScattering, t, c.multipleScattering, validity);
    pblock->GetValue(kSkScatterGI, t, c.scatterGI, validity);
    pblock->GetValue(kSkRaytracedScatterTextures, t, c.raytracedScatterTextures, validity);
    pblock->GetValue(kSkRaytracedSubdivs, t, c.raytracedSubdivs, validity);
    pblock->GetValue(kSkPrepassRate, t, c.prepassRate, validity);
    pblock->GetValue(kSkPrepassId, t, c.prepassId, validity);
    pblock->GetValue(kSkPrepassAccuracy, t, c.prepassAccuracy, validity);
    pblock->GetValue(kSkAutoDensity, t, c.autoDensity, validity);
    pblock->GetValue(kSkSamplesPerUnitArea, t, c.samplesPerUnitArea, validity);
    pblock->GetValue(kSkSurfaceOffset, t, c.surfaceOffset, validity);
    pblock->GetValue(kSkPreviewSamples, t, c.previewSamples, validity);
    pblock->GetValue(kSkMaxDistance, t, c.maxDistance, validity);
    c.backgroundColor = colour(kSkBackgroundColor);
    c.samplesColor = colour(kSkSamplesColor);
    pblock->GetValue(kSkReflectTrace, t, c.reflectTrace, validity);
    pblock->GetValue(kSkReflectMaxDepth, t, c.reflectMaxDepth, validity);
    pblock->GetValue(kSkCutoff, t, c.cutoff, validity);
    // The preview belongs to the object samples, so a value left over from mode 1 must not reach
    // the other modes.
    if (c.multipleScattering != 1) c.previewSamples = 0;
    cached = c;

    // Centimetres per scene unit over the scale; the radii are centimetres.
    masterScale = static_cast<float>(GetMasterScale(UNITS_METERS));
    // With scale 1 and a scene unit of one inch, masterScale is 0.0254 and unit is 2.54, so a
    // radius of 1 cm becomes 0.394 scene units. Scale 2 halves unit and doubles that. The floor on
    // the scale prevents a division by zero.
    unit = 100.0f / std::max(1e-4f, c.scale) * masterScale;
    KUtils::FastSSS2Params& r = record;
    r.ior = 1.0f;
    r.phaseG = 1.0f;
    r.singleScatterMode = 0;
    // The three layer radii travel as the three colour channels, in the order shallow, medium,
    // deep that buildSkinBSDF uses for the weighted colours.
    r.meanFreePath = Color(c.layerRadius[0] / unit, c.layerRadius[1] / unit, c.layerRadius[2] / unit);
    r.frontLighting = r.backLighting = 1;
    r.refractionDepth = 0;
    r.scatterGI = c.scatterGI;
    r.prepassLODThreshold = 4.0f;
    r.prepassBlur = 1.2f;
    r.interpolationAccuracy = c.prepassAccuracy;
    r.singleScatterSubdivs = c.raytracedSubdivs;
    r.multipleScatteringMode = c.multipleScattering;
    r.autoDensity = c.autoDensity;
    r.surfaceOffset = c.surfaceOffset;
    r.previewSamples = c.previewSamples;
    r.maxDistance = c.maxDistance;
    r.backgroundColor = c.backgroundColor;
    r.samplesColor = c.samplesColor;
    r.samplesPerUnitArea = c.samplesPerUnitArea;
    recordTextures = c.raytracedScatterTextures ? &textures : nullptr;
    KUtils::refreshDerived(r);
    if (r.multipleScatteringMode == 1) {
      if (r.autoDensity) {
        // 4 / (pi r^2) of the smallest usable radius, within the bound.
        float smallest = 1e18f;
        for (float rad : c.layerRadius) {
          const float u = rad / unit;
          // Zero radii are passed over, since they would ask for an endless density. If no radius
          // is usable, smallest stays at 1e18 and the density comes out practically zero.
          if (u > 1e-12f && u < 1e18f) smallest = std::min(smallest, u);
        }
        // The smallest radius rules because its layer needs the closest samples: radii of 0.5, 1
        // and 2 scene units give 4 / (pi * 0.25), about 5.09 samples per unit area.
        const float d = 4.0f / (3.14159265f * smallest * smallest);
        r.samplesPerUnitArea = std::isfinite(d) ? std::min(d, KUtils::kMaxSamplesPerUnitArea) : 0.0f;
      } else {
        r.samplesPerUnitArea = std::min(r.samplesPerUnitArea, KUtils::kMaxSamplesPerUnitArea);
      }
      // Applies to the automatic and the entered density alike, and keeps material editor renders
      // down to few samples.
      if (mtlEditRender) r.samplesPerUnitArea = std::max(0.0f, std::min(0.01f, r.samplesPerUnitArea));
    }
  }
  // Done even when nothing was recomputed, because the caller still needs to know how long the
  // cached values hold.
  valid &= validity;
}

ULONG KaloSkinMtl::LocalRequirements(int) {
  // Answers from the cache, so the result belongs to the time of the last Update.
  const SkinCache& c = cached;
  const float mean = (c.opacity.r + c.opacity.g + c.opacity.b) / 3.0f;
  ULONG req = 0x10000000;
  const bool opacityMap =
      c.slotOn[kSkSlotOpacity] && c.slotMap[kSkSlotOpacity] && std::fabs(c.slotMult[kSkSlotOpacity]) > 1e-6f;
  // Replaces the starting value instead of adding to it, while the displacement bit below is added
  // to whichever of the two stands.
  if (std::fabs(mean - 1.0f) > 1e-6f || opacityMap) req = 0x8;
  if (c.slotOn[kSkSlotDisplacement] && c.slotMap[kSkSlotDisplacement] && c.slotMult[kSkSlotDisplacement] != 0.0f)
    req |= 0x100000;
  return req;
}

::Color KaloSkinMtl::GetDiffuse(int, BOOL) {
  if (!pblock) return ::Color(0.0f, 0.0f, 0.0f);
  // Reads the block at time 0 instead of the cache, so the viewport colour does not depend on
  // Update having run; maps are left out of it.
  float layers[3] = {pblock->GetFloat(kSkShallowAmount, 0), pblock->GetFloat(kSkMediumAmount, 0),
                     pblock->GetFloat(kSkDeepAmount, 0)};
  const KUtils::Color colours[3] = {toColor(pblock->GetColor(kSkShallowColor, 0)),
                                    toColor(pblock->GetColor(kSkMediumColor, 0)),
                                    toColor(pblock->GetColor(kSkDeepColor, 0))};
  const KUtils::Color v =
      skinViewportColor(pblock->GetFloat(kSkDiffuseAmount, 0), layers, pblock->GetFloat(kSkMaxSSSAmount, 0),
                        toColor(pblock->GetColor(kSkDiffuseColor, 0)), colours);
  return ::Color(v.r, v.g, v.b);
}

void KaloSkinMtl::Shade(ShadeContext& sc) {
  // Outside the renderer the material shows nothing, and writes every
  // output so: the G-buffer id (when it has one) and a black, opaque result.
  if (const int id = GetGBufID()) sc.SetGBufferID(id);
  sc.out.c = ::Color(0.0f, 0.0f, 0.0f);
  sc.out.t = ::Color(0.0f, 0.0f, 0.0f);
}

float KaloSkinMtl::EvalDisplacement(ShadeContext& sc) {
  const int s = kSkSlotDisplacement;
  Texmap* m = cached.slotMap[s];
  if (!m || !cached.slotOn[s] || cached.slotMult[s] == 0.0f) return 0.0f;
  // The multiplier is a fraction, so a map value of 0.8 at 50 percent displaces by 0.4.
  return m->EvalMono(sc) * cached.slotMult[s];
}

Color KaloSkinMtl::blendColor(int slot, const Color& base, ShadeContext& sc) const {
  Texmap* m = cached.slotMap[slot];
  if (!m || !cached.slotOn[slot]) return base;
  const AColor v = m->EvalColor(sc);
  const float k = cached.slotMult[slot];
  // The map's colour is added without being multiplied by its alpha, which treats it as
  // premultiplied. Base 0.8 under a map value of 0.3 with alpha 0.5 gives 0.4 + 0.3 = 0.7 at full
  // strength, and 0.6 + 0.15 = 0.75 at half.
  const float keep = 1.0f - std::min(1.0f, std::max(0.0f, v.a)) * k;
  return Color(base.r * keep + std::max(0.0f, v.r) * k, base.g * keep + std::max(0.0f, v.g) * k,
               base.b * keep + std::max(0.0f, v.b) * k);
}

float KaloSkinMtl::blendAmount(int slot, float base, ShadeContext& sc) const {
  Texmap* m = cached.slotMap[slot];
  if (!m || !cached.slotOn[slot]) return base;
  const float k = cached.slotMult[slot];
  // A plain mix: base 0.4 and map value 1 at 25 percent give 0.3 + 0.25 = 0.55. The result is not
  // clamped and can leave the usual range when the multiplier exceeds 1, so callers set their own
  // bounds.
  return base * (1.0f - k) + m->EvalMono(sc) * k;
}

void KaloSkinMtl::evalLayerColors(ShadeContext& sc, Color out[3]) {
  const int colourSlots[3] = {kSkSlotShallowColor, kSkSlotMediumColor, kSkSlotDeepColor};
  const int amountSlots[3] = {kSkSlotShallowAmount, kSkSlotMediumAmount, kSkSlotDeepAmount};
  float a[3], S = 0.0f;
  for (int i = 0; i < 3; i++) {
    out[i] = blendColor(colourSlots[i], cached.layerColor[i], sc);
    S += (a[i] = blendAmount(amountSlots[i], cached.layerAmount[i], sc));
  }
  // Weights each colour by its share of the amounts, not by the amounts themselves: 0.6, 0.3 and
  // 0.3 become 0.5, 0.25 and 0.25. With no scattering at all the colours are black, which also
  // avoids dividing by zero.
  for (int i = 0; i < 3; i++) out[i] = S > 1e-6f ? out[i] * (a[i] / S) : Color(0.0f);
}

void KaloSkinMtl::layerRadii(ShadeContext& sc, float out[3]) const {
  const int radiusSlots[3] = {kSkSlotShallowRadius, kSkSlotMediumRadius, kSkSlotDeepRadius};
  for (int i = 0; i < 3; i++) out[i] = std::max(0.0f, blendAmount(radiusSlots[i], cached.layerRadius[i], sc));
}

Color KaloSkinMtl::subsurfaceColorAt(ShadeContext& sc) {
  Color l[3];
  evalLayerColors(sc, l);
  // The shares add up to 1, so this is the average layer colour; how strong the scattering is does
  // not show in it.
  return l[0] + l[1] + l[2];
}

Color KaloSkinMtl::scatterVectorAt(ShadeContext& sc) {
  float r[3];
  layerRadii(sc, r);
  // Packs the radii as entered, in centimetres; the record's meanFreePath holds them divided by
  // unit.
  return Color(r[0], r[1], r[2]);
}

void KaloSkinMtl::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderBegin(t, core);
  // Clears what an earlier render left behind, before the early return, so that a material without
  // a block or core ends up with no map.
  mapInUse = nullptr;
  lightMap.mapIndex = -1;
  autoDensityLogged = 0;
  if (!pblock || !core) return;
  Interval v = FOREVER;
  // Has to precede the choice of map, because the object stores below take their density, offset
  // and accuracy from the record that Update fills.
  Update(t, v);
  const int mode = pblock->GetInt(kSkMultipleScattering, 0);
  const int preview = mode == 1 ? pblock->GetInt(kSkPreviewSamples, 0) : 0;
  if (mode == 1) {
    mapInUse = &lightMap;
    lightMap.objectStores().begin(core, record.samplesPerUnitArea, record.surfaceOffset, record.interpolationAccuracy,
                                  record.scatterGI, 0, &textures);
    return;
  }
  // The raytraced mode needs no stored samples and leaves mapInUse null.
  if (mode != 0) return;
  lightMap.init(pblock->GetInt(kSkPrepassRate, 0), core->getNumThreads(), pblock->GetFloat(kSkPrepassAccuracy, 0), core,
                mtlEditRender, 0, std::string(), preview);
  // The material's own map is prepared first, then the table may settle on another one according
  // to the prepass id, so mapInUse need not point to lightMap.
  mapInUse = choosePrepassMap(*core, lightMap, pblock->GetInt(kSkPrepassId, 0), prepassTable, MSTR(GetName()).ToUTF8());
}

void KaloSkinMtl::renderEnd(KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderEnd(core);
  endPrepassMaps(core, prepassTable);
  // Dropped last, so that storeFor, prepassMap and frameEnd find nothing once the render is over.
  mapInUse = nullptr;
}

void KaloSkinMtl::frameBegin(TimeValue, KUtils::KaloCore* core) {
  if (cached.multipleScattering != 1 || !cached.autoDensity || autoDensityLogged || !core) return;
  // Set before the name is looked at, so the message is tried once per render; renderBegin clears
  // it again.
  autoDensityLogged = 1;
  const std::string name = MSTR(GetName()).ToUTF8();
  if (KUtils::ProgressCallback* log = core->getProgressCallback(); log && !name.empty())
    log->message(0, KUtils::levelInfo, "Auto samples per unit area for material \"%s\" set to %g", name.c_str(),
                 double(record.samplesPerUnitArea));
}

void KaloSkinMtl::frameEnd(KUtils::KaloCore*) {
  // The samples belong to one frame, so the map is emptied while mapInUse itself stays for the
  // next.
  if (mapInUse) mapInUse->reset();
}

const KUtils::SSSSampleStore* KaloSkinMtl::storeFor(KUtils::KaloContext& rc) {
  if (!mapInUse) return nullptr;
  // In mode 1 the object stores decide for this context; mode 0 hands out the map's own store and
  // mode 2 has none.
  if (record.multipleScatteringMode == 1) return mapInUse->objectStores().ready(rc);
  if (record.multipleScatteringMode != 0) return nullptr;
  return &mapInUse->sampleStore();
}

KUtils::IrradianceMap* KaloSkinMtl::prepassMap(KUtils::KaloContext& rc) {
  // renderBegin sets its own map's index to -1, and a negative index means that there is no
  // prepass map to ask the core for.
  if (record.multipleScatteringMode != 0 || !mapInUse || mapInUse->mapIndex < 0 || !rc.getCore()) return nullptr;
  return rc.getCore()->getIrradianceMap(mapInUse->mapIndex);
}

KUtils::BSDFSampler* KaloSkinMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  if (ctx.rayFlags & KUtils::rayflags::kShadow) {
    // A shadow ray sees only how much the skin lets through.
    DiffusePools::Element* d = diffuses.take(ctx);
    // The pool may have nothing to give; the caller then gets null.
    if (!d) return nullptr;
    const Color o = blendColor(kSkSlotOpacity, cached.opacity, ctx.getInterface());
    // Black diffuse with the transparency as the part let through: an opacity of 0.7 passes 0.3.
    // Bump, Fresnel and scattering are skipped, since they do not affect what a shadow ray needs.
    setupDiffuse(*d, ctx, Color(0.0f),
                 Color(std::max(0.0f, 1.0f - o.r), std::max(0.0f, 1.0f - o.g), std::max(0.0f, 1.0f - o.b)), 0);
    return static_cast<KUtils::BSDFSampler*>(d);
  }
  Pools::Element* b = skins.take(ctx);
  if (!b) return nullptr;
  return buildSkinBSDF(ctx, *this, *b);
}

void KaloSkinMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  // The object arrives as the wrapper or as a bare BRDF, and its tag is the common way to either.
  // Anything without a tag did not come from these pools and is left alone. The static casts that
  // follow rely on the tag, which the constructors of the two classes set, to name the real type.
  SkinPoolTag* tag = poolTagOf(bsdf);
  if (!tag) return;
  // The tag, not the ray that asked, says which pool the object is from.
  if (tag->pool == SkinPoolTag::kSkinPool)
    skins.giveBack(ctx, static_cast<Pools::Element*>(static_cast<SkinBSDF*>(tag)));
  else if (tag->pool == SkinPoolTag::kDiffusePool)
    diffuses.giveBack(ctx, static_cast<DiffusePools::Element*>(static_cast<SkinDiffuseBRDF*>(tag)));
}

}  // namespace KaloFastSSS2

/*
 * Connects the car paint to the host: construction, cloning, the editor rollouts, the render cache
 * and displacement. Update copies the parameter block into the cache and narrows validity to the
 * time span for which those values hold. LocalRequirements and EvalDisplacement read only the
 * cached slots, so they reflect the last Update, while DisplacementValidity and GetDiffuse go to
 * the parameter block directly.
 */
#include "carpaint.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"

namespace KaloCarPaint {

namespace {
KUtils::Color toColor(const Color& c) { return KUtils::Color(c.r, c.g, c.b); }
}  // namespace

SkeletonTexmap::SkeletonTexmap() {
  // The generated rollouts need the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&carPaintBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

SkeletonTexmap::~SkeletonTexmap() = default;

ClassDesc2* SkeletonTexmap::classDesc() { return &carPaintClassDesc(); }

SubTexSlot* SkeletonTexmap::slots() { return carPaintSlots(); }

RefTargetHandle SkeletonTexmap::Clone(RemapDir& remap) {
  auto* fresh = new SkeletonTexmap();
  cloneBaseInto(*fresh, remap);
  // With the interval empty, the clone's next readFlakeMapParams rereads the flake values and
  // clears flakeMapBuilt, so frameBegin builds a map for the clone.
  fresh->flakeMapValid.SetEmpty();
  return fresh;
}

ParamDlg* SkeletonTexmap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  const PaintParamDlg::Rollout rollouts[] = {
      {0, u"Base layer parameters", &carPaintDlgProc()},
      {1, u"Flake layer parameters", &carPaintDlgProc()},
      {2, u"Coat layer parameters", &carPaintDlgProc()},
      {3, u"Options", nullptr},
      {4, u"Maps", nullptr},
  };
  // The count must match the array. The array may be local because the constructor walks it before
  // returning and keeps no pointer to it.
  return new PaintParamDlg(this, hwMtlEdit, imp, u"KaloCarPaintMtl Parameters", rollouts, 5);
}

void SkeletonTexmap::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    Interval& iv = validity;
    // Each GetValue below can only shrink this interval, so it must start at FOREVER; what remains
    // is the span in which every value read still holds.
    iv = FOREVER;
    int trace = 1, baseTrace = 1, flakeTrace = 1, coatTrace = 1;
    Color c;
    pblock->GetValue(kTraceReflections, t, trace, iv);
    pblock->GetValue(kDoubleSided, t, cache.doubleSided, iv);
    pblock->GetValue(kCutoff, t, cache.cutoffThreshold, iv);
    pblock->GetValue(kSubdivs, t, cache.subdivs, iv);
    pblock->GetValue(kEnvPriority, t, cache.environmentPriority, iv);
    pblock->GetValue(kMaxReflectionDepth, t, cache.maxReflectionDepth, iv);
    pblock->GetValue(kBaseColor, t, c, iv);
    cache.baseColor = toColor(c);
    pblock->GetValue(kBaseReflection, t, cache.baseReflection, iv);
    pblock->GetValue(kBaseGlossiness, t, cache.baseGlossiness, iv);
    pblock->GetValue(kBaseTraceReflections, t, baseTrace, iv);
    pblock->GetValue(kFlakeColor, t, c, iv);
    cache.flake.color = toColor(c);
    pblock->GetValue(kFlakeGlossiness, t, cache.flake.glossiness, iv);
    pblock->GetValue(kFlakeOrientation, t, cache.flake.orientation, iv);
    pblock->GetValue(kFlakeScale, t, cache.flake.scale, iv);
    pblock->GetValue(kFlakeMapChannel, t, cache.flake.mapChannel, iv);
    pblock->GetValue(kFlakeMappingType, t, cache.flake.mappingType, iv);
    pblock->GetValue(kFlakeTraceReflections, t, flakeTrace, iv);
    readFlakeMapParams(t, iv);
    pblock->GetValue(kCoatColor, t, c, iv);
    cache.coatColor = toColor(c);
    pblock->GetValue(kCoatStrength, t, cache.coatStrength, iv);
    pblock->GetValue(kCoatGlossiness, t, cache.coatGlossiness, iv);
    pblock->GetValue(kCoatTraceReflections, t, coatTrace, iv);
    readSlots(t, iv);
    // The main switch overrides the three layer switches. With base and coat on and flakes off the
    // result is 1 | 0 | 4 = 5; with the main switch off it is 0.
    cache.traceFlags = trace ? (baseTrace ? 1 : 0) | (flakeTrace ? 2 : 0) | (coatTrace ? 4 : 0) : 0;
  }
  valid &= validity;
}

ULONG SkeletonTexmap::LocalRequirements(int) {
  const SlotCache& s = cache.slots;
  // readSlots leaves the texmap null for a slot that is switched off, so this test covers the
  // slot's switch as well.
  return s.slotTexmap[kSlotDisplacement] && s.slotMultiplier[kSlotDisplacement] != 0.0f ? MTLREQ_DISPLACEMAP : 0;
}

float SkeletonTexmap::EvalDisplacement(ShadeContext& sc) {
  const SlotCache& s = cache.slots;
  Texmap* m = s.slotTexmap[kSlotDisplacement];
  if (!m || s.slotMultiplier[kSlotDisplacement] == 0.0f) return 0.0f;
  return m->EvalMono(sc) * s.slotMultiplier[kSlotDisplacement];
}

Interval SkeletonTexmap::DisplacementValidity(TimeValue t) {
  Interval iv = FOREVER;
  if (!pblock) return iv;
  const SubTexSlot& s = slots()[kSlotDisplacement];
  int on = 0;
  pblock->GetValue(s.on, t, on, iv);
  // A slot that is off gives no displacement, so its map and multiplier must not shorten the
  // interval.
  if (on) {
    Texmap* m = nullptr;
    float mult = 0.0f;
    pblock->GetValue(s.map, t, m, iv);
    pblock->GetValue(s.multiplier, t, mult, iv);
    if (m) iv &= m->Validity(t);
  }
  return iv;
}

Color SkeletonTexmap::GetDiffuse(int, BOOL) {
  return pblock ? pblock->GetColor(kBaseColor, 0) : Color(0.3f, 0.4f, 0.5f);
}

}  // namespace KaloCarPaint

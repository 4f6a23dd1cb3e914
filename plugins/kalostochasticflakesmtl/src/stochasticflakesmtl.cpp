/*
 * Connects the material to 3ds Max: it answers for sub-maps and interfaces, greys out rollout
 * controls, saves and loads, and copies block values into the cache that shading reads. A change
 * in the parameter block empties validity; the next Update then refills the cache and narrows
 * validity to the span over which the values hold. Loading takes two steps: Load reads the chunks
 * and the conversion flag, and proc, registered as a post-load callback, turns an older flake
 * count into its root.
 */
#include "stochasticflakesmtl.h"

#include <cmath>

#include "krender/pb2template.h"
#include "max/params/iparamm2.h"

namespace KaloStochasticFlakes {

namespace {

constexpr ULONG kRenderMtlInterface = 0x13072005;
constexpr ULONG kSubMapInterface = 0x1260;
// Both arrays are indexed by sub-map number and must keep one order, the one given to mapRows in
// the block's declaration. SubAnim shifts it by one because its 0 is the block.
const ParamID kSubTexParams[3] = {kReflectionMap, kRandomColorMap, kGlossinessMap};
const MCHAR* const kSubTexNames[3] = {u"Reflection filter map", u"Random color map", u"Hilight glossiness map"};

}  // namespace

StochasticFlakesMtl::StochasticFlakesMtl() {
  // The generated rollouts need the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&flakesParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

StochasticFlakesMtl::~StochasticFlakesMtl() {
  scalar.freeMem();
  coloured.freeMem();
}

ClassDesc2* StochasticFlakesMtl::classDesc() { return &flakesClassDesc(); }

RefTargetHandle StochasticFlakesMtl::Clone(RemapDir& remap) {
  auto* fresh = new StochasticFlakesMtl();
  cloneBaseInto(*fresh, remap);
  // The flag has to travel with the count it describes: a 0 beside an already converted count
  // would make a save and load take the root again, 3000 becoming 54.
  fresh->flakeCountConverted = flakeCountConverted;
  return fresh;
}

void* StochasticFlakesMtl::GetInterface(ULONG id) {
  // The result is a bare void pointer, so the cast to the exact base has to happen here: the bases
  // of one object can lie at different addresses.
  if (id == kRenderMtlInterface) return static_cast<KUtils::KRenderMtl*>(this);
  if (id == kSubMapInterface) return static_cast<Mtl*>(this);
  return Mtl::GetInterface(id);
}

RefResult StochasticFlakesMtl::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                                BOOL) {
  if (!target || target != pblock) return REF_SUCCEED;
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  validity.SetEmpty();
  const ParamID changed = pblock->LastNotifyParamID();
  if (changed == kColoredFlakes) applyEnableRules(1);
  if (changed == kEnableFlakes)
    for (int m = 0; m < 3; m++) applyEnableRules(m);
  if (changed == kMappingType) applyEnableRules(0);
  flakesParamBlockDesc().InvalidateUI(changed);
  return REF_SUCCEED;
}

void StochasticFlakesMtl::applyEnableRules(int map) {
  // GetMap gives null while the rollout is not on screen, and then there is nothing to grey out.
  IParamMap2* m = pblock ? pblock->GetMap(MapID(map)) : nullptr;
  if (!m) return;
  const BOOL on = pblock->GetInt(kEnableFlakes) != 0;
  const int mode = pblock->GetInt(kColoredFlakes);
  switch (map) {
    case 0:
      // Glossiness, subdivs and the filter are left out because fill passes them on with the
      // flakes off too.
      for (ParamID id : {kNumFlakes, kBlurAngle, kMappingType, kFlakeScale, kSeed}) m->Enable(id, on);
      m->Enable(kMapChannel, on && pblock->GetInt(kMappingType) == 0);
      break;
    case 1:
      m->Enable(kSaturation, on && mode == 1);
      m->Enable(kLightness, on && mode == 1);
      for (ParamID id : {kRandomColorMap, kRandomColorMapOn, kRandomColorMapMult}) m->Enable(id, on && mode == 2);
      m->Enable(kWhiteAverage, on && mode != 0);
      break;
    case 2:
      m->Enable(kBlendMin, on);
      m->Enable(kBlendMax, on);
      break;
    default: break;
  }
}

Animatable* StochasticFlakesMtl::SubAnim(int i) {
  if (i == 0) return pblock;
  return i >= 1 && i <= 3 ? GetSubTexmap(i - 1) : nullptr;
}

MSTR StochasticFlakesMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Params");
  return GetSubTexmapSlotName(i - 1);
}

Texmap* StochasticFlakesMtl::GetSubTexmap(int i) {
  return pblock && i >= 0 && i < 3 ? pblock->GetTexmap(kSubTexParams[i], 0) : nullptr;
}

void StochasticFlakesMtl::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i >= 0 && i < 3) pblock->SetValue(kSubTexParams[i], 0, m);
}

MSTR StochasticFlakesMtl::GetSubTexmapSlotName(int i) { return MSTR(i >= 0 && i < 3 ? kSubTexNames[i] : u""); }

IOResult StochasticFlakesMtl::Save(ISave* isave) {
  // This chunk has to come first: Load takes a file that starts with any other chunk for an older
  // one and then ignores the flag.
  isave->BeginChunk(kBaseDataChunk);
  const IOResult res = MtlBase::Save(isave);
  if (res != IO_OK) return res;
  isave->EndChunk();
  isave->BeginChunk(kFlakeCountChunk);
  ULONG written = 0;
  const std::int32_t converted = flakeCountConverted;
  const IOResult w = isave->Write(&converted, sizeof converted, &written);
  if (w != IO_OK) return w;
  isave->EndChunk();
  return IO_OK;
}

IOResult StochasticFlakesMtl::Load(ILoad* iload) {
  // The flag stays 0 for files that carry none, which tells proc to convert the count.
  flakeCountConverted = 0;
  iload->RegisterPostLoadCallback(this, Priority());
  // Scenes of older versions start with the skeleton's chunk of base data
  // (0x4000), where this version writes 0x5431 first and 0x4000 holds the
  // conversion flag.
  bool first = true, older = false;
  IOResult res, last = IO_OK;
  while ((res = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (first) older = id != kBaseDataChunk;
    first = false;
    IOResult chunkRes = IO_OK;
    if (older) {
      if (id == KaloMaterials::kMtlBaseChunk) chunkRes = MtlBase::Load(iload);
    } else if (id == kBaseDataChunk) {
      chunkRes = MtlBase::Load(iload);
    } else if (id == kFlakeCountChunk) {
      std::int32_t v = 0;
      ULONG got = 0;
      chunkRes = iload->Read(&v, sizeof v, &got);
      if (chunkRes == IO_OK) flakeCountConverted = v;
    }
    // Closing also skips whatever was left unread, so unknown chunks are passed over. It runs
    // before the error checks, and the chunk's own error is returned in preference to a closing
    // error.
    last = iload->CloseChunk();
    if (chunkRes != IO_OK) return chunkRes;
    if (last != IO_OK) return last;
  }
  return res == IO_ERROR ? IO_ERROR : last;
}

void StochasticFlakesMtl::proc(ILoad*) {
  if (!flakeCountConverted && pblock) {
    const int stored = pblock->GetInt(kNumFlakes, 0);
    // The older count is the total per cell, the present one its root, which fill squares again:
    // 9000000 becomes 3000. The root is truncated, so 10 becomes 3, and a negative count becomes
    // 0.
    pblock->SetValue(kNumFlakes, 0, int(std::sqrt(double(stored < 0 ? 0 : stored))));
  }
  flakeCountConverted = 1;
}

void StochasticFlakesMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    validity = FOREVER;
    FlakeParams& c = cache;
    Interval& v = validity;
    readDistributionParams(t, v);
    pblock->GetValue(kGlossinessMap, t, c.glossinessMap, v);
    pblock->GetValue(kGlossinessMapOn, t, c.glossinessMapOn, v);
    pblock->GetValue(kGlossinessMapMult, t, c.glossinessMapMult, v);
    pblock->GetValue(kReflectionFilter, t, c.filter, v);
    pblock->GetValue(kReflectionMap, t, c.filterMap, v);
    pblock->GetValue(kReflectionMapOn, t, c.filterMapOn, v);
    pblock->GetValue(kReflectionMapMult, t, c.filterMapMult, v);
    pblock->GetValue(kSubdivs, t, c.subdivs, v);
    pblock->GetValue(kFlakeScale, t, c.flakeScale, v);
    pblock->GetValue(kEnableFlakes, t, c.flakesOn, v);
    pblock->GetValue(kMappingType, t, c.mappingType, v);
    pblock->GetValue(kMapChannel, t, c.mapChannel, v);
    // The percentages are read afresh from the block above, so the division does not build up. The
    // random colour multiplier is absent because readDistributionParams has already scaled it; a
    // second division would turn 100 percent into 0.01.
    c.glossinessMapMult /= 100.0f;
    c.filterMapMult /= 100.0f;
    // Updating the maps with the same interval makes the cache expire as soon as one of them does.
    for (Texmap* m : {c.filterMap, c.randomColorMap, c.glossinessMap})
      if (m) m->Update(t, v);
  }
  valid &= validity;
}

// Shared by Update and renderBegin. It uses pblock unchecked, so callers test it first, and v is
// narrowed to the span over which all the values read here hold.
void StochasticFlakesMtl::readDistributionParams(TimeValue t, Interval& v) {
  FlakeParams& c = cache;
  pblock->GetValue(kGlossiness, t, c.glossiness, v);
  pblock->GetValue(kBlurAngle, t, c.coneAngle, v);
  pblock->GetValue(kNumFlakes, t, c.numFlakes, v);
  pblock->GetValue(kBrdfType, t, c.brdfType, v);
  pblock->GetValue(kSeed, t, c.seed, v);
  pblock->GetValue(kColoredFlakes, t, c.coloredFlakes, v);
  pblock->GetValue(kSaturation, t, c.saturation, v);
  pblock->GetValue(kLightness, t, c.lightness, v);
  pblock->GetValue(kRandomColorMap, t, c.randomColorMap, v);
  pblock->GetValue(kRandomColorMapOn, t, c.randomColorMapOn, v);
  pblock->GetValue(kRandomColorMapMult, t, c.randomColorMapMult, v);
  c.randomColorMapMult /= 100.0f;
  pblock->GetValue(kWhiteAverage, t, c.whiteAverage, v);
  pblock->GetValue(kBlendMin, t, c.blendMin, v);
  pblock->GetValue(kBlendMax, t, c.blendMax, v);
}

void StochasticFlakesMtl::clearCaches() { cache = FlakeParams(); }

}  // namespace KaloStochasticFlakes

/*
 * Connects the material's parameter block to the renderer. Update() reads the block into a cache
 * together with the time span it holds for, and the BSDFs handed out by getBSDF() shade from that
 * cache. renderBegin() registers the two light maps with the core when the algorithm needs them.
 * BSDFs are pooled: each one taken is filled for its point and goes back through releaseBSDF().
 */
#include "fastsssmtl.h"

#include <cmath>

#include "kalo/core.h"
#include "kalo/render.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"

namespace KaloFastSSS {

namespace {
const MCHAR* const kSlotNames[4] = {u"Bump", u"Shallow color", u"Deep color", u"Back color"};
// Runs parallel to the slot names: one index serves both tables and the sub-map methods, so an
// entry added or moved in one has to change in the other, along with the limit of 4 in those
// methods.
const ParamID kSlotParams[4] = {kBump, kShallowTexmap, kDeepTexmap, kBackTexmap};
}  // namespace

KaloFastSSSMtl::KaloFastSSSMtl() {
  // The generated rollout needs the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&fastSSSParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

KaloFastSSSMtl::~KaloFastSSSMtl() = default;

ClassDesc2* KaloFastSSSMtl::classDesc() { return &fastSSSClassDesc(); }

RefTargetHandle KaloFastSSSMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloFastSSSMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

Animatable* KaloFastSSSMtl::SubAnim(int i) {
  if (i == 0) return pblock;
  // Index 0 is the parameter block, so the map slots are shifted by one: index 2 answers slot 1,
  // the shallow colour map.
  if (i >= 1 && i <= 4) return GetSubTexmap(i - 1);
  return nullptr;
}

MSTR KaloFastSSSMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Params");
  return GetSubTexmapSlotName(i - 1);
}

Texmap* KaloFastSSSMtl::GetSubTexmap(int i) {
  if (i < 0 || i >= 4 || !pblock) return nullptr;
  return pblock->GetTexmap(kSlotParams[i], 0);
}

void KaloFastSSSMtl::SetSubTexmap(int i, Texmap* m) {
  if (i >= 0 && i < 4 && pblock) pblock->SetValue(kSlotParams[i], 0, m);
}

MSTR KaloFastSSSMtl::GetSubTexmapSlotName(int i) { return MSTR(i >= 0 && i < 4 ? kSlotNames[i] : u""); }

Color KaloFastSSSMtl::GetDiffuse(int, BOOL) {
  if (!pblock) return Color(0.0f, 0.0f, 0.0f);
  const Color s = pblock->GetColor(kShallowColor, 0), d = pblock->GetColor(kDeepColor, 0);
  // The deep colour shows only through what the shallow one leaves, as in the BSDF's total: 0.6
  // over 0.5 gives 0.6 + 0.4 * 0.5 = 0.8. Maps, the colour exponent and the back layer are not
  // part of this preview colour.
  return Color(s.r + (1.0f - s.r) * d.r, s.g + (1.0f - s.g) * d.g, s.b + (1.0f - s.b) * d.b);
}

ULONG KaloFastSSSMtl::Requirements(int) {
  ULONG r = 0;
  if (!pblock) return r;
  // The block's maps and on flags, not the cache: a map whose multiplier
  // turns it off still takes part in what the host prepares.
  const ParamID maps[3][2] = {
      {kShallowTexmap, kShallowTexmapOn}, {kDeepTexmap, kDeepTexmapOn}, {kBackTexmap, kBackTexmapOn}};
  for (const auto& m : maps) {
    Texmap* t = pblock->GetTexmap(m[0], 0);
    if (t && pblock->GetInt(m[1], 0)) r |= t->Requirements(-1);
  }
  return r;
}

void KaloFastSSSMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Starts at the widest span and is narrowed by the reads and map updates below to the time for
    // which all the values hold. Later calls inside that span skip the reading.
    validity = FOREVER;
    FastSSSCache c;
    pblock->GetValue(kTraceDepth, t, c.traceDepth, validity);
    pblock->GetValue(kSubdivs, t, c.subdivs, validity);
    float bumpPercent = 30.0f;
    pblock->GetValue(kBumpOn, t, c.bumpOn, validity);
    pblock->GetValue(kBumpMultiplier, t, bumpPercent, validity);
    // Ties the parameters of a layer to the cache fields they fill, so that one loop serves all
    // three. The pointers lead into the local c and are good only within this call.
    struct Layer {
      ParamID radius, color, on, multiplier, map;
      float* radiusOut;
      KUtils::Color* colorOut;
      int* onOut;
      float* weightOut;
      Texmap** mapOut;
    } layers[3] = {
        {kShallowRadius, kShallowColor, kShallowTexmapOn, kShallowTexmapMultiplier, kShallowTexmap, &c.shallowRadius,
         &c.shallowColor, &c.shallowOn, &c.shallowWeight, &c.shallowMap},
        {kDeepRadius, kDeepColor, kDeepTexmapOn, kDeepTexmapMultiplier, kDeepTexmap, &c.deepRadius, &c.deepColor,
         &c.deepOn, &c.deepWeight, &c.deepMap},
        {kBackRadius, kBackColor, kBackTexmapOn, kBackTexmapMultiplier, kBackTexmap, &c.backRadius, &c.backColor,
         &c.backOn, &c.backWeight, &c.backMap},
    };
    float percents[3] = {100.0f, 100.0f, 100.0f};
    for (int i = 0; i < 3; i++) {
      Layer& l = layers[i];
      pblock->GetValue(l.radius, t, *l.radiusOut, validity);
      Color col;
      pblock->GetValue(l.color, t, col, validity);
      *l.colorOut = KUtils::Color(col.r, col.g, col.b);
      pblock->GetValue(l.on, t, *l.onOut, validity);
      pblock->GetValue(l.multiplier, t, percents[i], validity);
    }
    pblock->GetValue(kColorMultiplier, t, c.colorExponent, validity);
    pblock->GetValue(kDiffuseRoughness, t, c.diffuseRoughness, validity);
    float bias = 0.0f;
    pblock->GetValue(kBias, t, bias, validity);
    pblock->GetValue(kAlgorithm, t, c.algorithm, validity);
    pblock->GetValue(kBackscatterDepth, t, c.backscatterDepth, validity);

    // Each map: off below a multiplier of 1e-6 percent (compared before
    // scaling), else read and brought up to date when its flag is on.
    auto slot = [&](ParamID mapId, float percent, int& on, float& weight, Texmap*& map) {
      map = nullptr;
      // The multiplier is a percentage: 50 becomes a weight of 0.5. At 0 the flag is cleared and
      // the map stays null, so blendLayer() returns the plain layer colour. The absolute value is
      // compared, so a negative multiplier does not switch the map off.
      if (std::fabs(percent) < 1e-6f) on = 0;
      weight = percent * 0.01f;
      if (on) {
        pblock->GetValue(mapId, t, map, validity);
        if (map) map->Update(t, validity);
      }
    };
    slot(kBump, bumpPercent, c.bumpOn, c.bumpAmount, c.bumpMap);
    for (int i = 0; i < 3; i++)
      slot(layers[i].map, percents[i], *layers[i].onOut, *layers[i].weightOut, *layers[i].mapOut);
    c.radiusExponent = radiusExponentOf(bias);
    // The cache is replaced in one step, once the maps have been read and updated too.
    cached = c;
  }
  // Done on every call, also when the cache was still good, because the caller's interval has to
  // be narrowed either way.
  valid &= validity;
}

void KaloFastSSSMtl::clearCaches() { cached = FastSSSCache(); }

void KaloFastSSSMtl::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderBegin(t, core);
  const int threads = core ? core->getNumThreads() : 1;
  shallowDeepMap.threads = backMap.threads = threads;
  // Drops the indices of an earlier render first, so that both maps stay at -1 when this render
  // does not register them.
  shallowDeepMap.index = backMap.index = -1;
  // The algorithm as the block has it at the render's start (the cache may
  // not be brought up to date before the render begins).
  const int algorithm = pblock ? pblock->GetInt(kAlgorithm, 0) : cached.algorithm;
  if (algorithm == 1 && core) {
    shallowDeepMap.index = core->registerIrradianceMapOwner(&shallowDeepMap);
    backMap.index = core->registerIrradianceMapOwner(&backMap);
    core->getSequenceData()->hasLightMapOwners = 1;
  }
}

KUtils::BSDFSampler* KaloFastSSSMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  Pools::Element* b = bsdfPools.take(ctx);
  if (!b) return nullptr;
  // A pooled element may still hold the values of the point it served before, so it has to be
  // filled before it is handed out.
  b->init(*this, ctx);
  return static_cast<KUtils::BSDFSampler*>(b);
}

void KaloFastSSSMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // BSDFSampler is one of two bases of FastSSSBSDF, so the pointer is cast down step by step to
  // the pool's element type, which lets the compiler adjust the address. Only a BSDF that came
  // from getBSDF() may be passed in.
  bsdfPools.giveBack(ctx, static_cast<Pools::Element*>(static_cast<FastSSSBSDF*>(bsdf)));
}

}  // namespace KaloFastSSS

// The render side of both materials: the BSDF of every shading point.
#include <cmath>

#include "carpaint.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/objectspace.h"
#include "kalo/settings.h"
#include "krender/log.h"
#include "kutils/minmax.h"

namespace KaloCarPaint {

using KUtils::Color;
using KUtils::maxOf;
using KUtils::minOf;
using KUtils::Vector;

namespace {

float clamp01(float v) { return minOf(1.0f, maxOf(0.0f, v)); }

// Prefers the render core's callback and falls back to the global one. The result can still be
// null, so callers test it before logging.
KUtils::ProgressCallback* logOf(const KUtils::KaloContext& ctx) {
  KUtils::ProgressCallback* cb = ctx.getCore() ? ctx.getCore()->getProgressCallback() : nullptr;
  return cb ? cb : KUtils::getKaloProgressCallback();
}

// Dereferences m without a test, so it is called only after the slot was found to hold a map.
std::string nameOf(Texmap* m) { return m->GetName().ToUTF8(); }

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The depth the lobes stop at: the given one, or the settings' when -1 is
// given or the settings override it.
int depthLimit(const KUtils::KaloContext& ctx, int given) {
  const KUtils::KaloRenderSettings& s = ctx.getSettings();
  // With a given depth of 5 and no override the limit is 5; with -1, or with the override on, it
  // is maxRayDepth.
  return given == -1 || s.overrideDepth ? s.maxRayDepth : given;
}

// The depth test is strict: with a limit of 5, rays at depths 0 to 4 trace and one at depth 5 does
// not. Rays flagged as global illumination also need secondaryReflections.
bool flakesTrace(const KUtils::KaloContext& ctx, bool layerFlag, int maxDepth) {
  const KUtils::KaloRenderSettings& s = ctx.getSettings();
  return layerFlag && ctx.rayDepth < depthLimit(ctx, maxDepth) && s.reflectionsOn &&
         (!(ctx.rayFlags & KUtils::rayflags::kGI) || s.secondaryReflections);
}

}  // namespace

// Lays the map over the plain value. The map's alpha reduces only the value underneath and not the
// map's colour, which is thus treated as premultiplied. A value of 0.4 under a map of 0.3 with
// alpha 0.5 and multiplier 1 gives 0.4 * 0.5 + 0.3 = 0.5. Negative map channels count as zero,
// while those above 1 pass through. A null map, which is also what a slot with multiplier 0 is
// cached as, leaves the value unchanged.
Color slotColor(const SlotCache& s, int slot, const Color& value, KUtils::KaloContext& ctx) {
  Texmap* m = s.slotTexmap[slot];
  if (!m) return value;
  const AColor c = m->EvalColor(ctx.getInterface());
  const float k = s.slotMultiplier[slot];
  const float keep = 1.0f - clamp01(c.a) * k;
  return Color(value.r * keep + maxOf(c.r, 0.0f) * k, value.g * keep + maxOf(c.g, 0.0f) * k,
               value.b * keep + maxOf(c.b, 0.0f) * k);
}

// A linear blend without clamping: a value of 0.6, a map reading 1.0 and a multiplier of 0.25 give
// 0.45 + 0.25 = 0.7.
float slotScalar(const SlotCache& s, int slot, float value, KUtils::KaloContext& ctx) {
  Texmap* m = s.slotTexmap[slot];
  if (!m) return value;
  const float k = s.slotMultiplier[slot];
  return value * (1.0f - k) + m->EvalMono(ctx.getInterface()) * k;
}

// Turns a slot's bump map into a complete replacement normal in world space. Bad map output is
// logged and replaced, so it never reaches the lobes; without a map the context's normal comes
// back as it is.
Vector slotBumpNormal(const SlotCache& s, int slot, KUtils::KaloContext& ctx) {
  const Vector N = ctx.normal;
  Texmap* m = s.slotTexmap[slot];
  if (!m) return N;
  ShadeContext& sc = ctx.getInterface();
  const Point3 local = m->EvalNormalPerturb(sc) * s.slotMultiplier[slot];
  Vector p(local.x, local.y, local.z);
  // Tested before the change of space, where one bad component would spread to the others. The
  // zeroed perturbation then leads to the unperturbed normal.
  if (!finite(p)) {
    if (KUtils::ProgressCallback* cb = logOf(ctx))
      cb->message(4, 10000, "Texture \"%s\" returned an invalid bump normal (XYZ %g, %g, %g).\n", nameOf(m).c_str(),
                  double(p.x), double(p.y), double(p.z));
    p.makeZero();
  }
  const Point3 w = sc.VectorTo(Point3(p.x, p.y, p.z), REF_WORLD);
  p = Vector(w.x, w.y, w.z);
  // A flipped normal is the negative of the surface's own, so the perturbation changes sign with
  // it: -(N0 + p) equals N - p when N is -N0.
  Vector B = ctx.normalFlipped ? N - p : N + p;
  const Vector& V = ctx.rayDir;
  const double d = double(B.x) * V.x + double(B.y) * V.y + double(B.z) * V.z;
  // Keeps the bumped normal from lying exactly across the ray. With a unit ray direction, a dot
  // product of 2e-7 becomes 1e-6, and one of zero or slightly below becomes -1e-6, so the side it
  // faces is kept.
  if (std::fabs(d) < 1e-6) B -= V * float(d > 0.0 ? d - 1e-6 : d + 1e-6);
  B = KUtils::safeNormalize(B);
  // A finite but huge perturbation can still overflow during the steps above, hence the second
  // test.
  if (!finite(B)) {
    if (KUtils::ProgressCallback* cb = logOf(ctx))
      cb->message(4, 10000, "Invalid bump normal from texture \"%s\"\n", nameOf(m).c_str());
    B = N;
  }
  return KUtils::safeNormalize(B);
}

// Fills in the lookup position, its footprint and the tangent frame, and leaves the other fields
// of p to the caller. Mapping type 0 reads them from a map channel; any other value projects the
// point along the main axis of its normal.
void flakeCoordinates(KUtils::KaloContext& ctx, int mappingType, int mapChannel, KUtils::FlakeFillParams& p) {
  const Vector N = ctx.normal;
  if (mappingType != 0) {
    Vector P = ctx.getHitPoint(), n = N, dx = ctx.dPdx, dy = ctx.dPdy;
    KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(ctx);
    // Projecting in object space ties the flakes to the object when it moves. Points, normals and
    // vectors each need their own transform. Without an object space the coordinates stay as the
    // context gives them.
    if (os) {
      P = os->pointToObject(ctx, P);
      n = os->normalToObject(ctx, n);
      dx = os->vectorToObject(ctx, dx);
      dy = os->vectorToObject(ctx, dy);
    }
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vector gu, gv;
    Vector dPdu;  // the first column of the inverse of the rows (gu, gv, gw)
    // The comparisons are strict, so a tie for the largest component goes to the last branch: a
    // normal of (0.6, 0.6, 0.5) is projected along Z.
    if (ax > ay && ax > az) {
      // Maps coordinates from -1 to 1 onto 0 to 1; a P.y of -1 gives 0 and one of 1 gives 1.
      p.u = 0.5f + P.y * 0.5f;
      p.v = 0.5f + P.z * 0.5f;
      gu = Vector(0, 0.5f, 0);
      gv = Vector(0, 0, 0.5f);
      dPdu = Vector(0, 2, 0);
    } else if (ay > ax && ay > az) {
      p.u = 0.5f - P.x * 0.5f;
      p.v = 0.5f + P.z * 0.5f;
      gu = Vector(-0.5f, 0, 0);
      gv = Vector(0, 0, 0.5f);
      // Negative because u runs against X in this projection: a step of -2 along X changes u by -2
      // * -0.5 = 1. Changing a gradient means changing this vector with it.
      dPdu = Vector(-2, 0, 0);
    } else {
      p.u = 0.5f + P.x * 0.5f;
      p.v = 0.5f + P.y * 0.5f;
      gu = Vector(0.5f, 0, 0);
      gv = Vector(0, 0.5f, 0);
      dPdu = Vector(2, 0, 0);
    }
    // The footprint is the larger change over the two screen derivatives. If dx is (0, 0.02, 0)
    // and dy is zero, the X projection gives a du of 0.01.
    p.du = maxOf(std::fabs(dot(dx, gu)), std::fabs(dot(dy, gu)));
    p.dv = maxOf(std::fabs(dot(dx, gv)), std::fabs(dot(dy, gv)));
    Vector T = os ? os->vectorFromObject(ctx, dPdu) : dPdu;
    // The shading normal need not be perpendicular to the projection plane's axis, so the part of
    // T along N is removed before the cross product completes the frame.
    T = KUtils::safeNormalize(T - N * dot(T, N));
    p.frameT = T;
    p.frameB = KUtils::safeNormalize(cross(N, T));
    p.frameF = N;
    return;
  }
  ShadeContext& sc = ctx.getInterface();
  const Point3 uvw = sc.UVW(mapChannel), duvw = sc.DUVW(mapChannel);
  p.u = uvw.x;
  p.v = uvw.y;
  p.du = duvw.x;
  p.dv = duvw.y;
  Point3 dp[3];
  // In this mode the frame comes from the channel's own derivatives. The three vectors are brought
  // to unit length but not made perpendicular to one another.
  sc.DPdUVW(dp, mapChannel);
  p.frameT = KUtils::safeNormalize(Vector(dp[0].x, dp[0].y, dp[0].z));
  p.frameB = KUtils::safeNormalize(Vector(dp[1].x, dp[1].y, dp[1].z));
  p.frameF = KUtils::safeNormalize(Vector(dp[2].x, dp[2].y, dp[2].z));
}

// ---- the car paint's stack

// The coat, the flakes and the base's stack, behind their bump samplers,
// only write channels and read none but the reflection filter's slot; stacks
// of other layers and flipped layers are not vouched for.
bool CarPaintBSDF::layersOnlyWriteChannels() const {
  if (!channelFreeTracing) return false;
  for (int i = 0; i < numLayers; i++) {
    // The pointers are compared with this object's own members, so only the layers built into this
    // very object pass. An empty entry is accepted.
    const Layer& l = layers[i];
    if (l.flipped || (l.brdf && l.brdf != &coatBump && l.brdf != &flakes && l.brdf != &baseBump)) return false;
  }
  return true;
}

// ---- car paint

KUtils::BSDFSampler* SkeletonTexmap::getBSDF(KUtils::KaloContext& ctx, int) {
  Pools::Element* b = bsdfPools.take(ctx);
  if (!b) return nullptr;
  // The braces matter for the shadow branch, which sets only some members and relies on the rest
  // having a defined value.
  CarPaintPointParams p{};
  const SlotCache& s = cache.slots;
  if (ctx.rayFlags & KUtils::rayflags::kShadow) {
    // Shadows evaluate no maps: black parameters and no flakes.
    p.flakeColor = p.coatColor = p.baseColor = Color(0.0f);
    p.flakeScale = 0.01f;
    p.coatGlossiness = 1.0f;
    p.coatBumpNormal = p.baseBumpNormal = Vector(0, 0, 0);
    p.coatBumpMode = p.baseBumpMode = KUtils::BumpBRDFSampler::kKeepNormal;
    p.maxReflectionDepth = -1;
  } else {
    p.baseColor = slotColor(s, kSlotBaseColor, cache.baseColor, ctx);
    p.baseReflection = slotScalar(s, kSlotBaseReflection, cache.baseReflection, ctx);
    p.baseGlossiness = slotScalar(s, kSlotBaseGlossiness, cache.baseGlossiness, ctx);
    p.flakeColor = slotColor(s, kSlotFlakeColor, cache.flake.color, ctx);
    p.flakeGlossiness = slotScalar(s, kSlotFlakeGlossiness, cache.flake.glossiness, ctx);
    p.flakeOrientation = slotScalar(s, kSlotFlakeOrientation, cache.flake.orientation, ctx);
    p.coatColor = slotColor(s, kSlotCoatColor, cache.coatColor, ctx);
    p.coatStrength = slotScalar(s, kSlotCoatStrength, cache.coatStrength, ctx);
    p.coatGlossiness = slotScalar(s, kSlotCoatGlossiness, cache.coatGlossiness, ctx);
    p.subdivs = cache.subdivs;
    p.cutoff = cache.cutoffThreshold;
    p.traceFlags = cache.traceFlags;
    p.doubleSided = cache.doubleSided;
    p.flakeScale = cache.flake.scale;
    p.mappingType = cache.flake.mappingType;
    p.mapChannel = cache.flake.mapChannel;
    // Both bump normals are computed here from the untouched shading normal, before fill starts to
    // swap ctx.normal for its layers.
    p.coatBumpNormal = slotBumpNormal(s, kSlotCoatBump, ctx);
    p.coatBumpMode = KUtils::BumpBRDFSampler::kReplaceNormal;
    p.baseBumpNormal = slotBumpNormal(s, kSlotBaseBump, ctx);
    p.baseBumpMode = KUtils::BumpBRDFSampler::kReplaceNormal;
    // The material itself serves as the override texture, and only when the slot is switched on
    // and holds a map.
    p.environmentOverride = s.slotOn[kSlotEnvironment] && s.slotTexmap[kSlotEnvironment]
                                ? static_cast<KUtils::TextureInterface*>(this)
                                : nullptr;
    p.environmentPriority = cache.environmentPriority;
    p.maxReflectionDepth = cache.maxReflectionDepth;
  }
  fill(*b, ctx, p);
  b->setRenderChannels(&renderChannels);
  return static_cast<KUtils::BSDFSampler*>(b);
}

// A shadow ray reads only how much light the surface lets through: the
// whole stack, coat, flakes and base, has a transparency of zero and black
// lobes, so what it lets through is none where its layers face the side
// that was hit and all of it where none does. Every layer faces the sides
// the diffuse base faces (the same double-sidedness and side of set-up), so
// the base alone, opaque, gives the same answers at a fraction of the cost.
void SkeletonTexmap::fillShadow(CarPaintBSDF& b, KUtils::KaloContext& ctx, const CarPaintPointParams& p) {
  // Pool elements are reused, so the members read later are written again here instead of being
  // left with an earlier point's values.
  b.point = p;
  b.hasFlakeLayer = false;
  // What the layers left out would have held: no flakes and an opaque flake
  // layer, bumps that keep the normal.
  b.flakes.flakeCount = 0;
  b.flakes.transparency = Color(0.0f);
  b.coatBump.mode = b.baseBump.mode = KUtils::BumpBRDFSampler::kKeepNormal;
  KUtils::MyDiffuseBRDF& d = b.baseDiffuse;
  d.transparency = Color(0.0f);
  d.diffuseColor = Color(0.0f);
  d.colorComplete = 1;
  d.colorTexture = nullptr;
  d.textureAmount = 0.0f;
  d.context = nullptr;
  d.multipleImportance = 0;
  d.doubleSided = p.doubleSided;
  d.frameBuilt = 0;
  d.setupSide = ctx.backSide;
  d.orenNayarA = 1.0f;
  d.orenNayarB = 0.0f;
  d.roughnessOn = 0;
  d.useIrradianceMap = 1;
  // Undoes the context's flip, so the stored normal is the surface's own whichever side was hit.
  d.storedNormal = ctx.normalFlipped ? -ctx.normal : ctx.normal;
  b.setNumBSDFs(ctx, 1, 0);
  b.setTransparency(Color(0.0f));
  b.setBSDF(0, &d, Color(0.0f), 0);
}

// Builds the layers from the bottom up: base, flakes, coat. The lobes take their normal from the
// context, so ctx.normal is swapped for the bumped one around each fill and restored afterwards;
// the caller gets the context back with its own normal.
void SkeletonTexmap::fill(CarPaintBSDF& b, KUtils::KaloContext& ctx, const CarPaintPointParams& p) {
  const KUtils::KaloRenderSettings& settings = ctx.getSettings();
  const bool shadow = (ctx.rayFlags & KUtils::rayflags::kShadow) != 0;
  // Shadow rays leave before the context's normal is touched.
  if (shadow) {
    fillShadow(b, ctx, p);
    return;
  }
  b.point = p;
  KUtils::FlakeFillParams fp;
  b.hasFlakeLayer = settings.flakeLayer != 0;
  // A shadow's flakes read no map (fillFlakes stops before the lookup), so
  // they need no coordinates.
  if (b.hasFlakeLayer && !shadow) flakeCoordinates(ctx, p.mappingType, p.mapChannel, fp);

  // Base layer, built with the base bump applied to the context's normal.
  const Vector savedNormal = ctx.normal;
  KUtils::BumpBRDFSampler& bb = b.baseBump;
  bb.bumpVector = p.baseBumpNormal;
  bb.mode = p.baseBumpMode;
  // Has to come before the diffuse and reflection lobes are set up, since both take the normal
  // from ctx.
  ctx.normal = bb.changeNormal(ctx.normal, ctx.normalFlipped);

  KUtils::MyDiffuseBRDF& d = b.baseDiffuse;
  d.transparency = Color(0.0f);
  KUtils::adjustTransparency(ctx, d.transparency);
  Color c = p.baseColor;
  // Converts only the diffuse copy of the colour; p.baseColor stays as it is for the reflection
  // lobe. With a gamma of 2.2, 0.5 becomes about 0.218.
  if (!shadow && settings.gammaOn && settings.gamma != 1.0f)
    c = Color(std::pow(c.r, settings.gamma), std::pow(c.g, settings.gamma), std::pow(c.b, settings.gamma));
  // The diffuse share shrinks by whatever adjustTransparency left in the transparency: 0.25 there
  // turns a colour of 0.8 into 0.6.
  d.diffuseColor =
      Color(clamp01(maxOf(0.0f, 1.0f - d.transparency.r) * c.r), clamp01(maxOf(0.0f, 1.0f - d.transparency.g) * c.g),
            clamp01(maxOf(0.0f, 1.0f - d.transparency.b) * c.b));
  d.colorComplete = 1;
  d.colorTexture = nullptr;
  d.textureAmount = 0.0f;
  d.context = nullptr;
  d.multipleImportance = ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;
  d.doubleSided = p.doubleSided;
  d.frameBuilt = 0;
  d.setupSide = ctx.backSide;
  d.orenNayarA = 1.0f;
  d.orenNayarB = 0.0f;
  d.roughnessOn = 0;
  d.useIrradianceMap = 1;
  d.storedNormal = ctx.normalFlipped ? -ctx.normal : ctx.normal;

  KUtils::GlossyFillParams w;
  w.color = p.baseColor;
  // The reflection amount is given as its complement: a base reflection of 0.3 makes the lobe 0.7
  // transparent.
  w.transparency = Color(1.0f - p.baseReflection);
  w.highlightGlossiness = w.reflectionGlossiness = p.baseGlossiness;
  w.subdivs = p.subdivs;
  w.cutoff = p.cutoff;
  w.backSideDisables = !p.doubleSided;
  w.doubleSided = p.doubleSided;
  // Bit 0 of traceFlags belongs to the base, bit 1 to the flakes and bit 2 to the coat. A value of
  // 5 therefore traces base and coat but not the flakes.
  w.tracingMode = p.traceFlags & 1;
  w.samplerId = 0;
  w.maxDepth = p.maxReflectionDepth;
  b.baseReflection.fill(ctx, w);

  b.baseStack.setNumBSDFs(ctx, 2, 0);
  b.baseStack.setTransparency(Color(0.0f));
  b.baseStack.setBSDF(0, &b.baseReflection, Color(0.0f), 0);
  b.baseStack.setBSDF(1, &b.baseDiffuse, Color(0.0f), 0);
  // The flakes and the coat's angle weight below need the unbumped normal, so it must be back in
  // place first.
  ctx.normal = savedNormal;
  bb.pointOffset.makeZero();
  bb.wrappedBRDF = nullptr;
  // Points to a member of the same pool element, so the element must not be copied or moved while
  // in use.
  bb.wrappedBSDF = &b.baseStack;
  bb.setupSide = ctx.backSide;

  if (b.hasFlakeLayer) {
    fp.flakeColor = p.flakeColor;
    fp.glossiness = p.flakeGlossiness;
    fp.orientation = p.flakeOrientation;
    fp.flakeScale = p.flakeScale;
    fp.cutoff = p.cutoff;
    fp.subdivs = p.subdivs;
    fp.doubleSided = p.doubleSided;
    fp.coverageNormalised = 1;
    fp.blackPoint = shadow;
    fp.channelList = nullptr;
    fp.traceReflections = flakesTrace(ctx, (p.traceFlags & 2) != 0, p.maxReflectionDepth) ? 1 : 0;
    // Before the flake map has been built a null map is passed.
    KUtils::fillFlakes(b.flakes, ctx, fp, flakes.hasMaps() ? &flakes : nullptr);
    if (p.environmentOverride) ctx.setEnvironmentOverride(p.environmentOverride, p.environmentPriority, 1);
  }

  // Coat: a Schlick-style weight with the coat strength as the reflectance
  // at normal incidence.
  const float K = clamp01(1.0f - std::fabs(dot(ctx.rayDir, ctx.normal)));
  const float K2 = K * K;
  // This is one minus the Schlick reflectance, the part left for the layers below. With a strength
  // of 0.05 it is 0.95 facing the surface and falls to 0 at grazing angles.
  const float J = (1.0f - p.coatStrength) * (1.0f - K2 * K2 * K);
  KUtils::BumpBRDFSampler& cb = b.coatBump;
  cb.bumpVector = p.coatBumpNormal;
  cb.mode = p.coatBumpMode;
  ctx.normal = cb.changeNormal(ctx.normal, ctx.normalFlipped);
  KUtils::GlossyFillParams g;
  g.color = p.coatColor;
  g.transparency = Color(0.0f);
  g.highlightGlossiness = g.reflectionGlossiness = p.coatGlossiness;
  g.subdivs = p.subdivs;
  g.cutoff = p.cutoff;
  g.backSideDisables = !p.doubleSided;
  g.doubleSided = p.doubleSided;
  g.tracingMode = (p.traceFlags >> 2) & 1;
  g.samplerId = 1;
  g.maxDepth = p.maxReflectionDepth;
  b.coat.fill(ctx, g);
  ctx.normal = savedNormal;
  cb.pointOffset.makeZero();
  cb.wrappedBRDF = nullptr;
  cb.wrappedBSDF = &b.coat;
  cb.setupSide = ctx.backSide;
  if (p.environmentOverride) ctx.setEnvironmentOverride(p.environmentOverride, p.environmentPriority, 1);

  // Index 0 is the top layer. The count must match the entries set below it, so without flakes the
  // base moves up to index 1.
  if (b.hasFlakeLayer) {
    b.setNumBSDFs(ctx, 3, 0);
    b.setTransparency(Color(0.0f));
    b.setBSDF(0, &b.coatBump, Color(J), 0);
    b.setBSDF(1, &b.flakes, b.flakes.transparency, 0);
    b.setBSDF(2, &b.baseBump, Color(0.0f), 0);
  } else {
    b.setNumBSDFs(ctx, 2, 0);
    b.setTransparency(Color(0.0f));
    b.setBSDF(0, &b.coatBump, Color(J), 0);
    b.setBSDF(1, &b.baseBump, Color(0.0f), 0);
  }
}

// Reverses the conversions made in getBSDF. The casts are unchecked, so only a pointer from this
// material's getBSDF may be passed; null is accepted, as getBSDF can return it.
void SkeletonTexmap::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  bsdfPools.giveBack(ctx, static_cast<Pools::Element*>(static_cast<CarPaintBSDF*>(bsdf)));
}

// ---- flakes

KUtils::BSDFSampler* FlakesMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  // Decided before the pool is touched, so no element is taken that the caller could not give
  // back.
  if (!ctx.getSettings().flakeLayer) return nullptr;
  Pools::Element* f = bsdfPools.take(ctx);
  if (!f) return nullptr;
  const SlotCache& s = cache.slots;
  const bool shadow = (ctx.rayFlags & KUtils::rayflags::kShadow) != 0;
  KUtils::FlakeFillParams fp;
  int maxDepth = -1;
  KUtils::TextureInterface* envOverride = nullptr;
  if (shadow) {
    fp.flakeColor = Color(0.0f);
    fp.glossiness = fp.orientation = 0.0f;
    fp.doubleSided = cache.doubleSided;
    fp.cutoff = 0.0f;
    fp.subdivs = 0;
    fp.flakeScale = 0.01f;
    fp.traceReflections = 0;
  } else {
    // The literal indices 0 to 3 are rows of theFlakesSlots: colour, glossiness, orientation and
    // environment override.
    fp.flakeColor = slotColor(s, 0, cache.flake.color, ctx);
    fp.glossiness = slotScalar(s, 1, cache.flake.glossiness, ctx);
    fp.orientation = slotScalar(s, 2, cache.flake.orientation, ctx);
    fp.doubleSided = cache.doubleSided;
    fp.cutoff = cache.cutoffThreshold;
    fp.subdivs = cache.subdivs;
    fp.flakeScale = cache.flake.scale;
    maxDepth = cache.maxReflectionDepth;
    // This material has a single trace switch, so its traceFlags is tested as a whole and not by
    // bit.
    fp.traceReflections = flakesTrace(ctx, cache.traceFlags != 0, maxDepth) ? 1 : 0;
    if (s.slotOn[3] && s.slotTexmap[3]) envOverride = this;
  }
  if (!shadow) flakeCoordinates(ctx, cache.flake.mappingType, cache.flake.mapChannel, fp);
  fp.coverageNormalised = 0;
  fp.blackPoint = shadow;
  // The flakes write the material's channels directly, whereas the car paint passes its list to
  // the whole stack.
  fp.channelList = &renderChannels;
  KUtils::fillFlakes(*f, ctx, fp, flakes.hasMaps() ? &flakes : nullptr);
  if (envOverride) ctx.setEnvironmentOverride(envOverride, cache.environmentPriority, 1);
  return static_cast<KUtils::BSDFSampler*>(f);
}

void FlakesMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  bsdfPools.giveBack(ctx, static_cast<Pools::Element*>(static_cast<KUtils::FlakesBSDF*>(bsdf)));
}

}  // namespace KaloCarPaint

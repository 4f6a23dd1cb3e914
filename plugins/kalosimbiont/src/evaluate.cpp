// One shading point: the engine asked, channel by channel, for the bumped
// normal, the opacity and the surface's colours and amounts, and the
// answers made one pooled layered BSDF.
#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "simbiont.h"

namespace KaloSimbiont {

using KUtils::Color;
using KUtils::Matrix;
using KUtils::Vector;

namespace {

// Turns one hit into a pooled layered BSDF. evaluate() takes an element from the pool, gathers the
// tweak values and the mapped point, gets the normal and the opacity from the engine or the
// per-thread bump cache, then asks for the surface channels unless the ray is a shadow ray. fill()
// loads the answers into the diffuse, glass, mirror, light and two glossy parts. It changes the
// context's normal and hit point while it sets these up and puts them back at the end. The caller
// receives the element's bumpSampler, from which release() finds the element again.
float clamp01(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// v normalised, or `fallback` when v has no direction (a degenerate mapping
// must not make the normal a NaN).
Vector unitOr(const Vector& v, const Vector& fallback) {
  const float l = v.length();
  if (!(l > 1e-20f) || !std::isfinite(l)) return fallback;
  const Vector u = v / l;
  return finite(u) ? u : fallback;
}

// Row vector times matrix (rows m).
Vector rowTimes(const Vector& v, const Matrix& m) { return m.getRow(0) * v.x + m.getRow(1) * v.y + m.getRow(2) * v.z; }

// The inverse in double precision; the identity for a singular matrix.
Matrix inverseOf(const Matrix& m) {
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = m.getRow(i)[j];
  const double d = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!std::isfinite(d) || std::fabs(d) < 1e-30) return Matrix::identity();
  Matrix r;
  for (int i = 0; i < 3; i++) {
    // Cyclic indices give each cofactor its sign without a separate factor. For i = 0, j = 1 they
    // are 1, 2 and 2, 0, so the entry is (a21*a02 - a22*a01) / d: row 0, column 1 of the inverse,
    // despite the name col.
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    Vector col;
    for (int j = 0; j < 3; j++) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      col[j] = float((a[j1][i1] * a[j2][i2] - a[j1][i2] * a[j2][i1]) / d);
    }
    r.setRow(i, col);
  }
  for (int i = 0; i < 3; i++)
    if (!finite(r.getRow(i))) return Matrix::identity();
  return r;
}

// Folds the 64-bit key to 32 bits by XOR: 0x0000000500000003 becomes 6. A result of 0 counts as no
// key in evaluate(), which then neither reads nor writes the bump cache.
std::uint32_t keyOf(const KUtils::KaloContext& ctx) {
  return std::uint32_t(ctx.dmcKey) ^ std::uint32_t(ctx.dmcKey >> 32);
}

}  // namespace

// out is both default and answer: callers load it first, so a value the engine does not write
// stands. The counter is only a tally, hence the relaxed order.
void DarkTreeShaderInstance::ask(KUtils::KaloContext&, Dte::Input& in, int channel, float* out,
                                 const Dte::TweakValue* list, int n) {
  in.channel = channel;
  engineCalls.fetch_add(1, std::memory_order_relaxed);
  api->evaluate(out, engine, &in, list, n);
}

KUtils::BSDFSampler* DarkTreeShaderInstance::evaluate(KUtils::KaloContext& ctx, bool singleSided,
                                                      PointChannels* asked) {
  Pools::Element* b = bsdfPools.take(ctx);
  if (!b) return nullptr;
  PointChannels p;
  const Vector n = ctx.normal;
  p.bumped = n;
  bool single = singleSided, flipped = false;
  if (shaderType == Dte::kTypeMaterial && engine && api) {
    Matrix M = Matrix::identity();
    Vector q = ctx.getHitPoint();
    // A failed call may have written part of M or q, so both are set again.
    if (!uvwGen || !uvwGen->uvwTransformAt(ctx, M, q)) {
      M = Matrix::identity();
      q = ctx.getHitPoint();
    }
    // The tweaks' values, each in a cell of its own.
    Dte::TweakValue list[kSlots];
    // TweakValue holds an address, so these arrays must live until the last ask() of this
    // function, and each slot needs its own cell.
    float cells[kSlots][3];
    std::int32_t ints[kSlots];
    int count = 0;
    for (int i = 0; i < usedSlots; i++) {
      if (!slotActive[i] || accessTags[i] == -1) continue;
      const void* at = nullptr;
      if (inputKinds[i] == 1 && floatInputs[i]) {
        cells[i][0] = floatInputs[i]->evalFloat(ctx);
        at = cells[i];
      } else if (inputKinds[i] == 2 && intInputs[i]) {
        ints[i] = intInputs[i]->evalInt(ctx);
        at = &ints[i];
      } else if (inputKinds[i] == 5 && colorInputs[i]) {
        const KUtils::AColor c = colorInputs[i]->evalColor(ctx);
        cells[i][0] = c.r;
        cells[i][1] = c.g;
        cells[i][2] = c.b;
        at = cells[i];
      }
      if (!at) continue;
      list[count++] = Dte::TweakValue{accessTags[i], 0, at};
    }
    Dte::Input in{};
    const Vector point = q * unitScale;
    for (int k = 0; k < 3; k++) in.point[k] = point[k];
    const float fx = rowTimes(ctx.dPdx, M).length(), fy = rowTimes(ctx.dPdy, M).length();
    // The smaller footprint counts, in the same scaled units as the point: lengths 0.02 and 0.05
    // with a unitScale of 100 give 2.
    in.filterSize = (fx < fy ? fx : fy) * unitScale;
    in.bumpFactor = bumpFactor;
    KUtils::KaloCore* core = ctx.getCore();
    KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
    in.frame = frame ? float(frame->frameNumber) : 0.0f;
    if (cameraFar > cameraNear) {
      double d2 = 0.0;
      for (int k = 0; k < 3; k++) {
        const double d = ctx.hitPoint[k] - (frame ? frame->camToWorld.offs[k] : 0.0);
        d2 += d * d;
      }
      // The test above keeps the divisor positive. With near 100 and far 300, a distance of 150
      // gives 0.25. A NaN becomes 0, as it fails the first comparison in clamp01().
      in.cameraFraction = clamp01(float((std::sqrt(d2) - cameraNear) / (cameraFar - cameraNear)));
    }
    // The engine sees the normal reversed on a back side, while p.bumped and the cache keep the
    // sense of ctx.normal; hence the sign changes below.
    const Vector ne = ctx.backSide ? -n : n;
    auto setNormal = [&](const Vector& v) {
      for (int k = 0; k < 3; k++) in.normal[k] = v[k];
    };
    auto setDir = [&](const Vector& v) {
      for (int k = 0; k < 3; k++) in.direction[k] = v[k];
    };
    auto* table = bumpCache.tableOf(ctx.getThreadIndex());
    const std::uint32_t key = keyOf(ctx);
    const std::size_t depth = ctx.rayDepth >= 0 ? std::size_t(ctx.rayDepth) : 0;
    // There is one entry per ray depth. A hit needs the same key at the same depth and saves the
    // calls for channels 21 and 22.
    if (table && key != 0 && depth < table->entries.size() && table->entries[depth].key == key) {
      const BumpCacheEntry& e = table->entries[depth];
      p.bumped = Vector(e.normal[0], e.normal[1], e.normal[2]);
      p.transparency = e.transparency;
      setNormal(ctx.backSide ? -p.bumped : p.bumped);
      setDir(ctx.rayDir);
    } else {
      // The path values: diffuse bounces and the light the path carries.
      const float k = float(ctx.diffuseDepth);
      const float w = (ctx.pathWeight.r + ctx.pathWeight.g + ctx.pathWeight.b) / 3.0f;
      // No diffuse bounce gives 1 and the first gives 0, so the bump is skipped there. At the
      // second, t is half of w: a weight of 1 gives 0.5 and the bump is asked for again, a smaller
      // one skips it.
      const float t = k >= 1.0f ? (k - 1.0f) / k * w : 1.0f;
      if (t < 0.5f) {
        p.bumped = n;
        setNormal(ne);
      } else {
        // Rows of cofactors carry normals through M, which differs from carrying vectors when the
        // scale is uneven. With M stretching x by 2, C has the diagonal 1, 2, 2 and the normal (1,
        // 1, 0) becomes the direction (1, 2, 0).
        const Vector m0 = M.getRow(0), m1 = M.getRow(1), m2 = M.getRow(2);
        Matrix C;
        C.setRow(0, cross(m1, m2));
        C.setRow(1, cross(m2, m0));
        C.setRow(2, cross(m0, m1));
        setNormal(unitOr(rowTimes(ne, C), ne));
        setDir(unitOr(rowTimes(ctx.rayDir, M), ctx.rayDir));
        float v[3] = {ne.x, ne.y, ne.z};
        ask(ctx, in, 21, v, list, count);
        const Vector bv = unitOr(rowTimes(Vector(v[0], v[1], v[2]), inverseOf(C)), ne);
        p.bumped = ctx.backSide ? -bv : bv;
        setNormal(bv);
      }
      // Channel 21 alone is asked with the normal and the ray direction in mapped space; the later
      // ones get the context's own ray direction.
      setDir(ctx.rayDir);
      float opacity[3] = {1.0f, 0.0f, 0.0f};
      ask(ctx, in, 22, opacity, list, count);
      p.transparency = std::isfinite(opacity[0]) ? 1.0f - opacity[0] : 0.0f;
      if (table && key != 0 && table->growTo(depth)) {
        BumpCacheEntry& e = table->entries[depth];
        e.key = key;
        e.transparency = p.transparency;
        e.normal[0] = p.bumped.x;
        e.normal[1] = p.bumped.y;
        e.normal[2] = p.bumped.z;
      }
    }
    // Shadow rays stop at the normal and the opacity; their other channels keep the defaults of
    // PointChannels.
    if (!(ctx.rayFlags & KUtils::rayflags::kShadow)) {
      float v[3];
      auto one = [&](int channel, float& into) {
        v[0] = into;
        ask(ctx, in, channel, v, list, count);
        into = std::isfinite(v[0]) ? v[0] : 0.0f;
      };
      ask(ctx, in, 0, p.colour, list, count);
      for (float& c : p.colour)
        if (!std::isfinite(c)) c = 0.0f;
      one(3, p.kd);
      one(6, p.ks);
      one(9, p.g1);
      one(10, p.km);
      one(11, p.ka);
      if (p.ka > 0.0f) {
        float a[3] = {0.0f, 0.0f, 1.0f};
        ask(ctx, in, 12, a, list, count);
        // A tangent direction, unlike the normal, goes back through the inverse of M itself. A
        // degenerate result becomes the z axis.
        p.anisoDir = unitOr(rowTimes(Vector(a[0], a[1], a[2]), inverseOf(M)), Vector(0.0f, 0.0f, 1.0f));
      }
      one(13, p.kr);
      one(16, p.ior);
      one(17, p.k2);
      if (p.k2 > 0.0f) {
        one(18, p.g2);
        one(19, p.d2);
        one(20, p.m2);
      } else {
        // fill() sets up the second lobe even at zero amount, so its shift has to be 0.
        p.d2 = 0.0f;
      }
      float l[3] = {0.0f, 0.0f, 0.0f};
      ask(ctx, in, 5, l, list, count);
      p.kl = std::isfinite(l[0]) ? l[0] : 0.0f;
      one(15, p.kt);
      if (p.kt > 1e-6f) {
        single = true;
        // A transmitting point is treated as single-sided, with its normal unflipped. The flipped
        // flag makes fill() flip it back, so the caller's context ends as it was.
        if (ctx.normalFlipped) {
          ctx.flipNormal();
          flipped = true;
        }
      }
    }
  }
  if (asked) *asked = p;
  fill(*b, ctx, p, single, flipped);
  return static_cast<KUtils::BSDFSampler*>(&b->bumpSampler);
}

void DarkTreeShaderInstance::fill(MyBSDF& b, KUtils::KaloContext& ctx, const PointChannels& p, bool single,
                                  bool flipped) {
  const KUtils::KaloRenderSettings& s = ctx.getSettings();
  const int ts = single ? 0 : 1;
  const bool shadow = (ctx.rayFlags & KUtils::rayflags::kShadow) != 0;
  const Vector n0 = ctx.normal;
  const double hit[3] = {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]};
  const Color C(p.colour[0], p.colour[1], p.colour[2]);
  const bool weighted = (ctx.rayFlags & KUtils::rayflags::kWeightRecord) && ctx.hasWeightRecord;
  const float weight = weighted ? ctx.weightRecord : 1.0f;

  // Tilt the context's normal towards the bumped one.
  auto tilt = [&](const Vector& bump) {
    // Starts from the saved n0 each time, so the second lobe's tilt does not add to the first. The
    // length of n0 is kept, and a vanishing sum leaves ctx.normal alone.
    const Vector u = ctx.backSide ? n0 + cross(n0, bump) : n0 + cross(bump, n0);
    const float l = u.length();
    if (l > 1e-6f) ctx.normal = u * (n0.length() / l);
  };
  const Vector b1 = KUtils::getBumpVector(n0, p.bumped);
  tilt(b1);

  KUtils::MyDiffuseBRDF& d = b.diffuseBRDF;
  d.transparency = Color(clamp01(p.kt));
  KUtils::adjustTransparency(ctx, d.transparency);
  Color c = C * p.kd;
  // Gamma applies to colour times kd, before the transparency factor and the clamp, and not for
  // shadow rays: 0.5 at gamma 2.2 becomes about 0.218.
  if (!shadow && s.gammaOn && s.gamma != 1.0f)
    c = Color(std::pow(c.r, s.gamma), std::pow(c.g, s.gamma), std::pow(c.b, s.gamma));
  d.diffuseColor = Color(clamp01(std::fmax(0.0f, 1.0f - d.transparency.r) * c.r),
                         clamp01(std::fmax(0.0f, 1.0f - d.transparency.g) * c.g),
                         clamp01(std::fmax(0.0f, 1.0f - d.transparency.b) * c.b));
  d.colorComplete = 1;
  d.colorTexture = nullptr;
  d.textureAmount = 0.0f;
  d.context = nullptr;
  d.multipleImportance = ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;
  d.doubleSided = ts;
  d.setupSide = ctx.backSide;
  d.orenNayarA = 1.0f;
  d.orenNayarB = 0.0f;
  d.roughnessOn = 0;
  d.useIrradianceMap = 1;
  d.frameBuilt = 0;
  d.storedNormal = ctx.normalFlipped ? -ctx.normal : ctx.normal;

  GlassBRDF& g = b.glassBRDF;
  g.refractionColor = Color(weight);
  g.transparencyColor = g.exitColor = g.limitColor = Color(0.0f);
  g.ior = p.ior;
  g.cutoff = 0.01f;
  g.affectShadows = 0;
  g.alphaMode = 0;
  g.rayLimit = 1e18f;
  g.backSide = (ctx.backSide != 0) != (ctx.normalFlipped != 0) ? 1 : 0;
  g.refractionOn = 1;
  g.useLimitColor = 0;
  g.volume = nullptr;
  g.maxDepth = s.maxRayDepth;
  g.refractChannels = (ctx.rayFlags & KUtils::rayflags::kRefract) ? 0 : 1;
  g.totalInternalReflection = 0;

  KUtils::MirrorBRDF& m = b.mirrorBRDF;
  m.transparency = Color(clamp01(1.0f - p.kr));
  KUtils::adjustTransparency(ctx, m.transparency);
  // Taken from the adjusted transparency, so that reflection and transparency sum to 1 before the
  // weight: kr 0.3 gives 0.3 and 0.7 if the adjustment changes nothing.
  m.reflectColor = Color(clamp01(std::fmax(0.0f, 1.0f - m.transparency.r)) * weight,
                         clamp01(std::fmax(0.0f, 1.0f - m.transparency.g)) * weight,
                         clamp01(std::fmax(0.0f, 1.0f - m.transparency.b)) * weight);
  m.exitColor = Color(0.0f);
  m.doubleSided = ts;
  m.setupFromContext(ctx, s.maxRayDepth);
  m.reflectionOn = 1;
  m.alphaMode = 0;
  const float carried =
      (m.reflectColor.r * ctx.rayWeight.r + m.reflectColor.g * ctx.rayWeight.g + m.reflectColor.b * ctx.rayWeight.b) *
      0.33333334f;
  if (ctx.rayDepth >= s.maxRayDepth || !s.reflectionsOn || carried <= 0.01f ||
      ((ctx.rayFlags & KUtils::rayflags::kGI) && !s.secondaryReflections))
    m.reflectionOff = 1;

  KUtils::GlossyFillParams w;
  // km blends the highlight from white to the surface colour: km 0.5 and C.r 0.2 give 0.6.
  w.color = Color(1.0f + (C.r - 1.0f) * p.km, 1.0f + (C.g - 1.0f) * p.km, 1.0f + (C.b - 1.0f) * p.km);
  w.transparency = Color(1.0f - p.ks);
  w.exitColor = Color(0.0f);
  w.highlightGlossiness = w.reflectionGlossiness = 0.5f + 0.5f * p.g1;
  w.subdivs = glossySubdivs;
  w.cutoff = 0.01f;
  w.anisotropy = (0.7f * p.ka) * (0.7f * p.ka);
  w.anisotropyAxis = p.anisoDir;
  w.doubleSided = ts;
  w.backSideDisables = single ? 1 : 0;
  w.tracingMode = glossyReflections ? 1 : 2;
  b.specularBSDF.fill(ctx, w);

  KUtils::LightBSDF& l = b.lightBSDF;
  bool black = false;
  if (KUtils::KaloCore* core = ctx.getCore())
    if (KUtils::KaloFrameData* frame = core->getFrameData())
      if (const int* flag = static_cast<const int*>(frame->getItem(KUtils::ids::kLightBSDFsBlackFlag)))
        black = *flag != 0;
  l.emission = black ? Color(0.0f) : C * p.kl;
  l.transparency = Color(1.0f);
  l.doubleSided = ts;
  l.backEmission = 0;
  l.setupFromContext(ctx);

  b.useHitSide = ts;
  b.hitSide = ctx.backSide;
  b.setNumBSDFs(ctx, 6, 0);
  b.setTransparency(Color(p.transparency));
  b.setBSDF(0, useLuminosity ? static_cast<KUtils::BSDFSampler*>(&b.lightBSDF) : nullptr, Color(0.0f), 0);
  // Slot 1 is filled last, once the second lobe has been built with its own normal and point.
  b.setBSDF(2, &b.specularBSDF, Color(0.0f), 0);
  b.setBSDF(3, &b.mirrorBRDF, Color(0.0f), 0);
  b.setBSDF(4, &b.diffuseBRDF, Color(0.0f), 0);
  b.setBSDF(5, &b.glassBRDF, Color(0.0f), 0);

  KUtils::BumpBRDFSampler& bs = b.bumpSampler;
  bs.bumpVector = -b1;
  bs.pointOffset = Vector(0.0f, 0.0f, 0.0f);
  bs.setupSide = ctx.backSide;
  bs.mode = KUtils::BumpBRDFSampler::kPerturbAndShift;
  bs.wrappedBRDF = nullptr;
  // The wrapper points at the element that contains it; release() follows this pointer to return
  // the element to the pool.
  bs.wrappedBSDF = static_cast<KUtils::BSDFSampler*>(&b);

  ctx.normal = n0;
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = hit[k];

  // The second lobe, with a normal and a point of its own.
  const Vector n2 = p.m2 < 1.0f ? unitOr(p.bumped + (n0 - p.bumped) * p.m2, n0) : n0;
  const Vector b2 = KUtils::getBumpVector(n0, n2);
  tilt(b2);
  const Vector offset = n0 * p.d2;
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = hit[k] + double(offset[k]);
  KUtils::GlossyFillParams w2 = w;
  w2.color = Color(1.0f);
  w2.transparency = Color(1.0f - p.k2);
  w2.highlightGlossiness = w2.reflectionGlossiness = 0.5f + 0.5f * p.g2;
  w2.anisotropy = 0.0f;
  w2.anisotropyAxis = Vector(0.0f, 0.0f, 1.0f);
  b.specular2BSDF.fill(ctx, w2);
  KUtils::BumpBRDFSampler& bs2 = b.specular2BumpSampler;
  bs2.bumpVector = -b2;
  bs2.pointOffset = offset;
  bs2.setupSide = ctx.backSide;
  bs2.mode = KUtils::BumpBRDFSampler::kPerturbAndShift;
  bs2.wrappedBRDF = nullptr;
  bs2.wrappedBSDF = &b.specular2BSDF;
  b.setBSDF(1, &b.specular2BumpSampler, Color(0.0f), 0);
  b.setRenderChannels(const_cast<KUtils::Table<int>*>(renderChannels));

  // The order matters: n0 was read after evaluate() unflipped the normal, so it is put back first
  // and flipped afterwards.
  ctx.normal = n0;
  for (int k = 0; k < 3; k++) ctx.hitPoint[k] = hit[k];
  if (flipped) ctx.flipNormal();
}

}  // namespace KaloSimbiont

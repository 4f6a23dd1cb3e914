// The closure constructors: what a shader's closure call turns into. Each
// fills a pooled BSDF for the shading point and appends it to the point's
// list. Objects are reused without destruction, so every constructor sets
// every field its class reads.
#include <cmath>
#include <cstdlib>

#include "closuresetup.h"
#include "glslclosures/bsdfpools.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/ids.h"
#include "kalo/lights.h"
#include "kalo/opacity.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "kutils/exception.h"

namespace KUtils {
namespace {

// NaN becomes 0, as it does per channel for colours.
float clamp01(float x) { return std::fmin(1.0f, std::fmax(0.0f, x)); }
Color clamp01(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b)); }
float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

using closuresetup::settingsOf;
KaloContext& contextOf(const ClosureArgs& a) {
  if (!a.context || !a.list) throw ExceptionMsg("[GLSLBSDFPools] A closure needs a shading context and a closure list");
  return *a.context;
}

// The closure's normal; one that is not a direction (zero, or not finite)
// leaves the point's shading normal.
Vector closureNormal(const ClosureArgs& a) {
  const float l2 = a.normal.lengthSqr();
  if (!(l2 > 1e-12f) || !std::isfinite(l2)) return a.context->normal;
  return std::fabs(l2 - 1.0f) < 1e-5f ? a.normal : a.normal / std::sqrt(l2);
}

// The context shows the closure's normal while the BSDF is filled, so that
// the core functions called meanwhile see it.
class NormalSwap {
 public:
  NormalSwap(KaloContext& rc, const Vector& n) : rc(rc), saved(rc.normal) { rc.normal = n; }
  ~NormalSwap() { rc.normal = saved; }
  NormalSwap(const NormalSwap&) = delete;
  NormalSwap& operator=(const NormalSwap&) = delete;

 private:
  KaloContext& rc;
  Vector saved;
};

Color filteredTransparency(const KaloContext& rc, const Color& t) {
  Color T = clamp01(t);
  adjustTransparency(rc, T);
  return T;
}

Color weightedColor(const Color& T, const Color& c) { return clamp01(opacityOf(T) * c); }

// Rays of a GI engine's own pass carry the core's colour multiplier.
void applyColorMultiplier(const KaloContext& rc, Color& c) {
  if ((rc.rayFlags & rayflags::kWeightRecord) && rc.hasWeightRecord) c *= rc.weightRecord;
}

// Subdivisions are squared into a sample count; their size is kept where
// the square stays far from overflowing.
int subdivisionsOf(int s) {
  constexpr int kLargest = 1000;
  if (s < 0) return s < -kLargest ? kLargest : -s;
  return s > kLargest ? kLargest : s;
}

// A glossiness outside [0, 1] (or NaN) is taken at the nearest end: below
// 0 the exponent mappings would turn a rough lobe into a mirror.
float glossinessOf(float g) { return clamp01(g); }

void appendRecord(const ClosureArgs& a, int kind, BSDFSampler* bsdf, const Vector& n) {
  // A transparency above 1 would let the list pass on more light than
  // arrives.
  a.list->addClosure(kind, bsdf, a.color, clamp01(a.transparency), n);
}

// Fills the BSDF while the context shows the closure's normal, then adds it
// to the closure list under that normal.
template <class B, class Fill>
void fillAndAppend(const ClosureArgs& a, int kind, B* b, Fill&& fill) {
  KaloContext& rc = *a.context;
  const Vector n = closureNormal(a);
  {
    NormalSwap swap(rc, n);
    fill(rc, b);
  }
  appendRecord(a, kind, b, n);
}

}  // namespace

void GLSLBSDFPools::makeDiffuse(const ClosureArgs& a, float roughness) {
  fillAndAppend(a, closureDiffuse, takeDiffuse(contextOf(a)), [&](KaloContext& rc, MyDiffuseBRDF* b) {
    const KaloRenderSettings& s = settingsOf(rc);
    const Color T = filteredTransparency(rc, a.transparency);
    b->transparency = T;
    Color c = a.color;
    if (!(rc.rayFlags & rayflags::kShadow) && s.gammaOn && s.gamma != 1.0f)
      c.set(std::pow(c.r, s.gamma), std::pow(c.g, s.gamma), std::pow(c.b, s.gamma));
    b->diffuseColor = weightedColor(T, c);
    // The colour is final: the lobe's own lazy completion never runs.
    b->colorComplete = 1;
    b->colorTexture = nullptr;
    b->textureAmount = 0.0f;
    b->context = nullptr;
    b->storedNormal = rc.normalFlipped ? -rc.normal : rc.normal;
    KaloGlobalLightManager* lights = rc.getLightManager();
    b->multipleImportance = lights && lights->useMIS(rc) ? 1 : 0;
    b->doubleSided = a.doubleSided;
    b->setupSide = rc.backSide;
    Vector frameNormal = rc.normal;
    if (roughness > 0.0f) {
      // Capped where the square would overflow: inf / inf would make both
      // terms NaN, while the limit of a very rough surface is plain.
      const float s2 = std::fmin(roughness * roughness, 1e30f);
      b->orenNayarA = 1.0f - 0.5f * s2 / (s2 + 0.33f);
      b->orenNayarB = 0.45f * s2 / (s2 + 0.09f);
      b->roughnessOn = 1;
    } else {
      b->orenNayarA = 1.0f;
      b->orenNayarB = 0.0f;
      b->roughnessOn = 0;
      // A negative roughness makes the surface face the viewer.
      if (roughness < -1e-6f) frameNormal = b->storedNormal = -rc.rayDir;
    }
    b->useIrradianceMap = 1;
    b->evalNormal = b->storedNormal;
    // Diffuse rays leave about the closure's normal: built now, while the
    // context shows it, not lazily about whatever normal the context holds
    // when the core samples.
    const Vector u = isotropicTangent(frameNormal);
    b->frame.u = u;
    b->frame.v = cross(frameNormal, u);
    b->frame.n = frameNormal;
    b->frameBuilt = 1;
  });
}

void GLSLBSDFPools::makePhong(const ClosureArgs& a) {
  fillAndAppend(a, closurePhong, takePhong(contextOf(a)), [&](KaloContext& rc, PhongBSDF* b) {
    b->highlightGlossiness = glossinessOf(a.highlightGlossiness);
    b->reflectionGlossiness = glossinessOf(a.reflectionGlossiness);
    const Color T = filteredTransparency(rc, a.transparency);
    b->reflectColor = weightedColor(T, a.color);
    b->transparency = (a.traceMode == 0 || a.traceMode == 2) ? Color(1.0f) : T;
    applyColorMultiplier(rc, b->reflectColor);
    b->doubleSided = a.doubleSided;
    b->traceMode = a.traceMode;
    b->spawnKind = 1;
    b->softTerminator = finiteOr(a.softTerminator, 0.0f);
    b->giMode = 1;
    b->cutoff = 0.001f;
    const int sd = subdivisionsOf(a.subdivisions);
    b->sampleCount = sd * sd;
    b->alphaMode = 0;
    b->highlightExponent = PhongBSDF::glossinessToExponent(b->highlightGlossiness);
    b->reflectionExponent = PhongBSDF::glossinessToExponent(b->reflectionGlossiness);
    // Normals, mirror direction, depth, reflection-off and the GI diffuse
    // part (with its MIS answer) from the point.
    b->setupFromContext(rc, maxTraceDepth);
    b->maxDistOn = 0;
    b->maxDist = 1e18f;
    b->falloff = 0.0f;
    b->irradianceIntegrator = nullptr;
    b->exitColor = Color(0.0f);
  });
}

void GLSLBSDFPools::fillGlossy(GlossyBSDFBase& b, int kind, const ClosureArgs& a) {
  fillAndAppend(a, kind, &b, [&](KaloContext& rc, GlossyBSDFBase* g) {
    GlossyFillParams p;
    p.color = a.color;
    p.transparency = a.transparency;
    p.exitColor = Color(0.0f);
    p.highlightGlossiness = glossinessOf(a.highlightGlossiness);
    p.reflectionGlossiness = glossinessOf(a.reflectionGlossiness);
    p.subdivs = subdivisionsOf(a.subdivisions);
    p.cutoff = 0.001f;
    p.backSideDisables = a.doubleSided ? 0 : 1;
    p.anisotropy = finiteOr(a.anisotropy, 0.0f);
    const Vector& axis = a.anisotropyAxis;
    p.anisotropyAxis = std::isfinite(axis.x + axis.y + axis.z) ? axis : Vector(0.0f, 0.0f, 0.0f);
    p.rotation = finiteOr(a.anisotropyRotation, 0.0f);
    p.doubleSided = a.doubleSided;
    p.tracingMode = a.traceMode;
    p.samplerId = 1;
    p.soften = finiteOr(a.softTerminator, 0.0f);
    p.rayFlagMode = 1;
    p.maxDepth = maxTraceDepth;
    p.dimDistance = nullptr;
    // The closures' samples keep their own density: a direction below the
    // surface is softened or dropped, never mirrored onto another one.
    p.fixBelow = 0;
    p.cacheId = -1;
    p.alphaMode = 0;
    g->fill(rc, p);
  });
}

void GLSLBSDFPools::makeBlinn(const ClosureArgs& a) { fillGlossy(*takeBlinn(contextOf(a)), closureBlinn, a); }

void GLSLBSDFPools::makeWard(const ClosureArgs& a) { fillGlossy(*takeWard(contextOf(a)), closureWard, a); }

void GLSLBSDFPools::makeCookTorrance(const ClosureArgs& a) {
  fillGlossy(*takeCookTorrance(contextOf(a)), closureCookTorrance, a);
}

void GLSLBSDFPools::makeGGX(const ClosureArgs& a) {
  GGXBSDF* b = takeGGX(contextOf(a));
  b->setGamma(a.gamma);
  fillGlossy(*b, closureGGX, a);
}

void GLSLBSDFPools::makeGlass(const ClosureArgs& a, float glossiness, float ior, int subdivisions) {
  fillAndAppend(a, closureGlass, takeGlass(contextOf(a)), [&](KaloContext& rc, GlossyGlassBRDF* b) {
    b->glossiness = glossinessOf(glossiness);
    // The glass's own transparency: what passes it unbent is not the
    // renderer's to cut.
    const Color t = clamp01(a.transparency);
    b->transparency = t;
    b->refractColor = weightedColor(t, a.color);
    applyColorMultiplier(rc, b->refractColor);
    b->ior = ior;
    const int sd = subdivisionsOf(subdivisions);
    b->sampleCount = sd * sd;
    // Side, depth, channels, exponent and the refraction at this point.
    b->setupFromContext(rc, maxTraceDepth);
  });
}

void GLSLBSDFPools::makeMirror(const ClosureArgs& a) {
  fillAndAppend(a, closureMirror, takeMirror(contextOf(a)), [&](KaloContext& rc, MirrorBRDF* b) {
    const Color T = filteredTransparency(rc, a.transparency);
    b->transparency = T;
    b->reflectColor = weightedColor(T, a.color);
    applyColorMultiplier(rc, b->reflectColor);
    b->doubleSided = a.doubleSided;
    b->reflectionOn = 1;
    // Side, normals, depth and reflection-off (also set when the colour
    // would carry almost nothing).
    b->setupFromContext(rc, maxTraceDepth);
    // The back of a one-sided mirror lets everything through.
    if (b->reflectionOff && b->backSide && !b->doubleSided) b->transparency = Color(1.0f);
    b->exitColor = Color(0.0f);
    b->alphaMode = 0;
  });
}

void GLSLBSDFPools::makeHair(const ClosureArgs& a, const GLSLHairColors& colors, const GLSLHairParams& params) {
  KaloContext& rc = contextOf(a);
  MaxHairBSDF* b = takeHair(rc);
  const Vector n = closureNormal(a);
  GLSLHairParams p = params;
  for (float& g : p.glossiness) g = std::fmin(0.999f, clamp01(g));
  p.lightMult = finiteOr(p.lightMult, 1.0f);
  {
    NormalSwap swap(rc, n);
    b->setup(rc, colors, p);
  }
  a.list->addClosure(closureHair, b, colors.diffuse, clamp01(colors.transparency), n);
}

// A frame item of this id holding a set int flag makes light closures emit
// nothing (the renderer's own passes that must not see them).
void GLSLBSDFPools::makeLight(const ClosureArgs& a, int backEmission) {
  KaloContext& rc = contextOf(a);
  LightBSDF* b = takeLight(rc);
  bool black = false;
  if (KaloCore* core = rc.getCore())
    if (KaloFrameData* frame = core->getFrameData())
      if (const int* flag = static_cast<const int*>(frame->getItem(ids::kLightBSDFsBlackFlag))) black = *flag != 0;
  b->emission = black ? Color(0.0f) : a.color;
  // Above 1 the closure would pass on more light than reaches it.
  b->transparency = clamp01(a.transparency);
  b->doubleSided = a.doubleSided;
  b->backEmission = backEmission;
  b->setupFromContext(rc);
  appendRecord(a, closureLight, b, closureNormal(a));
}

void GLSLBSDFPools::makeSSS(const ClosureArgs& a, float ior, float phaseG, const Color* scatterRadius,
                            const Color* color) {
  KaloContext& rc = contextOf(a);
  const Color radius = scatterRadius ? *scatterRadius : Color(0.0f);
  const Color surface = color ? *color : Color(0.0f);
  GLSLFastSSS2BSDF* b = takeSubsurface(rc);
  b->setupClosure(rc, ior, phaseG, radius, surface);
  a.list->addClosure(closureSubsurface, b, surface, Color(0.0f), rc.normal);
  // Light that went under the surface does not also pass through it.
  a.list->setTransparency(Color(0.0f));
}

}  // namespace KUtils

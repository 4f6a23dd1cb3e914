/*
 * Shades a test surface with the core's diffuse lobe. fillDiffuse first writes the state of one
 * shading point into the object; the light, trace and sampling calls then read it. Light calls
 * also reduce the caller's light by the transparency, so that what is left can go on to whatever
 * lies behind.
 */
#include "test_diffuse.h"

#include <algorithm>

#include "kalo/diffuselobe.h"
#include "kalo/lights.h"

namespace KUtils {
namespace testing {

namespace lobe = diffuselobe;

namespace {
float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
}  // namespace

void fillDiffuse(TestDiffuseBRDF& b, KaloContext& ctx, const Color& color, const Color& transparency, int doubleSided) {
  KaloGlobalLightManager* lm = ctx.getLightManager();
  b.multipleImportance = lm ? lm->useMIS(ctx) : 0;
  const Color c = opacityOf(transparency) * color;
  b.diffuseColor = Color(clamp01(c.r), clamp01(c.g), clamp01(c.b));
  b.transparency = transparency;
  b.doubleSided = doubleSided;
  b.setupSide = ctx.backSide;
  b.context = &ctx;
  // The object may come from a pool and still hold the frame of an earlier point, so the frame is
  // marked as not built.
  b.frameBuilt = 0;
  const Vector n = ctx.normalFlipped ? -ctx.normal : ctx.normal;
  b.storedNormal = n;
  b.evalNormal = n;
}

Color TestDiffuseBRDF::getDiffuseColor(Color& lightMult) { return getLightMult(lightMult); }

Color TestDiffuseBRDF::getLightMult(Color& lightMult) {
  // The incoming multiplier is copied before it is scaled: with 1 coming in and a transparency of
  // 0.25, the diffuse part uses 1 and the caller is left with 0.25.
  const Color m = lightMult;
  lightMult *= transparency;
  return lobe::carriesLight(m) ? diffuseColor * m : Color(0.0f);
}

Color TestDiffuseBRDF::eval(const KaloContext&, const Vector& direction, Color& lightColor, Color& secondLightColor,
                            float lightProbability, int flags) {
  // Copied first because passLight is handed lightColor to change. The passing comes before the
  // flag test, so it happens even when no diffuse term is asked for.
  const Color light = lightColor;
  lobe::passLight(transparency, lightColor, secondLightColor);
  if (!(flags & kEvalDiffuse)) return Color(0.0f);
  const float t = lobe::valueOf(lobe::clampedCosine(direction, evalNormal));
  return lobe::litTerm(light, diffuseColor, lobe::lightWeight(t, lightProbability, multipleImportance));
}

void TestDiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  if (!lobe::startTrace(rc, transparency, doDiffuse)) return;
  const Color irradiance = lobe::irradianceAt(rc, doDiffuse);
  rc.result.color = diffuseColor * irradiance;
  if (lobe::writesChannels(rc))
    lobe::writeChannels(*rc.channels, irradiance, rc.result.color, diffuseColor, transparency);
}

int TestDiffuseBRDF::getNumSamples(const KaloContext&, int) { return 0; }

Color TestDiffuseBRDF::getTransparency(const KaloContext&) { return transparency; }

KaloContext* TestDiffuseBRDF::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  return lobe::spawnsRay(rc, doDiffuse) ? lobe::spawnRay(rc, diffuseColor) : nullptr;
}

float TestDiffuseBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (!doDiffuse) return 0.0f;
  if (!lobe::startSampledRay(rc, nc, uc, frame, frameBuilt)) return 0.0f;
  nc.rayWeight = diffuseColor;
  return 1.0f;
}

BRDFSampler* TestDiffuseBRDF::getBRDF(BSDFSide side) {
  // Asking for a side also sets evalNormal, which eval uses for its cosine, so the side has to be
  // chosen before eval is called.
  return lobe::answersFor(side, doubleSided, setupSide, storedNormal, evalNormal) ? this : nullptr;
}

}  // namespace testing
}  // namespace KUtils

#include "test_diffuse.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KUtils {
namespace testing {

namespace {
Vector reflectAbout(const Vector& d, const Vector& h) { return d - h * (2.0f * dot(d, h)); }
float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
}  // namespace

Color opacityOf(const Color& t) {
  return Color(std::max(0.0f, 1.0f - t.r), std::max(0.0f, 1.0f - t.g), std::max(0.0f, 1.0f - t.b));
}

void fillDiffuse(TestDiffuseBRDF& b, KaloContext& ctx, const Color& color, const Color& transparency, int doubleSided) {
  KaloGlobalLightManager* lm = ctx.getLightManager();
  b.multipleImportance = lm ? lm->useMIS(ctx) : 0;
  const Color c = opacityOf(transparency) * color;
  b.diffuseColor = Color(clamp01(c.r), clamp01(c.g), clamp01(c.b));
  b.transparency = transparency;
  b.doubleSided = doubleSided;
  b.setupSide = ctx.backSide;
  b.context = &ctx;
  b.frameBuilt = 0;
  const Vector n = ctx.normalFlipped ? -ctx.normal : ctx.normal;
  b.storedNormal = n;
  b.evalNormal = n;
}

Color TestDiffuseBRDF::getDiffuseColor(Color& lightMult) { return getLightMult(lightMult); }

Color TestDiffuseBRDF::getLightMult(Color& lightMult) {
  const Color m = lightMult;
  lightMult *= transparency;
  if (!(m.r + m.g + m.b >= 1e-6f)) return Color(0.0f);
  return diffuseColor * m;
}

Color TestDiffuseBRDF::eval(const KaloContext&, const Vector& direction, Color& lightColor, Color& secondLightColor,
                            float lightProbability, int flags) {
  const Color light = lightColor;
  lightColor *= transparency;
  secondLightColor *= transparency;
  if (!(flags & kEvalDiffuse)) return Color(0.0f);
  // The lobe's value, 2 cos; one half of it is the cosine factor.
  const double c = std::min(1.0, std::max(-1.0, dotd(direction, evalNormal)));
  const float t = 2.0f * float(std::max(0.0, c));
  float weight = t * 0.5f;
  if (multipleImportance) {
    const float p2 = lightProbability * lightProbability;
    const float sum = t * t + p2;
    weight = sum > 0.0f ? t * (p2 / sum) * 0.5f : 0.0f;
  }
  return Color(light.r * diffuseColor.r * weight, light.g * diffuseColor.g * weight, light.b * diffuseColor.b * weight);
}

void TestDiffuseBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;
  const Color& w = rc.pathWeight;
  if (!doDiffuse || w.r + w.g + w.b < 1e-6f) {
    rc.result.color.makeZero();
    return;
  }
  KaloGlobalLightManager* lights = rc.getLightManager();
  const Color irradiance = lights ? lights->getIrradiance(rc, doDiffuse) : Color(0.0f);
  rc.result.color = diffuseColor * irradiance;
  if (rc.channels && !(rc.getSamplingMode() == samplingmode::kTranslucent && rc.backSide)) {
    const Color raw = irradiance * opacityOf(transparency);
    rc.channels->write(channel::kRawGI, raw);
    rc.channels->write(channel::kRawTotalLighting, raw);
    rc.channels->write(channel::kGI, rc.result.color);
    rc.channels->write(channel::kTotalLighting, rc.result.color);
    rc.channels->write(channel::kDiffuseFilter, diffuseColor);
  }
}

int TestDiffuseBRDF::getNumSamples(const KaloContext&, int) { return 0; }

Color TestDiffuseBRDF::getTransparency(const KaloContext&) { return transparency; }

KaloContext* TestDiffuseBRDF::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  if (!doDiffuse) return nullptr;
  if (rc.backSide && rc.getSamplingMode() != samplingmode::kTranslucent) return nullptr;
  KaloContext& parent = const_cast<KaloContext&>(rc);
  return parent.newSpawnContext(raykind::kSpawned, diffuseColor, rayflags::kRefill | rayflags::kGI, rc.normal);
}

void TestDiffuseBRDF::buildFrame(const Vector& n) {
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y) {
    const float len = std::sqrt(n.x * n.x + n.z * n.z);
    frameU = Vector(-n.z / len, 0.0f, n.x / len);
  } else {
    const float len = std::sqrt(n.x * n.x + n.y * n.y);
    frameU = Vector(n.y / len, -n.x / len, 0.0f);
  }
  frameV = cross(n, frameU);
  frameN = n;
  frameBuilt = 1;
}

float TestDiffuseBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (!doDiffuse) return 0.0f;
  const bool translucent = rc.getSamplingMode() == samplingmode::kTranslucent;
  Vector dir;
  const float phi = kTwoPi * getDMCParam(nc, 1);
  if (translucent) {
    const float z = (uc - 0.5f) * 2.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    dir = Vector(r * std::cos(phi), r * std::sin(phi), z);
    nc.sampleWeight = 0.5f;
  } else {
    if (!frameBuilt) buildFrame(rc.normal);
    const float cosTheta = std::sqrt(uc), sinTheta = std::sqrt(1.0f - uc);
    dir = frameU * (sinTheta * std::cos(phi)) + frameV * (sinTheta * std::sin(phi)) + frameN * cosTheta;
    nc.sampleWeight = 2.0f * std::sqrt(uc);
  }
  if (!(dot(dir, rc.gnormal) > -0.001f) && !translucent) return 0.0f;
  const Vector h = safeNormalize(dir - rc.rayDir);
  nc.rayDiffs.dDdx = reflectAbout(rc.rayDiffs.dDdx, h);
  nc.rayDiffs.dDdy = reflectAbout(rc.rayDiffs.dDdy, h);
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = nc.hitPoint[i];
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmin = 0.0;
  const KaloRenderSettings* s = nc.settings ? nc.settings : rc.settings;
  nc.tmax = (s && s->distanceLimitOn) ? s->distanceLimit : 1e18;
  nc.rayWeight = diffuseColor;
  return 1.0f;
}

BRDFSampler* TestDiffuseBRDF::getBRDF(BSDFSide side) {
  // One-sided: the front only. Two-sided: the side the point was hit from,
  // its normal turned towards it.
  const int wanted = doubleSided ? setupSide : 0;
  if (int(side) != (wanted ? 1 : 0)) return nullptr;
  evalNormal = wanted ? -storedNormal : storedNormal;
  return this;
}

}  // namespace testing
}  // namespace KUtils

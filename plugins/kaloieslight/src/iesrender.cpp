// The IES light's render light: its frames per geometry sample (node
// transform, the light's own rotation, colour and intensity scale), the
// light at a shading point through the soft-shadow sampler (one sample at
// the centre for a point light), the host's shading path, light particles
// and the pooled samplers.
#include <algorithm>
#include <cmath>

#include "ieslight.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "krender/globalcontext.h"
#include "lightbrdfs/lightbrdfs.h"
#include "max/core/interface.h"

namespace KaloIESLight {

using KUtils::Color;
using KUtils::Vector;

// Equals Rz(c) Ry(b) Rx(a) for column vectors, but callers read the rows as the light's axes in
// node space. A Z angle of 90 degrees reaches here as c = -90 and gives row 0 = (0, 1, 0), so the
// light's x axis lies along the node's y.
void rotationMatrix(float a, float b, float c, float r[3][3]) {
  const float s1 = std::sin(a), c1 = std::cos(a), s2 = std::sin(b), c2 = std::cos(b), s3 = std::sin(c),
              c3 = std::cos(c);
  r[0][0] = c2 * c3;
  r[0][1] = s1 * s2 * c3 - c1 * s3;
  r[0][2] = c1 * s2 * c3 + s1 * s3;
  r[1][0] = c2 * s3;
  r[1][1] = s1 * s2 * s3 + c1 * c3;
  r[1][2] = c1 * s2 * s3 - s1 * c3;
  r[2][0] = -s2;
  r[2][1] = s1 * c2;
  r[2][2] = c1 * c2;
}

// Inverts by cofactors rather than by transposing, because the axes keep the node's scale and
// shear. A uniform scale of 2 has determinant 8 and cofactors of 4, which gives inverse rows of
// length 0.5. Must be called again whenever axis or position changes.
void LightFrame::computeInverse() {
  double m[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = axis[i][j];
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0) {
    // A collapsed node transform has no inverse: nothing maps into the
    // light's space.
    for (auto& r : inverse) r = Vector(0, 0, 0);
    inversePosition = Vector(0, 0, 0);
    return;
  }
  const double k = 1.0 / det;
  double inv[3][3];
  inv[0][0] = c00 * k;
  inv[1][0] = c01 * k;
  inv[2][0] = c02 * k;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  for (int i = 0; i < 3; i++) inverse[i] = Vector(float(inv[i][0]), float(inv[i][1]), float(inv[i][2]));
  // The position goes through the inverse axes too. With a scale of 2 and position (10, 0, 0) this
  // gives (-5, 0, 0), so world x = 12 becomes 6 - 5 = 1, and toWorld takes 1 back to 12.
  const Vector t = inverse[0] * position.x + inverse[1] * position.y + inverse[2] * position.z;
  inversePosition = -t;
}

void KaloIESObjLightDesc::computeFrame(TimeValue t, LightFrame& f, const Color& globalLightLevel) {
  const Matrix3 tm = inode ? inode->GetObjTMAfterWSM(t) : Matrix3();
  IParamBlock2* b = light ? light->pblock : nullptr;
  const float k = 0.017453292f;
  float r[3][3];
  rotationMatrix(b ? b->GetFloat(kRotationX, t) * k : 0.0f, b ? -b->GetFloat(kRotationY, t) * k : 0.0f,
                 b ? -b->GetFloat(kRotationZ, t) * k : 0.0f, r);
  Vector node[3];
  for (int j = 0; j < 3; j++) {
    const Point3 a = tm.GetRow(j);
    node[j] = Vector(a.x, a.y, a.z);
  }
  // The light's rotation applies inside the node's transform. The rows are not normalised, so
  // points of the opening passed to toWorld follow the node's scale.
  for (int i = 0; i < 3; i++) f.axis[i] = node[0] * r[i][0] + node[1] * r[i][1] + node[2] * r[i][2];
  const Point3 p = tm.GetTrans();
  f.position = Vector(p.x, p.y, p.z);
  // A black colour has no mean to normalise by: the light stays black
  // rather than dividing by zero.
  const Color c = light ? light->getNormalizedColor(t) : Color(1.0f);
  f.color = Color(c.r * globalLightLevel.r, c.g * globalLightLevel.g, c.b * globalLightLevel.b);
  // The file's own flux is divided out here because the profile's intensity is multiplied in per
  // direction later, as emitParticle does.
  f.color *= light ? light->getIESIntensity(t, true) : 1.0f;
  f.computeInverse();
}

// Copies the parameters at t into plain fields, so shading need not read the parameter block, then
// rebuilds the frames and channel flags. Without a light or block the fields keep their earlier
// values.
int KaloIESObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                                BOOL shadowGeomChanged) {
  ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);
  // Comes first because the shape code tested below is the loaded file's. False keeps the user's
  // power instead of resetting it to the file's flux.
  if (light) light->loadIESFile(false);
  IParamBlock2* b = light ? light->pblock : nullptr;
  if (b) {
    enabled = b->GetInt(kEnabled, t);
    cutoff = b->GetFloat(kCutoff, t);
    shadowBias = b->GetFloat(kShadowBias, t);
    castShadows = b->GetInt(kCastShadows, t);
    useLightShape = b->GetInt(kUseLightShape, t);
    shapeSubdivs = b->GetInt(kShapeSubdivs, t);
    areaSpeculars = b->GetInt(kAreaSpeculars, t);
    affectDiffuse = b->GetInt(kAffectDiffuse, t);
    affectSpecular = b->GetInt(kAffectSpecular, t);
    diffuseContribution = b->GetFloat(kDiffuseContribution, t);
    specularContribution = b->GetFloat(kSpecularContribution, t);
  }
  // A point source has no opening to sample, so the parameter is overruled and the single-sample
  // path is taken.
  if (light && light->profile.getShapeCode() == kShapePoint) useLightShape = 0;
  metresPerUnit = float(GetMasterScale(UNITS_METERS));

  int n = 1;
  TimeValue start = t, end = t;
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) {
    const KUtils::KaloFrameInfo& fi = g->getFrameInfo();
    n = fi.motionBlurOn ? std::max(1, fi.geometrySamples) : 1;
    start = fi.motionBlurOn ? fi.shutterOpen : fi.time;
    end = fi.motionBlurOn ? fi.shutterClose : fi.time;
    // A single frame is taken at the frame's own time, not at shutter opening.
    if (n == 1) start = fi.time;
  }
  frames.assign(size_t(n), LightFrame());
  const ::Color gl = rc.GlobalLightLevel();
  const Color level(gl.r, gl.g, gl.b);
  for (int i = 0; i < n; i++) {
    // The samples include both ends of the shutter: 3 samples over 0 to 160 fall at 0, 80 and 160.
    // The test for n == 1 also avoids dividing by zero.
    const TimeValue ti = n == 1 ? start : TimeValue(start + double(i) * double(end - start) / double(n - 1));
    computeFrame(ti, frames[size_t(i)], level);
  }
  hasLightingChannel = hasDiffuseSpecularChannels = 0;
  for (int id : registered) {
    // The bits above the lowest ten give the kind, so 2050 is kind 2, diffuse. getIllumination
    // uses the flags to ask for the split only when a channel wants it.
    const int kind = id >> 10;
    if (kind == 1) hasLightingChannel = 1;
    if (kind == 2 || kind == 3) hasDiffuseSpecularChannels = 1;
  }
  contributionsDiffer = std::fabs(diffuseContribution - 1.0f) > 1e-6f || std::fabs(specularContribution - 1.0f) > 1e-6f;
  return 1;
}

// Blends the two frames around u, with 0 the first and 1 the last: with 4 frames, u = 0.5 gives x
// = 1.5, halfway between frames 1 and 2. Without frames it returns the default, black one.
LightFrame KaloIESObjLightDesc::frameAt(float u) const {
  if (frames.empty()) return LightFrame();
  const int n = int(frames.size());
  if (n == 1) return frames[0];
  const float x = float(n - 1) * u;
  const int k = std::clamp(int(std::floor(x)), 0, n - 1);
  // At u = 1 there is no next frame to read.
  if (k >= n - 1) return frames[size_t(n - 1)];
  const float w = x - float(k);
  const LightFrame &a = frames[size_t(k)], &b = frames[size_t(k + 1)];
  LightFrame f;
  f.color = a.color * (1.0f - w) + b.color * w;
  for (int i = 0; i < 3; i++) f.axis[i] = a.axis[i] * (1.0f - w) + b.axis[i] * w;
  f.position = a.position * (1.0f - w) + b.position * w;
  // Blended inverses would not invert the blended axes. Halfway through a 90 degree turn, for
  // instance, the axes shrink to about 0.71 of their length.
  f.computeInverse();
  return f;
}

// Shared by getIllumination and Illuminate. The sampler lives on the stack for this one point, and
// setup must run first because the sample count and the normal are taken from it afterwards.
Color KaloIESObjLightDesc::illuminate(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, float probability,
                                      IESChannelSums* sums) {
  IESSoftShadowSampler s;
  const bool pointOnly = useLightShape == 0;
  s.setup(ctx, this, probability, frameAt(std::clamp(ctx.time, 0.0f, 1.0f)), pointOnly);
  // An estimate ray asks the light for no samples; the renderer's loop
  // still takes one.
  const int n = pointOnly ? 1 : std::max(1, s.requestedSamples(ctx));
  // The splitting wrapper is needed only to collect channel parts or to weight diffuse and
  // specular differently. Otherwise the BRDF is used directly.
  if (!sums && !contributionsDiffer) return s.eval(ctx, brdf, n);
  // A named copy, since the split is given its address and must find it alive throughout eval.
  const Vector normal = s.N;
  KUtils::SplitBRDF split(brdf, diffuseContribution, specularContribution, &normal);
  const Color c = s.eval(ctx, split, n);
  if (sums) *sums = split.sums;
  return c;
}

Color KaloIESObjLightDesc::getIllumination(KUtils::KaloContext& ctx, KUtils::BRDFSampler& brdf, void*,
                                           float probability) {
  if (!enabled || !ls.on || frames.empty()) return Color(0.0f);
  const bool channels = !registered.empty() && ctx.channels;
  IESChannelSums sums;
  // With only kind 0 registered no split is asked for, and the untouched sums below have no
  // channel to go to.
  const bool split = channels && (hasLightingChannel || hasDiffuseSpecularChannels);
  const Color c = illuminate(ctx, brdf, probability > 0.0f ? probability : 1.0f, split ? &sums : nullptr);
  if (channels) {
    writeRenderChannels(ctx, c, 0);
    writeRenderChannels(ctx, sums.lighting, 1);
    writeRenderChannels(ctx, sums.diffuse, 2);
    writeRenderChannels(ctx, sums.specular, 3);
  }
  return c;
}

// The colour returned already holds the sampler's shadowing and the cosine-free coefficient is
// left at 1. Returns FALSE when the shade context is not the renderer's own.
BOOL KaloIESObjLightDesc::Illuminate(ShadeContext& sc, Point3&, ::Color& color, Point3& dir, float& dot_nl,
                                     float& diffuseCoef) {
  if (!enabled || !ls.on || frames.empty()) return FALSE;
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!ctx) return FALSE;
  const LightFrame f = frameAt(std::clamp(ctx->time, 0.0f, 1.0f));
  Vector w = f.position - ctx->getHitPoint();
  const float len = KUtils::length(w);
  // A point exactly at the light has no direction, so a fixed one replaces the division by zero.
  w = len > 0.0f ? w * (1.0f / len) : Vector(0, 0, 1);
  dot_nl = std::clamp(KUtils::dot(ctx->normal, w), 0.0f, 1.0f);
  diffuseCoef = 1.0f;
  dir = sc.VectorFrom(Point3(w.x, w.y, w.z), REF_WORLD);
  KUtils::Color lit;
  // Tests bits 2 and 3 together: a modeByte of 8 gives 2 and takes the volume BRDF, while 12 gives
  // 3 and takes the white one.
  if ((ctx->modeByte >> 2 & 3) == 2) {
    KUtils::VolumeBRDF b;
    lit = illuminate(*ctx, b, 1.0f, nullptr);
  } else {
    KUtils::WhiteBRDF b;
    lit = illuminate(*ctx, b, 1.0f, nullptr);
  }
  color = ::Color(lit.r, lit.g, lit.b);
  return TRUE;
}

void KaloIESObjLightDesc::emitParticle(KUtils::KaloContext& ctx, float power) {
  if (frames.empty() || !light) return;
  float u[5];
  // Dimensions 0 and 1 choose the direction, 2 and 3 the point on the opening. The fifth, for the
  // instant, is drawn only when there is more than one frame.
  for (int i = 0; i < 4; i++) u[i] = KUtils::LightSampler::getDMCParam(ctx, i);
  u[4] = frames.size() > 1 ? KUtils::LightSampler::getDMCParam(ctx, 4) : 0.0f;
  const LightFrame f = frameAt(u[4]);
  const Vector o =
      useLightShape == 0 ? f.position : f.toWorld(light->profile.sampleShapePoint(u[2], u[3], metresPerUnit));
  // Uniform over the whole sphere, with the file's distribution left to the weight: u[0] = 0.25
  // gives z = 0.5 and r about 0.87. The max guards the root against rounding below zero.
  const float z = 1.0f - 2.0f * u[0];
  const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
  const float phi = 6.2831855f * u[1];
  const Vector d(r * std::cos(phi), r * std::sin(phi), z);
  const double origin[3] = {o.x, o.y, o.z};
  ctx.setRay(0, Color(1.0f), origin, d, u[4], 0.0, 1e18, nullptr, Color(1.0f));
  Vector local = f.rotateToLight(d);
  // A scaled node changes the length, so it is restored before the lookup. A collapsed transform
  // gives a zero vector, which stays zero.
  const float l = KUtils::length(local);
  if (l > 0.0f) local = local * (1.0f / l);
  const float I = light->profile.getIntensity(local, kModeSmooth, false);
  ctx.rayWeight = f.color * (I * 2.0f * power);
  if (ctx.rayFlags & KUtils::rayflags::kStartedOnLight) {
    ctx.sampleWeight = 1.0f;
    ctx.normal = Vector(0, 0, 0);
  }
}

void KaloIESObjLightDesc::getDensities(KUtils::KaloContext&, float& first, float& second) {
  first = 1.0f;
  second = 0.5f;
}

void KaloIESObjLightDesc::getAreaDensity(KUtils::KaloContext&, int, float& density) { density = 0.5f; }

KUtils::LightSampler* KaloIESObjLightDesc::newLightSampler(KUtils::KaloContext& ctx) {
  // Tested again under the lock, so one thread builds the pools. The flag is set last, which means
  // a thread that sees it finds them finished.
  if (!poolsCreated) {
    std::lock_guard<std::mutex> hold(poolsLock);
    if (!poolsCreated) {
      const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext();
      samplerPools.init(g ? g->getNumThreads() : 0);
      poolsCreated = true;
    }
  }
  const int t = ctx.getThreadIndex();
  // A null return is possible here, for example with a thread index of -1, and callers have to
  // expect it.
  if (!samplerPools.hasPools() || t < 0 || t >= samplerPools.getCount()) return nullptr;
  IESSoftShadowSampler* s = samplerPools.take(t);
  // A pooled sampler still holds its previous point's state, so it is set up on each take.
  s->setup(ctx, this, 1.0f, frameAt(std::clamp(ctx.time, 0.0f, 1.0f)), useLightShape == 0);
  return s;
}

void KaloIESObjLightDesc::releaseLightSampler(KUtils::KaloContext& ctx, KUtils::LightSampler* sampler) {
  if (!sampler || !samplerPools.hasPools()) return;
  const int t = ctx.getThreadIndex();
  if (t < 0 || t >= samplerPools.getCount()) return;
  // Unchecked casts: the sampler must have come from newLightSampler. It goes to the pool of the
  // thread that ctx names.
  auto* s = static_cast<KUtils::PoolElement<IESSoftShadowSampler>*>(static_cast<IESSoftShadowSampler*>(sampler));
  samplerPools.giveBack(t, s);
}

}  // namespace KaloIESLight

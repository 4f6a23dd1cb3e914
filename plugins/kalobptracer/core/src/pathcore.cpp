#include "bptcore/pathcore.h"

#include "bptcore/sampling.h"

#include <algorithm>
#include <cmath>

#include "kutils/sampletables.h"

namespace bpt {

namespace {

constexpr float kPi = 3.1415927f;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Numbers of one sub-path: they depend on the pixel sample and the walk,
// never on the thread, so that any split of the image over threads and
// machines renders the same samples.
float next(std::uint64_t& s) {
  s += 0x9e3779b97f4a7c15ull;
  return float(mix(s) >> 40) * (1.0f / 16777216.0f);
}

// The sample record of a sub-path's first ray, as the renderer's sampler
// keeps it: a dimension of it is one quasi-random number, stratified over
// consecutive indices (the light's over every sample of the image, the
// eye's over the passes of a pixel). The walk's choices of light, layer and
// pass-through and its Russian roulette draw their numbers from it. The
// dimension goes where the tables take a dimension: in the sample's place
// dimensions 797 and 799 of one record would be one number shifted by a
// constant, tying a walk's survival to its choice of layer.
struct SampleRecord {
  int count;
  std::uint32_t index;
  float value(std::uint32_t dimension) const {
    // Below 1 in single precision too (the double can round up to 1).
    return std::min(float(KUtils::scrambledSampleValue(count, index, 0, dimension)), 0.99999994f);
  }
};
constexpr std::uint32_t kRussianRouletteDim = 797, kLightChoiceDim = 798, kEyeChoiceDim = 799;

Vec3 reflect(Vec3 d, Vec3 n) { return d - n * (2.0f * dot(d, n)); }

float fresnel(float cosi, float eta, float& cost) {
  float sint2 = eta * eta * std::max(0.0f, 1.0f - cosi * cosi);
  if (sint2 >= 1.0f) {
    cost = 0;
    return 1.0f;
  }
  cost = std::sqrt(1.0f - sint2);
  float rs = (eta * cosi - cost) / (eta * cosi + cost);
  float rp = (cosi - eta * cost) / (cosi + eta * cost);
  return 0.5f * (rs * rs + rp * rp);
}

// What passes a segment of length w inside media of summed extinction e.
Vec3 passes(Vec3 e, float w) {
  if (!(e.x > 0 || e.y > 0 || e.z > 0)) return Vec3(1, 1, 1);
  return Vec3(std::exp(-e.x * w), std::exp(-e.y * w), std::exp(-e.z * w));
}

// The media a walk is inside, innermost last: entered by a transmission
// through the front of a surface that holds one, left through its back.
// Nesting deeper than the stack holds is counted, so that the leaving
// surfaces still match.
struct MediumStack {
  static constexpr int kDepth = 8;
  int material[kDepth];
  int depth = 0, beyond = 0;
  Vec3 extinction(const std::vector<Material>& ms) const {
    Vec3 e;
    for (int i = 0; i < depth; ++i) e += ms[std::size_t(material[i])].extinction;
    return e;
  }
  void cross(int m, bool entering) {
    if (entering) {
      if (depth < kDepth)
        material[depth++] = m;
      else
        beyond++;
      return;
    }
    if (beyond > 0) {
      beyond--;
      return;
    }
    // The innermost entry of this medium (surfaces overlap in any order).
    for (int i = depth - 1; i >= 0; --i)
      if (material[i] == m) {
        for (int k = i; k + 1 < depth; ++k) material[k] = material[k + 1];
        depth--;
        return;
      }
  }
};

// The media of the glass spheres around p at the time.
MediumStack mediaAround(const Scene& scene, Vec3 p, float time) {
  MediumStack media;
  for (const Scene::Sphere& sp : scene.spheres) {
    const Vec3 r = p - sp.centreAt(time);
    if (sp.material >= 0 && scene.materials[std::size_t(sp.material)].hasMedium() && dot(r, r) < sp.r * sp.r)
      media.cross(sp.material, true);
  }
  return media;
}

}  // namespace

void BPTBucketBuffer::init(int w, int h, const std::vector<std::int32_t>& ids) {
  width = w;
  height = h;
  planeSize = w * h;
  channelIds = ids;
  colors.assign(std::size_t(planeSize) * ids.size() * 3, 0.0f);
}

int BPTBucketBuffer::findPlane(int id) const {
  for (std::size_t i = 0; i < channelIds.size(); ++i)
    if (channelIds[i] == id) return int(i);
  return -1;
}

void BPTBucketBuffer::add(int plane, int x, int y, Vec3 c) {
  float* p = &colors[3 * (std::size_t(x) + std::size_t(y) * width + std::size_t(plane) * planeSize)];
  p[0] += c.x;
  p[1] += c.y;
  p[2] += c.z;
}

Vec3 BPTBucketBuffer::get(int plane, int x, int y) const {
  const float* p = &colors[3 * (std::size_t(x) + std::size_t(y) * width + std::size_t(plane) * planeSize)];
  return {p[0], p[1], p[2]};
}

struct PathCore::Walk {
  int threadIndex;
  int pass;
  int x, y;  // bucket-local pixel
  const PassState* state;
  BPTBucketBuffer* bucket;
  BPTSplatList* splats;
  BPTPath* light;
  BPTPath* eye;
  std::uint64_t rng;
  bool pixelCounts;     // the eye-side plane of this pixel is written
  TraceCounts* counts;  // the bucket's
  // The pixel sample's time over the open shutter (both walks see it), and
  // each walk's number for its choices and its Russian roulette's number
  // (0 the light's, 1 the eye's).
  float time = 0;
  float choice[2] = {0, 0};
  float roulette[2] = {0, 0};
};

PathCore::PathCore(const Scene& s, const BPTSettings& st, const Region& im, int realColor)
    : scene(s), settings(st), image(im), realColorId(realColor) {}

void TraceTotals::add(const TraceCounts& c) {
  cameraSamples.fetch_add(c.cameraSamples, std::memory_order_relaxed);
  rays.fetch_add(c.rays, std::memory_order_relaxed);
  shadowRays.fetch_add(c.shadowRays, std::memory_order_relaxed);
}

TraceCounts TraceTotals::load() const {
  TraceCounts c;
  c.cameraSamples = cameraSamples.load(std::memory_order_relaxed);
  c.rays = rays.load(std::memory_order_relaxed);
  c.shadowRays = shadowRays.load(std::memory_order_relaxed);
  return c;
}

void TraceTotals::reset() { cameraSamples = 0, rays = 0, shadowRays = 0; }

PathCore::Eval PathCore::evalBsdf(const BPTVertex& v, Vec3 dir) const {
  Eval e;
  if (v.shading) {
    const SurfaceEval se = v.shading->eval(dir);
    e.f = se.f;
    e.pdfDir = se.pdfDir;
    e.pdfRev = se.pdfRev;
    return e;
  }
  if (v.material < 0) return e;
  const Material& m = scene.materials[std::size_t(v.material)];
  if (m.kind != MaterialKind::kDiffuse) return e;  // delta lobes are never met by a chosen direction
  float cosOut = dot(dir, v.normal);
  float cosIn = -dot(v.incoming, v.normal);
  if (cosOut <= 0 || cosIn <= 0) return e;
  e.f = m.color * (v.selectWeight / kPi) * v.selectColor;
  e.pdfDir = cosOut / kPi;
  e.pdfRev = cosIn / kPi;
  return e;
}

bool PathCore::sampleScatter(BPTVertex& v, std::uint64_t& rng, Vec3& weight) const {
  float u1 = next(rng), u2 = next(rng);
  if (v.shading) {
    SurfaceSample ss;
    if (!v.shading->sample(u1, u2, ss)) return false;
    v.direction = ss.direction;
    v.pdfForward = ss.pdfForward;
    v.pdfReverse = ss.pdfReverse;
    v.flags = ss.flags;
    weight = ss.weight;
    return true;
  }
  const Material& m = scene.materials[std::size_t(v.material)];
  switch (m.kind) {
    case MaterialKind::kDiffuse: {
      Vec3 d = cosineAbout(v.normal, u1, u2);
      float pdf = std::sqrt(u1) / kPi;
      if (pdf * 2.0f * kPi < 1e-6f || std::fabs(dot(d, v.normal)) < 1e-6f) return false;
      v.direction = d;
      v.pdfForward = pdf;
      v.pdfReverse = std::fabs(dot(v.incoming, v.normal)) / kPi;
      v.flags = kFlagDiffuse | kFlagReflect;
      weight = m.color * v.selectColor * v.selectWeight;
      return true;
    }
    case MaterialKind::kMirror:
      v.direction = normalize(reflect(v.incoming, v.normal));
      v.pdfForward = v.pdfReverse = 1.0f;
      v.flags = kFlagSpecular | kFlagReflect;
      weight = m.color * v.selectColor * v.selectWeight;
      return std::fabs(dot(v.direction, v.normal)) >= 1e-6f;
    case MaterialKind::kGlass: {
      bool entering = dot(v.incoming, v.normal) < 0;
      Vec3 n = entering ? v.normal : -v.normal;
      float eta = entering ? 1.0f / m.ior : m.ior;
      float cosi = -dot(v.incoming, n), cost;
      float F = fresnel(cosi, eta, cost);
      if (u1 < F) {
        v.direction = normalize(reflect(v.incoming, n));
        v.flags = kFlagSpecular | kFlagReflect;
      } else {
        v.direction = normalize(v.incoming * eta + n * (eta * cosi - cost));
        v.flags = kFlagSpecular | kFlagTransmit;
      }
      v.pdfForward = v.pdfReverse = 1.0f;
      weight = m.color * v.selectColor * v.selectWeight;
      return std::fabs(dot(v.direction, v.normal)) >= 1e-6f;
    }
  }
  return false;
}

float PathCore::startLightPath(BPTPath& path, std::uint64_t& rng, float u, float& time) const {
  const int nl = int(scene.lights.size());
  time = scene.moves ? next(rng) : 0.0f;
  if (nl == 0) return u;
  const int i = std::min(int(u * float(nl)), nl - 1);
  // What is left of the number after the choice is the walk's own.
  u = std::min(std::max(u * float(nl) - float(i), 0.0f), 0.99999994f);
  path.lightIndex = i;
  float uu[4] = {next(rng), next(rng), next(rng), next(rng)};
  Emission e;
  if (!scene.sampleEmission(i, uu, e, time)) return u;
  BPTVertex& v = path.vertices[0];
  v = BPTVertex();
  v.position = e.position;
  v.direction = e.direction;
  v.normal = e.normal;
  v.pdfForward = e.directionPdf;
  v.onLightPath = 1;
  v.vertexCount = 1;
  v.surfaceKind = 1;
  float cosL = dot(e.normal, e.normal) > 0 ? dot(e.direction, e.normal) : 1.0f;
  v.throughput = e.radiance * (cosL * float(nl) / (e.positionPdf * e.directionPdf));
  // Emission densities of the origin, kept for the first hit's quantities.
  v.pdfReverse = e.positionPdf;
  path.count = 1;
  if (dot(e.normal, e.normal) > 0 && dot(e.direction, e.normal) < 1e-6f) path.count = 0;
  return u;
}

void PathCore::startEyePath(BPTPath& path, int x, int y, std::uint64_t& rng, float time) const {
  const Camera& cam = scene.camera;
  float jx = next(rng), jy = next(rng);
  // The lens's numbers only for a camera that has one.
  float l1 = 0, l2 = 0;
  if (cam.drawsLens()) {
    l1 = next(rng);
    l2 = next(rng);
  }
  BPTVertex& v = path.vertices[0];
  v = BPTVertex();
  Vec3 lens, d, carried;
  float pdf = 0;
  if (!cam.eyeRay(float(x) + jx, float(y) + jy, l1, l2, time, lens, d, carried, pdf)) {
    path.count = 0;
    return;
  }
  v.position = lens;
  v.direction = d;
  v.pdfForward = pdf;
  v.parallel = cam.orthographic;
  // What the camera's ray carries (its opening's tint, vignetting) weighs
  // the whole walk.
  v.throughput = carried;
  v.vertexCount = 1;
  v.surfaceKind = 0;
  path.count = 1;
}

float PathCore::eyeRadius2(const BPTPath& eye) const {
  if (!settings.automaticRadius) return settings.radius * settings.radius;
  return eye.footprint2;
}

double PathCore::etaOf(float r2, const PassState& s) const {
  r2 = std::max(r2 * s.radiusFactor * s.radiusFactor, 1e-12f);
  return double(r2) * s.mergeNormalisation;
}

Vec3 applyOutputMode(const BPTSettings& s, Vec3 c, double w) {
  if (s.pathFilter == 0 || s.includeWeight == 0) return c * float(w);
  if (s.includeWeight == 1) return c;
  return Vec3(float(w), float(10.0 * w), float(100.0 * w));
}

Vec3 PathCore::output(Vec3 c, double w) const { return applyOutputMode(settings, c, w); }

void PathCore::addToPixel(Walk& w, Vec3 c, int light) const {
  BPTBucketBuffer& b = *w.bucket;
  b.add(0, w.x, w.y, c);
  if (realColorId > 0) {
    int p = b.findPlane(realColorId);
    if (p > 0) b.add(p, w.x, w.y, c);
  }
  if (light >= 0)
    for (std::int32_t id : scene.lights[std::size_t(light)].channels) {
      int p = b.findPlane(id);
      if (p > 0) b.add(p, w.x, w.y, c);
    }
}

Vec3 PathCore::throughAtmospheres(int threadIndex, Vec3 a, Vec3 b, bool leaves, Vec3* added) const {
  Vec3 t(1, 1, 1), l;
  if (!scene.surfaces || !scene.surfaces->atmosphere(threadIndex, a, b, leaves, t, l)) return Vec3(1, 1, 1);
  auto clean = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
  if (added) *added = Vec3(clean(l.x), clean(l.y), clean(l.z));
  return Vec3(std::min(1.0f, clean(t.x)), std::min(1.0f, clean(t.y)), std::min(1.0f, clean(t.z)));
}

void PathCore::addEmission(Walk& w, const BPTVertex& v, Vec3 radiance, int light, float directA, float emitA,
                           float emitW, double firstHitWeight) const {
  const BPTSettings& s = settings;
  if (v.vertexCount < s.minPathVertices) return;
  if (s.pathFilter != 0 && !(s.pathFilter == 1 && v.vertexCount == s.eyePathVertices && s.lightPathVertices == 0))
    return;
  Vec3 c = radiance * v.throughput;
  float pick = 1.0f / float(scene.lights.size());
  double eta = etaOf(eyeRadius2(*w.eye), *w.state);
  double E = misD(eta);
  double weight = v.vertexCount <= 2
                      ? firstHitWeight
                      : emissionHitWeight(v, pick, directA, emitA, emitW, E, s.algorithm != kEyePathsOnly);
  addToPixel(w, output(c, weight), light);
}

double PathCore::firstHitEmitterWeight(float pixelsPerSr, float dist, float cosL, float emitA) const {
  if (settings.algorithm == kEyePathsOnly) return 1.0;
  if (!(pixelsPerSr > 0) || !(dist > 0) || !(emitA > 0)) return 1.0;
  // Both strategies' densities of the light's point, per unit of its area:
  // the eye's ray through its pixel, and one of the image's W x H light
  // paths starting there.
  const float toSurface =
      scene.camera.toSurface(pixelsPerSr, dist * dist, std::fabs(cosL)) / float(image.width() * image.height());
  const float pick = 1.0f / float(scene.lights.size());
  return 1.0 / (1.0 + double(misF(pick * emitA / toSurface)));
}

void PathCore::connectEmitterToCamera(Walk& w) const {
  const BPTSettings& s = settings;
  const BPTPath& lp = *w.light;
  if (lp.count < 1 || lp.lightIndex < 0) return;
  const Light& L = scene.lights[std::size_t(lp.lightIndex)];
  if (L.kind != LightKind::kArea || s.minPathVertices > 2) return;
  if (s.pathFilter != 0 && !(s.pathFilter == 1 && s.lightPathVertices == 1 && s.eyePathVertices == 1)) return;
  const BPTVertex& v = lp.vertices[0];
  const Camera& cam = scene.camera;
  float l1 = 0, l2 = 0;
  if (cam.drawsLens()) {
    l1 = next(w.rng);
    l2 = next(w.rng);
  }
  Vec3 lens, carried;
  float sx = 0, sy = 0, imageToSolidAngle = 0;
  if (!cam.lensView(l1, l2, w.time, v.position, lens, sx, sy, carried, imageToSolidAngle)) return;
  if (!(sx >= float(image.x0) && sx < float(image.x1) && sy >= float(image.y0) && sy < float(image.y1))) return;
  const Vec3 d = lens - v.position;
  const float dist2 = dot(d, d), dist = std::sqrt(dist2);
  if (!(dist > 0)) return;
  const Vec3 t = d / dist;
  const float cosL = dot(v.normal, t);
  const float posPdf = v.pdfReverse;
  if (!(cosL > 0) || !(posPdf > 0)) return;
  w.counts->shadowRays++;
  if (scene.occluded(v.position, lens, w.time)) return;
  const float imageToSurface = cam.toSurface(imageToSolidAngle, dist2, cosL);
  const float nl = float(scene.lights.size());
  double weight = 1.0;
  if (s.algorithm != kLightPathsOnly) {
    const float a = imageToSurface / float(image.width() * image.height());
    weight = 1.0 / (1.0 + double(misF(a * nl / posPdf)));
  }
  // Unoccluded, the lens lies in the media round the light: they take
  // their share of the segment as they do of every other connection's
  // (the eye's ray meeting the light passes through them too).
  const Vec3 through = passes(mediaAround(scene, v.position, w.time).extinction(scene.materials), dist) *
                       throughAtmospheres(w.threadIndex, v.position, lens, false);
  const Vec3 c = output(L.radiance * carried * (imageToSurface * nl / posPdf) * through, weight);
  w.splats->splats.push_back(Splat{sx, sy, {c.x, c.y, c.z}, lp.lightIndex});
}

void PathCore::addSurfaceEmission(Walk& w, const BPTVertex& v, Vec3 radiance) const {
  if (!(radiance.x > 0 || radiance.y > 0 || radiance.z > 0)) return;
  const BPTSettings& s = settings;
  if (v.vertexCount < s.minPathVertices) return;
  if (s.pathFilter != 0 && !(s.pathFilter == 1 && v.vertexCount == s.eyePathVertices && s.lightPathVertices == 0))
    return;
  // No light sub-path starts on a surface that is not a light, and no light
  // sample reaches it: the eye's walk meeting it is the only strategy that
  // makes such a path, of weight 1.
  addToPixel(w, output(radiance * v.throughput, 1.0), -1);
}

void PathCore::sampleDirectLight(Walk& w, const BPTVertex& v) const {
  const BPTSettings& s = settings;
  if (v.vertexCount + 1 < s.minPathVertices || v.vertexCount >= s.maxPathVertices) return;
  if (s.pathFilter != 0 && !(s.pathFilter == 1 && v.vertexCount == s.eyePathVertices && s.lightPathVertices == 1))
    return;
  int nl = int(scene.lights.size());
  float u = next(w.rng);
  int i = std::min(int(u * float(nl)), nl - 1);
  float pick = 1.0f / float(nl);
  float uu[2] = {next(w.rng), next(w.rng)};
  Scene::DirectSample ls;
  if (!scene.sampleDirect(i, v.position, uu, ls, w.time)) return;
  Eval e = evalBsdf(v, ls.dir);
  float cosE = dot(ls.dir, v.normal);
  Vec3 c = v.throughput * ls.radiance * e.f * (std::fabs(cosE) / (ls.directPdfW * pick));
  if (c.x + c.y + c.z < 1e-6f) return;
  w.counts->shadowRays++;
  if (scene.occluded(v.position, ls.position, w.time)) return;
  // Unoccluded: the light lies in the media the vertex lies in.
  c = c * passes(v.mediumExtinction, ls.distance);
  const Light& L = scene.lights[std::size_t(i)];
  const bool infinite = L.flags() & kLightInfinite;
  c = c * throughAtmospheres(w.threadIndex, v.position,
                             infinite ? v.position + ls.dir * (2.0f * scene.boundsRadius) : ls.position, infinite);
  bool delta = L.delta();
  double eta = etaOf(eyeRadius2(*w.eye), *w.state);
  double E = misD(eta);
  double vm = endpointMergeTerm(s.mergeMode, E);
  float ratio = ls.emissionPdfA * ls.emissionPdfW * std::fabs(cosE) / (ls.directPdfW * ls.cosAtLight);
  double weight =
      directWeight(v, delta, pick, e.pdfDir, ls.directPdfW, ratio, e.pdfRev, vm, E, s.algorithm != kEyePathsOnly);
  addToPixel(w, output(c, weight), i);
}

void PathCore::connectVertices(Walk& w, const BPTVertex& v) const {
  const BPTSettings& s = settings;
  if (s.maxPathVertices < v.vertexCount + 2) return;
  const BPTPath& lp = *w.light;
  double eta = etaOf(eyeRadius2(*w.eye), *w.state);
  double E = misD(eta);
  Vec3 sum;
  for (int k = 1; k < lp.count; ++k) {
    const BPTVertex& L = lp.vertices[k];
    int n = v.vertexCount + L.vertexCount;
    if (n < s.minPathVertices) continue;
    if (n > s.maxPathVertices) break;
    if (s.pathFilter != 0 &&
        !(s.pathFilter == 1 && v.vertexCount == s.eyePathVertices && L.vertexCount == s.lightPathVertices))
      continue;
    if ((v.flags & kFlagDiffuse) &&
        (((L.flags & (kFlagSampled | kFlagReflect)) == (kFlagSampled | kFlagReflect) && !s.reflectiveCaustics) ||
         ((L.flags & (kFlagSampled | kFlagTransmit)) == (kFlagSampled | kFlagTransmit) && !s.refractiveCaustics)))
      continue;
    Vec3 d = L.position - v.position;
    float dist2 = dot(d, d);
    float dist = std::sqrt(dist2);
    Vec3 t = d / dist;
    float cosE = dot(v.normal, t), cosL = -dot(L.normal, t);
    if (cosE < 1e-4f || cosL < 1e-4f) continue;
    Eval fe = evalBsdf(v, t), fl = evalBsdf(L, -t);
    Vec3 c = v.throughput * fe.f * L.throughput * fl.f * (cosE * cosL / dist2);
    if (c.x + c.y + c.z <= 0) continue;
    w.counts->shadowRays++;
    if (scene.occluded(v.position, L.position, w.time)) continue;
    c = c * passes(v.mediumExtinction, dist) * throughAtmospheres(w.threadIndex, v.position, L.position, false);
    float aE = fe.pdfDir * cosL / dist2;
    float aL = fl.pdfDir * cosE / dist2;
    double vmE, vmL;
    connectionMergeTerms(v, L, s.mergeMode, E, vmE, vmL);
    sum += output(c, connectionWeight(v, L, aE, aL, fe.pdfRev, fl.pdfRev, vmE, vmL, E));
  }
  if (sum.x != 0 || sum.y != 0 || sum.z != 0) addToPixel(w, sum, lp.lightIndex);
}

void PathCore::merge(Walk& w, const BPTVertex& v) const {
  const BPTSettings& s = settings;
  const LightVertexStore* store = w.state->searchable;
  if (!store || w.pass <= 0 || s.mergeMode == 0) return;
  if (!eyeVertexMerges(v, s.mergeMode)) return;
  float r2 = std::max(eyeRadius2(*w.eye) * w.state->radiusFactor * w.state->radiusFactor, 1e-12f);
  double eta = double(r2) * w.state->mergeNormalisation;
  if (eta <= 0) return;
  double E = misD(eta);
  float scale = w.pass == 1 ? 2.0f : 1.0f;
  Vec3 acc;
  const float p[3] = {v.position.x, v.position.y, v.position.z};
  store->search(p, r2, w.threadIndex, [&](const BPTLightVertex& q) {
    int n = v.vertexCount - 1 + q.vertexCount;
    if (n < s.minPathVertices || n > s.maxPathVertices) return;
    if (s.pathFilter != 0 &&
        !(s.pathFilter == 2 && v.vertexCount == s.eyePathVertices && q.vertexCount == s.lightPathVertices))
      return;
    Vec3 toPrev(q.toPrevious[0], q.toPrevious[1], q.toPrevious[2]);
    if (!(dot(v.normal, toPrev) > 1e-5f)) return;
    Eval e = evalBsdf(v, toPrev);
    double wgt = mergeWeight(v, q.dVCM, q.dVC, q.dVM, e.pdfDir, e.pdfRev, E);
    Vec3 c = v.throughput * e.f * Vec3(q.throughput[0], q.throughput[1], q.throughput[2]);
    Vec3 r = output(c, wgt) * (scale / float(eta));
    if (realColorId > 0) {
      int pl = w.bucket->findPlane(realColorId);
      if (pl > 0) w.bucket->add(pl, w.x, w.y, r);
    }
    if (q.lightIndex >= 0 && q.lightIndex < int(scene.lights.size()))
      for (std::int32_t id : scene.lights[std::size_t(q.lightIndex)].channels) {
        int pl = w.bucket->findPlane(id);
        if (pl > 0) w.bucket->add(pl, w.x, w.y, r);
      }
    acc += r;
  });
  w.bucket->add(0, w.x, w.y, acc);
}

void PathCore::connectToCamera(Walk& w, const BPTVertex& v) const {
  const BPTSettings& s = settings;
  const Camera& cam = scene.camera;
  // A point of the lens for this connection (its centre for a pinhole).
  float l1 = 0, l2 = 0;
  if (cam.drawsLens()) {
    l1 = next(w.rng);
    l2 = next(w.rng);
  }
  Vec3 lens = cam.positionAt(w.time), carried;
  float sx = 0, sy = 0, imageToSolidAngle = 0;
  const bool projects = cam.lensView(l1, l2, w.time, v.position, lens, sx, sy, carried, imageToSolidAngle);
  Vec3 d = lens - v.position;
  float dist2 = dot(d, d), dist = std::sqrt(dist2);
  Vec3 t = d / dist;
  float r2;
  if (s.automaticRadius) {
    float cosC = std::max(1e-4f, dot(-t, cam.forward));
    float pix = cam.footprint(dist, cosC);
    r2 = pix * pix * 0.5f;
  } else {
    r2 = s.radius * s.radius;
  }
  double eta = etaOf(r2, *w.state);
  double E = misD(eta);
  bool ok =
      s.minPathVertices <= v.vertexCount + 1 && projects &&
      (s.pathFilter == 0 || (s.pathFilter == 1 && v.vertexCount == s.lightPathVertices && s.eyePathVertices == 1)) &&
      sx >= float(image.x0) && sx < float(image.x1) && sy >= float(image.y0) && sy < float(image.y1);
  if (ok) {
    float cosToCam = dot(v.normal, t);
    Eval e = evalBsdf(v, t);
    const bool facing = cosToCam > 0 && (e.f.x + e.f.y + e.f.z) > 0;
    if (facing) w.counts->shadowRays++;
    if (facing && !scene.occluded(v.position, lens, w.time)) {
      float imageToSurface = cam.toSurface(imageToSolidAngle, dist2, cosToCam);
      double weight = 1.0;
      if (s.algorithm != kLightPathsOnly) {
        float a = imageToSurface / float(image.width() * image.height());
        double vm = endpointMergeTerm(s.mergeMode, E);
        weight = cameraWeight(v, a, e.pdfRev, vm, E);
      }
      Vec3 c = output(v.throughput * carried * e.f * imageToSurface * passes(v.mediumExtinction, dist) *
                          throughAtmospheres(w.threadIndex, v.position, lens, false),
                      weight);
      w.splats->splats.push_back(Splat{sx, sy, {c.x, c.y, c.z}, w.light->lightIndex});
    }
  }
  storeLightVertex(w, v);
}

void PathCore::storeLightVertex(Walk& w, const BPTVertex& v) const {
  if (!lightVertexStored(v, settings.mergeMode)) return;
  BPTLightVertex r{};
  for (int k = 0; k < 3; ++k) {
    r.position[k] = v.position[k];
    r.toPrevious[k] = -v.incoming[k];
    r.throughput[k] = v.throughput[k];
  }
  r.radius2 = 0;
  r.lightIndex = w.light->lightIndex;
  r.vertexCount = v.vertexCount;
  r.dVCM = v.dVCM;
  r.dVM = v.dVM;
  r.dVC = v.dVC;
  w.splats->vertices.push_back(r);
}

void PathCore::trace(Walk& w, BPTPath& path, bool light) const {
  const BPTSettings& s = settings;
  int limit = light ? s.maxPathVertices - 1 : s.maxPathVertices;
  BPTVertex* prev = &path.vertices[0];
  Vec3 o = prev->position, d = prev->direction;
  Vec3 beta = prev->throughput;
  const float rr = w.roulette[light ? 0 : 1];
  float u = w.choice[light ? 0 : 1];
  float P = 1.0f;
  // The walk starts inside the media of the glass spheres around its origin.
  MediumStack media = mediaAround(scene, prev->position, w.time);
  int nl = int(scene.lights.size());
  float pick = nl ? 1.0f / float(nl) : 0.0f;
  while (path.count < limit) {
    BPTVertex& v = path.vertices[path.count];
    v = BPTVertex();
    v.previous = prev;
    v.vertexCount = prev->vertexCount + 1;
    v.onLightPath = light ? 1 : 0;
    v.incoming = d;
    v.throughput = beta;
    Hit h;
    w.counts->rays++;
    if (!scene.intersectClear(o, d, 1e30f, h, true, w.time)) {
      const Light* env = scene.environment();
      if (!light && scene.surfaces) {
        // Out of the scene through the frame's atmospheres: what they add
        // on the way, and what they let through of the environment.
        Vec3 added;
        const Vec3 far = o + d * (2.0f * scene.boundsRadius + length(o - scene.boundsCentre));
        const Vec3 t = throughAtmospheres(w.threadIndex, o, far, true, &added);
        if (s.pathFilter == 0 && (added.x > 0 || added.y > 0 || added.z > 0)) addToPixel(w, beta * added, -1);
        beta = beta * t;
        v.throughput = beta;
      }
      if (!light && env && s.environmentContribution) {
        // A ray that leaves the scene meets the environment light: weighed
        // against its direct sampling like any other emitter.
        v.position = prev->position + d * 1e20f;
        v.surfaceKind = 2;
        if (v.vertexCount == 2)
          misEyeFirstHit(v, *prev, double(image.width()) * image.height());
        else
          misNextVertex(v, *prev, s.mergeMode);
        int li = int(env - scene.lights.data());
        float emitA, emitW;
        scene.emissionPdfs(li, v.position, -d, emitA, emitW);
        addEmission(w, v, env->environmentRadiance(d), li, scene.directPdf(li, prev->position, v.position, Vec3()),
                    emitA, emitW);
      }
      return;
    }
    float cosHit = dot(h.n, -d);
    if (std::fabs(cosHit) < 1e-6f) return;
    // The segment ran through every medium the walk is inside, and through
    // the frame's atmospheres: the eye's walk sees the light they add.
    v.mediumExtinction = media.extinction(scene.materials);
    if (scene.surfaces) {
      Vec3 added;
      const Vec3 t = throughAtmospheres(w.threadIndex, o, h.p, false, light ? nullptr : &added);
      if (!light && s.pathFilter == 0 && (added.x > 0 || added.y > 0 || added.z > 0)) addToPixel(w, beta * added, -1);
      beta = beta * t;
    }
    beta = beta * passes(v.mediumExtinction, h.t);
    v.throughput = beta;
    v.position = h.p;
    v.normal = h.n;
    v.pdfForward = v.pdfReverse = kInfinity;
    if (h.light >= 0) {
      if (light) return;
      v.surfaceKind = 2;
      v.light = h.light;
      if (v.vertexCount == 2)
        misEyeFirstHit(v, *prev, double(image.width()) * image.height());
      else
        misNextVertex(v, *prev, s.mergeMode);
      path.count++;
      if (observer) observer(v);
      Vec3 radiance = cosHit > 0 ? scene.lights[std::size_t(h.light)].radiance : Vec3();
      float emitA, emitW;
      scene.emissionPdfs(h.light, v.position, -d, emitA, emitW, w.time);
      // Met by the eye's first ray, an area light's point is also the
      // light's origin joined to the camera.
      const double firstHit = v.vertexCount == 2 && scene.lights[std::size_t(h.light)].kind == LightKind::kArea
                                  ? firstHitEmitterWeight(prev->pdfForward, h.t, cosHit, emitA)
                                  : 1.0;
      addEmission(w, v, radiance, h.light, scene.directPdf(h.light, prev->position, v.position, v.normal), emitA, emitW,
                  firstHit);
      return;
    }
    if (h.material < 0) return;
    const Material& m = scene.materials[std::size_t(h.material)];
    v.material = h.material;
    if (m.surface >= 0 && scene.surfaces && scene.surfaces->shades(w.threadIndex)) {
      // The renderer's material shades the hit.
      SurfaceHit sh;
      sh.origin = o;
      sh.direction = d;
      sh.distance = h.t;
      sh.position = h.p;
      sh.normal = h.n;
      sh.surface = m.surface;
      sh.primitive = h.tag;
      sh.bary[0] = 1.0f - h.u - h.v;
      sh.bary[1] = h.u;
      sh.bary[2] = h.v;
      sh.onLightPath = light;
      sh.from = prev->shading;
      sh.fromFlags = prev->flags;
      sh.seed = w.rng;
      sh.choice = u;
      v.shading = scene.surfaces->shade(w.threadIndex, sh);
      if (!v.shading) return;
      u = v.shading->choiceLeft;
      v.transparency = v.shading->transparency;
      v.surfaceKind = v.shading->surfaceKind;
      if (!light) addSurfaceEmission(w, v, v.shading->emission);
    } else {
      v.transparency = m.transparency;
      v.surfaceKind = m.kind == MaterialKind::kDiffuse ? 1 : 0;
    }
    // A surface that only reflects (diffuse, a two-sided glossy sheet) does
    // so on the side the ray arrives from, so that its connections, camera
    // splats and merges see the side the weights count; glass keeps the
    // normal that tells entering from leaving.
    const bool arrivalSide = v.surfaceKind == 1 || (v.shading && v.shading->reflectsOnArrivalSide);
    if (arrivalSide && cosHit < 0) v.normal = -v.normal;
    if (v.vertexCount == 2) {
      if (light) {
        const Light& L = scene.lights[std::size_t(path.lightIndex)];
        float q = scene.directPdf(path.lightIndex, v.position, prev->position, prev->normal);
        misLightFirstHit(v, *prev, L.flags(), q, prev->pdfReverse, prev->pdfForward, pick);
      } else {
        misEyeFirstHit(v, *prev, double(image.width()) * image.height());
        if (s.mergeMode != 0 && s.automaticRadius) {
          const Camera& cam = scene.camera;
          float pix = cam.footprint(h.t, std::max(1e-4f, dot(d, cam.forward)));
          path.footprint2 = pix * pix * 0.5f;
        }
      }
    } else {
      misNextVertex(v, *prev, s.mergeMode);
    }
    if (v.transparency > 1e-5f && u < v.transparency) {
      // Passes through: the walk goes on from the hit in the same direction
      // and this slot is used again; the number, rescaled, is the walk's
      // again.
      u = std::min(u / v.transparency, 0.99999994f);
      if (v.shading) scene.surfaces->release(w.threadIndex, v.shading);
      v.shading = nullptr;
      o = h.p;
      continue;
    }
    if (v.transparency > 1e-5f) u = std::min((u - v.transparency) / (1.0f - v.transparency), 0.99999994f);
    path.count++;
    if (observer) observer(v);
    if (!light && v.vertexCount == s.maxPathVertices) {
      if (nl > 0) sampleDirectLight(w, v);  // makes no path longer than the limit: skipped inside
      return;
    }
    Vec3 weight;
    bool scattered = sampleScatter(v, w.rng, weight);
    if (!scattered) v.flags = 0;
    if (v.vertexCount > 2) {
      auto has = [](int f, int bits) { return (f & bits) == bits; };
      const BPTVertex& pv = *prev;
      bool stop;
      if (!light)
        stop = (pv.flags & kFlagDiffuse) && ((has(v.flags, kFlagSampled | kFlagReflect) && !s.reflectiveCaustics) ||
                                             (has(v.flags, kFlagSampled | kFlagTransmit) && !s.refractiveCaustics));
      else
        stop = (v.flags & kFlagDiffuse) && ((has(pv.flags, kFlagSampled | kFlagReflect) && !s.reflectiveCaustics) ||
                                            (has(pv.flags, kFlagSampled | kFlagTransmit) && !s.refractiveCaustics));
      if (stop) return;
    }
    if (light) {
      connectToCamera(w, v);
    } else {
      if (nl > 0) sampleDirectLight(w, v);
      if (s.algorithm != kEyePathsOnly) connectVertices(w, v);
      merge(w, v);
    }
    if (!scattered) return;
    // A transmission through a surface that holds a medium enters it from
    // the front and leaves it through the back.
    if ((v.flags & kFlagTransmit) && m.hasMedium()) media.cross(h.material, cosHit > 0);
    float p = v.shading ? v.shading->survival(weight)
                        : std::min(1.0f, maxComponent(m.color * v.selectColor) * v.selectWeight);
    P *= p;
    if (!(P > rr) || p <= 0) return;
    beta = beta * weight / p;
    prev = &v;
    o = v.position;
    d = v.direction;
  }
}

void PathCore::renderBucket(int threadIndex, int pass, int x0, int x1, int y0, int y1, const PassState& state,
                            BPTBucketBuffer& bucket, BPTSplatList& splats) const {
  int vmax = std::max(2, settings.maxPathVertices);
  std::vector<BPTVertex> lightArray(std::size_t(vmax - 1) + 1), eyeArray(std::size_t(vmax) + 1);
  std::uint64_t W = std::uint64_t(image.width()), H = std::uint64_t(image.height());
  TraceCounts bucketCounts;
  // Told once a bucket, whatever way it ends.
  struct AddCounts {
    TraceTotals* to;
    const TraceCounts& c;
    ~AddCounts() {
      if (to) to->add(c);
    }
  } addCounts{totals, bucketCounts};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      BPTPath lp, ep;
      lp.init(lightArray.data());
      ep.init(eyeArray.data());
      std::uint64_t sampleIndex =
          std::uint64_t(x - image.x0) + W * (std::uint64_t(y - image.y0) + std::uint64_t(pass) * H);
      // What the renderer's materials hand out for this pixel goes back
      // after its strategies.
      SurfacePixel open(scene.surfaces, threadIndex);
      Walk w{threadIndex, pass,         x - x0, y - y0, &state, &bucket, &splats, &lp, &ep, mix(sampleIndex * 4 + 1),
             true,        &bucketCounts};
      if (settings.algorithm != kLightPathsOnly) bucketCounts.cameraSamples++;
      // The light's sampler runs over every sample of the image, the eye's
      // over the passes of its pixel.
      const SampleRecord lightSampler{1, std::uint32_t(sampleIndex)};
      // Each pixel's passes start at a place of their own in the sequence:
      // pixels that shared one would share every number of a pass, and an
      // image's error would be that of a single pixel's.
      const std::uint32_t pixelStart = std::uint32_t(mix(std::uint64_t(y) * 0x9e3779b1ull + std::uint64_t(x)) >> 32);
      const SampleRecord eyeSampler{100000, pixelStart + std::uint32_t(pass + ((x + y) & 1))};
      w.roulette[0] = lightSampler.value(kRussianRouletteDim);
      w.roulette[1] = eyeSampler.value(kRussianRouletteDim);
      w.choice[0] = startLightPath(lp, w.rng, lightSampler.value(kLightChoiceDim), w.time);
      w.choice[1] = eyeSampler.value(kEyeChoiceDim);
      std::uint64_t eyeRng = mix(sampleIndex * 4 + 2);
      startEyePath(ep, x, y, eyeRng, w.time);
      if (settings.algorithm != kEyePathsOnly && lp.lightIndex >= 0 && lp.count > 0) {
        if (observer) observer(lp.vertices[0]);
        connectEmitterToCamera(w);
        trace(w, lp, true);
      }
      if (settings.algorithm != kLightPathsOnly) {
        w.rng = eyeRng;
        trace(w, ep, false);
      }
    }
}

}  // namespace bpt

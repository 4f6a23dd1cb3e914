// The light interface's defaults and the core's global light manager: the
// brute-force GI engine.
#include <bit>
#include <cmath>
#include <cstdint>
#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "lights/dome_emitter.h"
#include "sampling/frame.h"
#include "sampling/positive.h"
#include "sampling/turn.h"

namespace KUtils {

int LightInterface::queryInt(int) { return 0; }
int LightInterface::getNumPhotons() { return 0; }
void LightInterface::emitPhoton(KaloContext&, float) {}
void LightInterface::queryRange(float& lo, float& hi) {
  lo = kDeltaDensity;
  hi = kDeltaDensity;
}
float LightInterface::queryFloat(int) { return kDeltaDensity; }
LightSampler* LightInterface::newLightSampler(KaloContext&) { return nullptr; }
void LightInterface::releaseLightSampler(KaloContext&, LightSampler*) {}
int LightInterface::queryFlag(int) { return 0; }

void KaloGlobalLightManager::renderBegin(void*) {}
void KaloGlobalLightManager::renderEnd() {}
void KaloGlobalLightManager::reserved0() {}
void KaloGlobalLightManager::reserved1() {}
void KaloGlobalLightManager::renderImage(void*) {}
void KaloGlobalLightManager::reserved2() {}
int KaloGlobalLightManager::getEngineId() { return 0; }
Color KaloGlobalLightManager::getCaustics(const KaloContext&) { return Color(0.0f); }

int KaloGlobalLightManager::useMIS(const KaloContext& rc) { return coreManagerUsesMIS(rc) ? 1 : 0; }

namespace {
// Sampler id of the GI rays.
constexpr int kGISamplerId = 0x47490001;
}  // namespace

Color KaloGlobalLightManager::getIrradiance(KaloContext& rc, int doDiffuse) {
  const KaloRenderSettings& s = rc.getSettings();
  if (!s.giOn || !doDiffuse || rc.diffuseDepth >= s.giDepth) return Color(0.0f);
  // Many rays at the first bounce, one at deeper ones: a path beyond it.
  int m = rc.diffuseDepth == 0 ? (s.giRays > 0 ? s.giRays : 1) : 1;
  // The hemisphere of the face being shaded (a layer facing the other side
  // gathers there), about its shading normal.
  const Vector gn = rc.getShadedFaceGNormal();
  const Vector n = rc.getShadedFaceNormal();
  Vector u, v;
  frameAbout(n, u, v);
  // (At the core's own context, the core's GI context: only its rays read
  // it before one of them completes it.)
  ShadingContext* core;
  KaloContext* nc;
  if (typeid(rc) == typeid(ShadingContext)) {
    core = static_cast<ShadingContext&>(rc).newGIContext(n);
    nc = core;
  } else {
    nc = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI | rayflags::kRefill, n);
    core = typeid(*nc) == typeid(ShadingContext) ? static_cast<ShadingContext*>(nc) : nullptr;
  }
  KaloInterface& ni = nc->getInterface();
  // A ray of the core's own context that missed changed nothing of it but
  // its result: the next ray writes only what differs. A hit's shading may
  // have written any field, so after a hit every field is written again.
  // Its ray is kept here as well, for the tracer (the same fields as the
  // context's), with the tracer's query from its start, and what its misses
  // meet is learnt once.
  tracer::TraceRay ray;
  std::int64_t startTag = -1;
  ShadingContext::RayLoop loop;
  loop.oneRay = m == 1;
  bool rewrite = true;
  Color sum(0.0f);
  const double origin[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  const double tmax = s.distanceLimitOn ? s.distanceLimit : 1e18;
  // A ray's own fields.
  auto writeRay = [&](int index, float dx, float dy, float dz, float dens) __attribute__((always_inline)) {
    nc->sampleIndex = index;
    // (A component at a time: the direction's lanes come from different
    // registers, and a vector put together in memory would be read back
    // wider than it was written.)
    nc->rayDir.x = dx;
    nc->rayDir.y = dy;
    nc->rayDir.z = dz;
    nc->rayDirDiff.x = dx;
    nc->rayDirDiff.y = dy;
    nc->rayDirDiff.z = dz;
    nc->sampleWeight = dens;
  };
  // A ray: its fields, then it is traced and shaded.
  auto traceOne = [&](int index, float dx, float dy, float dz, float dens) __attribute__((always_inline)) {
    if (rewrite) {
      nc->sampleCount = m;
      nc->samplerId = kGISamplerId;
      for (int k = 0; k < 3; k++) nc->rayOrigin[k] = origin[k];
      nc->tmin = 0.0;
      nc->tmax = tmax;
      nc->rayWeight = Color(1.0f);
      nc->pathWeight = rc.pathWeight;
    }
    writeRay(index, dx, dy, dz, dens);
    if (core) {
      if (rewrite) {
        // After a hit the query goes on from its start where the rays still
        // start there: the loop wrote their origin and range again as they
        // were, and the shading may have moved only what it does not write,
        // the primitive they start on and their time, which it seldom does.
        if (loop.started && core->skipTag == startTag &&
            std::bit_cast<std::uint32_t>(core->shutterTime) == std::bit_cast<std::uint32_t>(ray.time)) {
          ray.dir[0] = dx;
          ray.dir[1] = dy;
          ray.dir[2] = dz;
          loop.restartSky();
        } else {
          // (Read back from the fields just written.)
          traceRayOfFields(*core, ray);
          startTag = core->skipTag;
          loop.restart();
        }
      } else {
        ray.dir[0] = dx;
        ray.dir[1] = dy;
        ray.dir[2] = dz;
      }
      rewrite = core->traceAndShadeAlong(ray, &loop) != 0;
    } else {
      ni.traceAndShade();
    }
    sum += nc->result.color;
  };
  // Each ray's direction: cosine-weighted about n; one under the face
  // (about a tilted normal) would start inside the surface, so it is
  // mirrored above it, and every ray drawn is traced and counts, its
  // density then that of both directions that lead to it.
  if (m == 1) {
    // A path beyond the first bounce: its one ray worked out alone, in the
    // batch's order of operations (the same bits as any lane of it).
    float uc, turn;
    nc->samplerId = kGISamplerId;
    if (core) {
      // (Read once: made without the cache.)
      core->sampleIndex = 0;
      core->sampleCount = 1;
      core->firstPairValues(uc, turn);
    } else {
      nc->setSampleIndex(0, 1);
      uc = sampleValueOf(*nc, 0);
      turn = sampleValueOf(*nc, 1);
    }
    float sinP, cosP;
    sinCosOfTurn(turn, sinP, cosP);
    const float cosT = std::sqrt(uc), sinT = std::sqrt(1.0f - uc);
    const float ka = sinT * cosP, kb = sinT * sinP;
    const float dx = (u.x * ka + v.x * kb) + n.x * cosT;
    const float dy = (u.y * ka + v.y * kb) + n.y * cosT;
    const float dz = (u.z * ka + v.z * kb) + n.z * cosT;
    const float below = (dx * gn.x + dy * gn.y) + dz * gn.z;
    const float twice = 2.0f * below;
    const float mx = dx - gn.x * twice, my = dy - gn.y * twice, mz = dz - gn.z * twice;
    const float up = (mx * n.x + my * n.y) + mz * n.z;
    const float upPart = up > 0.0f ? up : 0.0f;
    const float density = 2.0f * cosT + 2.0f * upPart;
    const bool under = below < 0.0f;
    traceOne(0, under ? mx : dx, under ? my : dy, under ? mz : dz, density);
    nc->releaseContext();
    return sum;
  }
  // Many rays: their values, directions and densities first, a batch at a
  // time (four rays at once), so that their arithmetic is not waited for
  // between one ray's shading and the next.
  constexpr int kBatch = 16;
  alignas(16) float uc[kBatch], turn[kBatch], x[kBatch], y[kBatch], z[kBatch], density[kBatch];
  for (int first = 0; first < m; first += kBatch) {
    const int c = m - first < kBatch ? m - first : kBatch;
    // (The lanes past the batch's last ray hold zeros.)
    _mm_store_ps(uc + ((c - 1) & ~3), _mm_setzero_ps());
    _mm_store_ps(turn + ((c - 1) & ~3), _mm_setzero_ps());
    nc->samplerId = kGISamplerId;
    if (core) {
      core->dmcValues(0, first, c, m, uc);
      core->dmcValues(1, first, c, m, turn);
    } else {
      for (int j = 0; j < c; j++) {
        nc->setSampleIndex(first + j, m);
        uc[j] = sampleValueOf(*nc, 0);
        turn[j] = sampleValueOf(*nc, 1);
      }
    }
    for (int j = 0; j < c; j += 4) {
      using namespace lanes4;
      __m128 sinP, cosP;
      sinCosOfTurn4(_mm_load_ps(turn + j), sinP, cosP);
      const __m128 a = _mm_load_ps(uc + j);
      const __m128 cosT = _mm_sqrt_ps(a), sinT = _mm_sqrt_ps(_mm_sub_ps(set(1.0f), a));
      const __m128 ka = _mm_mul_ps(sinT, cosP), kb = _mm_mul_ps(sinT, sinP);
      const __m128 dx =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.x), ka), _mm_mul_ps(set(v.x), kb)), _mm_mul_ps(set(n.x), cosT));
      const __m128 dy =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.y), ka), _mm_mul_ps(set(v.y), kb)), _mm_mul_ps(set(n.y), cosT));
      const __m128 dz =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(set(u.z), ka), _mm_mul_ps(set(v.z), kb)), _mm_mul_ps(set(n.z), cosT));
      const __m128 below =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, set(gn.x)), _mm_mul_ps(dy, set(gn.y))), _mm_mul_ps(dz, set(gn.z)));
      const __m128 twice = _mm_mul_ps(set(2.0f), below);
      const __m128 mx = _mm_sub_ps(dx, _mm_mul_ps(set(gn.x), twice));
      const __m128 my = _mm_sub_ps(dy, _mm_mul_ps(set(gn.y), twice));
      const __m128 mz = _mm_sub_ps(dz, _mm_mul_ps(set(gn.z), twice));
      const __m128 up =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(mx, set(n.x)), _mm_mul_ps(my, set(n.y))), _mm_mul_ps(mz, set(n.z)));
      const __m128 upPart = _mm_and_ps(_mm_cmpgt_ps(up, _mm_setzero_ps()), up);
      _mm_store_ps(density + j, _mm_add_ps(_mm_mul_ps(set(2.0f), cosT), _mm_mul_ps(set(2.0f), upPart)));
      const __m128 under = _mm_cmplt_ps(below, _mm_setzero_ps());
      _mm_store_ps(x + j, select(under, mx, dx));
      _mm_store_ps(y + j, select(under, my, dy));
      _mm_store_ps(z + j, select(under, mz, dz));
    }
    // (The first ray from j on with no density, c where there is none.)
    int deltaAt = -1;
    for (int j = 0; j < c;) {
      // After the plain sky, the rays with a density that miss as well only
      // count and meet it: they go to the tracer as a run, up to the first
      // that hits, whose fields are then written for its shading.
      if (deltaAt < j)
        for (deltaAt = j; deltaAt < c && !isDeltaDensity(density[deltaAt]);) deltaAt++;
      const int run = core && loop.afterSky ? deltaAt - j : 0;
      if (run == 0) {
        traceOne(first + j, x[j], y[j], z[j], density[j]);
        j++;
        continue;
      }
      const int misses = core->traceAfterSky(x + j, y + j, z + j, run, loop);
      for (int i = 0; i < misses; i++) sum += loop.sky.color;
      j += misses;
      if (misses < run) {
        writeRay(first + j, x[j], y[j], z[j], density[j]);
        rewrite = core->shadeLoopHit(loop) != 0;
        sum += nc->result.color;
        j++;
      }
    }
  }
  nc->releaseContext();
  return sum * (1.0f / float(m));
}

Color KaloGlobalLightManager::getIndirect(KaloContext& rc, const Color& filter, int) {
  return getIrradiance(rc, 1) * filter;
}

}  // namespace KUtils

// The light interface's defaults and the core's global light manager: the
// brute-force GI engine.
#include <cmath>

#include "context/shading_context.h"
#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"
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

int KaloGlobalLightManager::useMIS(const KaloContext& rc) { return rc.settings && rc.settings->giMIS ? 1 : 0; }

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
  KaloContext* nc = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI | rayflags::kRefill, n);
  KaloInterface& ni = nc->getInterface();
  Color sum(0.0f);
  const double origin[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  // The rays' values, directions and densities first, a batch at a time
  // (four turns at once), so that their arithmetic is not waited for
  // between one ray's shading and the next.
  constexpr int kBatch = 16;
  alignas(16) float uc[kBatch], turn[kBatch], sinP[kBatch], cosP[kBatch], density[kBatch];
  Vector dirs[kBatch];
  for (int first = 0; first < m; first += kBatch) {
    const int c = m - first < kBatch ? m - first : kBatch;
    for (int j = 0; j < c; j++) {
      nc->setSampleIndex(first + j, m);
      nc->samplerId = kGISamplerId;
      uc[j] = sampleValueOf(*nc, 0);
      turn[j] = sampleValueOf(*nc, 1);
    }
    for (int j = c; j < ((c + 3) & ~3); j++) turn[j] = 0.0f;
    for (int j = 0; j < c; j += 4) {
      __m128 sn, cs;
      sinCosOfTurn4(_mm_load_ps(turn + j), sn, cs);
      _mm_store_ps(sinP + j, sn);
      _mm_store_ps(cosP + j, cs);
    }
    for (int j = 0; j < c; j++) {
      const float cosT = std::sqrt(uc[j]), sinT = std::sqrt(1.0f - uc[j]);
      Vector dir = u * (sinT * cosP[j]) + v * (sinT * sinP[j]) + n * cosT;
      // A direction under the face (about a tilted normal) would start
      // inside the surface: it is mirrored above it, so every ray drawn is
      // traced and counts. Its density is then that of both directions
      // that lead to it.
      const float below = dot(dir, gn);
      const Vector mirrored = dir - gn * (2.0f * below);
      density[j] = 2.0f * cosT + 2.0f * positivePart(dot(mirrored, n));
      dirs[j] = below < 0.0f ? mirrored : dir;
    }
    for (int j = 0; j < c; j++) {
      nc->setSampleIndex(first + j, m);
      nc->samplerId = kGISamplerId;
      const Vector& dir = dirs[j];
      for (int k = 0; k < 3; k++) nc->rayOrigin[k] = origin[k];
      nc->rayDir = dir;
      nc->rayDirDiff = dir;
      nc->tmin = 0.0;
      nc->tmax = s.distanceLimitOn ? s.distanceLimit : 1e18;
      nc->rayWeight = Color(1.0f);
      nc->pathWeight = rc.pathWeight;
      nc->sampleWeight = density[j];
      ni.traceAndShade();
      sum += nc->result.color;
      nc->result.setOpaqueBlack();
    }
  }
  nc->releaseContext();
  return sum * (1.0f / float(m));
}

Color KaloGlobalLightManager::getIndirect(KaloContext& rc, const Color& filter, int) {
  return getIrradiance(rc, 1) * filter;
}

}  // namespace KUtils

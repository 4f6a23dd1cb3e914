/*
 * Helpers for shading code: they cut off transparency, pick the reflection colour for GI rays,
 * fill in a spawned ray's context and hold the reflect/refract channel ids. The ids sit in one
 * table shared by all callers, -1 until set.
 */
#include "kalo/helpers.h"

#include <cmath>

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/settings.h"

namespace KUtils {

Vector getBumpVector(const Vector& N, const Vector& Nb) { return Nb - N; }

// Returns 1 only when it blackens t itself; a t that is already black gives 0.
int adjustTransparency(const KaloContext& ctx, Color& t) {
  if (t.r == 0.0f && t.g == 0.0f && t.b == 0.0f) return 0;
  const KaloRenderSettings& s = ctx.getSettings();
  bool cut = ctx.transparencyLevel >= s.maxTransparencyLevels;
  if (!cut) {
    // The path's weight counts too: weight 0.1 and t 0.05 carry 0.005, cut under a cutoff of 0.01.
    Color carried = ctx.pathWeight * t;
    cut = carried.maxComponent() < s.transparencyCutoff;
  }
  if (!cut) return 0;
  t.makeZero();
  return 1;
}

int adjustTransparency(const KaloContext& ctx, float& t) {
  // A grey colour goes through the colour version, so its red channel holds the answer.
  Color c(t);
  int changed = adjustTransparency(ctx, c);
  t = c.r;
  return changed;
}

int adjustReflectColorForGI(const KaloContext& ctx, const Color& refl, Color& gi) {
  if ((ctx.rayFlags & rayflags::kGI) && !ctx.getSettings().secondaryReflections) {
    gi = refl;
    return 1;
  }
  gi.makeZero();
  return 0;
}

void setReflectDerivs(const KaloContext& ctx, KaloContext& nc, const Vector& dir, int mode, double maxDist) {
  nc.rayDiffs.dPdx = ctx.dPdx;
  nc.rayDiffs.dPdy = ctx.dPdy;
  if (mode == 0 && ctx.hasRayDiffs) {
    // The incoming direction's differentials reflected about the normal
    // (the normal's own change over the pixel is not known here).
    const Vector& n = ctx.normal;
    // Mirrors d as d - 2n(d.n), which needs a unit normal.
    nc.rayDiffs.dDdx = ctx.rayDiffs.dDdx - n * (2.0f * dot(ctx.rayDiffs.dDdx, n));
    nc.rayDiffs.dDdy = ctx.rayDiffs.dDdy - n * (2.0f * dot(ctx.rayDiffs.dDdy, n));
  } else {
    nc.rayDiffs.dDdx = Vector(0, 0, 0);
    nc.rayDiffs.dDdy = Vector(0, 0, 0);
  }
  nc.hasRayDiffs = ctx.hasDerivs || ctx.hasRayDiffs;
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmax = maxDist;
}

namespace {
RenderChannelsInfo g_reflectRefract = {{-1, -1, -1}, {-1, -1, -1}};
}  // namespace

// Points at the shared table itself, so later id changes show through it.
RenderChannelsInfo* getReflectRefractChannels() { return &g_reflectRefract; }

// The render loop fills the ids from its channel list at frame start.
void setReflectRefractChannels(const int reflect[3], const int refract[3]) {
  for (int i = 0; i < 3; i++) {
    g_reflectRefract.reflectChannels[i] = reflect[i];
    g_reflectRefract.refractChannels[i] = refract[i];
  }
}

}  // namespace KUtils

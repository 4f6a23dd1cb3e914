/*
 * Makes the closures of one shading point act as a single BSDF. addClosure collects them, getBRDF
 * then picks the side and fetches each closure's sampler, and the shading calls skip a record that
 * has none. Direct light and traced colours are summed over the closures, while a continuing path
 * follows one closure picked at random.
 */
#include "glslclosures/bsdflist.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/opacity.h"
#include "kalo/scratchchannels.h"

namespace KUtils {
namespace {

inline float sumOf(const Color& c) { return c.r + c.g + c.b; }

}  // namespace

// Must run before a pooled list is filled again: the transparency is a running product that starts
// at 1, and a stale glass flag would blank the trace on side 1.
void GLSLBSDFList::reset() {
  closures.setCount(0);
  transparency = Color(1.0f);
  hasGlass = 0;
  closureCount = 0;
}

void GLSLBSDFList::addClosure(int kind, BSDFSampler* bsdf, const Color& color, const Color& t, const Vector& n) {
  GLSLClosureRecord& r = closures.newElement();
  r.kind = kind;
  r.bsdf = bsdf;
  // Null until getBRDF names a side, so a closure added after that call takes no part in shading.
  r.brdf = nullptr;
  r.color = color;
  r.transparency = t;
  r.opacity = opacityOf(t);
  r.normal = n;
  if (kind == closureGlass) hasGlass = 1;
  transparency *= t;
  closureCount++;
}

BRDFSampler* GLSLBSDFList::getBRDF(BSDFSide s) {
  side = s;
  for (GLSLClosureRecord& r : closures) r.brdf = r.bsdf ? r.bsdf->getBRDF(s) : nullptr;
  return this;
}

KaloVolume* GLSLBSDFList::getVolume(const KaloContext&) { return nullptr; }

// Each closure sees the light as it arrives at the list; what passes each
// one is summed, and what passes the list as a whole (its transparency) is
// added to that.
Color GLSLBSDFList::getDiffuseColor(Color& lightMult) {
  Color result(0.0f), passed(0.0f);
  for (GLSLClosureRecord& r : closures) {
    if (!r.brdf) continue;
    // The callee rewrites its argument to what it lets pass, so each closure gets a copy and
    // lightMult keeps the arriving light until the loop ends.
    Color l = lightMult;
    result += r.brdf->getDiffuseColor(l);
    passed += l;
  }
  lightMult = passed + lightMult * transparency;
  return result;
}

Color GLSLBSDFList::getLightMult(Color& lightMult) {
  Color result(0.0f), passed(0.0f);
  for (GLSLClosureRecord& r : closures) {
    if (!r.brdf) continue;
    Color l = lightMult;
    result += r.brdf->getLightMult(l);
    passed += l;
  }
  lightMult = passed + lightMult * transparency;
  return result;
}

Color GLSLBSDFList::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                         float lightProbability, int flags) {
  Color result(0.0f), passed(0.0f), passed2(0.0f);
  for (GLSLClosureRecord& r : closures) {
    if (!r.brdf) continue;
    Color l = lightColor, l2 = secondLightColor;
    result += r.brdf->eval(rc, direction, l, l2, lightProbability, flags);
    passed += l;
    passed2 += l2;
  }
  lightColor = passed + lightColor * transparency;
  secondLightColor = passed2 + secondLightColor * transparency;
  return result;
}

// Weighs each normal by the largest channel of its closure's colour: (0.8, 0.2, 0) counts with
// 0.8, black not at all.
Vector GLSLBSDFList::getDiffuseNormal(const KaloContext&) {
  Vector n(0.0f, 0.0f, 0.0f);
  for (const GLSLClosureRecord& r : closures)
    if (r.brdf) n += r.normal * r.color.maxComponent();
  const float largest = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
  const float len = n.length();
  // Normals that cancel leave a zero length; the test then fails and the zero vector is returned
  // undivided.
  if (len * 1e18f > largest) n = n / len;
  return n;
}

void GLSLBSDFList::traceForward(KaloContext& rc, int doDiffuse) {
  if (hasGlass && side == 1) {
    rc.result.setTransparentBlack();
    return;
  }
  RenderChannelSink* own = rc.channels;
  Color sum(0.0f);
  {
    ScratchChannels scratch(own);
    for (GLSLClosureRecord& r : closures) {
      if (!r.brdf) continue;
      rc.result.setTransparentBlack();
      // Each closure writes its channels on a clean record, which is then
      // added to the sample's with weight 1.
      RenderChannelSink* s = scratch.get();
      if (s) s->fragment()->clear(0);
      rc.channels = s ? s : own;
      r.brdf->traceForward(rc, doDiffuse);
      rc.result.transparency = Color(1.0f);
      if (s) scratch.addInto(Color(1.0f));
      sum += rc.result.color;
    }
    rc.channels = own;
  }
  // Set after the loop because each closure's trace uses rc.result for itself; alpha and
  // transparency describe the whole list.
  rc.result.color = sum;
  rc.result.transparency = transparency;
  rc.result.alpha = opacityOf(transparency);
  rc.result.alphaTransparency = transparency;
  rc.result.followingTransparency = transparency;
}

int GLSLBSDFList::getNumSamples(const KaloContext&, int) { return 0; }
Color GLSLBSDFList::getTransparency(const KaloContext&) { return transparency; }
Color GLSLBSDFList::getColor(const KaloContext&, const Color& traced) { return traced; }
Color GLSLBSDFList::getAlpha(const KaloContext& rc, const Color&) { return opacityOf(getTransparency(rc)); }

// Asks from the last closure to the first and returns the first context offered; setupContext may
// fill it through a different closure.
KaloContext* GLSLBSDFList::getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) {
  for (int i = closures.count() - 1; i >= 0; i--) {
    GLSLClosureRecord& r = closures[i];
    if (!r.brdf || !(sumOf(r.opacity) > 1e-6f)) continue;
    if (KaloContext* nc = r.brdf->getNewContext(rc, samplerId, doDiffuse)) return nc;
  }
  return nullptr;
}

// One random number picks the closure that continues the path: each in turn
// takes it with the share its opacity has of what is still left, the
// multiplier m carrying what the closures passed over let through.
float GLSLBSDFList::setupContext(const KaloContext& rc, KaloContext& nc, float u, int doDiffuse) {
  Color m(1.0f);
  for (GLSLClosureRecord& r : closures) {
    if (!r.brdf || sumOf(r.opacity) < 1e-6f) continue;
    const Color t = (r.brdf->brdfFlags & kHasTransparency) ? r.brdf->baseTransparency : r.brdf->getTransparency(rc);
    const Color o = opacityOf(t) * r.opacity;
    const Color q = opacityOf(o);
    // For a grey o of 0.25 and q of 0.75, p is 0.25. A u of 0.1 takes the closure and reaches it
    // stretched to 0.4; a u of 0.7 moves on as 0.45 / 0.75 = 0.6, so one number serves the whole
    // walk.
    const float p = o.maxComponent() / (q.maxComponent() + o.maxComponent());
    if (p > u) {
      const float w = r.brdf->setupContext(rc, nc, u / p, doDiffuse);
      if (w != 0.0f) {
        // Dividing by p makes up for how rarely the closure is picked: at p = 0.25 the weight
        // grows fourfold.
        nc.rayWeight *= m * r.opacity * (1.0f / p);
        return w;
      }
      continue;
    }
    m *= q;
    // A p of 1 gets here only with u at 1 or more; the test avoids a division by zero.
    if (p != 1.0f) {
      m *= 1.0f / (1.0f - p);
      u = (u - p) / (1.0f - p);
    }
  }
  return 0.0f;
}

RenderChannelsInfo* GLSLBSDFList::getRenderChannels() { return nullptr; }
int GLSLBSDFList::getNumSubBRDFs() { return 0; }
BRDFSampler* GLSLBSDFList::getSubBRDF(int, Color&) { return nullptr; }

Color GLSLBSDFList::getSelfIllumination(const KaloContext& rc) {
  Color s(0.0f);
  for (GLSLClosureRecord& r : closures)
    if (r.brdf) s += r.brdf->getSelfIllumination(rc);
  return s;
}

// Summed apart from getSelfIllumination because the light closure returns 0 here: its emission is
// already in the traced colour.
Color GLSLBSDFList::getUntracedSelfIllumination(const KaloContext& rc) {
  Color s(0.0f);
  for (GLSLClosureRecord& r : closures)
    if (r.brdf) s += r.brdf->getUntracedSelfIllumination(rc);
  return s;
}

}  // namespace KUtils

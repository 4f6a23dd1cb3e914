/*
 * Wraps another BSDF so that its lobe traces with a bumped normal, while light evaluation, ray
 * sampling and the remaining queries go to that lobe with the context as it came. getBRDF has to
 * succeed first: it stores the wrapped lobe for the asked side, and most methods forward to it
 * without a null check. changeNormal holds the bump modes, and both traceForward and
 * getDiffuseNormal use it. traceForward lends the context its changed normal and point, then puts
 * the originals back.
 */
#include "bsdfhelpers/bumpbrdf.h"

#include "kalo/channelsink.h"

namespace KUtils {

// A flipped normal takes the bump vector negated. The length of the result depends on the mode:
// keeping and perturbing preserve the length of n, replacing gives bumpVector at its own length,
// and the default gives a normalized sum.
Vector BumpBRDFSampler::changeNormal(const Vector& n, int flipped) const {
  switch (mode) {
    case kKeepNormal: return n;
    case kReplaceNormal: return flipped ? -bumpVector : bumpVector;
    case kPerturbAndShift: {
      const Vector w = flipped ? -bumpVector : bumpVector;
      // The cross product is perpendicular to n, so only the part of w across n bends it. With n =
      // (0,0,2) and w = (0,1,0), bent is (-2,0,2), scaled back to length 2 as (-1.41,0,1.41).
      const Vector bent = n + cross(n, w);
      // Written as a negated test, so a NaN length returns n as well.
      const float bentLength = bent.length();
      // A perturbation along the normal has no cross product to bend by.
      if (!(bentLength > 1e-6f)) return n;
      return bent * (n.length() / bentLength);
    }
    default: return safeNormalize(flipped ? n - bumpVector : n + bumpVector);
  }
}

Color BumpBRDFSampler::getDiffuseColor(Color& lightMult) { return wrappedBRDF->getDiffuseColor(lightMult); }

// Bends the wrapped lobe's own diffuse normal, not rc.normal; the context only tells whether to
// flip.
Vector BumpBRDFSampler::getDiffuseNormal(const KaloContext& rc) {
  const Vector n = wrappedBRDF->getDiffuseNormal(rc);
  if (mode == kKeepNormal) return n;
  return changeNormal(n, rc.normalFlipped);
}

Color BumpBRDFSampler::getLightMult(Color& lightMult) { return wrappedBRDF->getLightMult(lightMult); }

Color BumpBRDFSampler::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                            float lightProbability, int flags) {
  return wrappedBRDF->eval(rc, direction, lightColor, secondLightColor, lightProbability, flags);
}

void BumpBRDFSampler::multiplyLight(float factor) { wrappedBRDF->multiplyLight(factor); }
void BumpBRDFSampler::lightFinished(int flag) { wrappedBRDF->lightFinished(flag); }
int BumpBRDFSampler::getUseIrradianceMap() { return wrappedBRDF->getUseIrradianceMap(); }

void BumpBRDFSampler::traceForward(KaloContext& rc, int doDiffuse) {
  const Vector savedNormal = rc.normal;
  // Saved as doubles and copied back, because subtracting the offset again could leave a rounding
  // error.
  const double savedPoint[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};

  const Vector changed = changeNormal(savedNormal, rc.normalFlipped);
  rc.normal = changed;
  if (mode == kPerturbAndShift) {
    // The offset is added on the side the sampler was set up for and subtracted on the other.
    const double sign = setupSide == rc.backSide ? 1.0 : -1.0;
    rc.hitPoint[0] += sign * double(pointOffset.x);
    rc.hitPoint[1] += sign * double(pointOffset.y);
    rc.hitPoint[2] += sign * double(pointOffset.z);
  }

  wrappedBRDF->traceForward(rc, doDiffuse);

  if (rc.channels) writeBumpChannels(rc, savedNormal, changed);

  rc.normal = savedNormal;
  rc.hitPoint[0] = savedPoint[0];
  rc.hitPoint[1] = savedPoint[1];
  rc.hitPoint[2] = savedPoint[2];
}

void BumpBRDFSampler::writeBumpChannels(const KaloContext& rc, const Vector& original, const Vector& changed) const {
  const RenderChannelSink& sink = *rc.channels;
  if (sink.wants(channel::kBumpNormal)) {
    const Vector& v = rc.rayDir;
    const Vector t1 = safeNormalize(rc.rayDiffs.dPdx + rc.rayDiffs.dDdx);
    const Vector t2 = safeNormalize(rc.rayDiffs.dPdy + rc.rayDiffs.dDdy);
    // By Cramer's rule these are the coordinates of the changed normal along t1, t2 and the ray,
    // up to a common factor. A ray (0,0,-1) with t1 = x, t2 = y and normal (0,0.6,0.8) gives
    // (0,0.6,-0.8).
    const Vector screen =
        safeNormalize(Vector(dot(v, cross(t2, changed)), dot(v, cross(changed, t1)), -dot(changed, cross(t1, t2))));
    const float values[6] = {screen.x, screen.y, screen.z, changed.x, changed.y, changed.z};
    sink.writeFloats(channel::kBumpNormal, values, 6);
  }
  if (sink.wants(channel::kBumpDelta)) {
    // Negating makes both orientations report the same change: (0,0,-1) bumped to (0,-0.6,-0.8)
    // still gives (0,0.6,-0.2).
    const Vector delta = rc.normalFlipped ? -(changed - original) : changed - original;
    const float values[3] = {delta.x, delta.y, delta.z};
    sink.writeFloats(channel::kBumpDelta, values, 3);
  }
}

int BumpBRDFSampler::getNumSamples(const KaloContext& rc, int doDiffuse) {
  return wrappedBRDF->getNumSamples(rc, doDiffuse);
}
Color BumpBRDFSampler::getTransparency(const KaloContext& rc) { return wrappedBRDF->getTransparency(rc); }
Color BumpBRDFSampler::getColor(const KaloContext& rc, const Color& traced) {
  return wrappedBRDF->getColor(rc, traced);
}
Color BumpBRDFSampler::getAlpha(const KaloContext& rc, const Color& alpha) { return wrappedBRDF->getAlpha(rc, alpha); }

KaloContext* BumpBRDFSampler::getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) {
  return wrappedBRDF->getNewContext(rc, samplerId, doDiffuse);
}

float BumpBRDFSampler::setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) {
  return wrappedBRDF->setupContext(rc, newContext, uc, doDiffuse);
}

RenderChannelsInfo* BumpBRDFSampler::getRenderChannels() { return wrappedBRDF->getRenderChannels(); }

// From here the queries accept a missing wrapped lobe and answer zero, null or black.
int BumpBRDFSampler::getNumSubBRDFs() { return wrappedBRDF ? wrappedBRDF->getNumSubBRDFs() : 0; }

BRDFSampler* BumpBRDFSampler::getSubBRDF(int index, Color& weight) {
  return wrappedBRDF ? wrappedBRDF->getSubBRDF(index, weight) : nullptr;
}

Color BumpBRDFSampler::getSelfIllumination(const KaloContext& rc) {
  return wrappedBRDF ? wrappedBRDF->getSelfIllumination(rc) : Color(0.0f);
}

Color BumpBRDFSampler::getUntracedSelfIllumination(const KaloContext& rc) {
  return wrappedBRDF ? wrappedBRDF->getUntracedSelfIllumination(rc) : Color(0.0f);
}

BRDFSampler* BumpBRDFSampler::getBRDF(BSDFSide side) {
  // Overwritten at each call, so a side without a lobe also clears the one found before.
  wrappedBRDF = wrappedBSDF ? wrappedBSDF->getBRDF(side) : nullptr;
  return wrappedBRDF ? static_cast<BRDFSampler*>(this) : nullptr;
}

// Asks the BSDF itself, so it needs no earlier getBRDF.
KaloVolume* BumpBRDFSampler::getVolume(const KaloContext& rc) {
  return wrappedBSDF ? wrappedBSDF->getVolume(rc) : nullptr;
}

}  // namespace KUtils

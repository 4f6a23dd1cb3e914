/*
 * Runs the wrapped BRDF once per requested part and adds each term to sums that live as long as
 * the object, so one object serves one set of samples.
 */
#include "lightbrdfs/splitbrdf.h"

#include <algorithm>

#include "kalo/context.h"
#include "kalo/flags.h"

namespace KUtils {

SplitBRDF::SplitBRDF(BRDFSampler& b, float diffuse, float specular, const Vector* n)
    : inner(b), diffuseContribution(diffuse), specularContribution(specular), normal(n) {}

Color SplitBRDF::eval(const KaloContext& rc, const Vector& d, Color& lit, Color& unshadowed, float density, int flags) {
  // Uses the unscaled light and ignores the flags, so it counts even when no part is evaluated.
  sums.lighting += lit * std::max(0.0f, dot(normal ? *normal : rc.normal, d));
  Color r(0.0f);
  if (flags & kEvalDiffuse) {
    // Copies, because the inner eval may zero its light, as WhiteBRDF's does, leaving none for the
    // specular call.
    Color a = lit * diffuseContribution, b = unshadowed * diffuseContribution;
    const Color x = inner.eval(rc, d, a, b, density, kEvalDiffuse);
    sums.diffuse += x;
    r += x;
  }
  if (flags & kEvalSpecular) {
    Color a = lit * specularContribution, b = unshadowed * specularContribution;
    const Color x = inner.eval(rc, d, a, b, density, kEvalSpecular);
    sums.specular += x;
    r += x;
  }
  return r;
}

void SplitBRDF::multiplyLight(float f) {
  inner.multiplyLight(f);
  sums.lighting *= f;
  sums.diffuse *= f;
  sums.specular *= f;
}

}  // namespace KUtils

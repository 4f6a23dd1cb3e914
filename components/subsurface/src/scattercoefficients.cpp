/*
 * Turns a colour and a scatter radius into the per-channel coefficients of a scattering medium.
 * Colour mode 1 reads the colour as albedo and works out the reflectance; the other modes read it
 * as reflectance and find the albedo by inversion. A shared last loop derives the full extinction
 * and the depths of the two dipole sources, which dipoleProfile then reads. The returned colour is
 * the factor by which a blur radius stretched the profile, inverted.
 */
#include "subsurface/scattercoefficients.h"

#include <algorithm>
#include <cmath>

namespace KUtils {

namespace {
float channel(const Color& c, int i) { return i == 0 ? c.r : (i == 1 ? c.g : c.b); }
void setChannel(Color& c, int i, float v) { (i == 0 ? c.r : (i == 1 ? c.g : c.b)) = v; }
// The limits keep the exponential within float range; e^88.38 is about 2.4e38.
float clampedExp(float x) { return std::exp(std::max(-88.37626f, std::min(88.37626f, x))); }
}  // namespace

// Linear interpolation in the table of refreshDerived, or a direct search if the table isn't
// valid. A colour of 0.3 falls at 38.4 and blends 0.6 of entry 38 with 0.4 of entry 39.
float albedoForColor(const FastSSS2Params& p, float c, int ch, float meanFreePath) {
  if (!p.tableValid) return invertReflectance(p, c, meanFreePath);
  if (c <= 1e-6f) return p.albedoTable[0][ch];
  if (c >= 0.999999f) return p.albedoTable[128][ch];
  const float x = 128.0f * c;
  // The cap at 127 keeps entry i + 1 inside the table.
  const int i = std::min(127, static_cast<int>(std::floor(x)));
  const float f = x - static_cast<float>(i);
  return p.albedoTable[i][ch] * (1.0f - f) + p.albedoTable[i + 1][ch] * f;
}

Color computeScatterCoefficients(const FastSSS2Params& p, const Color& subsurfaceColor, const Color& scatter, float k,
                                 float blurRadius, int colorMode, FastSSS2Coeffs& out) {
  const float A = p.boundaryA;
  const float g = p.phaseG;
  Color b(1.0f);
  // Mode 1 gives the extinction itself.
  float givenSigmaT[3] = {-1.0f, -1.0f, -1.0f};
  if (colorMode == 1) {
    float N = 0.0f;
    for (int c = 0; c < 3; c++) {
      const float s = channel(scatter, c);
      const float sigmaT = s < 1e-6f ? 1e18f : k / s;
      givenSigmaT[c] = sigmaT;
      const float w = channel(subsurfaceColor, c);
      // Here w is the albedo after similarity reduction. With extinction 2, w 0.8 and g 0.5 this
      // gives 2 / 1.8 = 1.11, and the last loop recovers 1.78 + 0.22 = 2.
      const float stp = g < 0.999999f ? sigmaT / (w / (1.0f - g) + 1.0f - w) : 0.0f;
      out.albedo[c] = w;
      out.sigmaTPrime[c] = stp;
      out.sigmaSPrime[c] = stp * w;
      out.sigmaA[c] = std::max(0.0f, stp - stp * w);
      out.sigmaTr[c] = std::sqrt(3.0f * out.sigmaA[c] * stp);
      N = std::max(N, out.sigmaTr[c]);
    }
    // Raises the shortest diffusion length to the blur radius: radius 0.5 and N 4 halve each
    // attenuation, the largest becomes 2, and b is 0.5.
    if (blurRadius * N > 1.0f) {
      for (float& s : out.sigmaTr) s /= blurRadius * N;
      b = Color(1.0f / (blurRadius * N));
    }
    for (int c = 0; c < 3; c++) {
      const float w = out.albedo[c];
      const float s3 = std::sqrt(3.0f * (1.0f - w));
      setChannel(out.Rd, c, (1.0f + std::exp(-4.0f / 3.0f * A * s3)) / 2.0f * std::exp(-s3) * w);
    }
    out.simpleColor = out.Rd;
  } else {
    out.simpleColor = subsurfaceColor;
    float l[3];
    float m = 1e18f;
    for (int c = 0; c < 3; c++) {
      l[c] = channel(scatter, c) / k;
      // A channel with no scatter radius is left out, or it would make the stretch factor
      // infinite.
      if (l[c] != 0.0f) m = std::min(m, l[c]);
    }
    // The same widening, applied to lengths: a shortest length of 0.2 and a radius of 0.5 stretch
    // all by 2.5 and return 0.4.
    if (blurRadius > m) {
      for (float& v : l) v *= blurRadius / m;
      b = Color(m / blurRadius);
    }
    const float paths[3] = {p.meanFreePath.r, p.meanFreePath.g, p.meanFreePath.b};
    for (int c = 0; c < 3; c++) {
      const float a = albedoForColor(p, channel(subsurfaceColor, c), c, paths[c]);
      out.albedo[c] = a;
      out.sigmaTr[c] = l[c] <= 1e-12f ? 0.0f : 1.0f / l[c];
      const float s3 = std::sqrt(3.0f * (1.0f - a));
      // An albedo of 1 absorbs nothing: the reduced extinction is unbounded.
      out.sigmaTPrime[c] = s3 > 1e-12f ? out.sigmaTr[c] / s3 : (out.sigmaTr[c] > 0.0f ? 1e18f : 0.0f);
      out.sigmaSPrime[c] = a * out.sigmaTPrime[c];
      out.sigmaA[c] = out.sigmaTPrime[c] - out.sigmaSPrime[c];
      setChannel(out.Rd, c, (1.0f + std::exp(-4.0f / 3.0f * A * s3)) / 2.0f * std::exp(-s3) * a);
    }
  }
  for (int c = 0; c < 3; c++) {
    const float stp = out.sigmaTPrime[c];
    // A zero D puts both sources at depth zero, which makes the channel's profile vanish.
    out.D[c] = stp <= 0.001f ? 0.0f : 1.0f / (3.0f * stp);
    if (g < 0.999999f) {
      const float sigmaS = out.sigmaSPrime[c] / (1.0f - g);
      const float sigmaT = out.sigmaA[c] + sigmaS;
      out.sigmaT[c] = sigmaT;
      // With almost no extinction the quotient would be meaningless, so a fixed 1 or 0 stands in.
      out.singleAlbedo[c] = sigmaT <= 0.001f ? (sigmaS < 0.001f ? 1.0f : 0.0f) : sigmaS / sigmaT;
      out.halfSigmaS[c] = 0.5f * sigmaS;
    } else if (givenSigmaT[c] >= 0.0f) {
      // Scattering this far forward: the extinction is the one given, not a
      // unit left over from another medium.
      out.sigmaT[c] = givenSigmaT[c];
      out.singleAlbedo[c] = out.albedo[c];
      out.halfSigmaS[c] = 0.5f * out.albedo[c] * givenSigmaT[c];
    } else {
      // Scattering this far forward changes no direction: the medium is the
      // one of its reduced coefficients (the similarity relation), not a
      // fixed unit extinction whatever the colour and radius say.
      const float sigmaT = out.sigmaA[c] + out.sigmaSPrime[c];
      out.sigmaT[c] = sigmaT;
      out.singleAlbedo[c] =
          sigmaT <= 0.001f ? (out.sigmaSPrime[c] < 0.001f ? 1.0f : 0.0f) : out.sigmaSPrime[c] / sigmaT;
      out.halfSigmaS[c] = 0.5f * out.sigmaSPrime[c];
    }
    // The real source lies one reduced mean free path deep, the virtual one 4AD farther. A reduced
    // extinction of 2 and A 1 give 0.5 and 1.17.
    out.zr[c] = 3.0f * out.D[c];
    out.zv[c] = 3.0f * out.D[c] + 4.0f * A * out.D[c];
  }
  return b;
}

// Takes the squared distance and leaves out the usual 1 / pi. Callers divide by an integral or a
// sum of the same profile, so the scale cancels.
float dipoleProfile(const FastSSS2Coeffs& k, int c, float r2) {
  const float s = k.sigmaTr[c], zr = k.zr[c], zv = k.zv[c];
  const float dv = std::sqrt(r2 + zv * zv), dr = std::sqrt(r2 + zr * zr);
  // A source at depth zero met at distance zero would give 0 / 0.
  const float v = dv > 0.0f ? zv * (1.0f + s * dv) * clampedExp(-s * dv) / (dv * dv * dv) : 0.0f;
  const float r = dr > 0.0f ? zr * (1.0f + s * dr) * clampedExp(-s * dr) / (dr * dr * dr) : 0.0f;
  return std::max(0.0f, k.albedo[c] / 4.0f * (v + r));
}

}  // namespace KUtils

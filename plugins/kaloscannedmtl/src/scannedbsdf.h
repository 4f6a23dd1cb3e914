// The surface shader of the scanned material: one object per shading point,
// set up by setupShadingPoint and evaluated from the bound measured data,
// with an optional clear coat (a Fresnel-weighted mirror and a highlight of
// direct lights).
#pragma once

#include <cstdint>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "scanned/rendersettings.h"

namespace KUtils {
namespace KaloScannedMtl {

class ScannedBSDF : public BRDFSampler, public BSDFSampler {
 public:
  ScannedBSDF() = default;

  // BRDFSampler
  Color getDiffuseColor(Color& lightColor) override;
  Color getLightMult(Color& lightColor) override { return getDiffuseColor(lightColor); }
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& origLightColor, float probLight,
             int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  Color getColor(const KaloContext&, const Color& color) override { return color; }
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;

  // BSDFSampler
  BRDFSampler* getBRDF(BSDFSide) override { return valid ? static_cast<BRDFSampler*>(this) : nullptr; }

  float nextRandom() {
    rngState = rngState * 1103515245u + 12345u;
    return float(double(rngState) / 4294967295.0);
  }
  // A random number below 1, as the evaluations take it.
  float nextUnitRandom() { return std::min(nextRandom(), 0.99999994f); }
  const MatScanned::DataHolder* holder() const { return settings ? settings->holder : nullptr; }
  Color measured(const Vector& light, const Vector& view, int flags);

  float toLocal[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector frameU{1, 0, 0}, frameV{0, 1, 0}, frameN{0, 0, 1};
  float uvw[3] = {0, 0, 0};
  float coatWeight = -1.0f;
  Vector coatDirection{0, 0, 1};
  Vector viewLocal{0, 0, 1};
  float shotCdf[MatScanned::kMaxRegularShots] = {};
  std::uint32_t rngState = 0;
  bool useShotCdf = false;
  bool noSampling = false;
  double probeDistance = 0.0;
  bool stochastic = false;
  bool indirectRay = false;
  bool diffuseShortcut = false;
  bool diffuseOnly = false;
  bool passThrough = false;
  bool valid = false;
  int evalFlags = 0;
  const MatScanned::ScannedRenderSettings* settings = nullptr;
  // The hit point, the shading and geometric normals of the point.
  double hitPoint[3] = {0, 0, 0};
  Vector shadingNormal{0, 0, 1}, geometricNormal{0, 0, 1};
  // The render's reflection channels (refraction ones -1), taken at set-up.
  RenderChannelsInfo channels{{-1, -1, -1}, {-1, -1, -1}};

  Vector localOf(const Vector& w) const {
    return Vector(toLocal[0][0] * w.x + toLocal[0][1] * w.y + toLocal[0][2] * w.z,
                  toLocal[1][0] * w.x + toLocal[1][1] * w.y + toLocal[1][2] * w.z,
                  toLocal[2][0] * w.x + toLocal[2][1] * w.y + toLocal[2][2] * w.z);
  }
};

// Colour corrections every evaluated colour gets: saturation, power, filter.
Color applyColorCorrection(const MatScanned::ScannedRenderSettings& s, Color c);
// The highlight lobe between two unit vectors.
float coatLobe(const Vector& a, const Vector& b, float k);
// Density of a local direction cell under the shot distribution.
float lightShotPdf(const MatScanned::DataHolder& h, int cell, const float* shotCdf);
// A local direction drawn by the shot distribution, with its density.
Vector sampleShotDirection(const MatScanned::DataHolder& h, const float* shotCdf, float u1, float u2, float& pdf);

// Fills the BSDF for the shading point of rc.
void setupShadingPoint(ScannedBSDF& bsdf, KaloContext& rc, const MatScanned::ScannedRenderSettings& settings);

}  // namespace KaloScannedMtl
}  // namespace KUtils

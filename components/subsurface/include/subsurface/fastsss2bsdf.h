// The subsurface layer of the subsurface material at one shading point.
// Towards the light loop it is the single-scatter lobe through the
// refracted directions plus the diffuse share the blur takes from the
// estimate; its forward trace adds the light that entered elsewhere and
// leaves here (multiple scattering, from stored samples or by probe rays),
// the single scattering and, on the GI path, a plain diffuse lobe.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/irradiancemap.h"
#include "kalo/sampling.h"
#include "subsurface/fastsss2params.h"
#include "subsurface/scattercoefficients.h"

namespace KUtils {

class IrradianceMap;
class KaloVolume;
class SSSSampleStore;

// What the layer reads of its material's map while it shades: the samples
// of the map modes and the prepass map to sample in prepass contexts.
class SSSStoreSource {
 public:
  // The store the context's point looks up (mode 0: the map in use; mode
  // 1: the hit object's, made ready first), or null.
  virtual const SSSSampleStore* storeFor(KaloContext& rc) = 0;
  // The prepass map being built for this layer, or null.
  virtual IrradianceMap* prepassMap(KaloContext& rc) = 0;

 protected:
  ~SSSStoreSource() = default;
};

// The value of one prepass-map sample: the light a white rough-diffuse
// surface receives at the point (and its GI with scatter GI on).
class SSSLightMapSampler : public IrradianceMapSampler {
 public:
  Color sample(KaloContext& rc, int a, int b, IrradianceMapSample* record) override;
  float getRadius() override { return 0.0f; }
  int doDiffuse = 0;
  int scatterGI = 0;
};

// One sample of the light scattered once along a ray inside the object: a
// distance along the refracted ray (exponential in the mean extinction, cut
// at where the ray leaves), the light there through the Henyey-Greenstein
// phase function (shadow rays leave through the boundary, which lets
// through what the medium leaves of them), weighted by the scattering over
// the distance's density.
class SSSSingleScatterSampler : public AdaptiveColorSampler {
 public:
  Color sample(KaloContext& ctx, KaloContext& subCtx, float u) override;
  // The distance for u in [0, 1) and its density, for extinction sigma cut
  // at tMax.
  static double sampleDistance(double sigma, double tMax, double u);
  static double distanceDensity(double sigma, double tMax, double t);

  const FastSSS2Coeffs* coeffs = nullptr;
  float g = 0.0f;
  double origin[3] = {};
  Vector dir{0.0f, 0.0f, -1.0f};
  double exitDistance = 1e18;
  const void* object = nullptr;
};

class FastSSS2BSDF : public BRDFSampler, public BSDFSampler {
 public:
  // Render channels the layer writes. Its direct light (lightTotal) is
  // already the share that reached it through the layers above, so its
  // owner adds that to the channels outside the layer's weighting.
  static constexpr int kChannelSSS = 133;
  static constexpr int kChannelRawLight = 107;
  // The indirect light the layer receives and what its filter makes of it,
  // from which the renderer derives the raw GI channels (110 = 108 / 101,
  // 130 = 129 / 101).
  static constexpr int kChannelDiffuseFilter = 101;
  static constexpr int kChannelGI = 108;
  static constexpr int kChannelTotalGI = 129;
  static constexpr int kChannelRawGI = 110;
  static constexpr int kChannelRawTotalGI = 130;

  FastSSS2BSDF() { coeffs.simpleColor = Color(0.5f, 0.5f, 0.5f); }

  void setup(KaloContext& rc, const FastSSS2Params* record, const Color& subsurfaceColor, const Color& scatter,
             float scale, int prepassRate, int colorMode, KaloVolume* refractiveVolume);
  // Three layers as the three channels: channel j scatters with the mean
  // of layer colour j (clamped to [0, 1]) over the radius of component j
  // of `radii`, and every channel's result comes out in its layer's hue:
  // c1 L1 + c2 L2 + c3 L3 with L_j the layer colour over its mean.
  void setupThreeColour(KaloContext& rc, const FastSSS2Params* record, const Color layerColours[3], const Color& radii,
                        float scale, int prepassRate);
  // A per-channel result in output colours (unchanged with one colour).
  Color mixLayers(const Color& c) const;

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void multiplyLight(float factor) override { lightSum *= factor; }
  void lightFinished(int) override {
    lightTotal += lightSum;
    lightSum.makeZero();
  }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 0; }
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KaloContext&, KaloContext&, float, int) override { return 0.0f; }
  Color getSelfIllumination(const KaloContext&) override { return Color(0.0f); }

  BRDFSampler* getBRDF(BSDFSide side) override { return side == 1 ? nullptr : static_cast<BRDFSampler*>(this); }
  KaloVolume* getVolume(const KaloContext&) override { return volume; }

  // The single scattering at the context (black in mode 0); `extra` gets
  // the simple mode's share of the light manager's irradiance.
  Color singleScatter(KaloContext& rc, int doDiffuse, Color& extra);
  // With d set and a sink: the light manager's irradiance E into the raw
  // GI channels 110 and 130, E x filter colour into 108 and 129, the filter
  // colour into 101 (not for a back-side prepass lookup).
  void writeLightingChannels(KaloContext& rc, int doDiffuse) const;
  // Prepass contexts with back lighting: the map's sample where the ray,
  // continued past the hit, leaves the object through its far side (black
  // when it leaves through no back face).
  Color backLight(KaloContext& rc, IrradianceMap& map, int doDiffuse);
  // Mode 2 without a medium: the single scattering along the refracted
  // view ray, by a sampler of its own.
  Color scatterAlongRefraction(KaloContext& rc);
  // The single-scatter lobe of mode 1 for view cosine cosO, light cosine
  // u and the cosine between the two refracted directions, per unit light
  // (the light loop's units; its hemispherical integral over pi is the
  // lobe's albedo).
  static float singleScatterLobe(float singleAlbedo, float eta, float g, float cosO, float u, float cosRefracted);
  // The lobe's albedo (single-scatter albedo 1) for a view at cosine cosO
  // about the normal: its integral over the lit hemisphere over pi.
  static float lobeAlbedo(float eta, float g, float cosO);
  // The two directions refracted into the object, and their cosine.
  static float refractedCosine(const Vector& view, const Vector& light, const Vector& n, float eta);

  // Filled by setup.
  const FastSSS2Params* params = nullptr;
  FastSSS2Coeffs coeffs;
  KaloVolume* volume = nullptr;
  SSSStoreSource* source = nullptr;  // set by the material; may be null
  Color filterColor{0.0f, 0.0f, 0.0f};
  Color frontBackMult{1.0f, 1.0f, 1.0f};
  int giPath = 0;
  int multipleImportance = 0;
  int setupSide = 0;
  Vector normal{0.0f, 0.0f, 1.0f};
  float blurRadius = 0.0f;
  Color lightSum{0.0f, 0.0f, 0.0f};
  Color lightTotal{0.0f, 0.0f, 0.0f};
  int threeColour = 0;
  Color layers[3];  // each layer colour over its mean (0 for a black one)
};

}  // namespace KUtils

// The flakes lobe: a sum of up to 36 narrow glossy lobes, one per flake
// orientation found under the shading point's footprint in the flake map,
// each weighted by the share of the footprint that orientation covers.
//
// A flake's lobe is the density of its own sampling (half vectors with
// tan^2 = -b ln(1 - u) about the flake normal), in the core's units, so that
// light-sampled and lobe-sampled estimates weigh the same reflection and a
// flake reflects at most its colour.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kutils/table.h"

namespace KUtils {

class FlakesMap;

class FlakesBSDF : public BSDFSampler, public BRDFSampler {
 public:
  static constexpr int kMaxFlakes = 36;

  FlakesBSDF() = default;

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void multiplyLight(float factor) override { lightAccumulator *= factor; }
  void lightFinished(int flag) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  // Below the first hit one ray carries the path on.
  int getNumSamples(const KaloContext& rc, int) override { return rc.rayDepth > 0 && samples > 1 ? 1 : samples; }
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  BRDFSampler* chooseRandomSubBRDF(float& u, float& pdf, Color& weight, int flags) override;

  BRDFSampler* getBRDF(BSDFSide side) override;

  // The density (and value) of flake i's lobe for the direction L seen
  // along V.
  float flakeValue(int i, const Vector& L, const Vector& V) const;
  // The density with which setupContext ends at L (above the geometric
  // surface g) when it draws flake i: draws below g are folded up to their
  // mirror image, so L is reached straight and from its twin below.
  float samplingDensity(int i, const Vector& L, const Vector& V, const Vector& g) const;
  // The same with flake i's value at L already at hand.
  float samplingDensity(int i, const Vector& L, const Vector& V, const Vector& g, float direct) const;
  // Flake i's lobe sampled with u (and the azimuth uphi): the reflected
  // direction and its density.
  Vector sampleFlake(int i, float u, float uphi, const Vector& V, float& density) const;

  // Fields, written by the filler for every shading point.
  int doubleSided = 0;
  int setupSide = 0;
  int traceReflections = 0;
  float cutoff = 0.0f;
  Color colorSum{0.0f, 0.0f, 0.0f};
  Color transparency{1.0f, 1.0f, 1.0f};
  Color flakeColor{0.0f, 0.0f, 0.0f};
  int flakeCount = 0;
  int orientationIndex[kMaxFlakes] = {};
  float weight[kMaxFlakes] = {};
  Vector normal[kMaxFlakes];
  Color color[kMaxFlakes];
  float totalWeight = 0.0f;
  float roughness = 1e-6f;
  int samples = 0;
  int coverageNormalised = 0;
  Color lightAccumulator{0.0f, 0.0f, 0.0f};
  Color lightTotal{0.0f, 0.0f, 0.0f};
  Table<int>* channelList = nullptr;
  KaloContext* context = nullptr;

 private:
  float valueAt(const Vector& nf, const Vector& L, float co, const Vector& H, float d, float vh) const;
  // Flake i's light of value v, weighed against the density its own rays
  // have at the direction.
  void addFlakeLight(int i, float v, float density, float p, const Color& lightColor, Color& result) const;
};

// What the materials fill a flakes lobe with at one shading point.
struct FlakeFillParams {
  Color flakeColor{0.0f, 0.0f, 0.0f};
  float glossiness = 0.8f;
  float orientation = 0.3f;
  float flakeScale = 0.01f;
  float cutoff = 0.001f;
  int subdivs = 8;
  int doubleSided = 1;
  int traceReflections = 1;
  int coverageNormalised = 1;
  int blackPoint = 0;  // a shading point that evaluates no maps (ray-type bit 3)
  Table<int>* channelList = nullptr;
  // Lookup coordinates and footprint, and the frame (tangent, bitangent,
  // normal) the flake orientations are taken in.
  float u = 0.0f, v = 0.0f, du = 0.0f, dv = 0.0f;
  Vector frameT{0, 0, 0}, frameB{0, 0, 0}, frameF{0, 0, 0};
};

// Fills the lobe from the flake map at the context's point (no map: no
// flakes and a fully transparent layer).
void fillFlakes(FlakesBSDF& f, KaloContext& ctx, const FlakeFillParams& p, const FlakesMap* map);

}  // namespace KUtils

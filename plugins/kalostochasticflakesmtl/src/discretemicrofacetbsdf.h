// The glittering reflection of the stochastic-flakes material: one specular
// lobe made of the finite set of mirror flakes under the pixel. Light is
// reflected only where a flake's mirror direction falls inside a small cone
// about the light; with many flakes in the footprint the lobe fades into
// the smooth microfacet lobe of the same distribution. T is float (plain
// flakes) or Color (flakes of the colour table).
#pragma once

#include "flakesearch.h"
#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kutils/table.h"

namespace KUtils {

template <class T>
class DiscreteMicrofacetBSDF : public BRDFSampler, public BSDFSampler {
 public:
  DiscreteMicrofacetBSDF() = default;

  Color getDiffuseColor(Color& lightColor) override;
  Color getLightMult(Color& lightColor) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& origLightColor, float probLight,
             int flags) override;
  void multiplyLight(float m) override;
  void lightFinished(int resultVisible) override;
  int getUseIrradianceMap() override { return 1; }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext&) override { return Color(0.0f); }
  KaloContext* getNewContext(const KaloContext& rc, int& samplerID, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& nrc, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  virtual void makeNormalFrame(const KaloContext& rc, const Vector& n, Vector frame[3]);

  BRDFSampler* getBRDF(BSDFSide side) override;

  // Prepares the object for one shading point.
  void initForShadingPoint(KaloContext& rc, const Color& colour, int subdivs, int flags,
                           const KaloFlakes::FlakeDistribution* distribution, int flakesOn, float alpha, float expected,
                           const KaloFlakes::TextureFootprint& footprint, const Table<int>* channelIds);

  // The value (without the factor 1/2 of eval) and density of a local light
  // direction; 0 and 0 where nothing is reflected.
  void valueAndDensity(const Vector& l, Color& value, float& density) const;

  Color colour{0.0f, 0.0f, 0.0f};
  int numSamples = 0;
  int hitSideOnly = 1;
  int noReflect = 1;
  int backSide = 0;
  Vector normal{0, 0, 1}, geomNormal{0, 0, 1};
  Vector frame[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector inverseFrame[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  KaloFlakes::FlakeQuery<T> query;
  KaloContext* context = nullptr;
  int channelsOn = 0;
  Color channelCurrent{0.0f, 0.0f, 0.0f}, channelTotal{0.0f, 0.0f, 0.0f};
  const Table<int>* channelIds = nullptr;

 private:
  Vector toLocal(const Vector& d) const;
  bool reflectsAtAll(const KaloContext& rc) const;
};

extern template class DiscreteMicrofacetBSDF<float>;
extern template class DiscreteMicrofacetBSDF<Color>;

}  // namespace KUtils

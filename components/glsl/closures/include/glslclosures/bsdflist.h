// The closure list of one shading point: every closure a shader calls adds
// one pooled BSDF with its colour, transparency and normal, and the list
// answers the renderer as a single BSDF that layers its closures in the
// order they were called.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kutils/table.h"

namespace KUtils {

// Closure kinds, which also pick the pool a closure object goes back to.
enum GLSLClosureKind {
  closureDiffuse = 0,
  closurePhong = 1,
  closureBlinn = 2,
  closureWard = 3,
  closureGlass = 4,
  closureMirror = 5,
  closureCookTorrance = 6,
  closureLight = 7,
  closureGGX = 8,
  closureHair = 9,
  closureSubsurface = 10,
  closureKindCount = 11
};

struct GLSLClosureRecord {
  int kind = 0;
  BSDFSampler* bsdf = nullptr;
  // What bsdf answered to the list's last getBRDF; null leaves the closure
  // out of everything the list computes.
  BRDFSampler* brdf = nullptr;
  Color color{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Color opacity{0.0f, 0.0f, 0.0f};  // max(0, 1 - transparency)
  Vector normal{0.0f, 0.0f, 1.0f};
};

class GLSLBSDFList : public BRDFSampler, public BSDFSampler {
 public:
  static constexpr int kRecordGrowth = 100;

  GLSLBSDFList() : closures(kRecordGrowth) {}

  // Empties the list for a new shading point; the record table keeps its
  // storage.
  void reset();
  void setTransparency(const Color& t) { transparency = t; }
  void addClosure(int kind, BSDFSampler* bsdf, const Color& color, const Color& transparency, const Vector& normal);

  int getClosureCount() const { return closureCount; }
  GLSLClosureRecord& record(int i) { return closures[i]; }
  const Table<GLSLClosureRecord, kRecordGrowth>& records() const { return closures; }
  int getHasGlass() const { return hasGlass; }
  Color getListTransparency() const { return transparency; }

  // BRDF part.
  Color getDiffuseColor(Color& lightMult) override;
  Vector getDiffuseNormal(const KaloContext& rc) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  Color getColor(const KaloContext& rc, const Color& traced) override;
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  int getNumSubBRDFs() override;
  BRDFSampler* getSubBRDF(int index, Color& weight) override;
  Color getSelfIllumination(const KaloContext& rc) override;
  Color getUntracedSelfIllumination(const KaloContext& rc) override;

  // BSDF part.
  BRDFSampler* getBRDF(BSDFSide side) override;
  KaloVolume* getVolume(const KaloContext& rc) override;

 private:
  Table<GLSLClosureRecord, kRecordGrowth> closures;
  int side = 0;
  Color transparency{1.0f, 1.0f, 1.0f};
  int hasGlass = 0;
  int closureCount = 0;
};

}  // namespace KUtils

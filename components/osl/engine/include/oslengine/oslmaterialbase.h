// The engine of an OSL material: the shader's closure tree at a shading
// point becomes a closure list of pooled renderer BSDFs, taken from and
// given back to the calling thread's pools.
#pragma once

#include "glslclosures/bsdfpools.h"
#include "oslengine/oslintegrator.h"

namespace KUtils {
struct KaloRenderSettings;
class BSDFSampler;
}  // namespace KUtils

namespace KaloOSL {

class OSLMaterialBase : public OSLIntegrator {
 public:
  OSLMaterialBase() = default;
  ~OSLMaterialBase() override;

  // Render begin: the depth limit (the settings' global one when they
  // override it) and pools for the render's threads.
  void frameBegin(const KUtils::KaloRenderSettings* settings, int threadCount);
  void freePools();
  // The list of the closures the shader made at this point (an empty,
  // fully transparent one when it made none); none without pools.
  KUtils::BSDFSampler* buildBSDF(KUtils::KaloContext& ctx);
  // Gives the list of buildBSDF and its closures back to the pools.
  void releaseBSDF(const KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf);

  void addClosure(const OSL::ClosureColor* node, const KUtils::Color& weight, KUtils::KaloContext& ctx,
                  KUtils::GLSLBSDFList& list);
  void addComponent(const OSL::ClosureComponent& c, const KUtils::Color& weight, KUtils::KaloContext& ctx,
                    KUtils::GLSLBSDFList& list);

  KUtils::GLSLBSDFPools& closurePools() { return pools; }
  int maxRayDepth = -1;

 private:
  KUtils::GLSLBSDFPools pools;
};

}  // namespace KaloOSL

// The renderer's parameter blocks and what their parameters set.
#include "krender/rendererparams.h"

#include <algorithm>

#include "kalo/render.h"
#include "kalo/settings.h"
#include "max/core/classdesc.h"

namespace KUtils {
namespace rendererparams {

namespace {

// Defaults are the render settings' own, so that a renderer whose blocks
// nobody touched renders as the core's defaults do.
void declareSettings(ParamBlockDesc2& d) {
  // The defaults come from a default-constructed settings object, so a change to those initial
  // values in KaloRenderSettings changes this block as well. The parameters given a literal
  // default take nothing from it.
  const KaloRenderSettings s;
  d.param<TYPE_INT>(kImageSamplerType, u"imageSampler_type", 0, 0).def(0).range(0, 3);
  d.param<TYPE_INT>(kFixedRateSubdivs, u"fixedRate_subdivs", 0, 0).def(s.pixelSubdivs).range(1, 1000);
  d.param<TYPE_BOOL>(kGiOn, u"gi_on", 0, 0).def(s.giOn);
  d.param<TYPE_INT>(kGiPrimaryType, u"gi_primary_type", 0, 0).def(2).range(0, 3);
  d.param<TYPE_INT>(kGiSecondaryType, u"gi_secondary_type", 0, 0).def(2).range(0, 3);
  d.param<TYPE_INT>(kDmcGiSubdivs, u"dmcgi_subdivs", 0, 0).def(s.giRays).range(1, 10000);
  d.param<TYPE_INT>(kDmcGiDepth, u"dmcgi_depth", 0, 0).def(s.giDepth).range(0, 100);
  d.param<TYPE_INT>(kProbabilisticLights, u"options_probabilisticLights", 0, 0).def(0).range(0, 1000);
  d.param<TYPE_BOOL>(kMaxRayIntensityOn, u"options_maxRayIntensity_on", 0, 0).def(s.maxRayIntensityOn);
  d.param<TYPE_BOOL>(kCausticsOn, u"caustics_on", 0, 0).def(s.secondaryReflections);
  d.param<TYPE_BOOL>(kEnvironmentGiOn, u"environment_gi_on", 0, 0).def(0);
  d.param<TYPE_BOOL>(kEnvironmentGiMapOn, u"environment_gi_map_on", 0, 0).def(1);
  d.param<TYPE_TEXMAP>(kEnvironmentGiMap, u"environment_gi_map", 0, 0);
  d.param<TYPE_BOOL>(kDistributedRender, u"system_distributedRender", 0, 0).def(0);
  d.param<TYPE_INT>(kLightSubdivs, u"options_lightSubdivs", 0, 0).def(s.lightSubdivs).range(0, 1000);
  d.param<TYPE_INT>(kMaxDepth, u"options_maxDepth", 0, 0).def(s.maxRayDepth).range(0, 100);
  // The parameter is a signed int while apply() writes the seed as a 64-bit unsigned value, so the
  // range stops at the largest int and the default is narrowed to fit.
  d.param<TYPE_INT>(kSeed, u"dmc_seed", 0, 0).def(int(s.seed)).range(0, 0x7fffffff);
  // Motion blur takes its defaults from its own struct because apply() writes these values to the
  // sequence data, not to the render settings.
  const KaloMoblurParams mb;
  d.param<TYPE_BOOL>(kMoblurOn, u"moblur_on", 0, 0).def(mb.on);
  d.param<TYPE_FLOAT>(kMoblurDuration, u"moblur_duration", 0, 0).def(mb.duration).range(0.0, 100.0);
  d.param<TYPE_FLOAT>(kMoblurCenter, u"moblur_intervalCenter", 0, 0).def(mb.intervalCenter).range(0.0, 1.0);
  d.param<TYPE_INT>(kNumThreads, u"system_numThreads", 0, 0).def(0).range(0, 1024);
  d.param<TYPE_RGBA>(kBackground, u"environment_bgColor", 0, 0).def(::Color(0.0f, 0.0f, 0.0f));
}

// The continuous lens values are animatable, apart from the field of view; the switches and the
// blade count hold one value for the whole animation.
void declareCamera(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(kDofOn, u"dof_on", 0, 0).def(0);
  d.param<TYPE_FLOAT>(kDofDistance, u"dof_distance", P_ANIMATABLE, 0).def(200.0).range(0.0, 1e18);
  d.param<TYPE_FLOAT>(kDofAperture, u"dof_aperture", P_ANIMATABLE, 0).def(5.0).range(0.0, 1e18);
  d.param<TYPE_BOOL>(kDofGetFromCamera, u"dof_getFromCamera", 0, 0).def(0);
  d.param<TYPE_FLOAT>(kFov, u"camera_fov", 0, 0).def(45.0).range(0.0, 360.0);
  d.param<TYPE_FLOAT>(kBokehCenterBias, u"dof_bokeh_centerBias", P_ANIMATABLE, 0).def(0.0).range(-100.0, 100.0);
  d.param<TYPE_BOOL>(kBokehBladesOn, u"dof_bokeh_blades_enable", 0, 0).def(0);
  d.param<TYPE_INT>(kBokehBlades, u"dof_bokeh_blades_number", 0, 0).def(5).range(3, 100);
  d.param<TYPE_FLOAT>(kBokehRotation, u"dof_bokeh_blades_rotation", P_ANIMATABLE, 0).def(0.0).range(-360.0, 360.0);
  d.param<TYPE_FLOAT>(kBokehAnisotropy, u"dof_bokeh_anisotropy", P_ANIMATABLE, 0).def(0.0).range(-1.0, 1.0);
}

void declareOutput(ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(kOutputOn, u"output_on", 0, 0).def(1);
  d.param<TYPE_BOOL>(kOwnFrameBuffer, u"output_useOwnFrameBuffer", 0, 0).def(0);
}

}  // namespace

// The descriptors enter the class's list when first made; the class's
// descriptor lives in rendererclass.cpp.
void declareBlocks(ClassDesc2* cd) {
  // Being static, the descriptors are built on the first call only and stay bound to the cd of
  // that call; a later call adds nothing. The number after P_AUTO_CONSTRUCT is the reference slot
  // of the block, so 0, 1 and 2 must stay distinct.
  static ParamBlockDesc2 settings(kSettingsBlock, u"Kalo settings", 0, cd, P_AUTO_CONSTRUCT, 0, declareSettings);
  static ParamBlockDesc2 camera(kCameraBlock, u"Kalo camera", 0, cd, P_AUTO_CONSTRUCT, 1, declareCamera);
  static ParamBlockDesc2 output(kOutputBlock, u"Kalo output", 0, cd, P_AUTO_CONSTRUCT, 2, declareOutput);
}

// Copies one parameter to its field, choosing by block first and by id second. Render settings go
// to s, while motion blur, depth of field and the frame buffer choice go to seq. An id or block
// without a case leaves both untouched.
void apply(IParamBlock2& block, ParamID id, KaloRenderSettings& s, KaloSequenceData& seq) {
  // Reads at time 0, and only when a case calls it, so the float parameters are never fetched as
  // integers. Switches are read as integers too, with nonzero meaning on.
  auto i = [&] { return block.GetInt(id, 0); };
  switch (block.ID()) {
    case kSettingsBlock:
      switch (id) {
        // Limits are enforced again here, whatever the block holds: a value of 0 or -5 gives 1
        // subdivision.
        case kFixedRateSubdivs: s.pixelSubdivs = std::max(1, i()); break;
        case kGiOn: s.giOn = i() != 0; break;
        case kDmcGiSubdivs: s.giRays = std::max(1, i()); break;
        case kDmcGiDepth: s.giDepth = std::max(0, i()); break;
        case kMaxRayIntensityOn: s.maxRayIntensityOn = i() != 0; break;
        case kCausticsOn: s.secondaryReflections = i() != 0; break;
        case kLightSubdivs: s.lightSubdivs = std::max(0, i()); break;
        case kMaxDepth: s.maxRayDepth = std::max(0, i()); break;
        // The clamp has to come before the cast: -7 becomes 0, whereas casting it directly would
        // wrap to 18446744073709551609.
        case kSeed: s.seed = std::uint64_t(std::max(0, i())); break;
        case kMoblurOn: seq.moblur.on = i() != 0; break;
        case kMoblurDuration: seq.moblur.duration = std::max(0.0f, block.GetFloat(id, 0)); break;
        // Held to 0 through 1, so 1.5 becomes 1.0 and -0.2 becomes 0.0.
        case kMoblurCenter: seq.moblur.intervalCenter = std::min(1.0f, std::max(0.0f, block.GetFloat(id, 0))); break;
        default: break;
      }
      break;
    case kCameraBlock:
      if (id == kDofOn) seq.dofOn = i() != 0;
      break;
    case kOutputBlock:
      if (id == kOwnFrameBuffer) seq.ownFrameBuffer = i() != 0;
      break;
    default: break;
  }
}

}  // namespace rendererparams
}  // namespace KUtils

// The renderer's parameter blocks as the host and the suite see them: the
// settings block (the parameters the suite sets by internal name), the
// camera block 10 (depth of field and bokeh, read by id) and the output
// block 15 (the own-frame-buffer switch 170). A parameter changed in a block
// sets the render setting it stands for.
#pragma once

#include "max/params/iparamb2.h"

class ClassDesc2;

namespace KUtils {

struct KaloRenderSettings;
struct KaloSequenceData;

namespace rendererparams {

constexpr BlockID kSettingsBlock = 0;
constexpr BlockID kCameraBlock = 10;
constexpr BlockID kOutputBlock = 15;
constexpr int kNumBlocks = 3;

// Settings block: "imageSampler_type", "fixedRate_subdivs", "gi_on",
// "gi_primary_type", "gi_secondary_type", "dmcgi_subdivs", "dmcgi_depth",
// "options_probabilisticLights", "options_maxRayIntensity_on",
// "caustics_on", "environment_gi_on", "environment_gi_map_on",
// "environment_gi_map", "system_distributedRender"; and what the headless
// host's descriptions set: "options_lightSubdivs", "options_maxDepth",
// "dmc_seed", "moblur_on", "moblur_duration", "moblur_intervalCenter",
// "system_numThreads" (0: the process's processors), "environment_bgColor".
enum SettingsParam : ParamID {
  kImageSamplerType = 0,
  kFixedRateSubdivs,
  kGiOn,
  kGiPrimaryType,
  kGiSecondaryType,
  kDmcGiSubdivs,
  kDmcGiDepth,
  kProbabilisticLights,
  kMaxRayIntensityOn,
  kCausticsOn,
  kEnvironmentGiOn,
  kEnvironmentGiMapOn,
  kEnvironmentGiMap,
  kDistributedRender,
  kLightSubdivs,
  kMaxDepth,
  kSeed,
  kMoblurOn,
  kMoblurDuration,
  kMoblurCenter,
  kNumThreads,
  kBackground,
};

// Camera block 10.
enum CameraParam : ParamID {
  kDofOn = 11,
  kDofDistance = 12,
  kDofAperture = 13,
  kDofGetFromCamera = 56,
  kFov = 99,  // degrees, used when the view reports none
  kBokehCenterBias = 221,
  kBokehBladesOn = 222,
  kBokehBlades = 223,
  kBokehRotation = 224,  // degrees
  kBokehAnisotropy = 248,
};

// Output block 15.
enum OutputParam : ParamID {
  kOutputOn = 0,
  kOwnFrameBuffer = 170,
};

// The renderer's class descriptor with the three blocks declared.
ClassDesc2* classDesc();

// Sets what parameter `id` of `block` stands for in the settings and the
// sequence data; parameters without a setting of their own change nothing
// (the worker count and the background are the renderer's to set).
void apply(IParamBlock2& block, ParamID id, KaloRenderSettings& settings, KaloSequenceData& seq);

}  // namespace rendererparams
}  // namespace KUtils

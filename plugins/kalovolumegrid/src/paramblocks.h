// The volume grid's two parameter blocks: "Rend PB" (rendering, input and
// playback) and "preview PB" (viewport preview and bookkeeping). Both are
// owned by the grid's class descriptor and saved with the scene by block
// and parameter id.
#pragma once

#include "max/params/iparamb2.h"

class ClassDesc2;

namespace KaloVolumeGridPlugin {

constexpr BlockID kRenderBlockId = 0x1234;
constexpr BlockID kPreviewBlockId = 0x1236;
constexpr int kRenderBlockRef = 0;
constexpr int kPreviewBlockRef = 2;
constexpr int kFormatVersion = 29;

// Parameter ids the code reads by id (the rest it reads by name).
enum RenderParam : ParamID {
  kRendInput = 43,
  kEmptySizeX = 78,
  kEmptySizeY = 79,
  kEmptySizeZ = 80,
  kRendMode = 289,
  kGeomMode = 69,
  kMesher = 236,
  kOcean = 237,
  kHeatHaze = 53,
  kRendSolid = 54,
  kTranspMode = 39,
};
enum PreviewParam : ParamID {
  kShowPrt = 209,
  kPrtColor = 210,
  kPrtWSpeed = 211,
  kPrtName = 212,
  kVersion = 511,
  kExportAs = 374,
  kGpuLightNodes = 437,
};

// The channel letters of the per-channel families, by position k.
inline constexpr char kChannelLetters[4] = {'t', 's', 'v', 'f'};

ParamBlockDesc2* renderBlockDesc();
ParamBlockDesc2* previewBlockDesc();
// The grid's class descriptor, which owns both blocks.
ClassDesc2* gridClassDesc();
ClassDesc2* atmosClassDesc();
ClassDesc2* lightClassDesc();

// Whether a parameter of the render block is one the render presets leave
// as it is (input and playback settings).
bool isPresetExcluded(const MCHAR* internalName);

}  // namespace KaloVolumeGridPlugin

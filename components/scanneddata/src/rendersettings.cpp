/*
 * Releases the holder a settings object refers to and copies the adjustable values from one
 * settings object to another.
 */
#include "scanned/rendersettings.h"

#include <cstring>

#include "scanned/holdercache.h"

namespace MatScanned {

ScannedRenderSettings::~ScannedRenderSettings() { releaseHolder(holder); }

// Copies field by field and leaves holder alone, so the reference the destructor releases stays
// this object's own. A new parameter needs its own line here.
void ScannedRenderSettings::setParameters(const ScannedRenderSettings& v) {
  mappingMode = v.mappingMode;
  colorPower = v.colorPower;
  saturation = v.saturation;
  displacementMult = v.displacementMult;
  noEnlarge = v.noEnlarge;
  filterColor = v.filterColor;
  std::memcpy(uvwMatrix, v.uvwMatrix, sizeof uvwMatrix);
  bumpMult = v.bumpMult;
  bumpStart = v.bumpStart;
  samples = v.samples;
  cutoff = v.cutoff;
  mapChannel = v.mapChannel;
  dome = v.dome;
  directMult = v.directMult;
  reflMult = v.reflMult;
  giMult = v.giMult;
  traceDepth = v.traceDepth;
  // Set to this constant whatever v holds.
  tileSize = 0.066f;
  unitScale = v.unitScale;
  coatIOR = v.coatIOR;
  coatHighlight = v.coatHighlight;
  coatBump = v.coatBump;
  uniformRefl = v.uniformRefl;
  twoSided = v.twoSided;
  displace = v.displace;
  noPrimaryGI = v.noPrimaryGI;
}

}  // namespace MatScanned

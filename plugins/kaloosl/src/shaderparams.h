// A compiled shader's parameters as the OSL objects present them: the
// output names of the drop-down lists and one tweak record per simple
// input parameter, its control chosen by the parameter's metadata.
#pragma once

#include <string>
#include <vector>

#include "OSL/oslquery.h"
#include "glsltweaks/tweakinfo.h"

namespace KaloOSLPlugin {

// What a query of one shader yields.
struct ShaderParameters {
  std::vector<KaloTweaks::TweakSet> groups;  // none, or "Shader parameters"
  std::vector<std::string> colourOutputs, alphaOutputs, closureOutputs;
};

// The position of the metadata item named exactly key, of string type with
// at least one default string, and that string; -1 when there is none.
int findStringMetadata(const OSL::OSLQuery::Parameter& p, const char* key, std::string& text);
void fillTweakFromParameter(const OSL::OSLQuery::Parameter& p, KaloTweaks::TweakInfo& record);
// The query's parameters in order; a texture lists colour and float
// outputs, a material closure outputs.
ShaderParameters readShaderParameters(const OSL::OSLQuery& query, bool texture);

}  // namespace KaloOSLPlugin

/*
 * Writes and reads render settings through BlockParamLogger. Saving logs the render and preview
 * blocks under one section name, leaving out the excluded parameters. Loading picks its mode from
 * the file's extension, runs inside one undo step and fills the outcome for the result window.
 */
#include "presetfiles.h"

#include <cctype>

#include "max/core/hold.h"
#include "paramblocks.h"
#include "paramlogmax.h"
#include "presetloadresult.h"

namespace KaloVolumeGridPlugin {

const char* const kRenderPresetExclusions =
    "rendinput,animmode,t2f,inpoffset,playat,inplength,play_speed,loopjnt,frmblend,loadnearest,usrchmap,"
    "gpu_lightnodes,dontask,dontshow,version";

namespace {

// Case does not matter, and a dot inside a folder name is no extension: "a/look.TPR" is a preset,
// "v1.tpr/look" is not.
bool isPresetPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "tpr";
}

}  // namespace

bool saveRenderPreset(Animatable* grid, const std::string& path, std::string* error) {
  BlockParamLogger log;
  if (!log.createLogFile(path)) {
    if (error) *error = log.writeError;
    return false;
  }
  const MSTR name = MSTR::FromUTF8(kPresetSectionName);
  // The render block first, then the preview block (the grid keeps it in
  // its third slot).
  for (int block : {kRenderBlockRef, kPreviewBlockRef})
    log.logParams(grid, block, TimeValue(0x80000000u), name.data(), kRenderPresetExclusions);
  if (error) *error = log.writeError;
  return log.writeError.empty();
}

bool loadRenderPreset(Animatable* grid, const std::string& path, PresetLoadOutcome& outcome) {
  outcome = PresetLoadOutcome();
  outcome.path = path;
  outcome.preset = isPresetPath(path);
  BlockParamLogger log;
  // The hold is accepted after a failed load too, so whatever was set before the error can still
  // be undone in one step.
  theHold.Begin();
  // A preset goes to the given grid; for a log the target is null.
  const bool ok = log.loadLog(path, outcome.preset ? grid : nullptr, kPresetSectionName);
  theHold.Accept(outcome.preset ? u"TorvinFD: preset loaded" : u"TorvinFD: param log loaded");
  outcome.ok = ok && log.error.empty();
  outcome.message = log.error.empty() ? std::string(kPresetLoadedText) : log.error;
  outcome.applied = log.seenSections;
  outcome.skipped = log.skippedSections;
  return outcome.ok;
}

}  // namespace KaloVolumeGridPlugin

#include "presetfiles.h"

#include <cctype>

#include "hostcontrols/messagebox.h"
#include "max/core/hold.h"
#include "paramblocks.h"
#include "paramlogmax.h"

namespace KaloVolumeGridPlugin {

const char* const kRenderPresetExclusions =
    "rendinput,animmode,t2f,inpoffset,playat,inplength,play_speed,loopjnt,frmblend,loadnearest,usrchmap,"
    "gpu_lightnodes,dontask,dontshow,version";

namespace {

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

bool loadRenderPreset(Animatable* grid, const std::string& path, std::string& message) {
  const bool preset = isPresetPath(path);
  BlockParamLogger log;
  theHold.Begin();
  const bool ok = log.loadLog(path, preset ? grid : nullptr, kPresetSectionName);
  theHold.Accept(preset ? u"TorvinFD: preset loaded" : u"TorvinFD: param log loaded");
  message = log.error.empty() ? std::string("The settings were successfully loaded.") : log.error;
  showMessageDialog(message.c_str(), log.error.empty() ? kMessageInformation : kMessageError, nullptr, nullptr, nullptr,
                    nullptr);
  return ok && log.error.empty();
}

}  // namespace KaloVolumeGridPlugin

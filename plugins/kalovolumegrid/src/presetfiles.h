// Render preset files (".tpr"): the grid's render and preview blocks as a
// parameter log whose sections are all "REND_PRESET", without the input
// and playback settings; the same load also takes render logs (".rlog"),
// applied to the nodes their sections name.
#pragma once

#include <string>

class Animatable;

namespace KaloVolumeGridPlugin {
struct PresetLoadOutcome;
}

namespace KaloVolumeGridPlugin {

// The names a preset never stores.
extern const char* const kRenderPresetExclusions;
constexpr const char* kPresetSectionName = "REND_PRESET";
// The file dialogs' filters.
constexpr const char* kLoadPresetFilter = "Render Presets (*.tpr), Render Logs (*.rlog)";
constexpr const char* kLoadPresetPattern = "*.tpr;*.rlog";
constexpr const char* kSavePresetFilter = "Render Presets (*.tpr)";
constexpr const char* kSavePresetPattern = "*.tpr";
constexpr const char* kSavePresetExtension = "tpr";

// Every frame of the animation range of the grid's two blocks; false when
// the file cannot be created or written, `error` then naming the file.
bool saveRenderPreset(Animatable* grid, const std::string& path, std::string* error = nullptr);
// One undo step ("TorvinFD: preset loaded" or "TorvinFD: param log
// loaded", whatever the outcome); what happened is left in `outcome` for
// the load-result window (presetloadresult.h).
bool loadRenderPreset(Animatable* grid, const std::string& path, PresetLoadOutcome& outcome);

}  // namespace KaloVolumeGridPlugin

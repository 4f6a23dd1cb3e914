// The rendering rollout's dialog procedure: which controls the render mode
// enables, the render presets menu (preset and render log files, the
// built-in presets) and the button that opens the floating volumetric
// settings window.
#pragma once

#include <string>

#include "max/params/iparamm2.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax;

constexpr int kPresetsButtonId = 1305, kVolumetricButtonId = 1120;
constexpr UINT kLoadPresetCommand = 9979, kSavePresetCommand = 9980, kFirstBuiltInPresetCommand = 9981;
extern const char* const kOverwriteSettingsQuestion;

// Enables the rollout's controls by "rendMode" and its companions (read at
// time 0); nothing without a map.
void updateRenderingPanel(IParamMap2* map, bool windowOpen);

class RenderingPanel : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
};

// The menu commands, as the presets button's menu gives them (a picked
// built-in preset asks first).
void runRenderingCommand(RendComponentMax& component, IParamMap2* map, HWND hWnd, UINT command);

}  // namespace KaloVolumeGridPlugin

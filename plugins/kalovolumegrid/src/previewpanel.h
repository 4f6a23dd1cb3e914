// The preview rollout's user side: the GPU light buttons and the threshold
// controls' enabling, the particle group list and its face values, the
// GPU preview's light include/exclude list, the self-illumination and
// save-frames commands, and the upkeep of every grid's light list as
// lights come and go in the scene.
#pragma once

#include "max/core/maxtypes.h"
#include "max/params/iparamm2.h"

class INode;

namespace KaloVolumeGridPlugin {

class RendComponentMax;

// Controls and commands of the preview rollout.
constexpr int kParticleGroupListId = 1307, kGpuLightListId = 1379, kSelfIllumId = 1228, kSaveGpuFramesId = 1226;
extern const char* const kGpuLightListTitle;  // "GPU Preview Light Include/Exclude List"
// A light class the light-list upkeep leaves alone, like the grid's own.
constexpr Class_ID kIgnoredLightClassId(0x127A6E1B, 0x012C0C0A);

class PreviewPanel : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

 private:
  INT_PTR handleMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// The component behind a map (its block's owner's), null for none.
RendComponentMax* componentOfMap(IParamMap2* map);

// Buttons 1379 and 1228 on exactly when "gpu_lighting" and "gpu_viewport"
// are both on.
void updateGpuLightButtons(IParamMap2* map);
// The eleven threshold controls off while "prv_autorange" is on.
void updateThresholdControls(IParamMap2* map);

// The particle group list of the preview map: "prv_prt_name" in table
// order, the selection kept by position; the selected entry's values in
// the face parameters (without writing back into the tables).
int findPreviewGroup(RendComponentMax& c, const char* name);
void fillPreviewGroupList(RendComponentMax& c);
int selectedPreviewGroup(RendComponentMax& c);
void showSelectedPreviewGroup(RendComponentMax& c);

// The light-list dialog over "gpu_lightnodes" and "gpu_light_incl": both
// change only when the user confirms (1); Cancel or a dialog that could
// not be shown leaves both as they were.
int editGpuLightList(RendComponentMax& c, HWND parent);

// Self-illumination of the classic preview at t: 0 done, 1 cancelled, -1
// without the classic preview (the user is told to enable it).
int runPreviewSelfIllumination(RendComponentMax& c, TimeValue t);
// Frames "gpu_save_from" .. "gpu_save_to" of the classic preview saved as
// PNG: the number written; a failure (or no classic preview) is reported
// to the user.
int saveGpuPreviewFramesCommand(RendComponentMax& c);

// A light that joined the scene joins the list of every grid whose list is
// an include list (once); a light about to leave the scene leaves every
// grid's list. Grid lights and the ignored class change nothing.
void onLightNodeCreated(INode* node);
void onLightNodeDeleted(INode* node);

}  // namespace KaloVolumeGridPlugin

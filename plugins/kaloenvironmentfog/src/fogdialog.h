// The fog's rollouts in the render dialog's effects panel: three generated
// from the main block (general parameters, maps, ray filter) and the node
// rollout with the gizmo and light lists, their Add (picking nodes in the
// viewports) and Remove buttons and the per-gizmo fade-out controls. The
// lists' logic is foglists.h; this is what shows it and takes the clicks.
#pragma once

#include <vector>

#include "environmentfog.h"
#include "max/params/iparamm2.h"
#include "max/render/sfxparamdlg.h"
#include "max/ui/pickmode.h"

namespace KaloFog {

// Set while the node rollout itself deletes entries of `gizmos` or
// `lights`: their change notifications then leave the lists alone.
extern bool listEditGuard;

class KaloEnvFogParamDlg final : public SFXParamDlg {
 public:
  KaloEnvFogParamDlg(KaloEnvironmentFog* fog, IRendParams* renderParams);
  Class_ID ClassID() override { return kFogClassId; }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return fog; }
  void SetTime(TimeValue) override {}
  void DeleteThis() override;
  INT_PTR Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return 0; }
  void InvalidateUI() override {}

  KaloEnvironmentFog* fog;
  IRendParams* renderParams;
  IParamMap2* generalMap = nullptr;
  IParamMap2* mapsMap = nullptr;
  IParamMap2* rayFilterMap = nullptr;
  IParamMap2* nodesMap = nullptr;
};

// The general rollout's procedure.
class KaloEnviroFogDlgProc final : public ParamMap2UserDlgProc {
 public:
  explicit KaloEnviroFogDlgProc(KaloEnvironmentFog* f) : fog(f) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  void SetThing(ReferenceTarget* m) override;
  KaloEnvironmentFog* fog;
};

// The node rollout's procedure.
class KaloEnviroFogListsDlgProc final : public ParamMap2UserDlgProc {
 public:
  enum Control {
    kGizmoAdd = 1036,
    kGizmoRemove = 1037,
    kGizmoList = 1038,
    kLightAdd = 1039,
    kLightRemove = 1040,
    kLightList = 1041,
    kFadeoutCheck = 1049,
    kFadeoutEdit = 1050,
    kFadeoutSpinner = 1051,
  };
  explicit KaloEnviroFogListsDlgProc(KaloEnvironmentFog* f) : fog(f) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  void SetThing(ReferenceTarget* m) override;

  // The rollout as it opens or turns to another fog: the fade-out controls
  // off, both lists refilled, the Remove buttons by the selections.
  void reinitialise();
  void fillGizmos();
  void fillLights();
  void setRemoveButtons();
  // The fade-out controls with no single gizmo to edit.
  void resetFadeoutControls();
  // Table indices of the selected gizmo items.
  std::vector<int> selectedGizmos() const;
  // Whether the spinner shows no value (the edit field is empty then).
  bool fadeoutIndeterminate() const { return indeterminate; }

  KaloEnvironmentFog* fog;
  HWND dlg = nullptr, lightList = nullptr, gizmoList = nullptr, fadeoutCheck = nullptr, fadeoutEdit = nullptr,
       fadeoutSpinner = nullptr;
  // The table index of each gizmo list item.
  std::vector<int> gizmoItems;

 private:
  void showRadius(float r);
  void showIndeterminate();
  void removeSelectedGizmos();
  void removeSelectedLights();
  void gizmoSelectionChanged();
  void fadeoutClicked();
  bool indeterminate = true;
};

// The node rollout's procedure while the rollout is open; else null.
KaloEnviroFogListsDlgProc* openNodeRollout(KaloEnvironmentFog& fog);
// fog_height and its label apply exactly while the fog has no gizmo (when
// the general rollout is open).
void applyFogHeightEnabling(KaloEnvironmentFog& fog);
// What the rollouts do when a block of the fog changed parameter `id`;
// `entry` is the table entry a node-block change set (-1: the table itself
// changed, an entry inserted, deleted or the count set).
void mainBlockChanged(KaloEnvironmentFog& fog, ParamID id);
void nodeBlockChanged(KaloEnvironmentFog& fog, ParamID id, int entry);

// The two pick modes (the Add buttons'), serving the fog of the dialog made
// or re-targeted last.
PickModeCallback* gizmoPickMode();
// A fog that goes: no pick mode runs for it any longer.
void forgetFog(KaloEnvironmentFog* fog);
PickModeCallback* lightPickMode();

}  // namespace KaloFog

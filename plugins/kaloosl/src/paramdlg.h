// The material editor's dialog of an OSL texture or material: the rollout
// "General" generated from the main block (with the export button), the
// rollout "Compiler Output" with the message log, and one generated
// rollout per tweak group over the group's tweak block.
#pragma once

#include <memory>
#include <vector>

#include "glsltweaks/mtltweaks.h"
#include "glsltweaks/tweakaccessor.h"
#include "glsltweakui/tweakrollout.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"

namespace KaloOSLPlugin {

class OSLParamDlg;

// The tweak store of an OSL texture or material; null for any other
// object (or none).
KaloTweaks::MtlTweaks* tweaksOf(ReferenceTarget* object);

// The procedure of the general and compiler-output rollouts: the
// shader-file button's right click opens the shader menu, the export
// button exports, and the object's messages rebuild the tweak rollouts or
// show the message log.
class SkelTexDlgProc final : public ParamMap2UserDlgProc {
 public:
  SkelTexDlgProc(OSLParamDlg& dlg, std::vector<int> menuControls) : dlg(dlg), menuControls(std::move(menuControls)) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hwnd, UINT msg, WPARAM w, LPARAM l) override;
  void DeleteThis() override { delete this; }

 private:
  static LRESULT subclassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  OSLParamDlg& dlg;
  std::vector<int> menuControls;
};

// The procedure of one tweak rollout: its drop-down lists.
class TweakRolloutDlgProc final : public ParamMap2UserDlgProc {
 public:
  TweakRolloutDlgProc(OSLParamDlg& dlg, std::vector<KaloTweaks::ComboEntry> combos)
      : dlg(dlg), combos(std::move(combos)) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hwnd, UINT msg, WPARAM w, LPARAM l) override;
  void DeleteThis() override { delete this; }
  // Entry n of list `list` chosen: the tweak takes option n.
  void applyOption(int list, int n);

 private:
  OSLParamDlg& dlg;
  std::vector<KaloTweaks::ComboEntry> combos;
};

class OSLParamDlg final : public ParamDlg {
 public:
  static constexpr int kRolloutCategory = 4000;

  OSLParamDlg(ReferenceTarget* object, HWND editor, IMtlParams* imp);
  ~OSLParamDlg() override;

  Class_ID ClassID() override { return thing ? thing->ClassID() : Class_ID(0, 0); }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return thing; }
  void SetTime(TimeValue t) override;
  void ReloadDialog() override;
  void ActivateDlg(BOOL on) override;
  void DeleteThis() override { delete this; }

  void addSubDialog(ParamDlg* d) {
    if (d) subDialogs.push_back(d);
  }
  // The tweak rollouts, one per group with a block, made anew.
  void buildTweakMaps();
  void destroyTweakMaps();
  // Tweak rollouts, main rollout and message log brought up to date.
  void refreshShaderText();
  void showMessageLog(const MCHAR* text);

  IParamMap2* map(int i) const { return i >= 0 && i < 3 ? maps[i] : nullptr; }
  int tweakMapCount() const { return static_cast<int>(tweakMaps.size()); }
  IParamMap2* tweakMap(int i) const { return tweakMaps[static_cast<std::size_t>(i)]; }
  KaloTweaks::MtlTweaks* store() const { return tweaks; }
  KaloTweaks::AbstractTweakAccessor* accessor() const;
  int rightClickControl = -1;

 private:
  void openMainMaps();
  void closeMainMaps();

  ReferenceTarget* thing;
  KaloTweaks::MtlTweaks* tweaks;
  HWND editor;
  IMtlParams* imp;
  IParamMap2* maps[3] = {nullptr, nullptr, nullptr};
  std::vector<IParamMap2*> tweakMaps;
  std::vector<ParamDlg*> subDialogs;
};

}  // namespace KaloOSLPlugin

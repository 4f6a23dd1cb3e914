#pragma once
// Parameter maps: the binding of a block's parameters to the controls of a
// rollout, and the dialog procedure a deliverable adds to one.
#include "max/params/iparamb2.h"
#include "max/shading/imtl.h"

class IObjParam;
class TexDADMgr;
class MtlDADMgr;

class KMAX_API ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc() = default;
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual void DeleteThis() = 0;
  virtual void SetThing(ReferenceTarget*) {}
  virtual void Update(TimeValue t, Interval& valid, IParamMap2* map) {
    (void)valid;
    (void)map;
    Update(t);
  }
  virtual void Update(TimeValue) {}
  virtual void SetParamBlock(IParamBlock2*) {}
};

class KMAX_API IParamMap2 {
 public:
  virtual ~IParamMap2() = default;
  virtual HWND GetHWnd() = 0;
  virtual MapID GetMapID() = 0;
  virtual ParamBlockDesc2* GetDesc() = 0;
  virtual IParamBlock2* GetParamBlock() = 0;
  virtual void SetParamBlock(IParamBlock2* pb) = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  // Refresh controls from the block (one parameter, one element).
  virtual void Invalidate() = 0;
  virtual void Invalidate(ParamID id, int tabIndex = -1) = 0;
  virtual void Enable(ParamID id, BOOL onOff, int tabIndex = -1) = 0;
  // On an open map the procedure receives WM_INITDIALOG at once.
  virtual void SetUserDlgProc(ParamMap2UserDlgProc* proc) = 0;
  virtual ParamMap2UserDlgProc* GetUserDlgProc() = 0;
  virtual void SetTooltip(ParamID id, bool show, const MCHAR* text, int tabIndex = 0) = 0;
  // Text of a map, material or file button.
  virtual void SetText(ParamID id, const MCHAR* text, int tabIndex = 0) = 0;
  virtual void UpdateUI(TimeValue t) = 0;
};

// A rollout in the material editor from a dialog resource of `hInst`, or
// from an in-memory template.
KMAX_API IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit,
                                      TexDADMgr* tdad, MtlDADMgr* mdad, int dialogTemplateID, const MCHAR* title,
                                      DWORD rollFlags, ParamMap2UserDlgProc* dlgProc = nullptr,
                                      HWND hOldRollup = nullptr, int category = ROLLUP_CAT_STANDARD);
KMAX_API IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit,
                                      TexDADMgr* tdad, MtlDADMgr* mdad, const DLGTEMPLATE* dlgTemplate,
                                      const MCHAR* title, DWORD rollFlags, ParamMap2UserDlgProc* dlgProc = nullptr,
                                      HWND hOldRollup = nullptr, int category = ROLLUP_CAT_STANDARD);
KMAX_API void DestroyMParamMap2(IParamMap2* m);

class Interface;
// A rollout in the command panel (the create and modify panels) from an
// in-memory template; the panel lists its rollouts in the order they
// opened (hostdriver::CommandPanelRollups).
KMAX_API IParamMap2* CreateCPParamMap2(MapID map_id, IParamBlock2* pb, Interface* ip, HINSTANCE hInst,
                                       const DLGTEMPLATE* dlgTemplate, const MCHAR* title, DWORD flags,
                                       ParamMap2UserDlgProc* dlgProc = nullptr, HWND hOldRollup = nullptr,
                                       int category = ROLLUP_CAT_STANDARD);
KMAX_API void DestroyCPParamMap2(IParamMap2* m);

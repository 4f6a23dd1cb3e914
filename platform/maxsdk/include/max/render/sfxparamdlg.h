#pragma once
// The parameter dialogs of the render dialogs' effects (atmospherics and
// render effects): the editor object an effect hands the host, and the
// host's render-parameter interface that its rollouts open in.
#include <vector>

#include "max/core/maxtypes.h"
#include "max/core/reference.h"

class IParamBlock2;
class IParamMap2;
class ParamMap2UserDlgProc;
struct DLGTEMPLATE;

// The render dialog an effect's rollouts open in. The stand-in keeps the
// titles and categories of the rollouts opened through it, in order.
class KMAX_API IRendParams {
 public:
  virtual ~IRendParams() = default;
  virtual TimeValue GetTime() { return 0; }
  struct Rollup {
    MSTR title;
    int templateId = 0;
    int category = 0;
    IParamBlock2* block = nullptr;
  };
  std::vector<Rollup> rollups;
};

// The settings dialog of an effect, atmospheric or render element, made by
// the object and deleted by the host (DeleteThis). Operations in the
// host's slot order.
class KMAX_API SFXParamDlg {
 public:
  virtual ~SFXParamDlg() = default;
  virtual Class_ID ClassID() = 0;
  // Points the dialog at another object of its class.
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue) {}
  virtual void DeleteThis() = 0;
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }
  virtual void InvalidateUI() {}
};

// A rollout of the render dialog over a block, from a dialog resource of
// hInst: recorded in ip's rollups whether or not the resource is there;
// null when the module has no such template.
KMAX_API IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst,
                                      int dialogTemplateID, const MCHAR* title, DWORD flags,
                                      ParamMap2UserDlgProc* dlgProc = nullptr, HWND hOldRollup = nullptr,
                                      int category = 4000);
// The same from an in-memory template (a generated rollout), recorded with
// template id 0.
KMAX_API IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst,
                                      const DLGTEMPLATE* dlgTemplate, const MCHAR* title, DWORD flags,
                                      ParamMap2UserDlgProc* dlgProc = nullptr, HWND hOldRollup = nullptr,
                                      int category = 4000);
KMAX_API void DestroyRParamMap2(IParamMap2* m);

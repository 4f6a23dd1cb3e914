// Dialog procedures of material rollouts, and how a resource rollout is
// opened: the descriptor's automatic parameter dialogs, then a fresh
// procedure object for the material installed on map 0 of the block.
#pragma once

#include <memory>
#include <vector>

#include "max/params/iparamm2.h"

namespace KaloMaterials {

// Keeps a pointer to its material; does nothing with messages.
class SkelMtlDlgProc : public ParamMap2UserDlgProc {
 public:
  explicit SkelMtlDlgProc(ReferenceTarget* m = nullptr) : mtl(m) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  // The block descriptor keeps pointing at the procedure; the library owns it.
  void DeleteThis() override {}
  void SetThing(ReferenceTarget* m) override { mtl = m; }
  ReferenceTarget* thing() const { return mtl; }

 protected:
  ReferenceTarget* mtl;
};

// Procedure objects made for opened rollouts. The descriptor of a block
// points at the last one; earlier ones may still serve rollouts that are
// open, so all are kept until the library is unloaded.
class DlgProcKeeper {
 public:
  ParamMap2UserDlgProc* keep(std::unique_ptr<ParamMap2UserDlgProc> proc);
  int count() const { return static_cast<int>(procs.size()); }

 private:
  std::vector<std::unique_ptr<ParamMap2UserDlgProc>> procs;
};

// The resource-rollout form of CreateParamDlg: opens the block's automatic
// rollouts for `mtl`, then installs `proc` (kept by `keeper`) on map 0 of
// `pbd`. Returns the host's parameter dialog.
ParamDlg* openResourceRollout(ClassDesc2& cd, ParamBlockDesc2& pbd, HWND hwMtlEdit, IMtlParams* imp,
                              ReferenceTarget* mtl, std::unique_ptr<ParamMap2UserDlgProc> proc, DlgProcKeeper& keeper);

}  // namespace KaloMaterials

namespace KaloMaterials {

// The generated-rollout form of CreateParamDlg: one rollout per map of the
// material's block, each from a template the renderer's host plug-in
// generates from the block (217 dialog units wide).
class SkelMtlParamDlg : public ParamDlg {
 public:
  static constexpr int kRolloutWidth = 217;

  SkelMtlParamDlg(ReferenceTarget* mtl, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* title, MtlDADMgr* dad = nullptr);
  ~SkelMtlParamDlg() override;

  Class_ID ClassID() override;
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return thing; }
  void SetTime(TimeValue) override {}
  void ReloadDialog() override {}
  void ActivateDlg(BOOL) override {}
  void DeleteThis() override;
  int FindSubTexFromHWND(HWND) override { return -1; }
  int FindSubMtlFromHWND(HWND) override { return -1; }
  INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) override { return 0; }

 protected:
  ReferenceTarget* thing;
  std::vector<IParamMap2*> maps;
};

}  // namespace KaloMaterials

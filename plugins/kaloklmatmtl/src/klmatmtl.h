// The material-file material: a host material that names one material of a
// material file (its path and the material's name) and renders through the
// renderer's own plug-in MtlKLmat, created for each render through the
// process's plug-in manager. The rollout shows the file on its button and
// lists the file's materials; the selection is the material's name.
#pragma once

#include <string>

#include "kalo/rendererplugin.h"
#include "kutils/charstring.h"
#include "kutils/table.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/params/iparamm2.h"
#include "rendererlibs.h"

namespace KaloKLmat {

enum : ParamID { kFileName = 0, kMatName = 1 };

// Controls of the rollout (template 107).
constexpr int kRolloutTemplate = 107;
constexpr int kOpenEditorButton = 1020;
constexpr int kFileButton = 1019;

class TolmatMaterial : public KaloMaterials::SkeletonMaterial, public KUtils::KaloPluginRendererInterface {
 public:
  static constexpr const MCHAR* kClassName = u"KaloKLmatMtl";
  static constexpr Class_ID kClassID{0x1a0c7281, 0x786d17b8};

  TolmatMaterial();
  ~TolmatMaterial() override;

  ClassDesc2* classDesc() override;
  RefTargetHandle Clone(RemapDir& remap) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  void Update(TimeValue t, Interval& valid) override;
  Interval Validity(TimeValue t) override { return Interval(t, t + 1); }
  void Shade(ShadeContext& sc) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int) override { return pblock; }
  MSTR SubAnimName(int) override { return MSTR(u"Parameters"); }
  int SubNumToRefNum(int i) override { return i; }
  RefTargetHandle GetReference(int) override { return pblock; }
  void SetReference(int, RefTargetHandle target) override { pblock = dynamic_cast<IParamBlock2*>(target); }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return Color(0.5f, 0.5f, 0.5f); }
  // The material file is an input asset of the scene (external-link type 7).
  void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) override;

  // Render part (forwarded to the renderer plug-in).
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  void addRenderChannel(int) override {}

  // What the material lends the core during a render.
  PluginManager* getPluginManager() override { return RendererLibraries::process().getManager(); }

  virtual void setMaterialFile(const MCHAR* path, const MCHAR* name);
  // The outside material editor (host versions before 2017; nothing in
  // the 2017 build), opened at the file and at the list's entry `index`.
  virtual void openMaterialEditor(int index);
  // The file dialog: a path the caller frees with delete[], or null.
  virtual MCHAR* browseMaterialFile(HWND owner, const MCHAR* currentPath);

  // Parameter 0 resolved by the host, in UTF-8 (empty when unset).
  std::string getResolvedFileNameUtf8();
  void refreshMaterialList(const MCHAR* selectName);
  void selectMaterial(int index);
  void updateFileButtonText();
  // The rollout, when it is open.
  HWND rolloutWindow();

  // Editor notifications (the editor bridge calls them).
  void onMaterialFileSaved(const MCHAR* path);
  void onMaterialAdded(const MCHAR* name);
  void onMaterialNameChanged(const MCHAR* oldName, const MCHAR* newName);
  void onMaterialRemoved(const MCHAR* name);

  const KUtils::CharString& fileName() const { return fileNameUtf8; }
  const KUtils::CharString& materialName() const { return materialNameUtf8; }
  const NameTable& names() const { return materialNames; }
  Plugin* getRenderPlugin() const { return renderPlugin; }

 protected:
  void onParamChanged(ParamID id) override;
  bool marksForeignTargets() override { return false; }

 private:
  int indexOfName(const std::string& utf8) const;

  KUtils::CharString fileNameUtf8;
  KUtils::CharString materialNameUtf8;
  NameTable materialNames{100};
  Plugin* renderPlugin = nullptr;
  KUtils::PluginTable* subPlugins = nullptr;
};

using TolmatMaterialClassDesc = KaloHostEntry::SkeletonClassDesc<TolmatMaterial>;
TolmatMaterialClassDesc& tolmatClassDesc();

// The rollout's dialog procedure.
class TolmatMtlDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override {}
  void SetThing(ReferenceTarget* m) override;
};

// Whether "Open Editor" is on for a path: in the builds with the editor,
// for every file but a scene (".klscene", any case).
bool editorButtonEnabled(const MCHAR* path);

// The button text for a path: what follows its last '\' or '/', or
// "File..." for an empty path or one without a separator.
std::u16string fileButtonText(const MCHAR* path);

}  // namespace KaloKLmat

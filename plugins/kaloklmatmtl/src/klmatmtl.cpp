// The host side of the material-file material: its descriptor and block,
// the rollout and its list, the file dialog, cloning and the editor
// notifications.
#include "klmatmtl.h"

#include <algorithm>
#include <cctype>

#include "browser.h"
#include "editorbridge.h"
#include "hostentry/blockasset.h"
#include "materialscaffold/module.h"
#include "max/core/notify.h"
#include "max/io/assetmanagement.h"
#include "max/shading/shadecontext.h"
#include "max/ui/accelerators.h"
#include "widetext.h"
#include "win32/ui.h"

namespace KaloKLmat {

namespace {

TolmatMaterialClassDesc theClassDesc;
TolmatMtlDlgProc theDlgProc;

void declare(ParamBlockDesc2& d) {
  d.rollout(0, kRolloutTemplate, 2, 0, 0, &theDlgProc);
  d.param<TYPE_FILENAME>(kFileName, u"filename", 0, 5).assetType(7).fileTypes(7).initFile(u"");
  d.param<TYPE_STRING>(kMatName, u"matname", 0, 6).def(u"");
}

ParamBlockDesc2 theParamBlockDesc(0, u"KaloKLmatMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    const char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
    const char16_t y = b[i] < 128 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TolmatMaterialClassDesc& tolmatClassDesc() { return theClassDesc; }

std::u16string fileButtonText(const MCHAR* path) {
  const std::u16string p = path ? path : u"";
  const std::size_t cut = p.find_last_of(u"\\/");
  if (p.empty() || cut == std::u16string::npos) return u"File...";
  return p.substr(cut + 1);
}

TolmatMaterial::TolmatMaterial() {
  makeParamBlocks();
  materialCreated();
}

TolmatMaterial::~TolmatMaterial() {
  forgetMaterial(this);
  materialDestroyed();
  materialNames.freeMem();
  materialNameUtf8.freeMem();
  fileNameUtf8.freeMem();
}

ClassDesc2* TolmatMaterial::classDesc() { return &theClassDesc; }

RefTargetHandle TolmatMaterial::Clone(RemapDir& remap) {
  auto* fresh = new TolmatMaterial();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

ParamDlg* TolmatMaterial::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return theClassDesc.CreateParamDlgs(hwMtlEdit, imp, this);
}

std::string TolmatMaterial::getResolvedFileNameUtf8() {
  const MCHAR* name = pblock ? pblock->GetStr(kFileName, 0) : nullptr;
  if (!name || !*name) return std::string();
  const MSTR full = IFileResolutionManager::GetInstance()->GetFullFilePath(
      name, static_cast<MaxSDK::AssetManagement::AssetType>(7), true);
  // A path the host cannot resolve is handed on as it stands (relative to
  // the working folder), '\\' read as '/'.
  std::string path = full.isNull() || full.data()[0] == 0 ? toUtf8(name) : toUtf8(full.data());
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void TolmatMaterial::Update(TimeValue t, Interval&) {
  fileNameUtf8 = KUtils::CharString(getResolvedFileNameUtf8().c_str());
  const MCHAR* name = pblock ? pblock->GetStr(kMatName, t) : nullptr;
  if (name && *name)
    materialNameUtf8 = KUtils::CharString(toUtf8(name).c_str());
  else
    materialNameUtf8.freeMem();
}

void TolmatMaterial::Shade(ShadeContext& sc) {
  if (!renderPlugin) return;
  if (KUtils::KaloInterface* ki = KUtils::KaloInterface::fromShadeContext(&sc)) {
    shade(*ki, GetGBufID());
    return;
  }
  sc.out.c.Black();
  sc.out.t.Black();
}

void TolmatMaterial::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  KaloHostEntry::BlockFileAsset file(pblock, kFileName, MaxSDK::AssetManagement::kOtherAsset);
  KaloHostEntry::recordBlockFile(assetEnum, flags, file);
  MtlBase::EnumAuxFiles(assetEnum, flags);
}

HWND TolmatMaterial::rolloutWindow() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  return map ? map->GetHWnd() : nullptr;
}

void TolmatMaterial::updateFileButtonText() {
  HWND rollout = rolloutWindow();
  if (!rollout) return;
  const std::u16string text = fileButtonText(pblock->GetStr(kFileName, 0));
  HWND button = GetDlgItem(rollout, kFileButton);
  SetWindowTextW(button, text.c_str());
  InvalidateRect(button, nullptr, TRUE);
}

void TolmatMaterial::onParamChanged(ParamID id) {
  if (id == kFileName) updateFileButtonText();
}

void TolmatMaterial::setMaterialFile(const MCHAR* path, const MCHAR* name) {
  const MCHAR* current = pblock ? pblock->GetStr(kFileName, 0) : nullptr;
  if (current && path && equalIgnoringCase(current, path)) return;
  if (pblock) pblock->SetValue(kFileName, 0, path ? path : u"");
  updateFileButtonText();
  refreshMaterialList(name);
  Interval valid = FOREVER;
  Update(0, valid);
  if (editorBridgeBuilt()) {
    if (HWND rollout = rolloutWindow())
      EnableWindow(GetDlgItem(rollout, kOpenEditorButton), editorButtonEnabled(path) ? TRUE : FALSE);
    forgetMaterial(this);
  }
}

bool editorButtonEnabled(const MCHAR* path) {
  if (!editorBridgeBuilt()) return false;
  const std::u16string p = path ? path : u"";
  return p.size() < 9 || !equalIgnoringCase(p.substr(p.size() - 8), u".klscene");
}

namespace {

WNDPROC previousEditorProc = nullptr;

// The host's keyboard shortcuts are off while the editor has the focus.
LRESULT editorWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFOCUS) DisableAccelerators();
  if (msg == WM_KILLFOCUS) EnableAccelerators();
  return previousEditorProc ? CallWindowProcW(previousEditorProc, hwnd, msg, wParam, lParam)
                            : DefWindowProcW(hwnd, msg, wParam, lParam);
}

void onHostShutdown(void*, NotifyInfo*) { stopEditorBridge(); }

}  // namespace

void TolmatMaterial::openMaterialEditor(int index) {
  if (!editorBridgeBuilt()) return;
  static const bool registered = (RegisterNotification(onHostShutdown, nullptr, NOTIFY_SYSTEM_SHUTDOWN2), true);
  (void)registered;
  Interface* ip = GetCOREInterface();
  if (!startEditorBridge()) {
    MessageBoxW(ip ? ip->GetMAXHWnd() : nullptr, u"Failed to initialize Python editor", u"Error", MB_OK);
    return;
  }
  if (claimEditorWindow()) {
    if (HWND editor = reinterpret_cast<HWND>(static_cast<LONG_PTR>(getEditorWindow())); editor && IsWindow(editor)) {
      previousEditorProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editorWindowProc)));
      SetWindowLongPtrW(editor, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ip ? ip->GetMAXHWnd() : nullptr));
    }
  }
  setCurrentMaterialFile(fileNameUtf8.ptr(), this);
  if (index >= 0 && index < materialNames.count()) selectEditorMaterial(toUtf16(materialNames[index].ptr()));
  showEditor();
}

void TolmatMaterial::refreshMaterialList(const MCHAR* selectName) {
  materialNames.setCount(0);
  HWND rollout = rolloutWindow();
  if (!rollout) return;
  MaterialFileBrowser browser;
  const std::string file = getResolvedFileNameUtf8();
  const char* selected = browser.fillMaterialList(rollout, file.c_str(), selectName, &materialNames);
  if (selected && pblock) pblock->SetValue(kMatName, 0, toUtf16(selected).c_str());
}

void TolmatMaterial::selectMaterial(int index) {
  if (pblock) {
    if (index < 0)
      pblock->SetValue(kMatName, 0, u"");
    else if (index < materialNames.count())
      pblock->SetValue(kMatName, 0, toUtf16(materialNames[index].ptr()).c_str());
  }
  Interval valid = FOREVER;
  Update(0, valid);
}

MCHAR* TolmatMaterial::browseMaterialFile(HWND owner, const MCHAR* currentPath) {
  std::u16string initial;
  if (currentPath && *currentPath)
    initial = IFileResolutionManager::GetInstance()
                  ->GetFullFilePath(currentPath, static_cast<MaxSDK::AssetManagement::AssetType>(7), true)
                  .data();
  if (initial.empty() && currentPath) initial = currentPath;
  MaterialFileBrowser browser;
  return browser.runDialog(owner, initial.c_str());
}

int TolmatMaterial::indexOfName(const std::string& utf8) const {
  for (int i = 0; i < materialNames.count(); i++) {
    const char* n = materialNames[i].ptr();
    if (n && utf8 == n) return i;
  }
  return -1;
}

void TolmatMaterial::onMaterialFileSaved(const MCHAR* path) {
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  const std::string utf8 = toUtf8(path);
  const char* current = fileNameUtf8.ptr();
  if (utf8 == (current ? current : "")) return;
  const char* name = materialNameUtf8.ptr();
  const std::string keep = name ? name : "";
  const std::u16string wideName = keep.size() >= 1000 ? u"<string overflow>" : toUtf16(keep.c_str());
  setMaterialFile(path, wideName.c_str());
}

void TolmatMaterial::onMaterialAdded(const MCHAR* name) {
  const std::string utf8 = toUtf8(name);
  HWND rollout = rolloutWindow();
  if (!rollout || indexOfName(utf8) >= 0) return;
  HWND list = GetDlgItem(rollout, kMaterialList);
  const bool hadSelection = SendMessageW(list, LB_GETCURSEL, 0, 0) != LB_ERR;
  const bool wasEmpty = materialNames.count() == 0;
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  materialNames.append(KUtils::CharString(utf8.c_str()));
  if (!hadSelection && wasEmpty) {
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    selectMaterial(0);
  }
}

void TolmatMaterial::onMaterialNameChanged(const MCHAR* oldName, const MCHAR* newName) {
  const int i = indexOfName(toUtf8(oldName));
  HWND rollout = rolloutWindow();
  if (!rollout || i < 0) return;
  HWND list = GetDlgItem(rollout, kMaterialList);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  const bool wasSelected = SendMessageW(list, LB_GETCURSEL, 0, 0) == i;
  SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
  SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(newName));
  materialNames[i] = KUtils::CharString(toUtf8(newName).c_str());
  if (wasSelected) {
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    selectMaterial(i);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
}

void TolmatMaterial::onMaterialRemoved(const MCHAR* name) {
  const int i = indexOfName(toUtf8(name));
  HWND rollout = rolloutWindow();
  if (!rollout || i < 0) return;
  HWND list = GetDlgItem(rollout, kMaterialList);
  const LRESULT selection = SendMessageW(list, LB_GETCURSEL, 0, 0);
  const int before = materialNames.count();
  SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
  for (int k = i; k + 1 < before; k++) materialNames[k] = materialNames[k + 1];
  materialNames.setCount(before - 1);
  if (selection != LB_ERR && before > 1) {
    const int s = std::max(static_cast<int>(selection) - 1, 0);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(s), 0);
    selectMaterial(s);
  }
}

INT_PTR TolmatMtlDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  auto* m = map && map->GetParamBlock() ? dynamic_cast<TolmatMaterial*>(map->GetParamBlock()->GetOwner()) : nullptr;
  if (!m) return 0;
  IParamBlock2* pb = map->GetParamBlock();
  if (msg == WM_INITDIALOG) {
    m->updateFileButtonText();
    const MCHAR* name = pb->GetStr(kMatName, 0);
    m->refreshMaterialList(name && *name ? name : nullptr);
    EnableWindow(GetDlgItem(hWnd, kOpenEditorButton), editorButtonEnabled(pb->GetStr(kFileName, 0)) ? TRUE : FALSE);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  if (LOWORD(wParam) == kFileButton && HIWORD(wParam) == BN_CLICKED) {
    if (MCHAR* path = m->browseMaterialFile(hWnd, pb->GetStr(kFileName, 0))) {
      m->setMaterialFile(path, nullptr);
      delete[] path;
    }
  } else if ((LOWORD(wParam) == kOpenEditorButton && HIWORD(wParam) == BN_CLICKED) ||
             (LOWORD(wParam) == kMaterialList && HIWORD(wParam) == LBN_DBLCLK)) {
    m->openMaterialEditor(static_cast<int>(SendMessageW(GetDlgItem(hWnd, kMaterialList), LB_GETCURSEL, 0, 0)));
  } else if (LOWORD(wParam) == kMaterialList && HIWORD(wParam) == LBN_SELCHANGE) {
    const LRESULT index = SendMessageW(GetDlgItem(hWnd, kMaterialList), LB_GETCURSEL, 0, 0);
    m->selectMaterial(static_cast<int>(index));
  }
  return 0;
}

void TolmatMtlDlgProc::SetThing(ReferenceTarget* m) {
  if (auto* material = dynamic_cast<TolmatMaterial*>(m)) material->updateFileButtonText();
}

}  // namespace KaloKLmat

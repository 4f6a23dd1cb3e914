/*
 * Builds and runs the rollouts that edit one OSL texture or material. OSLParamDlg owns the
 * parameter maps. It opens the general and compiler-output maps once, then points them at another
 * object's block in SetThing, while the tweak rollouts are destroyed and made again on each
 * refresh. The two dialog procedures hold a reference to the dialog and read its current store on
 * use, so they follow a change of object. Edits go into the main block or through the tweak
 * accessor, and the object answers with window messages that rebuild the tweak rollouts or show
 * new log text.
 */
#include "paramdlg.h"

#include <algorithm>

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/params/iparamb2.h"
#include "oslplugin.h"
#include "win32/dlgtemplate.h"
#include "win32/shell.h"
#include "win32/ui.h"

namespace KaloOSLPlugin {

namespace {

// Window properties on each subclassed control. They give the static subclassProc, which has no
// object of its own, the procedure to pass messages on to and the dialog to act for.
constexpr const char16_t* kOldProcProp = u"KaloOSLMenuOldProc";
constexpr const char16_t* kDialogProp = u"KaloOSLMenuDialog";
constexpr int kCompilerOutputDialog = 9;
// Child, visible, vertical scroll bar, tab stop, a list that drops down.
constexpr DWORD kDropDownListStyle = 0x50210003;

const MCHAR* resourceText(int id) {
  static MSTR texts[2];
  // The text must outlive the call, so it is kept in a static slot: one for id 105, one shared by
  // every other id. A returned pointer holds until the next call that uses the same slot.
  MSTR& t = texts[id == 105 ? 0 : 1];
  t = MaxSDK::GetResourceStringAsMSTR(KaloHostEntry::moduleHandle(), static_cast<UINT>(id));
  return t.data();
}

// The generated rows of the output selections become drop-down lists (the
// generator gives a list-box parameter an edit box); null when the
// template cannot be read.
const DLGTEMPLATE* outputListsAsDropDowns(const DLGTEMPLATE* generated) {
  // Parses the generated template, alters it and packs it again. The result is a separate
  // allocation that the caller releases with win32::ReleaseDialogTemplate; the generated template
  // stays untouched and is still the caller's to free.
  win32::DialogTemplate t;
  std::string error;
  const std::size_t size = win32::DialogTemplateSize(generated);
  if (!win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(generated), size, t, error)) return nullptr;
  for (win32::DialogItem& item : t.items)
    if (item.id == kColourOutputList || item.id == kAlphaOutputList || item.id == kClosureOutputList) {
      // Only class, style and title change, so the list keeps the id, position and size the
      // generator gave the edit box, and the id tests in DlgProc still match.
      item.className = u"ComboBox";
      item.style = kDropDownListStyle;
      item.title.clear();
    }
  const std::vector<BYTE> bytes = win32::BuildDialogTemplate(t);
  return bytes.empty() ? nullptr : win32::NewDialogTemplate(bytes);
}

}  // namespace

// ------------------------------------------------------------ main rollouts

LRESULT SkelTexDlgProc::subclassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto* old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldProcProp));
  auto* dlg = static_cast<OSLParamDlg*>(GetPropW(hwnd, kDialogProp));
  if (dlg && msg == WM_RBUTTONDOWN) {
    // Only noted here; the press still goes on to the control's own procedure below.
    dlg->rightClickControl = GetDlgCtrlID(hwnd);
  } else if (dlg && msg == WM_RBUTTONUP) {
    // A press and a release on the same control open the menu there (the
    // control that was pressed hears the release wherever it happens).
    RECT r{};
    GetClientRect(hwnd, &r);
    // The coordinates are signed and relative to the control, so a release left of or above it is
    // negative and fails the test. The right and bottom edges are exclusive: in a control 80 wide,
    // x = 79 counts and x = 80 does not.
    const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
    const bool over = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    const bool same = over && dlg->rightClickControl == GetDlgCtrlID(hwnd);
    // Forgotten on every release, before the menu opens, so an old press cannot pair with a later
    // release.
    dlg->rightClickControl = -1;
    if (same && dlg->store()) {
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ClientToScreen(hwnd, &p);
      dlg->store()->showShaderMenu(hwnd, p.x, p.y);
      return 0;
    }
  }
  return old ? CallWindowProcW(old, hwnd, msg, w, l) : 0;
}

INT_PTR SkelTexDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      DragAcceptFiles(hwnd, TRUE);
      for (int id : menuControls) {
        HWND c = GetDlgItem(hwnd, id);
        // A control that already carries the property is skipped. Saving its procedure a second
        // time would store subclassProc as its own predecessor, and it would then call itself
        // without end.
        if (!c || GetPropW(c, kOldProcProp)) continue;
        // Both properties are set before the procedure is swapped, because subclassProc needs them
        // from its first message; without the old procedure it would answer 0 and the control
        // would not react.
        SetPropW(c, kOldProcProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(c, GWLP_WNDPROC)));
        SetPropW(c, kDialogProp, static_cast<HANDLE>(&dlg));
        SetWindowLongPtrW(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SkelTexDlgProc::subclassProc));
      }
      return TRUE;
    case WM_DESTROY:
      // The dialog gets WM_DESTROY while its child windows still exist, so the controls can be
      // found. Each gets its old procedure back before the properties go, so no message reaches
      // subclassProc without them.
      for (int id : menuControls) {
        HWND c = GetDlgItem(hwnd, id);
        if (!c || !GetPropW(c, kOldProcProp)) continue;
        SetWindowLongPtrW(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(c, kOldProcProp)));
        RemovePropW(c, kOldProcProp);
        RemovePropW(c, kDialogProp);
      }
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(w) == kExportButton && HIWORD(w) == BN_CLICKED && dlg.store()) {
        dlg.store()->exportShaderWithDialog();
        return TRUE;
      }
      if (HIWORD(w) == CBN_SELCHANGE && dlg.GetThing()) {
        const int list = LOWORD(w);
        if (list == kColourOutputList || list == kAlphaOutputList || list == kClosureOutputList) {
          const LRESULT k = SendMessageW(reinterpret_cast<HWND>(l), CB_GETCURSEL, 0, 0);
          IParamBlock2* pb = dlg.store() ? dlg.store()->pblock : nullptr;
          const ParamID id = list == kColourOutputList  ? kColorOutput
                             : list == kAlphaOutputList ? kAlphaOutput
                                                        : kClosureOutput;
          // The entry's index is the stored value: the third entry of list 9006 sets kAlphaOutput
          // to 2. With nothing selected CB_GETCURSEL gives -1, which is not stored.
          if (pb && k >= 0) pb->SetValue(id, 0, static_cast<int>(k));
        }
      }
      return FALSE;
    case WM_DROPFILES: {
      // The first file dropped becomes the shader file, which loads it.
      auto drop = reinterpret_cast<HDROP>(w);
      // Asked without a buffer, the call returns the name's length without its terminator. A name
      // of 12 characters gets a buffer of 13, then the string is cut back to 12.
      const UINT n = DragQueryFileW(drop, 0, nullptr, 0);
      if (n > 0 && dlg.store() && dlg.store()->pblock) {
        std::u16string file(n + 1, u'\0');
        DragQueryFileW(drop, 0, file.data(), n + 1);
        file.resize(n);
        dlg.store()->pblock->SetValue(kShaderFile, 0, file.c_str());
      }
      // Frees the drop's memory, so it runs whether or not a file was taken.
      DragFinish(drop);
      return TRUE;
    }
    // The maps destroyed here are the tweak rollouts, not the rollout whose window is handling
    // this message.
    case kMsgTweakRollouts:
      if (w)
        dlg.destroyTweakMaps();
      else
        dlg.buildTweakMaps();
      return TRUE;
    case kMsgMessageLog: dlg.showMessageLog(reinterpret_cast<const MCHAR*>(l)); return TRUE;
    default: return FALSE;
  }
}

// ------------------------------------------------------------ tweak rollouts

void TweakRolloutDlgProc::applyOption(int list, int n) {
  // The first entry with this control id decides; an id found in no entry changes nothing.
  for (const KaloTweaks::ComboEntry& e : combos) {
    if (e.controlId != list) continue;
    // A block without its object changes nothing.
    if (!dlg.store()) return;
    KaloTweaks::applyComboSelection(e, n, dlg.accessor());
    return;
  }
}

INT_PTR TweakRolloutDlgProc::DlgProc(TimeValue, IParamMap2*, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG:
      for (const KaloTweaks::ComboEntry& e : combos) {
        HWND c = GetDlgItem(hwnd, e.controlId);
        if (!c || !e.tweak) continue;
        // The list is emptied and refilled in the order of the options, so an entry's index equals
        // its option's index. Both the selection set below and the index passed to applyOption
        // rely on this.
        SendMessageW(c, CB_RESETCONTENT, 0, 0);
        for (const KaloTweaks::TweakOption& o : e.tweak->options)
          SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(MSTR::FromUTF8(o.label).data()));
        // CB_SETCURSEL sends no CBN_SELCHANGE, so showing the current option does not write it
        // back to the tweak.
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(e.tweak->currentOption), 0);
      }
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(w) == CBN_SELCHANGE) {
        const LRESULT k = SendMessageW(reinterpret_cast<HWND>(l), CB_GETCURSEL, 0, 0);
        applyOption(LOWORD(w), static_cast<int>(k));
        return TRUE;
      }
      return FALSE;
    case kMsgSelectOption:
      if (HWND c = GetDlgItem(hwnd, static_cast<int>(w))) SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(l), 0);
      return TRUE;
    default: return FALSE;
  }
}

// ------------------------------------------------------------ the dialog

OSLParamDlg::OSLParamDlg(ReferenceTarget* object, HWND editorWindow, IMtlParams* params)
    : thing(object), tweaks(tweaksOf(object)), editor(editorWindow), imp(params) {
  openMainMaps();
}

OSLParamDlg::~OSLParamDlg() {
  // Sub-dialogs handed to addSubDialog belong to this dialog and end with it. The maps are closed
  // here too, while the dialog their procedures refer to still exists.
  for (ParamDlg* d : subDialogs) d->DeleteThis();
  subDialogs.clear();
  destroyTweakMaps();
  closeMainMaps();
}

KaloTweaks::AbstractTweakAccessor* OSLParamDlg::accessor() const {
  // Asked anew on each call, so the accessor is that of the current object. A null interface stays
  // null through both casts.
  BaseInterface* i = thing ? thing->GetInterface(KaloTweaks::kTweakAccessorId) : nullptr;
  return static_cast<KaloTweaks::AbstractTweakAccessor*>(static_cast<KaloTweaks::TweakAccessorInterface*>(i));
}

void OSLParamDlg::openMainMaps() {
  // Without a store or main block no rollout opens, and the map slots stay null.
  if (!tweaks || !tweaks->pblock) return;
  IParamBlock2* pb = tweaks->pblock;
  const std::vector<int> menuControls{kShaderFileButton};
  KUtils::Pb2ButtonControl exportButton(u"Save oso shader", kExportButton);
  KUtils::Pb2ExtraControl* extra[1] = {&exportButton};
  const MCHAR* general = resourceText(105);
  if (DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pb, general, 217, extra, 1, 0)) {
    // If the rewrite fails, the generated template is used as it is and the output selections keep
    // their edit boxes.
    const DLGTEMPLATE* withLists = outputListsAsDropDowns(t);
    maps[0] =
        CreateMParamMap2(0, pb, imp, KaloHostEntry::moduleHandle(), editor, nullptr, nullptr, withLists ? withLists : t,
                         general, 0, new SkelTexDlgProc(*this, menuControls), nullptr, kRolloutCategory);
    if (withLists) win32::ReleaseDialogTemplate(withLists);
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  }
  // Slots follow the map ids 0 and 2; slot 1 stays null, which is why the other loops visit only 0
  // and 2.
  maps[2] = CreateMParamMap2(2, pb, imp, KaloHostEntry::moduleHandle(), editor, nullptr, nullptr, kCompilerOutputDialog,
                             resourceText(107), 0, new SkelTexDlgProc(*this, menuControls), nullptr, kRolloutCategory);
  refreshShaderText();
}

void OSLParamDlg::closeMainMaps() {
  for (int i : {2, 1, 0}) {
    if (!maps[i]) continue;
    // The procedure is fetched while the map still exists, but deleted only after the map is
    // destroyed: closing the window still sends it WM_DESTROY, where it restores the subclassed
    // controls.
    ParamMap2UserDlgProc* proc = maps[i]->GetUserDlgProc();
    DestroyMParamMap2(maps[i]);
    maps[i] = nullptr;
    if (proc) proc->DeleteThis();
  }
}

void OSLParamDlg::refreshShaderText() {
  buildTweakMaps();
  if (tweaks) tweaks->updateMainRollout();
  if (tweaks) {
    const MSTR log = tweaks->getCompilerOutput();
    if (!log.isNull()) showMessageLog(log.data());
  }
}

void OSLParamDlg::showMessageLog(const MCHAR* text) {
  HWND w = maps[2] ? maps[2]->GetHWnd() : nullptr;
  if (HWND edit = w ? GetDlgItem(w, kMessageLogEdit) : nullptr) SetWindowTextW(edit, text ? text : u"");
}

void OSLParamDlg::buildTweakMaps() {
  // Starting from none keeps repeated calls from doubling the rollouts.
  destroyTweakMaps();
  if (!tweaks) return;
  std::vector<int> hidden;
  tweaks->getHiddenTweakIds(hidden);
  for (std::size_t g = 0; g < tweaks->tweakSets.size(); g++) {
    // The index g pairs a tweak set with its block. A group without a layout is skipped, so
    // tweakMaps can be shorter: if group 1 of 0 to 2 is skipped, tweakMaps[1] shows group 2.
    IParamBlock2* block = tweaks->getTweakBlock(static_cast<int>(g));
    KaloTweaks::TweakRollout layout;
    if (!KaloTweaks::buildTweakRollout(tweaks->tweakSets[g], block, static_cast<int>(g), tweaks->subMapsPerGroup(),
                                       hidden, layout))
      continue;
    // A template the window model can size: made with its length before it.
    const DLGTEMPLATE* tmpl = win32::NewDialogTemplate(layout.templateBytes());
    const MSTR title = MSTR::FromUTF8(tweaks->tweakSets[g].name);
    auto* proc = new TweakRolloutDlgProc(*this, layout.combos);
    IParamMap2* m = CreateMParamMap2(0, block, imp, KaloHostEntry::moduleHandle(), editor, nullptr, nullptr, tmpl,
                                     title.data(), 0, proc, nullptr, kRolloutCategory);
    win32::ReleaseDialogTemplate(tmpl);
    if (!m) {
      // No map took the procedure over, so it is deleted here; otherwise destroyTweakMaps does it.
      proc->DeleteThis();
      continue;
    }
    tweakMaps.push_back(m);
    // Descriptions become the tooltips of the tweaks' controls.
    for (std::size_t k = 0; k < tweaks->tweakSets[g].tweaks.size() && k < static_cast<std::size_t>(kTweaksPerBlock);
         k++) {
      // k is also the tweak's slot in the block, so the loop ends at slot 23 even if the set holds
      // more. A negative parameter id means there is no control to give a tooltip.
      const KaloTweaks::TweakInfo& r = tweaks->tweakSets[g].tweaks[k];
      const int id = r.paramId(static_cast<int>(k));
      if (!r.description.empty() && id >= 0)
        m->SetTooltip(static_cast<ParamID>(id), true, MSTR::FromUTF8(r.description).data());
    }
  }
}

void OSLParamDlg::destroyTweakMaps() {
  for (IParamMap2* m : tweakMaps) {
    // Same order as in closeMainMaps: fetch the procedure, destroy the map, then delete the
    // procedure.
    ParamMap2UserDlgProc* proc = m->GetUserDlgProc();
    DestroyMParamMap2(m);
    if (proc) proc->DeleteThis();
  }
  tweakMaps.clear();
}

void OSLParamDlg::SetThing(ReferenceTarget* m) {
  // An object without a tweak store is refused and the dialog keeps showing the current one.
  if (!tweaksOf(m)) return;
  // The tweak rollouts go before the switch, since they stand on the old object's blocks;
  // refreshShaderText builds those of the new one. The main maps stay open and only change their
  // block.
  destroyTweakMaps();
  thing = m;
  tweaks = tweaksOf(m);
  for (int i : {0, 2})
    if (maps[i]) maps[i]->SetParamBlock(tweaks->pblock);
  for (ParamDlg* d : subDialogs) d->SetThing(m);
  refreshShaderText();
}

void OSLParamDlg::SetTime(TimeValue t) {
  for (ParamDlg* d : subDialogs) d->SetTime(t);
}

void OSLParamDlg::ReloadDialog() {
  // Redraws what is open without building anything; a changed set of tweaks needs
  // refreshShaderText.
  for (int i : {0, 2})
    if (maps[i]) maps[i]->Invalidate();
  for (IParamMap2* m : tweakMaps) m->Invalidate();
  for (ParamDlg* d : subDialogs) d->ReloadDialog();
}

void OSLParamDlg::ActivateDlg(BOOL on) {
  for (ParamDlg* d : subDialogs) d->ActivateDlg(on);
}

}  // namespace KaloOSLPlugin

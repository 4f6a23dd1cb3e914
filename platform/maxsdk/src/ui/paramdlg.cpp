// Parameter maps over the window model, and the host's custom controls.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/core/hostversion.h"
#include "max/core/interface.h"
#include "max/core/reference.h"
#include "max/params/iparamm2.h"
#include "max/render/sfxparamdlg.h"
#include "max/ui/custcont.h"
#include "max/ui/hostdriver.h"
#include "max/ui/rollupwindow.h"
#include "win32/commdlg.h"
#include "win32/dlgtemplate.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace {
// Lies in the range Windows leaves to applications (WM_APP, 0x8000 and up). On a custom check
// button it flips the check, see customProc.
constexpr UINT KALO_WM_CLICK = 0x8001;

// The data behind one custom control, all kinds sharing one struct. customProc creates it in
// WM_CREATE, keeps its pointer in the window's user data and deletes it in WM_DESTROY; the control
// wrappers only borrow it.
struct ControlState {
  int kind = 0;  // 0 button, 1 spinner, 2 swatch, 3 edit, 4 image
  int type = CBT_PUSH;
  BOOL checked = FALSE;
  DADMgr* dad = nullptr;
  COLORREF highlight = 0;
  MSTR tooltip;
  // Until SetLimits is called the range is so wide that ordinary values pass unclamped.
  float value = 0.0f, lo = -1e30f, hi = 1e30f, scale = 0.1f;
  AColor colour;
};

std::u16string windowText(HWND h) {
  // The extra place is for the ending zero GetWindowTextW writes; the resize drops it again. A
  // text of 5 characters uses a buffer of 6.
  std::u16string buf(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, u'\0');
  GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
  buf.resize(buf.size() - 1);
  return buf;
}

// The kind check keeps one control from being used as another: asking for a spinner's state as a
// button (kind 0) answers null.
ControlState* stateOf(HWND h, int kind) {
  auto* s = reinterpret_cast<ControlState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return s && s->kind == kind ? s : nullptr;
}

// One window procedure per kind. The window class chosen in InitCustomControls fixes which one
// runs, and so the kind stored at creation.
template <int Kind>
LRESULT customProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CREATE: {
      auto* s = new ControlState();
      s->kind = Kind;
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
      return 0;
    }
    case WM_DESTROY:
      delete reinterpret_cast<ControlState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      // Zeroed so that stateOf answers null, not a deleted state, for messages that still arrive
      // while the window goes away.
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      return 0;
    case KALO_WM_CLICK:
      // Push buttons ignore the click here; only CBT_CHECK buttons hold a state to flip.
      if (ControlState* s = stateOf(h, 0); s && s->type == CBT_CHECK) s->checked = !s->checked;
      return 0;
    default: return DefWindowProcW(h, msg, w, l);
  }
}

bool classesRegistered = false;
}  // namespace

// Registers the five classes once. The flag is set before registering, so later calls return at
// once whatever came of the first, and their hInst is not used.
void InitCustomControls(HINSTANCE hInst) {
  if (classesRegistered) return;
  classesRegistered = true;
  const struct {
    const MCHAR* name;
    WNDPROC proc;
  } defs[] = {{CUSTBUTTONWINDOWCLASS, customProc<0>},
              {SPINNERWINDOWCLASS, customProc<1>},
              {COLORSWATCHWINDOWCLASS, customProc<2>},
              {CUSTEDITWINDOWCLASS, customProc<3>},
              {CUSTIMAGEWINDOWCLASS, customProc<4>}};
  for (const auto& d : defs) {
    WNDCLASSW wc;
    wc.lpfnWndProc = d.proc;
    wc.hInstance = hInst;
    wc.lpszClassName = d.name;
    RegisterClassW(&wc);
  }
}

namespace {
// Registers the classes while the program loads, so a dialog template can name them without anyone
// calling InitCustomControls. The flag it depends on is constant-initialised and so is ready
// earlier.
struct InitAtLoad {
  InitAtLoad() { InitCustomControls(nullptr); }
} initAtLoad;

// A thin handle on a button. Its state lives in the window's ControlState, so two wrappers of one
// window see the same values and releasing one changes nothing. A wrapper must not be used after
// its window is destroyed.
class CustButtonImpl : public ICustButton {
 public:
  CustButtonImpl(HWND h, ControlState* s) : h_(h), s_(s) {}
  HWND GetHwnd() override { return h_; }
  void SetText(const MCHAR* t) override { SetWindowTextW(h_, t); }
  MSTR GetText() override { return MSTR(windowText(h_)); }
  void SetType(int t) override { s_->type = t; }
  void SetCheck(BOOL c) override { s_->checked = c; }
  BOOL IsChecked() override { return s_->checked; }
  void Enable(BOOL on) override { EnableWindow(h_, on); }
  BOOL IsEnabled() override { return IsWindowEnabled(h_); }
  void SetDADMgr(DADMgr* d) override { s_->dad = d; }
  DADMgr* GetDADMgr() override { return s_->dad; }
  void SetHighlightColor(COLORREF c) override { s_->highlight = c; }
  // Switching the tooltip off, or passing a null text, empties the stored one.
  void SetTooltip(BOOL on, const MCHAR* t) override { s_->tooltip = on && t ? t : u""; }

 private:
  HWND h_;
  ControlState* s_;
};

class SpinnerImpl : public ISpinnerControl {
 public:
  SpinnerImpl(HWND h, ControlState* s) : h_(h), s_(s) {}
  HWND GetHwnd() override { return h_; }
  float GetFVal() override { return s_->value; }
  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  int GetIVal() override { return static_cast<int>(s_->value + (s_->value < 0 ? -0.5f : 0.5f)); }
  void SetValue(float v, BOOL notify) override { set(v, notify); }
  void SetValue(int v, BOOL notify) override { set(static_cast<float>(v), notify); }
  void SetLimits(float lo, float hi, BOOL limitCurrent) override {
    s_->lo = lo;
    s_->hi = hi;
    // Without limitCurrent a value outside the new range stays until the next SetValue clamps it.
    if (limitCurrent) s_->value = std::clamp(s_->value, lo, hi);
  }
  void SetScale(float sc) override { s_->scale = sc; }
  void Enable(BOOL on) override { EnableWindow(h_, on); }
  BOOL IsEnabled() override { return IsWindowEnabled(h_); }

 private:
  void set(float v, BOOL notify) {
    // The value is stored before the parent is told, because SendMessageW returns only after the
    // handler has run, and MParamMap2 reads the new value back from the control inside it.
    s_->value = std::clamp(v, s_->lo, s_->hi);
    if (notify)
      SendMessageW(GetParent(h_), CC_SPINNER_CHANGE, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h_)), 0),
                   reinterpret_cast<LPARAM>(h_));
  }
  HWND h_;
  ControlState* s_;
};

class SwatchImpl : public IColorSwatch {
 public:
  SwatchImpl(HWND h, ControlState* s) : h_(h), s_(s) {}
  HWND GetHwnd() override { return h_; }
  AColor GetAColor() override { return s_->colour; }
  void SetAColor(const AColor& c, int notify) override {
    // Same order as the spinner: store first, then notify, as the handler reads the colour back.
    s_->colour = c;
    if (notify)
      SendMessageW(GetParent(h_), CC_COLOR_CHANGE, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h_)), 0),
                   reinterpret_cast<LPARAM>(h_));
  }
  void Enable(BOOL on) override { EnableWindow(h_, on); }
  BOOL IsEnabled() override { return IsWindowEnabled(h_); }

 private:
  HWND h_;
  ControlState* s_;
};

// Works on the window's text alone and needs no ControlState, so it serves standard edit controls
// as well as custom ones.
class EditImpl : public ICustEdit {
 public:
  explicit EditImpl(HWND h) : h_(h) {}
  HWND GetHwnd() override { return h_; }
  MSTR GetText() override { return MSTR(windowText(h_)); }
  void SetText(const MCHAR* t) override { SetWindowTextW(h_, t); }
  void Enable(BOOL on) override { EnableWindow(h_, on); }
  BOOL IsEnabled() override { return IsWindowEnabled(h_); }

 private:
  HWND h_;
};
}  // namespace

// Each successful call allocates a new wrapper, which the caller gives back through the matching
// Release function. A window that isn't this kind of control answers null. The spinner and swatch
// getters below work the same way.
ICustButton* GetICustButton(HWND h) {
  ControlState* s = stateOf(h, 0);
  return s ? new CustButtonImpl(h, s) : nullptr;
}
void ReleaseICustButton(ICustButton* b) { delete b; }
ISpinnerControl* GetISpinner(HWND h) {
  ControlState* s = stateOf(h, 1);
  return s ? new SpinnerImpl(h, s) : nullptr;
}
void ReleaseISpinner(ISpinnerControl* s) { delete s; }
IColorSwatch* GetIColorSwatch(HWND h) {
  ControlState* s = stateOf(h, 2);
  return s ? new SwatchImpl(h, s) : nullptr;
}
void ReleaseIColorSwatch(IColorSwatch* c) { delete c; }
// Goes by class name, because a plain Edit has no ControlState to test. The comparison ignores
// case, as Windows does with class names.
ICustEdit* GetICustEdit(HWND h) {
  WCHAR cls[64];
  if (!IsWindow(h) || !GetClassNameW(h, cls, 64)) return nullptr;
  const MSTR c(cls);
  return c.CompareNoCase(MSTR(CUSTEDITWINDOWCLASS)) == 0 || c.CompareNoCase(MSTR(u"Edit")) == 0 ? new EditImpl(h)
                                                                                                : nullptr;
}
void ReleaseICustEdit(ICustEdit* e) { delete e; }

namespace {
class ColorManagerImpl final : public IColorManager {
 public:
  // Only the active-command colour is defined; other ids get 0, which is black.
  COLORREF GetColor(int id) override { return id == kActiveCommand ? RGB(255, 200, 32) : 0; }
};
}  // namespace

IColorManager* ColorMan() {
  static ColorManagerImpl manager;
  return &manager;
}

namespace hostdriver {
// Acts like a user's edit: a disabled spinner ignores it, and the parent is notified, so an open
// map writes the value into its block.
void SetSpinner(HWND spinner, float value) {
  if (!IsWindowEnabled(spinner)) return;
  if (ISpinnerControl* s = GetISpinner(spinner)) {
    s->SetValue(value, TRUE);
    ReleaseISpinner(s);
  }
}
void SetSwatch(HWND swatch, const AColor& c) {
  if (!IsWindowEnabled(swatch)) return;
  if (IColorSwatch* s = GetIColorSwatch(swatch)) {
    s->SetAColor(c, TRUE);
    ReleaseIColorSwatch(s);
  }
}
std::u16string ButtonText(HWND button) { return windowText(button); }
// Serves both kinds of button: the stored check for a custom one, BM_GETCHECK for a standard one.
// MParamMap2::apply relies on that, since a checkbox parameter may sit on either.
bool ButtonChecked(HWND button) {
  if (ControlState* s = stateOf(button, 0)) return s->checked;
  return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
COLORREF ButtonHighlight(HWND button) {
  ControlState* s = stateOf(button, 0);
  return s ? s->highlight : 0;
}
bool ButtonIsCheckType(HWND button) {
  ControlState* s = stateOf(button, 0);
  return s && s->type == CBT_CHECK;
}
// True means the manager agreed to the drop and was handed it; a manager that then fails to store
// the value is not reported.
bool DropOnButton(HWND button, ReferenceTarget* what) {
  ICustButton* b = GetICustButton(button);
  if (!b) return false;
  DADMgr* dad = b->GetDADMgr();
  // The manager pointer is kept by the control, not the wrapper, so it stays usable after the
  // release.
  ReleaseICustButton(b);
  if (!dad || !IsWindowEnabled(button)) return false;
  // A null item stands for clearing the button. It borrows the button's own drag type, as
  // MapButtonDAD::OkToDrop compares the types even then.
  const SClass_ID type = what ? what->SuperClassID() : dad->GetDragType(button, POINT{0, 0});
  if (!dad->OkToDrop(what, nullptr, button, POINT{0, 0}, type)) return false;
  dad->Drop(what, button, POINT{0, 0}, type);
  return true;
}

float SpinnerValue(HWND spinner) {
  ControlState* s = stateOf(spinner, 1);
  return s ? s->value : 0.0f;
}
AColor SwatchColor(HWND swatch) {
  ControlState* s = stateOf(swatch, 2);
  return s ? s->colour : AColor();
}
}  // namespace hostdriver

RecordingMtlParams::~RecordingMtlParams() {
  if (editor_) DestroyWindow(editor_);
}

TimeValue RecordingMtlParams::GetTime() { return GetCOREInterface()->GetTime(); }

HWND RecordingMtlParams::AddRollupPage(HINSTANCE, const MCHAR* title, HWND page, int category, DWORD flags) {
  pages.push_back({MSTR(title ? title : u""), page, category, flags});
  return page;
}

// Forgets the page but leaves its window alone; in DestroyMParamMap2 the map closes that window
// right afterwards.
void RecordingMtlParams::DeleteRollupPage(HWND page) {
  pages.erase(std::remove_if(pages.begin(), pages.end(), [page](const Page& p) { return p.hwnd == page; }),
              pages.end());
}

// Created on the first request and kept until the destructor destroys it.
HWND RecordingMtlParams::GetMtlEditorWindow() {
  if (!editor_)
    editor_ = CreateWindowExW(0, u"Static", u"Material Editor", 0, 0, 0, 600, 800, nullptr, nullptr, nullptr, nullptr);
  return editor_;
}

// ------------------------------------------------------------ parameter maps

namespace {
class MParamMap2;

// The host's drag-and-drop manager of the map and material buttons a map
// binds: a dropped map or material becomes the button's parameter.
class MapButtonDAD : public DADMgr {
 public:
  explicit MapButtonDAD(MParamMap2* map) : map_(map) {}
  SClass_ID GetDragType(HWND, POINT) override;
  BOOL OkToDrop(ReferenceTarget* what, HWND, HWND to, POINT, SClass_ID type, BOOL) override;
  int SlotOwner() override { return OWNER_MTL_TEX; }
  ReferenceTarget* GetInstance(HWND from, POINT, SClass_ID) override;
  void Drop(ReferenceTarget* what, HWND to, POINT, SClass_ID type, void*, BOOL) override;
  BOOL AutoTooltip() override { return TRUE; }

 private:
  MParamMap2* map_;
};

// Ties a parameter block to an open dialog. Values go to the controls through Invalidate,
// forElements and refresh; a control's notice comes back through dlgProc, controlChanged and
// apply. The block, its description and the procedure are borrowed.
class MParamMap2 : public IParamMap2 {
 public:
  MParamMap2(MapID id, IParamBlock2* pb, IMtlParams* imp, ParamMap2UserDlgProc* proc)
      : id_(id), pb_(pb), desc_(pb ? pb->GetDesc() : nullptr), imp_(imp), proc_(proc), dad_(this) {}

  // The button's parameter (and element) among this map's map and material
  // buttons.
  bool buttonParam(HWND button, const ParamDef*& def, int& tab) {
    // desc_ is taken from the first block and SetParamBlock does not change it, so the lookups
    // here and below suit only blocks of that same description.
    if (!desc_ || !hwnd_) return false;
    for (const ParamDef& d : desc_->paramdefs) {
      const ParamUIDef* ui = d.UIFor(id_);
      if (!ui || (ui->ctrl_type != TYPE_TEXMAPBUTTON && ui->ctrl_type != TYPE_MTLBUTTON)) continue;
      for (size_t i = 0; i < ui->ctrl_ids.size(); ++i)
        if (GetDlgItem(hwnd_, ui->ctrl_ids[i]) == button) {
          def = &d;
          // These buttons have one control per element, so the place in ctrl_ids is also the
          // element's index.
          tab = static_cast<int>(i);
          return true;
        }
    }
    return false;
  }
  // The material editor's time when it has one, else the interface's. Reads and writes both use
  // it, so a control shows the time it edits.
  TimeValue now() { return imp_ ? imp_->GetTime() : GetCOREInterface()->GetTime(); }

  bool open(HINSTANCE hInst, HWND parent, const DLGTEMPLATE* tmpl) {
    // The map travels as the creation parameter. WM_INITDIALOG arrives before this call returns,
    // so dlgProc sets hwnd_ itself and fills the controls already in here.
    hwnd_ = CreateDialogIndirectParamW(hInst, tmpl, parent, &MParamMap2::dlgProc, reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
  }

  HWND GetHWnd() override { return hwnd_; }
  MapID GetMapID() override { return id_; }
  ParamBlockDesc2* GetDesc() override { return desc_; }
  IParamBlock2* GetParamBlock() override { return pb_; }
  void SetParamBlock(IParamBlock2* pb) override {
    // The old block must stop pointing at this map before another takes its place. Setting the
    // same block again skips this and just refreshes.
    if (pb_ && pb_ != pb) pb_->SetMap(nullptr, id_);
    pb_ = pb;
    // With a null block the map stays open but idle: Invalidate and controlChanged return early
    // and dlgProc no longer calls the procedure.
    if (pb_) {
      pb_->SetMap(this, id_);
      if (proc_) proc_->SetParamBlock(pb_);
      Invalidate();
    }
  }
  void SetThing(ReferenceTarget* m) override {
    if (proc_) proc_->SetThing(m);
  }
  void Invalidate() override {
    if (!desc_) return;
    for (const ParamDef& d : desc_->paramdefs) Invalidate(d.ID, -1);
  }
  // tabIndex picks one element of a tab parameter; a negative one refreshes all of them.
  void Invalidate(ParamID id, int tabIndex) override {
    const ParamDef* d = desc_ ? desc_->FindParamDef(id) : nullptr;
    if (!d || !pb_ || !hwnd_) return;
    if (const ParamUIDef* ui = d->UIFor(id_))
      forElements(*d, *ui, tabIndex, [&](int k, const int* ids, int n) { refresh(*d, *ui, k, ids, n); });
    // Runs even for a parameter without controls in this map, since the controls it enables may be
    // here.
    followEnabler(*d);
  }
  void Enable(ParamID id, BOOL on, int tabIndex) override {
    const ParamDef* d = desc_ ? desc_->FindParamDef(id) : nullptr;
    const ParamUIDef* ui = d ? d->UIFor(id_) : nullptr;
    if (!ui || !hwnd_) return;
    forElements(*d, *ui, tabIndex, [&](int, const int* ids, int n) {
      for (int i = 0; i < n; ++i) EnableWindow(GetDlgItem(hwnd_, ids[i]), on);
    });
  }
  // A procedure installed on an open map is initialised at once, as if the
  // rollout had just opened with it.
  void SetUserDlgProc(ParamMap2UserDlgProc* p) override {
    if (p == proc_) return;
    proc_ = p;
    if (!proc_ || !hwnd_ || !pb_) return;
    proc_->SetParamBlock(pb_);
    const TimeValue t = now();
    // Goes straight to the procedure, so the map's own WM_INITDIALOG work is not repeated.
    proc_->DlgProc(t, this, hwnd_, WM_INITDIALOG, 0, 0);
  }
  ParamMap2UserDlgProc* GetUserDlgProc() override { return proc_; }
  void SetTooltip(ParamID id, bool show, const MCHAR* text, int tabIndex) override {
    // For both button texts a negative tabIndex means element 0, see withButton.
    withButton(id, tabIndex, [&](ICustButton* b) { b->SetTooltip(show, text); });
  }
  void SetText(ParamID id, const MCHAR* text, int tabIndex) override {
    withButton(id, tabIndex, [&](ICustButton* b) { b->SetText(text); });
  }
  void UpdateUI(TimeValue t) override {
    // The procedure updates first, so values it changes in the block are what Invalidate then
    // shows.
    if (proc_) {
      Interval valid = FOREVER;
      proc_->Update(t, valid, this);
    }
    Invalidate();
  }
  void close() {
    if (hwnd_) {
      HWND h = hwnd_;
      // hwnd_ is cleared only afterwards: DestroyWindow sends WM_DESTROY through dlgProc, and the
      // procedure may still ask the map for its window.
      DestroyWindow(h);
      hwnd_ = nullptr;
    }
  }
  IMtlParams* imp() { return imp_; }

 private:
  // The controls of one element of a parameter: a spinner's edit and
  // spinner, all buttons of a radio group, else one.
  static int controlsPerElement(const ParamUIDef& ui) {
    if (ui.ctrl_type == TYPE_SPINNER) return 2;
    if (ui.ctrl_type == TYPE_RADIO) return ui.ctrl_ids.empty() ? 1 : static_cast<int>(ui.ctrl_ids.size());
    return 1;
  }
  template <class F>
  void forElements(const ParamDef& d, const ParamUIDef& ui, int tabIndex, F f) {
    const int ids = static_cast<int>(ui.ctrl_ids.size());
    const int per = controlsPerElement(ui);
    // A tab shows as many elements as both its block and its controls allow: six ids for spinners
    // make three groups, and a block count of 2 leaves two. A parameter that is no tab has one
    // element.
    const int n = is_tab(d.type) ? std::min(pb_ ? pb_->Count(d.ID) : ids / per, ids / per) : 1;
    for (int k = 0; k < n; ++k) {
      if (tabIndex >= 0 && k != tabIndex) continue;
      // An incomplete group is never passed on, so f may read all n ids it is given. An empty id
      // list ends here too.
      if ((k + 1) * per > ids) break;
      f(k, ui.ctrl_ids.data() + k * per, per);
    }
  }
  // The controls a boolean enables follow its value.
  void followEnabler(const ParamDef& d) {
    if (d.enable_ctrls.empty()) return;
    // pb_ is not null here, as Invalidate has checked it. Enable only switches windows and never
    // calls Invalidate, so enablers can't set off an endless chain.
    const BOOL on = pb_->GetInt(d.ID, now()) != 0;
    for (ParamID c : d.enable_ctrls) Enable(c, on, -1);
  }
  template <class F>
  void withButton(ParamID id, int tabIndex, F f) {
    const ParamDef* d = desc_ ? desc_->FindParamDef(id) : nullptr;
    const ParamUIDef* ui = d ? d->UIFor(id_) : nullptr;
    if (!ui || !hwnd_) return;
    // Negative means the first element here, while Invalidate and Enable take it as all elements.
    forElements(*d, *ui, tabIndex < 0 ? 0 : tabIndex, [&](int, const int* ids, int) {
      // Controls that aren't custom buttons are passed over silently.
      if (ICustButton* b = GetICustButton(GetDlgItem(hwnd_, ids[0]))) {
        f(b);
        ReleaseICustButton(b);
      }
    });
  }

  // Shows the block's value of element k in its controls. Spinners and swatches are set without
  // notifying, or showing a value would come back as a change and be written to the block again.
  void refresh(const ParamDef& d, const ParamUIDef& ui, int k, const int* ids, int n) {
    HWND c0 = GetDlgItem(hwnd_, ids[0]);
    const TimeValue t = now();
    Interval iv = FOREVER;
    switch (ui.ctrl_type) {
      case TYPE_SINGLECHEKBOX:
      case TYPE_CHECKBUTTON: {
        int v = 0;
        pb_->GetValue(d.ID, t, v, iv, k);
        // A checkbox may be a custom button or a standard one; the standard one gets the message
        // instead.
        if (ICustButton* b = GetICustButton(c0)) {
          b->SetCheck(v);
          ReleaseICustButton(b);
        } else {
          SendMessageW(c0, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        break;
      }
      case TYPE_SPINNER: {
        float f = 0.0f;
        int i = 0;
        // The integer read is tried first and its answer decides the rest: on success the text is
        // a whole number and the limits are read as integers, else the value is read again as a
        // float.
        const bool isInt = pb_->GetValue(d.ID, t, i, iv, k);
        if (!isInt) pb_->GetValue(d.ID, t, f, iv, k);
        const float v = isInt ? static_cast<float>(i) : f;
        if (n > 1)
          if (ISpinnerControl* s = GetISpinner(GetDlgItem(hwnd_, ids[1]))) {
            // Limits go in before the value, which SetValue then clamps into them. The old value
            // needs no clamping, as it is replaced at once.
            if (d.has_range)
              s->SetLimits(isInt ? static_cast<float>(d.range_low.i) : d.range_low.f,
                           isInt ? static_cast<float>(d.range_high.i) : d.range_high.f, FALSE);
            s->SetValue(v, FALSE);
            ReleaseISpinner(s);
          }
        char buf[64];
        if (isInt)
          std::snprintf(buf, sizeof buf, "%d", i);
        else
          std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
        SetWindowTextW(c0, MSTR::FromUTF8(buf).data());
        break;
      }
      case TYPE_RADIO: {
        // The button of the value (its place, or the value listed for it).
        int v = 0;
        pb_->GetValue(d.ID, t, v, iv, k);
        for (int b = 0; b < n; ++b) {
          // With listed values 10 and 20, a parameter of 20 turns on the second button; with none
          // listed, a parameter of 1 does. Buttons beyond the list fall back to their place.
          const int value = b < static_cast<int>(ui.item_values.size()) ? ui.item_values[static_cast<size_t>(b)] : b;
          SendMessageW(GetDlgItem(hwnd_, ids[b]), BM_SETCHECK, value == v ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        break;
      }
      case TYPE_INTLISTBOX: {
        // The drop-down's texts once, then the entry of the value (its
        // place, or the value listed for it; none for another value). A
        // list whose definition names no texts is its owner's to fill and
        // follow.
        if (ui.items.empty()) break;
        // Only an empty list is filled, so repeated refreshes don't add the texts twice. Without a
        // class description there is nowhere to read the texts from.
        if (SendMessageW(c0, CB_GETCOUNT, 0, 0) <= 0 && desc_->cd)
          for (StringResID s : ui.items) {
            const MCHAR* text = desc_->cd->GetRsrcString(s);
            SendMessageW(c0, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : u""));
          }
        int v = 0;
        pb_->GetValue(d.ID, t, v, iv, k);
        // An index of -1 clears the drop-down's selection, which is how a value with no entry is
        // shown.
        WPARAM sel = WPARAM(-1);
        for (size_t b = 0; b < ui.items.size(); ++b)
          if ((b < ui.item_values.size() ? ui.item_values[b] : static_cast<int>(b)) == v) sel = WPARAM(b);
        SendMessageW(c0, CB_SETCURSEL, sel, 0);
        break;
      }
      case TYPE_COLORSWATCH:
      case TYPE_COLORSWATCH_FRGBA: {
        AColor a;
        Color c;
        // A colour with alpha is read first. If the parameter has none, the plain colour is read
        // and made opaque; if neither read works, the swatch gets a default AColor.
        if (pb_->GetValue(d.ID, t, a, iv, k)) {
        } else if (pb_->GetValue(d.ID, t, c, iv, k)) {
          a = AColor(c, 1.0f);
        }
        if (IColorSwatch* s = GetIColorSwatch(c0)) {
          s->SetAColor(a, FALSE);
          ReleaseIColorSwatch(s);
        }
        break;
      }
      case TYPE_EDITBOX: {
        const MCHAR* s = nullptr;
        if (pb_->GetValue(d.ID, t, s, iv, k)) SetWindowTextW(c0, s);
        break;
      }
      case TYPE_TEXMAPBUTTON:
      case TYPE_MTLBUTTON:
      case TYPE_PICKNODEBUTTON: {
        ReferenceTarget* r = nullptr;
        pb_->GetValue(d.ID, t, r, iv, k);
        // An empty parameter shows "None", a material or map its full name, and any other
        // reference its class name.
        MSTR text(u"None");
        if (auto* m = dynamic_cast<MtlBase*>(r))
          text = m->GetFullName();
        else if (r)
          r->GetClassName(text);
        if (ICustButton* b = GetICustButton(c0)) {
          b->SetText(text);
          ReleaseICustButton(b);
        }
        break;
      }
      case TYPE_FILEOPENBUTTON:
      case TYPE_FILESAVEBUTTON:
      case TYPE_BITMAPBUTTON: {
        const MCHAR* s = nullptr;
        PBBitmap* bm = nullptr;
        MSTR text(u"None");
        // The file name is tried first and must not be empty; otherwise the name held by a bitmap
        // is used, and "None" if there is neither.
        if (pb_->GetValue(d.ID, t, s, iv, k) && s && *s)
          text = s;
        else if (pb_->GetValue(d.ID, t, bm, iv, k) && bm)
          text = bm->fileName;
        if (ICustButton* b = GetICustButton(c0)) {
          b->SetText(text);
          ReleaseICustButton(b);
        }
        break;
      }
      default: break;
    }
  }

  // A control's change, written back to the block as one undo step.
  void controlChanged(HWND ctrl, UINT notice) {
    const int cid = GetDlgCtrlID(ctrl);
    if (!desc_ || !pb_) return;
    // Finds the parameter by control id; the first definition that lists the id takes the change.
    // A control the description doesn't know is left to the dialog procedure.
    for (const ParamDef& d : desc_->paramdefs) {
      const ParamUIDef* ui = d.UIFor(id_);
      if (!ui) continue;
      const int per = controlsPerElement(*ui);
      for (size_t i = 0; i < ui->ctrl_ids.size(); ++i) {
        if (ui->ctrl_ids[i] != cid) continue;
        // For spinner ids edit0, spin0, edit1, spin1, index 3 gives element 1, part 1: the second
        // element's spinner.
        const int k = static_cast<int>(i) / per;
        apply(d, *ui, k, ctrl, notice, static_cast<int>(i) % per);
        return;
      }
    }
  }

  void apply(const ParamDef& d, const ParamUIDef& ui, int k, HWND ctrl, UINT notice, int part) {
    const TimeValue t = now();
    // Opened for every notice that belongs to a parameter. Notices that change nothing leave done
    // false and are cancelled at the end, so they add no undo entry.
    theHold.Begin();
    bool done = false;
    switch (ui.ctrl_type) {
      case TYPE_SINGLECHEKBOX:
      case TYPE_CHECKBUTTON:
        if (notice == BN_CLICKED) done = pb_->SetValue(d.ID, t, hostdriver::ButtonChecked(ctrl) ? 1 : 0, k);
        break;
      case TYPE_SPINNER:
        // Part 1 is the spinner, which carries the value; notices from its edit field, part 0,
        // change nothing.
        if (part == 1 && notice == CC_SPINNER_CHANGE) {
          const float v = hostdriver::SpinnerValue(ctrl);
          // An integer parameter gets the value cut toward zero: 2.7 is stored as 2.
          done = PBKindOf(d.type) == PBKind::Int ? pb_->SetValue(d.ID, t, static_cast<int>(v), k)
                                                 : pb_->SetValue(d.ID, t, v, k);
        }
        break;
      case TYPE_RADIO:
        if (notice == BN_CLICKED) {
          const int value =
              part < static_cast<int>(ui.item_values.size()) ? ui.item_values[static_cast<size_t>(part)] : part;
          done = pb_->SetValue(d.ID, t, value, k);
          // One button of the group is on.
          refresh(d, ui, k, ui.ctrl_ids.data(), static_cast<int>(ui.ctrl_ids.size()));
        }
        break;
      case TYPE_INTLISTBOX:
        if (notice == CBN_SELCHANGE) {
          const LRESULT sel = SendMessageW(ctrl, CB_GETCURSEL, 0, 0);
          // Rejects the -1 of an empty selection. For a list the owner fills, ui.items is empty,
          // so no index passes and nothing is written from here.
          if (sel >= 0 && static_cast<size_t>(sel) < ui.items.size()) {
            const size_t b = static_cast<size_t>(sel);
            done = pb_->SetValue(d.ID, t, b < ui.item_values.size() ? ui.item_values[b] : static_cast<int>(b), k);
          }
        }
        break;
      case TYPE_COLORSWATCH:
      case TYPE_COLORSWATCH_FRGBA:
        if (notice == CC_COLOR_CHANGE) {
          const AColor a = hostdriver::SwatchColor(ctrl);
          // Only a four-part parameter keeps the alpha; the others get red, green and blue.
          done = PBKindOf(d.type) == PBKind::Point4 ? pb_->SetValue(d.ID, t, a, k)
                                                    : pb_->SetValue(d.ID, t, Color(a.r, a.g, a.b), k);
        }
        break;
      case TYPE_EDITBOX:
        if (notice == EN_CHANGE) done = pb_->SetValue(d.ID, t, hostdriver::ButtonText(ctrl).c_str(), k);
        break;
      case TYPE_FILEOPENBUTTON:
      case TYPE_FILESAVEBUTTON: {
        std::u16string chosen;
        // The order matters: the file dialog opens only after a click on a parameter that holds a
        // file name, not on every notice that passes.
        if (notice == BN_CLICKED && base_type(d.type) == TYPE_FILENAME &&
            browseForFile(d, ui.ctrl_type == TYPE_FILESAVEBUTTON, k, chosen))
          done = pb_->SetValue(d.ID, t, chosen.c_str(), k);
        break;
      }
      default: break;
    }
    if (done)
      theHold.Accept(u"Parameter Change");
    else
      theHold.Cancel();
  }

  // The system file dialog of a file button, filtered by the parameter's
  // file types. It starts at the definition's initial file, which the
  // owner may keep current, and else at the parameter's value.
  bool browseForFile(const ParamDef& d, bool save, int k, std::u16string& chosen) {
    ClassDesc2* cd = desc_->cd;
    std::u16string filter;
    if (d.file_types && cd)
      for (const MCHAR* s = cd->GetRsrcString(d.file_types); s && *s; ++s) filter.push_back(*s == u'|' ? u'\0' : *s);
    // Pairs of zero-ended texts, then one more zero (c_str's).
    if (!filter.empty() && filter.back() != u'\0') filter.push_back(u'\0');
    const MSTR title = d.local_name && cd ? MSTR(cd->GetRsrcString(d.local_name)) : MSTR();
    const MCHAR* value = nullptr;
    Interval iv = FOREVER;
    pb_->GetValue(d.ID, now(), value, iv, k);
    const MSTR start = !d.init_file.isNull() ? d.init_file : MSTR(value ? value : u"");
    std::vector<WCHAR> file(4096, u'\0');
    // At most 4095 characters are copied into the zero-filled buffer, so the start name is always
    // terminated, however long it is.
    std::copy_n(start.data(), std::min(static_cast<std::size_t>(start.Length()), file.size() - 1), file.begin());
    OPENFILENAMEW ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.isNull() ? nullptr : title.data();
    // Saving asks before overwriting a file; opening insists that the file exists.
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    // A cancelled or failed dialog answers false, and apply then cancels its hold.
    if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) return false;
    chosen = file.data();
    return !chosen.empty();
  }

  static INT_PTR dlgProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // A later WM_INITDIALOG (a procedure installed on an open map) carries
    // no map; the one stored at creation is used.
    const bool first = msg == WM_INITDIALOG && l != 0 && !GetWindowLongPtrW(h, DWLP_USER);
    auto* self = reinterpret_cast<MParamMap2*>(first ? l : GetWindowLongPtrW(h, DWLP_USER));
    // Some messages reach a dialog before WM_INITDIALOG has brought the map; they get the default
    // handling.
    if (!self) return FALSE;
    if (msg == WM_INITDIALOG) {
      if (first) {
        // The map and hwnd_ must be in place before the next steps, since finding the buttons and
        // refreshing the controls both go through hwnd_.
        SetWindowLongPtrW(h, DWLP_USER, l);
        self->hwnd_ = h;
        self->giveButtonsTheHostDAD();
      }
      // The controls are filled before the procedure sees WM_INITDIALOG, so it can adjust what is
      // already shown.
      self->Invalidate();
    } else if (msg == WM_COMMAND) {
      // Control notices carry the control's window in lParam and the notice code in the high word
      // of wParam. The spinner and swatch messages below have no such code, so the message itself
      // serves as the notice.
      self->controlChanged(reinterpret_cast<HWND>(l), HIWORD(w));
    } else if (msg == CC_SPINNER_CHANGE || msg == CC_COLOR_CHANGE) {
      self->controlChanged(reinterpret_cast<HWND>(l), msg);
    }
    INT_PTR r = FALSE;
    // A map whose block is gone (its object was deleted) has nothing for the
    // procedure to work on.
    if (self->proc_ && self->pb_) {
      const TimeValue t = self->now();
      r = self->proc_->DlgProc(t, self, h, msg, w, l);
    }
    return msg == WM_INITDIALOG ? TRUE : r;
  }

  void giveButtonsTheHostDAD() {
    if (!desc_) return;
    for (const ParamDef& d : desc_->paramdefs) {
      const ParamUIDef* ui = d.UIFor(id_);
      if (!ui || (ui->ctrl_type != TYPE_TEXMAPBUTTON && ui->ctrl_type != TYPE_MTLBUTTON)) continue;
      for (int cid : ui->ctrl_ids)
        if (ICustButton* b = GetICustButton(GetDlgItem(hwnd_, cid))) {
          // A button that already has a manager keeps it.
          if (!b->GetDADMgr()) b->SetDADMgr(&dad_);
          ReleaseICustButton(b);
        }
    }
  }

  MapID id_;
  IParamBlock2* pb_;
  ParamBlockDesc2* desc_;
  IMtlParams* imp_;
  ParamMap2UserDlgProc* proc_;
  // The map buttons hold a plain pointer to this member, so the dialog has to be destroyed before
  // the map is.
  MapButtonDAD dad_;
  HWND hwnd_ = nullptr;
};

// Materials for a material parameter, texture maps otherwise, and 0 for a button that isn't one of
// this map's.
SClass_ID MapButtonDAD::GetDragType(HWND button, POINT) {
  const ParamDef* d = nullptr;
  int tab = 0;
  if (!map_->buttonParam(button, d, tab)) return 0;
  return base_type(d->type) == TYPE_MTL ? MATERIAL_CLASS_ID : TEXMAP_CLASS_ID;
}

BOOL MapButtonDAD::OkToDrop(ReferenceTarget* what, HWND, HWND to, POINT p, SClass_ID type, BOOL) {
  const ParamDef* d = nullptr;
  int tab = 0;
  if (!map_->buttonParam(to, d, tab) || !map_->GetParamBlock()) return FALSE;
  // The class must match exactly: a texture map dropped on a material button is refused.
  if (type != GetDragType(to, p)) return FALSE;
  // A null item clears the parameter and can't form a loop. Anything else is refused if referring
  // to it from the block would close a circle of references.
  return !what || what->TestForLoop(FOREVER, map_->GetParamBlock()) == REF_SUCCEED;
}

ReferenceTarget* MapButtonDAD::GetInstance(HWND from, POINT, SClass_ID) {
  const ParamDef* d = nullptr;
  int tab = 0;
  IParamBlock2* pb = map_->GetParamBlock();
  if (!pb || !map_->buttonParam(from, d, tab)) return nullptr;
  return pb->GetReferenceTarget(d->ID, map_->now(), tab);
}

void MapButtonDAD::Drop(ReferenceTarget* what, HWND to, POINT p, SClass_ID type, void*, BOOL) {
  // Checked again because Drop may be called without asking first. Once this passes, the
  // buttonParam call below is sure to find its parameter and the block is not null.
  if (!OkToDrop(what, nullptr, to, p, type, FALSE)) return;
  const ParamDef* d = nullptr;
  int tab = 0;
  map_->buttonParam(to, d, tab);
  theHold.Begin();
  // The change is one undo step, or none at all if the block refuses the value.
  if (map_->GetParamBlock()->SetValue(d->ID, map_->now(), what, tab))
    theHold.Accept(u"Drag and drop");
  else
    theHold.Cancel();
}

// The shared path of the Create functions in this file. Without a block, a description or a
// template there is no map.
IParamMap2* createMap(MapID id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit, const DLGTEMPLATE* tmpl,
                      const MCHAR* title, DWORD rollFlags, ParamMap2UserDlgProc* proc, int category) {
  if (!pb || !pb->GetDesc() || !tmpl) return nullptr;
  InitCustomControls(hInst);
  ParamBlockDesc2* desc = pb->GetDesc();
  // A procedure passed in wins over the one the rollout definition names.
  if (!proc)
    if (ParamRolloutDef* r = desc->GetRollout(id)) proc = r->dlgProc;
  auto* map = new MParamMap2(id, pb, ip, proc);
  // Block, class description and procedure are connected before the dialog opens, because opening
  // already runs WM_INITDIALOG, in which the procedure may use any of them.
  pb->SetMap(map, id);
  if (desc->cd) desc->cd->HostAddMap(map);
  if (proc) proc->SetParamBlock(pb);
  if (!map->open(hInst, hmedit, tmpl)) {
    // A dialog that can't be created takes back both registrations before the map is deleted, so
    // neither side keeps a dangling pointer.
    pb->SetMap(nullptr, id);
    if (desc->cd) desc->cd->HostRemoveMap(map);
    delete map;
    return nullptr;
  }
  // Only material editor maps get a page here; the command panel and rollup window versions pass
  // no ip and keep their own lists.
  if (ip) ip->AddRollupPage(hInst, title, map->GetHWnd(), category, rollFlags);
  return map;
}
}  // namespace

IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit, TexDADMgr*,
                             MtlDADMgr*, int dialogTemplateID, const MCHAR* title, DWORD rollFlags,
                             ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  // Looks up the template by its id in the module's resources; the overload below takes the
  // template directly. In both, map buttons get the map's own drag-and-drop manager, not the ones
  // passed in.
  const win32::DialogResource* r = win32::FindDialogResource(hInst, static_cast<UINT>(dialogTemplateID));
  if (!r) return nullptr;
  return createMap(map_id, pb, ip, hInst, hmedit, reinterpret_cast<const DLGTEMPLATE*>(r->bytes), title, rollFlags,
                   dlgProc, category);
}

IParamMap2* CreateMParamMap2(MapID map_id, IParamBlock2* pb, IMtlParams* ip, HINSTANCE hInst, HWND hmedit, TexDADMgr*,
                             MtlDADMgr*, const DLGTEMPLATE* dlgTemplate, const MCHAR* title, DWORD rollFlags,
                             ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  return createMap(map_id, pb, ip, hInst, hmedit, dlgTemplate, title, rollFlags, dlgProc, category);
}

namespace {
// The command panel's rollouts in the order they opened, with the flags
// each was opened with (APPENDROLL_CLOSED: rolled up).
struct CommandPanelRollup {
  IParamMap2* map;
  DWORD flags;
};
// Holds maps that are still alive: DestroyCPParamMap2 takes an entry out before its map is
// deleted, since the readers below call into each one.
std::vector<CommandPanelRollup>& commandPanelMaps() {
  static std::vector<CommandPanelRollup> maps;
  return maps;
}
}  // namespace

IParamMap2* CreateCPParamMap2(MapID map_id, IParamBlock2* pb, Interface* ip, HINSTANCE hInst,
                              const DLGTEMPLATE* dlgTemplate, const MCHAR* title, DWORD flags,
                              ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  // A null ip falls back to the core interface, whose main window becomes the dialog's parent.
  Interface* core = ip ? ip : GetCOREInterface();
  IParamMap2* map =
      createMap(map_id, pb, nullptr, hInst, core->GetMAXHWnd(), dlgTemplate, title, flags, dlgProc, category);
  if (map) commandPanelMaps().push_back({map, flags});
  return map;
}

void DestroyCPParamMap2(IParamMap2* m) {
  auto& maps = commandPanelMaps();
  maps.erase(std::remove_if(maps.begin(), maps.end(), [m](const CommandPanelRollup& r) { return r.map == m; }),
             maps.end());
  DestroyMParamMap2(m);
}

IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst, int dialogTemplateID,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  // The rollup is noted in ip before the template is looked up, so it is listed even when no map
  // results.
  if (ip) {
    IRendParams::Rollup r;
    r.title = title ? MSTR(title) : MSTR();
    r.templateId = dialogTemplateID;
    r.category = category;
    r.block = pb;
    ip->rollups.push_back(r);
  }
  const win32::DialogResource* res = win32::FindDialogResource(hInst, static_cast<UINT>(dialogTemplateID));
  if (!res) return nullptr;
  Interface* core = GetCOREInterface();
  return createMap(map_id, pb, nullptr, hInst, core ? core->GetMAXHWnd() : nullptr,
                   reinterpret_cast<const DLGTEMPLATE*>(res->bytes), title, flags, dlgProc, category);
}

IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRendParams* ip, HINSTANCE hInst,
                             const DLGTEMPLATE* dlgTemplate, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* dlgProc, HWND, int category) {
  if (ip) {
    // No template id is recorded in this form, as the caller passes the template itself.
    IRendParams::Rollup r;
    r.title = title ? MSTR(title) : MSTR();
    r.category = category;
    r.block = pb;
    ip->rollups.push_back(r);
  }
  if (!dlgTemplate) return nullptr;
  Interface* core = GetCOREInterface();
  return createMap(map_id, pb, nullptr, hInst, core ? core->GetMAXHWnd() : nullptr, dlgTemplate, title, flags, dlgProc,
                   category);
}

void DestroyRParamMap2(IParamMap2* m) { DestroyMParamMap2(m); }

namespace {
// Remembers which rollup window holds each map's page; the map itself doesn't know, and
// DestroyRWParamMap2 needs it to take the page out.
std::vector<std::pair<IParamMap2*, IRollupWindow*>>& rollupMaps() {
  static std::vector<std::pair<IParamMap2*, IRollupWindow*>> maps;
  return maps;
}
}  // namespace

IParamMap2* CreateRWParamMap2(MapID map_id, IParamBlock2* pb, IRollupWindow* rollup, HINSTANCE hInst,
                              const DLGTEMPLATE* dlgTemplate, const MCHAR* title, BOOL closed,
                              ParamMap2UserDlgProc* dlgProc, BOOL) {
  if (!rollup) return nullptr;
  IParamMap2* map =
      createMap(map_id, pb, nullptr, hInst, rollup->GetHWnd(), dlgTemplate, title, 0, dlgProc, ROLLUP_CAT_STANDARD);
  if (!map) return nullptr;
  // AppendRollup receives the reverse of closed: a rollup that starts closed passes FALSE.
  rollup->AppendRollup(map->GetHWnd(), title, closed ? FALSE : TRUE);
  rollupMaps().push_back({map, rollup});
  return map;
}

void DestroyRWParamMap2(IParamMap2* m) {
  auto& maps = rollupMaps();
  for (size_t i = 0; i < maps.size(); i++)
    if (maps[i].first == m) {
      // The page leaves the rollup window while its own window still exists; DestroyMParamMap2
      // then destroys it. A map that isn't in the list skips this step but is destroyed all the
      // same.
      maps[i].second->DeleteRollup(m->GetHWnd());
      maps.erase(maps.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  DestroyMParamMap2(m);
}

namespace hostdriver {
std::vector<HWND> CommandPanelRollups() {
  std::vector<HWND> out;
  for (const CommandPanelRollup& r : commandPanelMaps()) out.push_back(r.map->GetHWnd());
  return out;
}

// 0 can mean an unknown rollup as well as one opened without flags. A null handle is turned away
// first, so it can't match a map that has no window.
DWORD CommandPanelRollupFlags(HWND rollup) {
  for (const CommandPanelRollup& r : commandPanelMaps())
    if (rollup && r.map->GetHWnd() == rollup) return r.flags;
  return 0;
}
}  // namespace hostdriver

// Ends any map made by the functions above; null is ignored. The page goes first, as it is found
// by its window. The window closes while block and map are still connected, so the procedure gets
// WM_DESTROY with both at hand. Only then are block and class description told to forget the map,
// and it is deleted.
void DestroyMParamMap2(IParamMap2* m) {
  auto* map = static_cast<MParamMap2*>(m);
  if (!map) return;
  if (IMtlParams* ip = map->imp()) ip->DeleteRollupPage(map->GetHWnd());
  map->close();
  if (IParamBlock2* pb = map->GetParamBlock()) pb->SetMap(nullptr, map->GetMapID());
  if (ParamBlockDesc2* d = map->GetDesc(); d && d->cd) d->cd->HostRemoveMap(map);
  delete map;
}

// DLLApp: the GUI layer's backend over wxWidgets.
#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/tooltip.h>
#include <wx/wx.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "modelwindow.h"
#include "nativewindows.h"
#include "qxgui/guimetrics.h"
#include "qxgui/paintstruct_wx.h"
#include "qxgui/toolkitmodule.h"
#include "qxgui/widgets.h"

namespace QX_GUI {

namespace {

// The toolkit keeps process-wide state that is never torn down (GLib's
// registered types, GTK's display and main context, wxWidgets' class
// tables, their thread-local blocks): none of it is made to be unloaded.
// A host may unload the module that links it, so the module's first load
// pins the toolkit's libraries for the life of the process.
struct PinnedToolkit {
  // RTLD_NOLOAD makes each call touch only a library that is already mapped, and RTLD_NODELETE
  // then marks it as never to be unloaded. A library that is not mapped gives null, which is
  // ignored, so this loads nothing by itself.
  PinnedToolkit() {
    for (const char* lib : {"libwx_gtk3u_core-3.2.so.0", "libwx_baseu-3.2.so.0", "libgtk-3.so.0", "libgdk-3.so.0",
                            "libgio-2.0.so.0", "libgobject-2.0.so.0", "libglib-2.0.so.0"})
      dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
} pinnedToolkit;

// Set by startGuiInHostThread before the application object exists; the rest of the backend reads
// it through hostFocus.
HostFocusCallback* focusCallback = nullptr;

// The length is passed on, so a zero inside the text does not cut it short.
std::string utf8(const wxString& s) {
  const wxScopedCharBuffer b = s.ToUTF8();
  return std::string(b.data(), b.length());
}
// Null becomes an empty string, so callers pass optional texts straight through. Bytes that are
// not valid UTF-8 also give an empty string.
wxString fromUtf8(const char* s) { return s ? wxString::FromUTF8(s) : wxString(); }

// Copies UTF-8 into a caller's buffer, cut at a character boundary so that
// the text and its zero fit; the bytes written before the zero.
int copyOut(const std::string& s, char* buffer, int length) {
  // Without a buffer: how many bytes the text needs (without its zero).
  if (!buffer) return static_cast<int>(s.size());
  // Not even the closing zero fits, so the buffer stays untouched.
  if (length <= 0) return 0;
  // One byte is kept for the zero. With the bytes 61 C3 A9 and a length of 3, n starts at 2; byte
  // 2 (A9) continues a character, so n drops to 1 and only 61 is written. When the whole text
  // fits, n equals its size and nothing is cut.
  size_t n = std::min(s.size(), static_cast<size_t>(length - 1));
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// Packs as 0x00RRGGBB and drops the alpha: red 255, green 128, blue 0 gives 0x00FF8000. colourOf
// is the inverse.
std::uint32_t rgbOf(const wxColour& c) {
  return (static_cast<std::uint32_t>(c.Red()) << 16) | (static_cast<std::uint32_t>(c.Green()) << 8) | c.Blue();
}
wxColour colourOf(std::uint32_t c) {
  return wxColour(static_cast<unsigned char>((c >> 16) & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
                  static_cast<unsigned char>(c & 0xFF));
}

// A tied model window (kind 8) has no toolkit window.
wxWindow* nativeOf(GenWnd* w) {
  // The native pointer of a tied window is a ModelLink, so the kind must be checked before this
  // cast. Most methods of DLLApp rely on the null given here to do nothing for such a window.
  return w && w->getKind() != kindWrapped ? static_cast<wxWindow*>(w->getNativeWindow()) : nullptr;
}
// The counterpart of nativeOf: for one window object at most one of the two gives a pointer, so
// methods can try both in turn.
ModelLink* linkOf(GenWnd* w) {
  return w && w->getKind() == kindWrapped ? static_cast<ModelLink*>(w->getNativeWindow()) : nullptr;
}

// A family, style or weight without a number in the layer leaves that field as it was, so the
// caller should pass a filled descriptor. The colour is not touched either.
void fontToDesc(const wxFont& f, FontDesc* d) {
  d->pointSize = f.GetPointSize();
  switch (f.GetFamily()) {
    case wxFONTFAMILY_DECORATIVE: d->family = 1; break;
    case wxFONTFAMILY_ROMAN: d->family = 2; break;
    case wxFONTFAMILY_SCRIPT: d->family = 3; break;
    case wxFONTFAMILY_SWISS: d->family = 4; break;
    case wxFONTFAMILY_MODERN: d->family = 5; break;
    case wxFONTFAMILY_TELETYPE: d->family = 6; break;
    case wxFONTFAMILY_DEFAULT: d->family = 0; break;
    default: break;
  }
  if (f.GetStyle() == wxFONTSTYLE_ITALIC)
    d->style = 1;
  else if (f.GetStyle() == wxFONTSTYLE_NORMAL)
    d->style = 0;
  if (f.GetWeight() == wxFONTWEIGHT_NORMAL)
    d->weight = 0;
  else if (f.GetWeight() == wxFONTWEIGHT_LIGHT)
    d->weight = 1;
  else if (f.GetWeight() == wxFONTWEIGHT_BOLD)
    d->weight = 2;
  // A face name too long for the field is cut at a character boundary and still ends with a zero.
  copyOut(utf8(f.GetFaceName()), d->faceName, sizeof d->faceName);
}

wxFont descToFont(const FontDesc& d) {
  // The index is the layer's family number, so the order must stay the inverse of the switch in
  // fontToDesc: 4 is Swiss in both.
  static const wxFontFamily families[] = {wxFONTFAMILY_DEFAULT, wxFONTFAMILY_DECORATIVE, wxFONTFAMILY_ROMAN,
                                          wxFONTFAMILY_SCRIPT,  wxFONTFAMILY_SWISS,      wxFONTFAMILY_MODERN,
                                          wxFONTFAMILY_TELETYPE};
  const wxFontFamily family = d.family >= 0 && d.family <= 6 ? families[d.family] : wxFONTFAMILY_DEFAULT;
  const wxFontWeight weight = d.weight == 1   ? wxFONTWEIGHT_LIGHT
                              : d.weight == 2 ? wxFONTWEIGHT_BOLD
                                              : wxFONTWEIGHT_NORMAL;
  // One byte longer than the field and zeroed, so a face name that fills the whole field without a
  // zero still ends.
  char face[sizeof d.faceName + 1] = {};
  std::memcpy(face, d.faceName, sizeof d.faceName);
  // A size of zero or less falls back to 9 points.
  return wxFont(d.pointSize > 0 ? d.pointSize : 9, family, d.style == 1 ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL,
                weight, false, wxString::FromUTF8(face));
}

// The ids are those ShowModal would return had a user pressed the button, so the code after
// ShowModal need not know that no dialog was shown.
int answerToId(int answer) {
  switch (answer) {
    case answerOk: return wxID_OK;
    case answerYes: return wxID_YES;
    case answerNo: return wxID_NO;
    case answerCancel: return wxID_CANCEL;
    default: return wxID_ABORT;  // closed without one of its buttons
  }
}
}  // namespace

HostFocusCallback* hostFocus() { return focusCallback; }

class DLLApp;

// The hidden frame of the application.
class MainFrame : public wxFrame {
 public:
  explicit MainFrame(DLLApp* app);
  DLLApp* app;
  // Set by the first close that finds a main layer window and not cleared again, so that window
  // hears of the closing once.
  bool closeHandled = false;
};

// Answers the toolkit's modal dialogs through the dialog provider.
class ProviderModalHook : public wxModalDialogHook {
 public:
  // Borrowed from the caller of setDialogProvider; while it is null, dialogs are shown as usual.
  DialogProvider* provider = nullptr;
  // The last dialog was answered here, never shown (a font chooser then
  // confirms the font it was given).
  bool answered = false;
  // The toolkit calls this before it shows a modal dialog. wxID_NONE lets the dialog appear;
  // another id becomes the result of ShowModal at once. The flag is reset first, so an answer to
  // an earlier dialog is not taken for this one.
  int Enter(wxDialog* dialog) override {
    answered = false;
    if (!provider) return wxID_NONE;
    const int a = provider->answerModal(utf8(dialog->GetTitle()).c_str());
    answered = a != answerShow;
    return answered ? answerToId(a) : wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

// One object is both the toolkit's application and the handler that window objects call. Its
// methods turn a window object into its toolkit window with nativeOf, or into its model window
// with linkOf. Where neither exists, most of them do nothing and return 0, so a return of 0 does
// not prove that anything happened.
class DLLApp : public wxApp, public GuiThreadHandler {
 public:
  bool OnInit() override;
  int OnExit() override;

  // The toolkit's share of the message hook.
  void toolkitIdle() override {
    // Dispatch waits for an event when there is none, which would block the host's thread, so
    // Pending is asked before each one.
    if (loop) {
      while (loop->Pending()) loop->Dispatch();
    }
    // Events posted by the handlers just dispatched are delivered before the idle work, which
    // therefore sees their effects. Idle work gets a single pass for each call, even if it asks
    // for more.
    wxApp::ProcessPendingEvents();
    wxApp::ProcessIdle();
  }

  int start(HINSTANCE module) override {
    // The loop is never run; it is made the active one and toolkitIdle drains it. The former
    // active loop is saved before it is replaced, for stop to put back. A repeated start keeps the
    // existing loop.
    if (!loop) {
      loop = new wxGUIEventLoop();
      previous = wxEventLoopBase::GetActive();
      wxEventLoopBase::SetActive(loop);
    }
    return GuiThreadHandler::start(module);
  }
  void stop() override {
    // The base is stopped while the loop still exists, and the former loop becomes active again
    // before this one is deleted, so the toolkit is not left with a pointer to a deleted loop.
    GuiThreadHandler::stop();
    if (loop) {
      wxEventLoopBase::SetActive(previous);
      delete loop;
      loop = nullptr;
    }
  }

  int createNative(GenWnd* window, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t exStyle, int id,
                   int x, int y, int width, int height, int minWidth, int minHeight) override;
  int destroyNative(GenWnd* w) override {
    wxWindow* n = nativeOf(w);
    if (!n) return 0;
    // The kind changes before Destroy, so code that runs during the destruction already sees the
    // window as destroyed.
    w->setKind(kindDestroyed);
    // Otherwise a later close of the hidden main frame would call into a window object that has no
    // window any more.
    if (w == mainLayerWindow) mainLayerWindow = nullptr;
    // Destroy rather than delete, because the toolkit puts off deleting a top-level window until
    // its pending events are done.
    n->Destroy();
    return 0;
  }
  int show(GenWnd* w) override {
    // A tied window is shown through the model's own call; nativeOf then gives null and the next
    // line does nothing.
    if (ModelLink* m = linkOf(w)) ShowWindow(m->hwnd, SW_SHOW);
    return nativeOf(w) ? (nativeOf(w)->Show(true), 0) : 0;
  }
  int hide(GenWnd* w) override {
    if (ModelLink* m = linkOf(w)) ShowWindow(m->hwnd, SW_HIDE);
    return nativeOf(w) ? (nativeOf(w)->Show(false), 0) : 0;
  }
  int enable(GenWnd* w, int f) override { return nativeOf(w) ? (nativeOf(w)->Enable(f != 0), 0) : 0; }
  int requestClose(GenWnd* w, int force) override { return nativeOf(w) ? (nativeOf(w)->Close(force != 0), 0) : 0; }
  int scrollBy(GenWnd* w, int dx, int dy) override {
    if (wxWindow* n = nativeOf(w)) n->ScrollWindow(dx, dy);
    return 0;
  }
  int isEnabled(GenWnd* w) override { return nativeOf(w) && nativeOf(w)->IsEnabled() ? 1 : 0; }
  int isShown(GenWnd* w) override { return nativeOf(w) && nativeOf(w)->IsShown() ? 1 : 0; }
  int getCheck(GenWnd* w) override {
    // The cast makes the question harmless for other controls: whatever is not a check box answers
    // 0.
    auto* c = dynamic_cast<wxCheckBox*>(nativeOf(w));
    return c && c->GetValue() ? 1 : 0;
  }
  int setCheck(GenWnd* w, int f) override {
    if (auto* c = dynamic_cast<wxCheckBox*>(nativeOf(w))) c->SetValue(f != 0);
    return 0;
  }
  int setIconResource(GenWnd* w, const char* const* xpm, int* result) override {
    // Only top-level windows carry an icon. Other windows, a null picture and one that cannot be
    // read are passed over, and the result is 0 all the same.
    if (auto* t = dynamic_cast<wxTopLevelWindow*>(nativeOf(w)); t && xpm) {
      wxBitmap b(xpm);
      if (b.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(b);
        t->SetIcon(icon);
      }
    }
    if (result) *result = 0;
    return 0;
  }
  int deleteObject(void* o) override {
    // The cast from void* adjusts nothing, so the pointer must have been a wxObject* when it was
    // handed out as void*. The virtual destructor then deletes the real type.
    delete static_cast<wxObject*>(o);
    return 0;
  }
  void* getNativeHandle(GenWnd* w) override {
    // The handle's type depends on the window: an HWND of the model for a tied one, the toolkit's
    // widget handle otherwise.
    if (ModelLink* m = linkOf(w)) return m->hwnd;
    return nativeOf(w) ? nativeOf(w)->GetHandle() : nullptr;
  }
  int reparent(GenWnd* w, GenWnd* p) override {
    if (nativeOf(w) && nativeOf(p)) nativeOf(w)->Reparent(nativeOf(p));
    return 0;
  }
  int getId(GenWnd* w) override { return nativeOf(w) ? nativeOf(w)->GetId() : 0; }
  int captureMouse(GenWnd* w) override {
    if (nativeOf(w)) nativeOf(w)->CaptureMouse();
    return 0;
  }
  int releaseMouse(GenWnd* w) override {
    // The toolkit asserts when a window without the capture releases it, so a surplus release is
    // dropped here.
    if (nativeOf(w) && nativeOf(w)->HasCapture()) nativeOf(w)->ReleaseMouse();
    return 0;
  }
  int showAndFocus(GenWnd* w) override {
    if (wxWindow* n = nativeOf(w)) {
      n->Show(true);
      n->SetFocus();
    }
    return 0;
  }
  int setCursor(GenWnd* w, int kind) override {
    // Kinds run from 1 to 7 and index the table directly; entry 0 only fills the gap. Other kinds
    // get the arrow.
    static const wxStockCursor cursors[] = {wxCURSOR_ARROW, wxCURSOR_ARROW,  wxCURSOR_WAIT,   wxCURSOR_CROSS,
                                            wxCURSOR_HAND,  wxCURSOR_SIZING, wxCURSOR_SIZENS, wxCURSOR_SIZEWE};
    if (wxWindow* n = nativeOf(w)) n->SetCursor(wxCursor(kind >= 1 && kind <= 7 ? cursors[kind] : wxCURSOR_ARROW));
    return 0;
  }
  int setToolTip(GenWnd* w, const char* text) override {
    if (wxWindow* n = nativeOf(w)) {
      // A null text removes the tip.
      if (text)
        n->SetToolTip(fromUtf8(text));
      else
        n->UnsetToolTip();
    }
    return 0;
  }
  int clientToScreen(GenWnd* w, int* x, int* y) override {
    // The conversion is done in place and needs both coordinates; with one of them null, neither
    // is changed.
    if (wxWindow* n = nativeOf(w); n && x && y) n->ClientToScreen(x, y);
    return 0;
  }
  int screenToClient(GenWnd* w, int* x, int* y) override {
    if (wxWindow* n = nativeOf(w); n && x && y) n->ScreenToClient(x, y);
    return 0;
  }
  int warpPointer(GenWnd* w, int x, int y) override {
    if (wxWindow* n = nativeOf(w)) n->WarpPointer(x, y);
    return 0;
  }
  int getMousePosition(GenWnd*, int* x, int* y) override {
    const wxPoint p = wxGetMousePosition();
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
  }
  int setText(GenWnd* w, const char* text) override;
  int getText(GenWnd* w, char* buffer, int length) override;
  int setSize(GenWnd* w, int wd, int ht) override {
    // Without wxSIZE_ALLOW_MINUS_ONE a -1 means "keep", so the position stays, and a width or
    // height of -1 keeps that side as well.
    if (wxWindow* n = nativeOf(w)) n->SetSize(-1, -1, wd, ht, 0);
    return 0;
  }
  int setClientSize(GenWnd* w, int wd, int ht) override {
    if (wxWindow* n = nativeOf(w)) n->SetClientSize(wd, ht);
    return 0;
  }
  int setMinSize(GenWnd* w, int wd, int ht) override {
    // The maximum is not given here, which resets it to none. A caller that wants both limits sets
    // the minimum first.
    if (wxWindow* n = nativeOf(w)) n->SetSizeHints(wd, ht);
    return 0;
  }
  int setMaxSize(GenWnd* w, int wd, int ht) override {
    // The toolkit sets both limits together, so the present minimum is read back and passed along
    // to survive.
    if (wxWindow* n = nativeOf(w)) n->SetSizeHints(n->GetMinSize().GetWidth(), n->GetMinSize().GetHeight(), wd, ht);
    return 0;
  }
  int move(GenWnd* w, int x, int y) override {
    // The reverse of setSize: the size is kept, and a coordinate of -1 keeps the present one,
    // unlike in setRect.
    if (wxWindow* n = nativeOf(w)) n->SetSize(x, y, -1, -1, 0);
    return 0;
  }
  int setRect(GenWnd* w, int x, int y, int wd, int ht) override {
    // The last argument asks the model to repaint the window after the move.
    if (ModelLink* m = linkOf(w)) MoveWindow(m->hwnd, x, y, wd, ht, TRUE);
    // A layout squeezed below its margins asks for a negative size; a native
    // window has none, so it gets zero (the toolkit refuses and warns).
    if (wxWindow* n = nativeOf(w)) n->SetSize(x, y, std::max(0, wd), std::max(0, ht), wxSIZE_ALLOW_MINUS_ONE);
    return 0;
  }
  int getClientSize(GenWnd* w, int* wd, int* ht) override {
    // For a tied window the size comes from the model. When there is no window of either sort, the
    // outputs keep the caller's values.
    if (ModelLink* m = linkOf(w)) {
      RECT r{};
      GetClientRect(m->hwnd, &r);
      if (wd) *wd = r.right - r.left;
      if (ht) *ht = r.bottom - r.top;
    }
    if (wxWindow* n = nativeOf(w)) n->GetClientSize(wd, ht);
    return 0;
  }
  int getSize(GenWnd* w, int* wd, int* ht) override {
    if (ModelLink* m = linkOf(w)) {
      RECT r{};
      GetWindowRect(m->hwnd, &r);
      if (wd) *wd = r.right - r.left;
      if (ht) *ht = r.bottom - r.top;
    }
    if (wxWindow* n = nativeOf(w)) n->GetSize(wd, ht);
    return 0;
  }
  int getRect(GenWnd* w, int* x, int* y, int* wd, int* ht) override {
    // The position is relative to the parent. A tied window has no toolkit window, so its outputs
    // are left unchanged.
    if (wxWindow* n = nativeOf(w)) {
      n->GetPosition(x, y);
      n->GetSize(wd, ht);
    }
    return 0;
  }
  int getClientArea(GenWnd* w, int* wd, int* ht) override { return getClientSize(w, wd, ht); }
  int sizeForText(GenWnd* w, const char* text, int* wd, int* ht) override {
    // Only the text controls know their inner margins.
    auto* n = dynamic_cast<wxTextCtrl*>(nativeOf(w));
    // Here -1 means that the control cannot tell, so the caller must not use the outputs.
    if (!n) return -1;
    const wxSize s = n->GetSizeFromTextSize(n->GetTextExtent(fromUtf8(text)));
    if (wd) *wd = s.x;
    if (ht) *ht = s.y;
    return 0;
  }
  int chooseColor(GenWnd* w, std::uint32_t* colour) override {
    if (!colour) return 0;
    wxColourData data;
    data.SetColour(colourOf(*colour));
    // The dialog opens on the caller's colour, so an OK given by the provider without showing it
    // returns that same colour. After any other result the colour is left as it was.
    wxColourDialog d(nativeOf(w), &data);
    if (d.ShowModal() == wxID_OK) *colour = rgbOf(d.GetColourData().GetColour());
    return 0;
  }
  int setBackgroundColour(GenWnd* w, std::int32_t c) override {
    wxWindow* n = nativeOf(w);
    if (!n) return 0;
    // -1 stands for no background colour: the toolkit then leaves the background to the window's
    // own paint handler instead of erasing it.
    if (c == -1)
      n->SetBackgroundStyle(wxBG_STYLE_PAINT);
    else
      n->SetBackgroundColour(colourOf(static_cast<std::uint32_t>(c)));
    return 0;
  }
  int setTextColour(GenWnd* w, std::int32_t c) override {
    if (wxWindow* n = nativeOf(w)) n->SetForegroundColour(colourOf(static_cast<std::uint32_t>(c)));
    return 0;
  }
  int messageBox(GenWnd* w, const char* text, const char* caption, int flags) override {
    // Flag 4 gives yes and no instead of OK, and 16 adds cancel only together with 4: flags 20
    // show yes, no and cancel, flags 16 show OK alone.
    long style = (flags & 4) ? wxYES_NO : wxOK;
    if ((flags & 4) && (flags & 16)) style |= wxCANCEL;
    if (flags & 1) style |= wxICON_QUESTION;
    wxMessageDialog d(nativeOf(w), fromUtf8(text), fromUtf8(caption), style);
    const int r = d.ShowModal();
    // Yes and OK give 1, no and cancel both give 0, so a caller cannot tell those two apart. Other
    // ids, such as the abort a provider's answer may become, give -1.
    return r == wxID_YES || r == wxID_OK ? 1 : r == wxID_NO || r == wxID_CANCEL ? 0 : -1;
  }
  int invalidate(GenWnd* w, Rect* rect, int erase) override {
    if (ModelLink* m = linkOf(w)) {
      // The window object may change the rectangle in place before it is used, so the caller's own
      // copy can differ afterwards.
      if (rect) w->adjustRefreshRect(rect);
      // The model wants edges where the layer keeps a size: x 10 with width 30 becomes left 10 and
      // right 40. Without a rectangle the whole client area is invalidated.
      const RECT r = rect ? RECT{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height} : RECT{};
      InvalidateRect(m->hwnd, rect ? &r : nullptr, erase);
      return 0;
    }
    wxWindow* n = nativeOf(w);
    if (!n) return 0;
    if (rect) {
      w->adjustRefreshRect(rect);
      const wxRect r(rect->x, rect->y, rect->width, rect->height);
      n->Refresh(erase != 0, &r);
    } else {
      n->Refresh(erase != 0);
    }
    return 0;
  }
  int redraw(GenWnd* w, Rect* rect) override {
    if (ModelLink* m = linkOf(w)) {
      // Goes through invalidate, which also adjusts the rectangle, so it must not be adjusted here
      // a second time.
      invalidate(w, rect, 0);
      UpdateWindow(m->hwnd);
      return 0;
    }
    wxWindow* n = nativeOf(w);
    if (!n) return 0;
    if (rect) {
      w->adjustRefreshRect(rect);
      const wxRect r(rect->x, rect->y, rect->width, rect->height);
      n->Refresh(false, &r);
    }
    // Paints at once whatever is invalid. Without a rectangle nothing was added above, so a
    // toolkit window repaints only what was already waiting, while a tied one is invalidated whole
    // first.
    n->Update();
    return 0;
  }
  int getSystemColor(int index, std::uint32_t* colour) override;
  int getSystemMetric(GenWnd* w, int index) override {
    static const wxSystemMetric m[] = {wxSYS_SCREEN_X,  wxSYS_SCREEN_Y,  wxSYS_CAPTION_Y, wxSYS_FRAMESIZE_Y,
                                       wxSYS_VSCROLL_X, wxSYS_HSCROLL_Y, wxSYS_BORDER_Y};
    // The bounds follow the table's seven entries; extend both together. An unknown index gives 0.
    if (index < 0 || index > 6) return 0;
    return wxSystemSettings::GetMetric(m[index], nativeOf(w));
  }
  int getDefaultFont(int, FontDesc* font) override {
    if (font) fontToDesc(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT), font);
    return 0;
  }
  int chooseFont(GenWnd* w, FontDesc* font, int) override {
    if (!font) return 0;
    wxFont initial = descToFont(*font);
    // The chooser needs a usable font to start from, and the same font is the result when the
    // provider confirms without showing it.
    if (!initial.IsOk()) initial = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxFontData data;
    data.SetInitialFont(initial);
    data.SetColour(colourOf(font->colour));
    wxFontDialog d(nativeOf(w), data);
    // Cleared here as well as in the hook: without a provider the hook is not registered, so a
    // flag left from an earlier dialog would still stand.
    modalHook.answered = false;
    if (d.ShowModal() != wxID_OK) return 0;
    // A chooser that was never shown has no chosen font in its data, so the initial font stands in
    // for it.
    const wxFont chosen = modalHook.answered ? initial : d.GetFontData().GetChosenFont();
    if (!chosen.IsOk()) return 0;
    fontToDesc(chosen, font);
    // fontToDesc does not touch the colour, so it is written separately. After a cancel the
    // function has already returned and the descriptor is unchanged.
    font->colour = rgbOf(d.GetFontData().GetColour());
    return 1;
  }
  void setStyleBit(GenWnd* w, int mode) override {
    wxWindow* n = nativeOf(w);
    if (!n || (mode != 1 && mode != 2)) return;
    long s = n->GetWindowStyleFlag();
    // This goes into the toolkit's own flag word, so it is the toolkit's bit and not the layer's
    // 0x8000 that frameBits translates. Mode 1 sets it and mode 2 clears it.
    s = mode == 1 ? (s | 0x8000) : (s & ~0x8000L);
    n->SetWindowStyleFlag(s);
  }
  int openFileDialog(GenWnd* w, char* buffer, int length, const char* caption, const char* filters, int flags,
                     const char* ext, const char* folder, const char* file) override;
  int saveFileDialog(GenWnd* w, char* buffer, int length, const char* caption, const char* filters, int flags,
                     const char* ext, const char* folder, const char* file) override;
  int chooseFolder(GenWnd* w, char* buffer, int length, const char* caption, int flags, const char* folder) override;
  int fileDialog(GenWnd* w, char* buffer, int length, const char* caption, long style, const char* folder,
                 const char* file);
  void setDialogProvider(DialogProvider* p) override {
    provider = p;
    modalHook.provider = p;
    // The hook is registered only while there is a provider. The flag keeps registering and
    // unregistering paired, so replacing one provider by another changes just the pointer.
    if (p && !hookRegistered) {
      modalHook.Register();
      hookRegistered = true;
    } else if (!p && hookRegistered) {
      modalHook.Unregister();
      hookRegistered = false;
    }
  }
  unsigned char* loadImage(const char* path, int* width, int* height) override;
  PaintStruct* beginOffscreenPaint(int width, int height) override;
  void endPaint(PaintStruct* context) override;
  int getUpdateRect(GenWnd* w, Rect* rect) override {
    wxWindow* n = nativeOf(w);
    if (!n || !rect) return 0;
    // One box around all invalid parts, which may include valid areas between them;
    // forEachUpdateRect gives the single rectangles.
    const wxRect r = n->GetUpdateRegion().GetBox();
    *rect = Rect{r.x, r.y, r.width, r.height};
    return 0;
  }
  int forEachUpdateRect(GenWnd* w, RectVisitor* v) override {
    wxWindow* n = nativeOf(w);
    if (!n || !v) return 0;
    for (wxRegionIterator it(n->GetUpdateRegion()); it; ++it) {
      const wxRect r = it.GetRect();
      v->visit(Rect{r.x, r.y, r.width, r.height});
    }
    return 0;
  }
  Menu* createMenu() override;
  void destroyMenu(Menu* m) override { delete m; }
  int popupMenu(GenWnd* w, Menu* m, int x, int y) override;
  int setScrollbar(GenWnd* w, int orientation, int position, int thumb, int range, int refresh) override {
    if (wxWindow* n = nativeOf(w))
      n->SetScrollbar(orientation == 1 ? wxHORIZONTAL : wxVERTICAL, position, thumb, range, refresh != 0);
    return 0;
  }
  int getScrollInfo(GenWnd* w, int orientation, int* position, int* thumb, int* range) override {
    wxWindow* n = nativeOf(w);
    if (!n) return 0;
    const int o = orientation == 1 ? wxHORIZONTAL : wxVERTICAL;
    if (position) *position = n->GetScrollPos(o);
    if (thumb) *thumb = n->GetScrollThumb(o);
    if (range) *range = n->GetScrollRange(o);
    return 0;
  }
  int showModal(GenWnd* w) override {
    // Does not return until the dialog ends, with the code given to endModal. Whatever is not a
    // dialog returns 0 at once.
    if (auto* d = dynamic_cast<wxDialog*>(nativeOf(w))) return d->ShowModal();
    return 0;
  }
  int endModal(GenWnd* w, int code) override {
    // The toolkit asserts when a dialog that is not running modally is ended, so such a call is
    // ignored.
    if (auto* d = dynamic_cast<wxDialog*>(nativeOf(w)); d && d->IsModal()) d->EndModal(code);
    return 0;
  }
  QX_GUI::Timer* createTimer(GenWnd* w, int id) override { return new QX_GUI::Timer(w, id); }
  void destroyTimer(QX_GUI::Timer* t) override { delete t; }
  int startTimer(QX_GUI::Timer* t, int ms, int oneShot) override {
    return t && t->Start(ms, oneShot ? wxTIMER_ONE_SHOT : wxTIMER_CONTINUOUS) ? 1 : 0;
  }
  void stopTimer(QX_GUI::Timer* t) override {
    if (t) t->Stop();
  }
  std::intptr_t controlCommand(GenWnd* w, int command, std::intptr_t a, std::intptr_t b) override;
  // An overridden index is answered by getSystemColor before the toolkit is asked.
  int overrideSystemColor(int index, std::uint32_t bgr) override { return overrides.set(index, bgr); }
  int yield() override { return wxApp::Yield(true) ? 1 : 0; }
  void processPendingEvents() override { toolkitIdle(); }
  void processPendingEvents2() override { toolkitIdle(); }
  void setWindowIcon(GenWnd* w, const unsigned char* rgba, int width, int height) override;
  // The foreign handles of this system are windows of the stand-in's
  // model: a layer window is tied to one (kind 8), nothing is wrapped alone.
  void* wrapNativeHandle(void*) override { return nullptr; }
  int attachNative(GenWnd* w, void* handle) override {
    // A window object holds a single native window, so one that already has a toolkit window or a
    // link is left alone.
    if (!w || w->getNativeWindow()) return 0;
    if (ModelLink* link = ModelLink::attach(w, static_cast<HWND>(handle))) {
      // Kind and pointer belong together: nativeOf and linkOf decide from the kind how to read the
      // pointer. The return is 0 even when nothing was attached.
      w->setKind(kindWrapped);
      w->setNativeWindow(link);
    }
    return 0;
  }
  int isGuiThread() override { return GuiThreadHandler::isGuiThread(); }

  MainFrame* mainFrame = nullptr;
  // Borrowed: set by createNative for a frame with style bit 0x1000000 and cleared when
  // destroyNative takes that window down.
  GenWnd* mainLayerWindow = nullptr;
  // What the last file dialog got as its wildcard (tests read it).
  std::string lastWildcard;

 private:
  // Exists between start and stop. Both use it to tell whether there is anything to set up or take
  // down.
  wxGUIEventLoop* loop = nullptr;
  wxEventLoopBase* previous = nullptr;
  DialogProvider* provider = nullptr;
  ProviderModalHook modalHook;
  bool hookRegistered = false;
};

MainFrame::MainFrame(DLLApp* app)
    : wxFrame(nullptr, wxID_ANY, "Kalo", wxPoint(50, 50), wxSize(450, 340), wxDEFAULT_FRAME_STYLE, "frame"), app(app) {
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // Without a main layer window the flag stays clear, so a later close can still reach one
    // created in the meantime.
    GenWnd* main = this->app->mainLayerWindow;
    if (main && !closeHandled) {
      // Set before the window is called, so that a close arriving again from inside these calls
      // does not repeat them.
      closeHandled = true;
      main->requestClose();
      this->app->setClosing(1);
      main->onCommand(6, 0);
    }
    // The frame refuses each close, its own exit command included, and so stays alive; closing
    // only passes the news on to the main layer window.
    e.Veto();
  });
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { Close(false); }, wxID_EXIT);
}

bool DLLApp::OnInit() {
  // The frame is never shown. As the top window it gives the application one that stays when layer
  // windows come and go.
  mainFrame = new MainFrame(this);
  SetTopWindow(mainFrame);
  initFontSize();
  // Without the handlers loadImage could not decode its files.
  wxInitAllImageHandlers();
  return true;
}

int DLLApp::OnExit() {
  if (hookRegistered) modalHook.Unregister();
  // Cleared with the hook, so that a later setDialogProvider(nullptr) does not unregister it
  // twice.
  hookRegistered = false;
  return 0;
}

namespace {
// Layer style bits and the toolkit styles they give frames and panels.
struct StyleBit {
  std::uint32_t bit;
  long style;
};
// These bits mean the same for frames and panels; a bit that differs between the two belongs in
// the table of its own kind.
constexpr StyleBit sharedBits[] = {{0x80, wxHSCROLL},
                                   {0x100, wxVSCROLL},
                                   {0x2000, wxCLIP_CHILDREN},
                                   {0x10000, wxFULL_REPAINT_ON_RESIZE},
                                   {0x40000, wxBORDER_NONE}};
constexpr StyleBit frameBits[] = {{0x4, wxSYSTEM_MENU | wxCLOSE_BOX},
                                  {0x200, wxCAPTION},
                                  {0x400, wxMAXIMIZE_BOX},
                                  {0x800, wxMINIMIZE_BOX},
                                  {0x1000, wxRESIZE_BORDER},
                                  {0x8000, wxFRAME_FLOAT_ON_PARENT},
                                  {0x20000, wxSTAY_ON_TOP}};
constexpr StyleBit panelBits[] = {{0x20, wxTAB_TRAVERSAL}, {0x40, wxBORDER_SIMPLE}};

// Bits in neither table are dropped without notice. For a frame, 0x1 | 0x200 | 0x400 gives
// wxCAPTION | wxMAXIMIZE_BOX, since 0x1 only chooses the kind of window in createNative.
template <size_t N>
long translated(std::uint32_t s, const StyleBit (&own)[N]) {
  long r = 0;
  for (const StyleBit& b : sharedBits)
    if (s & b.bit) r |= b.style;
  for (const StyleBit& b : own)
    if (s & b.bit) r |= b.style;
  return r;
}
long frameStyle(std::uint32_t s, std::uint32_t ex) {
  // The extended style is a word of its own: its 0x8 is not the 0x8 of the plain style that
  // createNative tests.
  return translated(s, frameBits) | ((ex & 0x8) ? wxFRAME_TOOL_WINDOW : 0);
}
long panelStyle(std::uint32_t s, std::uint32_t ex) {
  return translated(s, panelBits) | ((ex & 0x1) ? wxBORDER_SUNKEN : 0);
}
}  // namespace

// The class name decides first; only a window with none of the listed names is sorted by its style
// bits into frame or child. The new toolkit window is owned by the toolkit and goes through
// destroyNative. Returns 0 on success and -1 without a window object.
int DLLApp::createNative(GenWnd* w, GenWnd* parent, const char* text, std::uint32_t style, std::uint32_t exStyle,
                         int id, int x, int y, int width, int height, int minWidth, int minHeight) {
  if (!w) return -1;
  // Set before the toolkit window is built, so that a call the window object makes during
  // construction already finds its handler.
  w->setHandler(this);
  // A single -1 gives up both values: x -1 with y 40 leaves the whole position to the toolkit. The
  // size works the same way.
  const wxPoint pos(x == -1 || y == -1 ? wxDefaultPosition : wxPoint(x, y));
  const wxSize size(width == -1 || height == -1 ? wxDefaultSize : wxSize(width, height));
  // A parent that is tied to a model window has no toolkit window, so the new window gets no
  // toolkit parent.
  wxWindow* p = nativeOf(parent);
  const std::string cls = w->getClassName();
  // Only some of the controls take this; frames and panels translate 0x20 or ignore it through
  // their own tables.
  const long tab = (style & 0x20) ? wxTAB_TRAVERSAL : 0;
  wxWindow* n = nullptr;
  int kind = kindChild;
  if (cls == "Dialog") {
    kind = kindDialog;
    n = new DialogWindow(w, p, text, pos, size, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  } else if (cls == "Static") {
    kind = kindStatic;
    n = new StaticWnd(w, p, id, text, pos, size, (style & 0x80000) ? wxALIGN_RIGHT : 0);
  } else if (cls == "Button") {
    kind = kindButton;
    // From 0x1000000 up, a bit's meaning depends on the class: this one removes the border of a
    // button or an edit box, hides a report view's header, makes a combo box drop down and marks a
    // frame as the main window.
    n = new ButtonWnd(w, p, id, text, pos, size, ((style & 0x1000000) ? wxBORDER_NONE : 0) | tab);
  } else if (cls == "ReportView") {
    kind = kindReportView;
    long s = wxLC_REPORT | tab;
    if (style & 0x1000000) s |= wxLC_NO_HEADER;
    if (style & 0x2000000) s |= wxLC_HRULES | wxLC_VRULES;
    if (style & 0x4000000) s |= wxLC_SORT_ASCENDING;
    if (style & 0x8000000) s |= wxLC_SORT_DESCENDING;
    n = new ListViewWnd(w, p, id, pos, size, s);
  } else if (cls == "GridView") {
    kind = kindGridView;
    n = new GridViewWnd(w, p, id, pos, size, 0);
  } else if (cls == "EditBox") {
    kind = kindEditBox;
    long s = tab;
    if (style & 0x1000000) s |= wxBORDER_NONE;
    if (style & 0x2000000) s |= wxTE_READONLY;
    if (style & 0x4000000) s |= wxTE_PROCESS_ENTER;
    if (style & 0x10000000) s |= wxTE_MULTILINE;
    n = new EditBoxWnd(w, p, id, pos, size, s);
  } else if (cls == "CheckBox") {
    kind = kindCheckBox;
    n = new CheckBoxWnd(w, p, id, pos, size, tab, text);
  } else if (cls == "ComboBox") {
    kind = kindComboBox;
    long s = tab;
    if (style & 0x1000000) s |= wxCB_DROPDOWN;
    if (style & 0x2000000) s |= wxCB_READONLY;
    n = new ComboBoxWnd(w, p, id, pos, size, s);
  } else if ((style & 0x1) && !(style & 0x8)) {
    kind = kindFrame;
    n = new OverlappedWindow(w, p, pos, size, frameStyle(style, exStyle), text, style);
    // When several frames carry this bit, the one created last is the main window.
    if (style & 0x1000000) mainLayerWindow = w;
  } else {
    kind = kindChild;
    n = new ChildWindow(w, p, pos, size, panelStyle(style, exStyle), text, style);
  }
  if (!n) {
    w->setHandler(nullptr);
    return -1;
  }
  // Controls keep the toolkit's own minimum. When only one value is -1, that side stays without a
  // limit.
  if ((kind == kindFrame || kind == kindChild) && (minWidth != -1 || minHeight != -1))
    n->SetSizeHints(minWidth, minHeight);
  // Pointer and kind are stored before onCreate, because calls made from there, such as setText,
  // find the toolkit window through both.
  w->setNativeWindow(n);
  w->setKind(kind);
  w->setListener(parent);
  w->setHandler(this);
  // The object is complete from here on: onCreate may use the window and create children, and
  // afterNativeCreated follows once it has returned.
  w->onCreate();
  w->afterNativeCreated();
  return 0;
}

int DLLApp::setText(GenWnd* w, const char* text) {
  wxWindow* n = nativeOf(w);
  if (!n) return 0;
  // The kind was set by createNative together with the control's class, which is what makes the
  // static casts valid. Kinds not listed here give -1.
  switch (w->getKind()) {
    case kindFrame: static_cast<wxTopLevelWindow*>(n)->SetTitle(fromUtf8(text)); return 0;
    case kindChild: static_cast<ChildWindow*>(n)->setStoredText(text); return 0;
    // ChangeValue sends no text event, so a text set by the program is not reported as if the user
    // had typed it.
    case kindEditBox: static_cast<wxTextCtrl*>(n)->ChangeValue(fromUtf8(text)); return 0;
    case kindCheckBox:
    case kindButton:
    case kindStatic: n->SetLabel(fromUtf8(text)); return 0;
    default: return -1;
  }
}

int DLLApp::getText(GenWnd* w, char* buffer, int length) {
  wxWindow* n = nativeOf(w);
  if (!n) return 0;
  switch (w->getKind()) {
    case kindStatic: copyOut(utf8(n->GetLabel()), buffer, length); return 0;
    // Only an edit box returns the number of bytes, or the size needed when the buffer is null.
    // The other kinds copy the text and return 0.
    case kindEditBox: return copyOut(utf8(static_cast<wxTextCtrl*>(n)->GetValue()), buffer, length);
    case kindChild: copyOut(static_cast<ChildWindow*>(n)->storedText(), buffer, length); return 0;
    case kindFrame: copyOut(utf8(static_cast<wxTopLevelWindow*>(n)->GetTitle()), buffer, length); return 0;
    default: return -1;
  }
}

int DLLApp::getSystemColor(int index, std::uint32_t* colour) {
  if (!colour) return 0;
  // An override wins over the toolkit's colour and is given as it is, without the adjustment
  // below.
  if (overrides.get(index, colour)) return 0;
  wxSystemColour sys = wxSYS_COLOUR_WINDOWTEXT;
  // Zero means that the colour is used unchanged. Indices without a case of their own, such as 2,
  // get the window text colour.
  double factor = 0.0;
  switch (index) {
    case 0: sys = wxSYS_COLOUR_BTNFACE; break;
    case 1:
      sys = wxSYS_COLOUR_WINDOW;
      factor = 0.85;
      break;
    case 3: sys = wxSYS_COLOUR_3DDKSHADOW; break;
    case 4: sys = wxSYS_COLOUR_BTNHIGHLIGHT; break;
    case 6: sys = wxSYS_COLOUR_WINDOW; break;
    case 8: sys = wxSYS_COLOUR_APPWORKSPACE; break;
    case 10:
      sys = wxSYS_COLOUR_WINDOW;
      factor = 1.2;
      break;
    default: break;
  }
  const std::uint32_t c = rgbOf(wxSystemSettings::GetColour(sys));
  *colour = factor > 0.0 ? adjustColourValue(c, factor) : c;
  return 0;
}

namespace {
// The file dialogs' answers go through the provider when there is one.
int dialogResult(const wxString& path, char* buffer, int length) {
  // An empty path counts as cancelled and leaves the buffer alone. Otherwise the answer is 1, even
  // if the path had to be cut to fit.
  if (path.empty()) return 0;
  copyOut(utf8(path), buffer, length);
  return 1;
}
}  // namespace

// The toolkit's file dialog, for open and save alike.
int DLLApp::fileDialog(GenWnd* w, char* buffer, int length, const char* caption, long style, const char* folder,
                       const char* file) {
  // The filters come from lastWildcard, which the caller must have filled just before.
  wxFileDialog d(nativeOf(w), fromUtf8(caption), fromUtf8(folder), fromUtf8(file), fromUtf8(lastWildcard.c_str()),
                 style);
  return d.ShowModal() == wxID_OK ? dialogResult(d.GetPath(), buffer, length) : 0;
}

int DLLApp::openFileDialog(GenWnd* w, char* buffer, int length, const char* caption, const char* filters, int flags,
                           const char* ext, const char* folder, const char* file) {
  lastWildcard = filterToWildcard(filters);
  // The provider replaces the dialog before it is built, so the modal hook is not asked about it.
  // Only the provider receives ext.
  if (provider) return provider->openDialog(w, buffer, length, caption, lastWildcard.c_str(), flags, ext, folder, file);
  return fileDialog(w, buffer, length, caption,
                    wxFD_OPEN | ((flags & 1) ? wxFD_FILE_MUST_EXIST : 0) | ((flags & 2) ? wxFD_MULTIPLE : 0), folder,
                    file);
}

int DLLApp::saveFileDialog(GenWnd* w, char* buffer, int length, const char* caption, const char* filters, int flags,
                           const char* ext, const char* folder, const char* file) {
  lastWildcard = filterToWildcard(filters);
  if (provider) return provider->saveDialog(w, buffer, length, caption, lastWildcard.c_str(), flags, ext, folder, file);
  // Flag 1 has another meaning here than when opening: it asks before overwriting instead of
  // requiring that the file exists.
  return fileDialog(w, buffer, length, caption, wxFD_SAVE | ((flags & 1) ? wxFD_OVERWRITE_PROMPT : 0), folder, file);
}

int DLLApp::chooseFolder(GenWnd* w, char* buffer, int length, const char* caption, int flags, const char* folder) {
  // The flags reach only the provider; the toolkit's dialog is opened without any.
  if (provider) return provider->chooseFolder(w, buffer, length, caption, flags, folder);
  wxDirDialog d(nativeOf(w), fromUtf8(caption), fromUtf8(folder), 0);
  return d.ShowModal() == wxID_OK ? dialogResult(d.GetPath(), buffer, length) : 0;
}

// Gives three bytes for each pixel, red first and without alpha, so a 2 by 2 picture takes 12
// bytes. The caller owns the array and frees it with delete[]. On failure the answer is null and
// width and height are left unchanged.
unsigned char* DLLApp::loadImage(const char* path, int* width, int* height) {
  if (!path) return nullptr;
  wxImage img;
  {
    wxLogNull quiet;  // an unreadable file is an answer, not a message box
    if (!wxFileExists(fromUtf8(path)) || !img.LoadFile(fromUtf8(path)) || !img.IsOk()) return nullptr;
  }
  const size_t n = static_cast<size_t>(img.GetWidth()) * static_cast<size_t>(img.GetHeight()) * 3;
  // An image too large for memory is answered with null like an unreadable one, instead of an
  // exception passing into the caller.
  auto* out = new (std::nothrow) unsigned char[n];
  if (!out) return nullptr;
  std::memcpy(out, img.GetData(), n);
  if (width) *width = img.GetWidth();
  if (height) *height = img.GetHeight();
  return out;
}

PaintStruct* DLLApp::beginOffscreenPaint(int width, int height) {
  PaintStruct* result = nullptr;
  // The work is handed to execute, as toolkit objects belong to the GUI thread. It captures locals
  // by reference, so it must have finished when execute returns; endPaint and popupMenu depend on
  // the same.
  FunctionCall c([&](GUIHandler*) {
    if (width <= 0 || height <= 0) return;
    auto* bitmap = new wxBitmap(width, height);
    if (!bitmap->IsOk()) {
      delete bitmap;
      return;
    }
    auto* dc = new wxMemoryDC();
    // The device context now draws into the bitmap without owning it, so the bitmap has to live
    // longer. That is why the failure path below deletes the context first.
    dc->SelectObject(*bitmap);
    if (!dc->IsOk()) {
      delete dc;
      delete bitmap;
      return;
    }
    result = new PaintStruct_wx(dc, bitmap);
  });
  execute(&c, 1);
  return result;
}

void DLLApp::endPaint(PaintStruct* context) {
  // A context of another type, or null, is ignored and not deleted.
  auto* ctx = dynamic_cast<PaintStruct_wx*>(context);
  if (!ctx) return;
  FunctionCall c([&](GUIHandler*) {
    // The order matters: the bitmap is taken out so that deleting ctx does not delete it, and the
    // device context is fetched while ctx still exists. The bitmap is then deselected, and it is
    // deleted last. For a window's own paint both pointers are null and only ctx goes.
    wxBitmap* bitmap = ctx->takeBitmap();
    wxMemoryDC* dc = ctx->memoryContext();
    delete ctx;
    if (dc) dc->SelectObject(wxNullBitmap);
    delete dc;
    delete bitmap;
  });
  execute(&c, 1);
}

namespace {
class Menu_wx : public Menu {
 public:
  // A member, so it ends with this object and must not be handed to anything that would delete it.
  wxMenu menu;
  // Copies of the item texts in the order they were added, without separators; longestItemText
  // points into them.
  std::vector<std::string> texts;
  int width = 0;
  void appendItem(int id, const char* text, int kind, int enabled) override {
    texts.push_back(text ? text : "");
    // Kind 1 makes an item that can be checked; any other kind gives a plain one.
    wxMenuItem* item = kind == 1 ? menu.AppendCheckItem(id, fromUtf8(text)) : menu.Append(id, fromUtf8(text));
    if (!enabled) item->Enable(false);
  }
  void appendSeparator() override { menu.AppendSeparator(); }
  void enableItem(int id, int flag) override { menu.Enable(id, flag != 0); }
  void checkItem(int id, int flag) override { menu.Check(id, flag != 0); }
  // Compares lengths in bytes, not in drawn width, so a letter of two UTF-8 bytes counts twice.
  // The first of equally long texts wins, and an empty menu gives null. The pointer may become
  // invalid when another item is appended.
  const char* longestItemText() const override {
    const std::string* best = nullptr;
    for (const auto& t : texts)
      if (!best || t.size() > best->size()) best = &t;
    return best ? best->c_str() : nullptr;
  }
  void setWidth(int w) override { width = w; }
};
}  // namespace

Menu* DLLApp::createMenu() { return new Menu_wx(); }

wxMenu* toolkitMenu(Menu* menu) {
  auto* m = dynamic_cast<Menu_wx*>(menu);
  return m ? &m->menu : nullptr;
}

int DLLApp::popupMenu(GenWnd* w, Menu* m, int x, int y) {
  auto* menu = dynamic_cast<Menu_wx*>(m);
  wxWindow* n = nativeOf(w);
  if (!menu || !n) return 0;
  int r = 0;
  // PopupMenu returns only after the menu has closed, and the choice arrives as a menu event. The
  // result says that the menu was shown, not that something was chosen.
  FunctionCall c([&](GUIHandler*) { r = n->PopupMenu(&menu->menu, x, y) ? 1 : 0; });
  execute(&c, 1);
  return r;
}

void DLLApp::setWindowIcon(GenWnd* w, const unsigned char* rgba, int width, int height) {
  wxWindow* n = nativeOf(w);
  while (n && !n->IsTopLevel()) n = n->GetParent();
  // The icon belongs to the top-level window around w, which the loop above has looked up; the
  // picture must hold width * height * 4 bytes.
  if (!n || !rgba || width <= 0 || height <= 0) return;
  wxImage img(width, height);
  unsigned char* d = img.GetData();
  // Takes three of each four bytes and leaves the alpha out: pixel 2 is read at byte 8 and written
  // at byte 6.
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
    std::memcpy(d + 3 * i, rgba + 4 * i, 3);
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(img));
  static_cast<wxTopLevelWindow*>(n)->SetIcon(icon);
}

// The command numbers belong to the kind of control: 1 clears a combo box, inserts text into an
// edit box and reads a check box. The meaning of a and b changes with them; either may carry a
// pointer. Unknown commands of the controls handled here give 0.
std::intptr_t DLLApp::controlCommand(GenWnd* w, int cmd, std::intptr_t a, std::intptr_t b) {
  wxWindow* n = nativeOf(w);
  if (!n) return 0;
  switch (w->getKind()) {
    case kindComboBox: {
      auto* c = static_cast<wxComboBox*>(n);
      // Indices from the caller are checked against this, as the toolkit asserts on one that is
      // out of range.
      const int count = static_cast<int>(c->GetCount());
      switch (cmd) {
        case 1: c->Clear(); return 0;
        // The text comes in b, not in a, and the answer is the new item's index.
        case 2: return c->Append(fromUtf8(reinterpret_cast<const char*>(b)));
        case 3:
          // The pointer is stored as it is and stays the caller's; the control does not delete it.
          if (a >= 0 && a < count) c->SetClientData(static_cast<unsigned>(a), reinterpret_cast<void*>(b));
          return 0;
        case 4:
          // -1 fails this test too, so the command cannot be used to clear the selection.
          if (a >= 0 && a < count) c->SetSelection(static_cast<int>(a));
          return 0;
        // Gives -1 when nothing is selected.
        case 5: return c->GetSelection();
        case 6:
          // 0 can mean an index out of range or an item without data.
          return a >= 0 && a < count ? reinterpret_cast<std::intptr_t>(c->GetClientData(static_cast<unsigned>(a))) : 0;
        case 7: return count;
        // Half the space left over when the control stands in a height of a, less 2: for a 40 and
        // a control 30 high, (40 - 30) / 2 - 2 = 3.
        case 8: return (a - c->GetSize().GetHeight()) / 2 - 2;
        default: return 0;
      }
    }
    case kindEditBox:
      // Inserts at the caret and keeps the rest of the text, where setText replaces it all.
      if (cmd == 1) static_cast<wxTextCtrl*>(n)->WriteText(fromUtf8(reinterpret_cast<const char*>(a)));
      return 0;
    case kindCheckBox:
      if (cmd == 1) return static_cast<wxCheckBox*>(n)->GetValue() ? 1 : 0;
      if (cmd == 2) static_cast<wxCheckBox*>(n)->SetValue(a != 0);
      return 0;
    case kindReportView: return static_cast<ListViewWnd*>(n)->command(cmd, a, b);
    case kindGridView: return static_cast<GridViewWnd*>(n)->command(cmd, a, b);
    default: return 0;
  }
}

// Free functions of the backend.

namespace {
// Set only once the whole start has succeeded, so a failed start leaves it null and a later call
// tries again.
DLLApp* theApp = nullptr;
LRESULT passThrough(int code, WPARAM w, LPARAM l) { return CallNextHookEx(nullptr, code, w, l); }
}  // namespace

GUIHandler* startGuiInHostThread(HINSTANCE module, HostFocusCallback* focus) {
  // On a later call the module and the focus callback passed in are ignored; those of the first
  // successful start stay in use.
  if (theApp) return theApp;
  // A trial hook, removed at once: where hooks cannot be installed, the start is refused before
  // any toolkit state exists.
  HHOOK probe = SetWindowsHookExA(WH_GETMESSAGE, passThrough, module, GetCurrentThreadId());
  if (!probe) return nullptr;
  UnhookWindowsHookEx(probe);
  focusCallback = focus;
  auto* app = new DLLApp();
  // Has to come before wxEntryStart, which then uses this application object instead of looking
  // for another.
  wxApp::SetInstance(app);
  int argc = 1;
  // Static and writable, as the application keeps pointers to its arguments after this function
  // has returned.
  static wxChar name[] = wxT("kalo");
  static wxChar* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    // Once wxEntryStart has taken the application (a toolkit that cannot
    // open its display refuses it there), it has deleted it and cleared the
    // instance; only one it never took is still ours to delete.
    if (wxApp::GetInstance() == app) {
      wxApp::SetInstance(nullptr);
      delete app;
    }
    return nullptr;
  }
  if (!wxTheApp || !wxTheApp->CallOnInit()) {
    // The cleanup also deletes the application object, so there is no delete here or in the next
    // failure path.
    wxEntryCleanup();
    return nullptr;
  }
  if (!app->start(module)) {
    wxEntryCleanup();
    return nullptr;
  }
  theApp = app;
  return app;
}

GUIHandler* runningGui() { return theApp; }

namespace {
// A program linking the backend starts its toolkit through this copy, not
// through the module's (one toolkit in the process).
const bool theLinkRegistered = (setLinkedToolkit(&startGuiInHostThread), true);
}  // namespace

void closeMainFrame() {
  // A close that can be refused: it runs the frame's close handler, which informs the main layer
  // window and then vetoes it.
  if (theApp && theApp->mainFrame) theApp->mainFrame->Close(false);
}

wxWindow* toolkitWindow(GenWnd* window) { return nativeOf(window); }

// The page keys sit at 312 and 313 in the old numbering, which moves the codes that begin there in
// 3.x up by two: End goes from 312 to 314. Codes outside the tested ranges, such as letters, pass
// unchanged.
int legacyKeyCode(int k) {
  if (k == WXK_PAGEUP) return 312;
  if (k == WXK_PAGEDOWN) return 313;
  if (k >= WXK_END && k <= WXK_SCROLL) return k + 2;
  if (k >= WXK_NUMPAD_SPACE && k < WXK_SPECIAL1) return k + 2;
  return k;
}

std::uint32_t adjustColourValue(std::uint32_t rgb, double factor) {
  // The HSV value is the largest of the three channels, scaled to 0 to 1.
  const double v = static_cast<double>(std::max({(rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu})) / 255.0;
  // A bright colour has no room to get brighter, so the change is mirrored into darkening: white
  // has value 1.0 and turns 1.2 into 0.8, while 0x808080 at about 0.5 keeps 1.2.
  if (factor > 1.0 && v > 0.8) factor = 2.0 - factor;
  return scaleHsvValue(rgb, factor);
}

std::string filterToWildcard(const char* filters) {
  std::string r;
  if (!filters) return r;
  const char* p = filters;
  // At most 256 parts: a list without its closing empty string ends there.
  for (int part = 0; *p && part < 256; ++part) {
    // The bar goes before each part but the first, so none is left at the end: the parts Text,
    // *.txt, All and * give "Text|*.txt|All|*".
    if (!r.empty()) r += '|';
    const size_t n = std::strlen(p);
    r.append(p, n);
    // Steps over the zero to the next part. An empty part ends the list, so an empty description
    // would hide whatever follows it.
    p += n + 1;
  }
  return r;
}

}  // namespace QX_GUI

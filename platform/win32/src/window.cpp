// The headless window model.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win32/dlgtemplate.h"
#include "win32/driver.h"
#include "win32/module.h"
#include "win32/resources.h"
#include "win32/ui.h"

struct HWND__ {
  std::u16string cls;
  std::u16string text;
  DWORD style = 0, exStyle = 0;
  int id = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  bool dialog = false;
  bool enabled = true;
  WPARAM check = BST_UNCHECKED;
  LONG_PTR userData = 0, dlgUser = 0, msgResult = 0;
  HINSTANCE hinst = nullptr;
  RECT rect{0, 0, 0, 0};
  std::map<std::u16string, HANDLE> props;
};

namespace {
constexpr UINT KALO_WM_CLICK = 0x8001;  // the driver's click, before notification

std::set<HWND>& live() {
  static auto* s = new std::set<HWND>();
  return *s;
}

std::u16string lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

std::map<std::u16string, WNDCLASSW>& classes() {
  static auto* c = new std::map<std::u16string, WNDCLASSW>();
  return *c;
}

struct Posted {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
};
std::deque<Posted>& queue() {
  static std::deque<Posted> q;
  return q;
}

std::vector<win32::MessageBoxRecord>& boxes() {
  static std::vector<win32::MessageBoxRecord> b;
  return b;
}
std::deque<int>& answers() {
  static std::deque<int> a;
  return a;
}
bool commonControls = false;

bool valid(HWND h) { return h && live().count(h); }

// The standard controls keep their state in the window itself.
LRESULT controlProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  const std::u16string c = lower(h->cls);
  if (c == u"button") {
    const DWORD type = h->style & BS_TYPEMASK;
    switch (msg) {
      case BM_GETCHECK: return static_cast<LRESULT>(h->check);
      case BM_SETCHECK: h->check = w; return 0;
      case KALO_WM_CLICK:
        if (type == BS_AUTOCHECKBOX) h->check = h->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        if (type == BS_AUTORADIOBUTTON) h->check = BST_CHECKED;
        return 0;
      default: break;
    }
  }
  return DefWindowProcW(h, msg, w, l);
}

void destroyTree(HWND h) {
  const std::vector<HWND> kids = h->children;
  SendMessageW(h, WM_DESTROY, 0, 0);
  for (HWND k : kids)
    if (valid(k)) destroyTree(k);
  live().erase(h);
  delete h;
}
}  // namespace

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName) return 0;
  const std::u16string name = lower(wc->lpszClassName);
  if (classes().count(name)) return 0;
  classes()[name] = *wc;
  return static_cast<ATOM>(classes().size() + 0xC000);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) { return name && classes().erase(lower(name)) ? TRUE : FALSE; }

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE hInst, void* param) {
  if (!className) return nullptr;
  auto* h = new HWND__();
  h->cls = className;
  h->text = windowName ? windowName : u"";
  h->style = style;
  h->exStyle = exStyle;
  h->enabled = !(style & WS_DISABLED);
  h->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(menuOrId)) : 0;
  h->parent = valid(parent) ? parent : nullptr;
  h->hinst = hInst;
  h->rect = RECT{x, y, x + width, y + height};
  auto it = classes().find(lower(h->cls));
  h->proc = it != classes().end() && it->second.lpfnWndProc ? it->second.lpfnWndProc : controlProc;
  live().insert(h);
  if (h->parent) h->parent->children.push_back(h);
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  return h;
}

BOOL DestroyWindow(HWND h) {
  if (!valid(h)) return FALSE;
  if (h->parent && valid(h->parent)) {
    auto& k = h->parent->children;
    k.erase(std::remove(k.begin(), k.end(), h), k.end());
  }
  destroyTree(h);
  return TRUE;
}

BOOL IsWindow(HWND h) { return valid(h); }

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SETTEXT: h->text = l ? reinterpret_cast<const WCHAR*>(l) : u""; return TRUE;
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<WCHAR*>(l);
      if (!buf || w == 0) return 0;
      const size_t n = std::min<size_t>(h->text.size(), static_cast<size_t>(w) - 1);
      std::copy(h->text.begin(), h->text.begin() + static_cast<long>(n), buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(h->text.size());
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
  return proc ? proc(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

LRESULT SendMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (!valid(h)) return 0;
  if (h->dialog) {
    if (h->dlgProc) {
      h->msgResult = 0;
      const INT_PTR r = h->dlgProc(h, msg, w, l);
      if (!valid(h)) return r;
      if (r) return msg == WM_INITDIALOG ? r : (h->msgResult ? h->msgResult : r);
    }
    return DefWindowProcW(h, msg, w, l);
  }
  return h->proc ? h->proc(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

BOOL PostMessageW(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (!valid(h)) return FALSE;
  queue().push_back({h, msg, w, l});
  return TRUE;
}

int kaloPumpMessages() {
  int n = 0;
  while (!queue().empty()) {
    const Posted p = queue().front();
    queue().pop_front();
    SendMessageW(p.hwnd, p.msg, p.w, p.l);
    ++n;
  }
  return n;
}

HWND GetDlgItem(HWND dlg, int id) {
  if (!valid(dlg)) return nullptr;
  for (HWND k : dlg->children)
    if (k->id == id) return k;
  return nullptr;
}

int GetDlgCtrlID(HWND h) { return valid(h) ? h->id : 0; }
HWND GetParent(HWND h) { return valid(h) ? h->parent : nullptr; }

BOOL EnableWindow(HWND h, BOOL enable) {
  if (!valid(h)) return FALSE;
  const bool wasDisabled = !h->enabled;
  h->enabled = enable != 0;
  if (h->enabled)
    h->style &= ~WS_DISABLED;
  else
    h->style |= WS_DISABLED;
  SendMessageW(h, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND h) { return valid(h) && h->enabled; }

BOOL ShowWindow(HWND h, int cmd) {
  if (!valid(h)) return FALSE;
  const bool was = h->style & WS_VISIBLE;
  if (cmd)
    h->style |= WS_VISIBLE;
  else
    h->style &= ~WS_VISIBLE;
  return was;
}

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  return valid(h) ? static_cast<BOOL>(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

int GetWindowTextW(HWND h, LPWSTR buf, int max) {
  return valid(h)
             ? static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)))
             : 0;
}

int GetWindowTextLengthW(HWND h) { return valid(h) ? static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)) : 0; }
BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(dlg, id), text); }
UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int max) {
  return static_cast<UINT>(GetWindowTextW(GetDlgItem(dlg, id), buf, max));
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND b = GetDlgItem(dlg, id);
  if (!b) return FALSE;
  SendMessageW(b, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  return b ? static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)) : 0;
}

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  if (!valid(h)) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = h->userData;
      h->userData = value;
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(h->proc);
      h->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      old = h->id;
      h->id = static_cast<int>(value);
      break;
    case DWLP_USER:
      old = h->dialog ? h->dlgUser : 0;
      if (h->dialog) h->dlgUser = value;
      break;
    case DWLP_MSGRESULT:
      old = h->msgResult;
      h->msgResult = value;
      break;
    default: break;
  }
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  if (!valid(h)) return 0;
  switch (index) {
    case GWLP_USERDATA: return h->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(h->proc);
    case GWLP_ID: return h->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(h->hinst);
    case DWLP_USER: return h->dialog ? h->dlgUser : 0;
    case DWLP_MSGRESULT: return h->msgResult;
    default: return 0;
  }
}

int GetClassNameW(HWND h, LPWSTR buf, int max) {
  if (!valid(h) || !buf || max <= 0) return 0;
  const size_t n = std::min<size_t>(h->cls.size(), static_cast<size_t>(max) - 1);
  std::copy(h->cls.begin(), h->cls.begin() + static_cast<long>(n), buf);
  buf[n] = 0;
  return static_cast<int>(n);
}

BOOL SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  if (!valid(h) || !name) return FALSE;
  h->props[name] = data;
  return TRUE;
}

HANDLE GetPropW(HWND h, LPCWSTR name) {
  if (!valid(h) || !name) return nullptr;
  auto it = h->props.find(name);
  return it == h->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND h, LPCWSTR name) {
  if (!valid(h) || !name) return nullptr;
  auto it = h->props.find(name);
  if (it == h->props.end()) return nullptr;
  HANDLE d = it->second;
  h->props.erase(it);
  return d;
}

BOOL GetClientRect(HWND h, RECT* r) {
  if (!valid(h) || !r) return FALSE;
  *r = RECT{0, 0, h->rect.right - h->rect.left, h->rect.bottom - h->rect.top};
  return TRUE;
}

HWND CreateDialogIndirectParamW(HINSTANCE hInst, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM init) {
  win32::DialogTemplate t;
  std::string error;
  const size_t size = win32::DialogTemplateSize(tmpl);
  if (!tmpl || !win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), size, t, error)) {
    SetLastError(1813);  // resource type not found / damaged
    return nullptr;
  }
  auto* d = new HWND__();
  d->cls = u"#32770";
  d->text = t.title;
  d->style = t.style;
  d->dialog = true;
  d->dlgProc = proc;
  d->parent = valid(parent) ? parent : nullptr;
  d->hinst = hInst;
  d->rect = RECT{t.x, t.y, t.x + t.cx, t.y + t.cy};
  live().insert(d);
  if (d->parent) d->parent->children.push_back(d);
  for (const win32::DialogItem& it : t.items) {
    CreateWindowExW(it.exStyle, it.className.c_str(), it.title.c_str(), it.style | WS_CHILD, it.x, it.y, it.cx, it.cy,
                    d, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(it.id)), hInst, nullptr);
  }
  SendMessageW(d, WM_INITDIALOG, 0, init);
  return valid(d) ? d : nullptr;
}

HWND CreateDialogParamW(HINSTANCE hInst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const win32::DialogResource* r =
      win32::FindDialogResource(hInst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  if (!r) {
    SetLastError(1814);  // resource name not found
    return nullptr;
  }
  return CreateDialogIndirectParamW(hInst, reinterpret_cast<const DLGTEMPLATE*>(r->bytes), parent, proc, init);
}

BOOL EndDialog(HWND dlg, INT_PTR) { return DestroyWindow(dlg); }

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  boxes().push_back({owner, caption ? caption : u"", text ? text : u"", type});
  if (!answers().empty()) {
    const int a = answers().front();
    answers().pop_front();
    return a;
  }
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

void InitCommonControls() { commonControls = true; }

namespace win32 {
const std::vector<MessageBoxRecord>& MessageBoxLog() { return boxes(); }
void ClearMessageBoxLog() { boxes().clear(); }
void QueueMessageBoxAnswer(int answer) { answers().push_back(answer); }

void Click(HWND button) {
  if (!valid(button) || !button->enabled) return;
  SendMessageW(button, KALO_WM_CLICK, 0, 0);
  if (valid(button) && button->parent)
    SendMessageW(button->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button->id), static_cast<WORD>(BN_CLICKED)),
                 reinterpret_cast<LPARAM>(button));
}

void TypeText(HWND edit, const std::u16string& text) {
  if (!valid(edit) || !edit->enabled) return;
  SetWindowTextW(edit, text.c_str());
  if (edit->parent)
    SendMessageW(edit->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(edit->id), static_cast<WORD>(EN_CHANGE)),
                 reinterpret_cast<LPARAM>(edit));
}

std::vector<HWND> Children(HWND parent) { return valid(parent) ? parent->children : std::vector<HWND>(); }
int LiveWindowCount() { return static_cast<int>(live().size()); }
bool CommonControlsInitialised() { return commonControls; }
}  // namespace win32

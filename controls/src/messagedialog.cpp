/*
 * Shows a modal message box built from a dialog template in memory, with standard or custom
 * buttons, an optional link and an optional check box. runMessageDialog builds the template, runs
 * it and hands a MessageDialogState to the dialog procedure, which keeps the pointer in the window
 * and writes the check box's state back through it. In flags, the low three bits choose the
 * buttons and the bits 0x70 the icon and title.
 */
#include "controls/messagedialog.h"

#include <cstring>
#include <string>

#include "controls/debuglog.h"
#include "kutils/textencoding.h"
#include "win32/module.h"
#include "win32/shell.h"

namespace {
constexpr DWORD kButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;  // 0x10010001
constexpr DWORD kCheckStyle = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;    // 0x10010003

// The first call only measures. The buffer gets one unit more for the terminator, which the final
// resize cuts off again.
std::u16string wide(const char* text) {
  if (!text) return {};
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(text, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Accepts OK, the range from Abort to No, and the five custom ids. IDCANCEL is not among them, so
// Escape or the close box ends the dialog with 0 instead.
bool endsTheBox(int id) { return id == IDOK || (id >= IDABORT && id <= IDNO) || (id >= 63 && id <= 67); }
}  // namespace

// Compares the scheme without regard to ASCII case. A url shorter than the scheme fails at its
// terminator, so nothing past its end is read.
bool isWebAddress(const char* url) {
  if (!url) return false;
  auto starts = [&](const char* scheme) {
    for (size_t i = 0; scheme[i]; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// size counts characters including the terminator; a title that does not fit is cut and still
// terminated.
void messageDialogTitle(unsigned flags, WCHAR* out, int size) {
  if (!out || size <= 0) return;
  const char16_t* suffix = u"";
  switch (flags & 0x70) {
    case kMessageError: suffix = u" Error"; break;
    case kMessageWarning: suffix = u" Warning"; break;
    case kMessageInformation: suffix = u" Information"; break;
    default: break;
  }
  const std::u16string title = std::u16string(u"Kalo") + suffix;
  const size_t n = title.size() < static_cast<size_t>(size) ? title.size() : static_cast<size_t>(size) - 1;
  std::memcpy(out, title.data(), n * sizeof(WCHAR));
  out[n] = 0;
}

// Positions are in dialog units. The buttons are lined up from the right edge at 384, as in 334 +
// 50.
void buildMessageTemplate(IUtilsDlgCtor& t, const char* message, unsigned flags, const char* linkText, const char* url,
                          bool checkBox, const char* const* customTexts) {
  WCHAR title[32];
  messageDialogTitle(flags, title, 32);
  t.beginTemplate(title, 0, 0, 391, 102, WS_POPUP | WS_CAPTION | DS_CENTER | DS_FIXEDSYS, 0);
  switch (flags & 7) {
    case kMessageOk: t.addControl(IUtilsDlgCtor::Button, IDOK, u"OK", kButtonStyle, 334, 82, 50, 14); break;
    case kMessageYesNo:
      t.addControl(IUtilsDlgCtor::Button, IDYES, u"Yes", kButtonStyle, 283, 82, 50, 14);
      t.addControl(IUtilsDlgCtor::Button, IDNO, u"No", kButtonStyle, 334, 82, 50, 14);
      break;
    case kMessageAbortRetryIgnore:
      t.addControl(IUtilsDlgCtor::Button, IDABORT, u"Abort", kButtonStyle, 232, 82, 50, 14);
      t.addControl(IUtilsDlgCtor::Button, IDRETRY, u"Retry", kButtonStyle, 283, 82, 50, 14);
      t.addControl(IUtilsDlgCtor::Button, IDIGNORE, u"Ignore", kButtonStyle, 334, 82, 50, 14);
      break;
    case kMessageCustom:
      if (customTexts) {
        int k = 0;
        // Goes from the last text to the first so that the last one stands rightmost. k counts
        // only the texts present, so a null leaves no gap: with only texts 0 and 2, id 65 lands at
        // 384 - 71 = 313 and id 63 at 242.
        for (int id = 67; id >= 63; --id)
          if (const char* text = customTexts[id - 63]) {
            ++k;
            t.addControl(IUtilsDlgCtor::Button, static_cast<DWORD>(id), wide(text).c_str(), kButtonStyle, 384 - 71 * k,
                         82, 70, 14);
          }
      }
      break;
    default: break;
  }
  // Without an address to open there is no link button, even when a text was given.
  if (linkText && url && *url)
    t.addControl(IUtilsDlgCtor::Button, kMessageLinkId, wide(linkText).c_str(), kButtonStyle, 55, 58, 323, 18);
  if (checkBox)
    t.addControl(IUtilsDlgCtor::Button, kMessageCheckId, u"Do not show this message again", kCheckStyle, 7, 85, 126,
                 10);
  t.addControl(IUtilsDlgCtor::Static, kMessageIconId, u"", WS_VISIBLE | SS_ICON, 7, 7, 20, 20);
  t.addControl(IUtilsDlgCtor::Static, kMessageTextId, wide(message).c_str(), WS_VISIBLE, 48, 7, 336, 47);
}

// Returns the id of the button pressed, or 0 if the box could not be shown or was closed without
// an answer. Passing null for doNotShowAgain leaves out the check box.
int runMessageDialog(HWND owner, const char* message, unsigned flags, const char* linkText, const char* url,
                     int* doNotShowAgain, const char* const* customTexts) {
  IUtilsDlgCtor t;
  buildMessageTemplate(t, message, flags, linkText, url, doNotShowAgain != nullptr, customTexts);
  DLGTEMPLATE* tmpl = t.buildTemplate();
  if (!tmpl) {
    logPrintf("Message box: no memory for its template\n");
    return 0;
  }
  MessageDialogState state;
  state.flags = flags;
  if (url) {
    // Cut to the state's size; an address cut short is no address to open.
    const size_t n = std::strlen(url);
    if (n < sizeof state.url) std::memcpy(state.url, url, n + 1);
  }
  // The call returns only after the dialog has ended, so the state can live on this stack frame
  // and the template can be freed right after.
  const INT_PTR r =
      DialogBoxIndirectParamW(win32::ThisModule(), tmpl, owner, messageDialogProc, reinterpret_cast<LPARAM>(&state));
  freeDialogTemplate(tmpl);
  if (doNotShowAgain) *doNotShowAgain = state.check;
  return r < 0 ? 0 : static_cast<int>(r);
}

INT_PTR messageDialogProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<MessageDialogState*>(l);
      // Later messages do not carry the pointer, so it is stored in the window for WM_COMMAND to
      // fetch.
      SetWindowLongPtrW(dlg, DWLP_USER, l);
      if (!state) return 1;
      const WCHAR* icon = IDI_ASTERISK;
      switch (state->flags & 0x70) {
        case kMessageError: icon = IDI_HAND; break;
        case kMessageQuestion: icon = IDI_QUESTION; break;
        case kMessageWarning: icon = IDI_EXCLAMATION; break;
        default: break;
      }
      SendDlgItemMessageW(dlg, kMessageIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
      state->check = 0;
      SetFocus(dlg);
      // All push buttons carry the default style, so the dialog is told explicitly which one Enter
      // presses: Retry among Abort, Retry and Ignore, and the first custom button for custom
      // texts.
      switch (state->flags & 7) {
        case kMessageOk: SendMessageW(dlg, DM_SETDEFID, IDOK, 0); break;
        case kMessageYesNo: SendMessageW(dlg, DM_SETDEFID, IDYES, 0); break;
        case kMessageAbortRetryIgnore: SendMessageW(dlg, DM_SETDEFID, IDRETRY, 0); break;
        case kMessageCustom: SendMessageW(dlg, DM_SETDEFID, kMessageFirstCustomButton, 0); break;
        default: break;
      }
      return 1;
    }
    case WM_COMMAND: {
      auto* state = reinterpret_cast<MessageDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
      const int id = LOWORD(w);
      if (endsTheBox(id)) {
        // The check box must be read before the dialog ends. Closing without an answer skips this,
        // so check keeps the 0 set at the start.
        if (state) state->check = static_cast<int>(SendDlgItemMessageW(dlg, kMessageCheckId, BM_GETCHECK, 0, 0));
        EndDialog(dlg, id);
      } else if (id == kMessageCheckId) {
      } else if (id == kMessageLinkId) {
        // The shell's open verb would also start programs and files, so only http and https
        // addresses are passed on. The box stays open afterwards.
        if (state && isWebAddress(state->url))
          ShellExecuteA(nullptr, "open", state->url, nullptr, nullptr, SW_SHOWDEFAULT);
        else
          logPrintf("Message box: the link is no web address and was not opened: %s\n", state ? state->url : "");
      } else {
        EndDialog(dlg, 0);
      }
      return 1;
    }
    // Zero tells the dialog manager to handle the message itself.
    default: return 0;
  }
}

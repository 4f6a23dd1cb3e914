#pragma once
// The control utilities' message box, built from an in-memory template: an
// icon, the message, a button set or up to five buttons of the caller's
// texts, an optional link that opens a web address and an optional "Do not
// show this message again" check box. The host side (quiet mode, the host's
// main window, the debug log entry) is showMessageDialog in
// controls/messagebox.h.
#include "controls/dlgctor.h"
#include "win32/ui.h"

// Button sets (bits 0-2 of the flags) and icons (bits 4-6), with the values
// of the Windows message-box flags.
constexpr unsigned kMessageOk = 0x0, kMessageAbortRetryIgnore = 0x2, kMessageYesNo = 0x4, kMessageCustom = 0x7;
constexpr unsigned kMessageError = 0x10, kMessageQuestion = 0x20, kMessageWarning = 0x30, kMessageInformation = 0x40;
// Control ids of the box.
constexpr int kMessageFirstCustomButton = 63;  // 63 to 67
constexpr int kMessageTextId = 4282, kMessageIconId = 4283, kMessageCheckId = 4284, kMessageLinkId = 4285;

// What the box's procedure keeps: the flags, the check box's state and the
// link's address.
struct MessageDialogState {
  unsigned flags = 0;
  int check = 0;
  char url[2048] = {};
};

// "Kalo" and the suffix of the icon bits (" Error", " Warning",
// " Information" or nothing).
void messageDialogTitle(unsigned flags, WCHAR* out, int size);
// The box's template. Texts are UTF-8; customTexts holds five texts (or
// nulls) for the buttons 63 to 67, placed from the right in the order 67 to
// 63. The link is there when its text and the URL are given.
void buildMessageTemplate(IUtilsDlgCtor& t, const char* message, unsigned flags, const char* linkText, const char* url,
                          bool checkBox, const char* const* customTexts);
// Runs the box modally over `owner`: the id of the button that closed it,
// 0 when it was closed otherwise; *doNotShowAgain takes the check box.
int runMessageDialog(HWND owner, const char* message, unsigned flags, const char* linkText, const char* url,
                     int* doNotShowAgain, const char* const* customTexts);
INT_PTR messageDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Whether the link may be opened: http and https addresses only (anything
// else could start a program or open a local file).
bool isWebAddress(const char* url);

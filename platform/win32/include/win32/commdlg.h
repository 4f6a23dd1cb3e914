#pragma once
// The common dialogs: the colour picker and the open/save file dialogs. They
// show nothing; each call is recorded and answered from what the driver
// queued (win32::QueueColourAnswer, win32::QueueFileAnswer); with nothing
// queued the user cancels.
#include "win32/types.h"

constexpr DWORD CC_RGBINIT = 0x1;
constexpr DWORD CC_FULLOPEN = 0x2;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

struct CHOOSECOLORW {
  DWORD lStructSize = sizeof(CHOOSECOLORW);
  HWND hwndOwner = nullptr;
  HWND hInstance = nullptr;
  COLORREF rgbResult = 0;
  COLORREF* lpCustColors = nullptr;  // 16 entries
  DWORD Flags = 0;
  LPARAM lCustData = 0;
  void* lpfnHook = nullptr;
  LPCWSTR lpTemplateName = nullptr;
};

struct OPENFILENAMEW {
  DWORD lStructSize = sizeof(OPENFILENAMEW);
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  LPCWSTR lpstrFilter = nullptr;  // pairs of zero-terminated texts, then a zero
  LPWSTR lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;
  LPWSTR lpstrFile = nullptr;  // in: the initial name; out: the chosen path
  DWORD nMaxFile = 0;          // in code units, terminator included
  LPWSTR lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  LPCWSTR lpstrInitialDir = nullptr;
  LPCWSTR lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  LPCWSTR lpstrDefExt = nullptr;
  // With OFN_ENABLEHOOK / OFN_ENABLETEMPLATE: the caller's data, the hook
  // procedure of the panel and its dialog template (none is run here).
  LPARAM lCustData = 0;
  void* lpfnHook = nullptr;
  LPCWSTR lpTemplateName = nullptr;
};

constexpr DWORD OFN_ENABLEHOOK = 0x20;
constexpr DWORD OFN_ENABLETEMPLATE = 0x40;
constexpr DWORD OFN_EXPLORER = 0x80000;
constexpr DWORD OFN_ENABLESIZING = 0x800000;
// Explorer-style dialog notifications and messages.
constexpr UINT CDN_SELCHANGE = static_cast<UINT>(-602);
constexpr UINT CDM_GETFILEPATH = 0x0400 + 101;

extern "C++" {
KWIN_API BOOL ChooseColorW(CHOOSECOLORW* cc);
// FALSE when cancelled, or when the chosen path does not fit lpstrFile (then
// CommDlgExtendedError answers FNERR_BUFFERTOOSMALL and the buffer's first
// two units hold the needed size).
KWIN_API BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
KWIN_API BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
KWIN_API DWORD CommDlgExtendedError();
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
}

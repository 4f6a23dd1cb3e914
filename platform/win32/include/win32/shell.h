#pragma once
// Starting documents and programs through the shell. Nothing is started:
// every launch is recorded (win32::ShellLog). A file that names a URL
// (a scheme and ':') is opened only when the scheme is http or https;
// anything else is refused with SE_ERR_ACCESSDENIED and recorded as refused.
#include <string>
#include <vector>

#include "win32/types.h"

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;

// Files dropped on a window: WM_DROPFILES carries the drop (wparam) to a
// window that accepts files.
constexpr UINT WM_DROPFILES = 0x0233;
struct HDROP__;
using HDROP = HDROP__*;

// File operations of the shell. Only deletion into the recycle bin is
// carried out: the files of the list (each zero-terminated, the list ended
// by a second zero; '\\' and '/' both separate) move into the stand-in's
// recycle folder, and nothing is ever deleted for good (a deletion without
// FOF_ALLOWUNDO, and every other function, is refused).
constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;
constexpr WORD FOF_SILENT = 0x0004;
constexpr WORD FOF_NOCONFIRMATION = 0x0010;
constexpr WORD FOF_ALLOWUNDO = 0x0040;
constexpr WORD FOF_NOERRORUI = 0x0400;
constexpr int DE_FILE_NOT_FOUND = 0x02;
constexpr int DE_ACCESS_DENIED = 0x05;
constexpr int DE_INVALID_FUNCTION = 0x78;

struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;
  LPCSTR pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  void* hNameMappings;
  LPCSTR lpszProgressTitle;
};

extern "C++" {
// 0 when every file of the list went to the recycle folder, else the first
// failure's code (the files before it stay recycled).
KWIN_API int SHFileOperationA(SHFILEOPSTRUCTA* operation);
KWIN_API void DragAcceptFiles(HWND hwnd, BOOL accept);
// Index 0xFFFFFFFF: the number of files. A null buffer: the length of file
// `index`; else at most size - 1 characters of it and a terminator, and the
// number copied. 0 for an index outside the drop.
KWIN_API UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
// The drop's memory is the sender's; finishing it changes nothing here.
KWIN_API void DragFinish(HDROP drop);
// Answers a value above 32 on success, an error code up to 32 otherwise.
KWIN_API HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                 int show);
KWIN_API HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
}

namespace win32 {
// Where recycled files go (created when needed); by default a folder
// "kalo_recycle_<process id>" in the temporary folder.
KWIN_API void SetRecycleFolder(const std::string& folder);
KWIN_API std::string RecycleFolder();
struct RecycleRecord {
  std::string original;  // the path as given, separators made '/'
  std::string recycled;  // where the file now is
  WORD flags;
};
KWIN_API std::vector<RecycleRecord> RecycleLog();
KWIN_API void ClearRecycleLog();
}  // namespace win32

#pragma once
// Module resources: string tables, bitmaps and dialog templates. The
// project's resource compiler turns a module's description into a table
// that registers itself with its module when the module is loaded.
#include "win32/types.h"
#include "win32/ui.h"

struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;

namespace win32 {
struct StringResource {
  UINT id;
  const WCHAR* text;
};
struct BitmapResource {
  UINT id;
  int width, height;
  const BYTE* rgb;  // width * height * 3 bytes, top row first
};
struct DialogResource {
  UINT id;
  const BYTE* bytes;  // DLGTEMPLATEEX, its size in the word ahead of it (DialogTemplateSize)
};
// A text resource of a custom kind (a shader program): its bytes as the
// file held them, `size` of them, with a zero after the last.
struct TextResource {
  UINT id;
  const char* text;
  size_t size;
};
struct ResourceTable {
  const StringResource* strings;
  size_t stringCount;
  const BitmapResource* bitmaps;
  size_t bitmapCount;
  const DialogResource* dialogs;
  size_t dialogCount;
  const TextResource* texts = nullptr;
  size_t textCount = 0;
};
KWIN_API void RegisterResources(HMODULE module, const ResourceTable* table);
KWIN_API void UnregisterResources(HMODULE module, const ResourceTable* table);
KWIN_API const DialogResource* FindDialogResource(HINSTANCE hInst, UINT id);
// A SHADER resource of the module; null when it has none of that id.
KWIN_API const TextResource* FindShaderResource(HINSTANCE hInst, UINT id);
// A bitmap of the model: RGB pixels, top row first.
struct Bitmap {
  int width = 0, height = 0;
  std::uint8_t* rgb = nullptr;
};
KWIN_API const Bitmap* BitmapOf(HBITMAP h);
KWIN_API HBITMAP CreateBitmapRGB(int width, int height, const BYTE* rgb);
}  // namespace win32

extern "C++" {
// Windows semantics: bufSize 0 stores a pointer to the read-only text in
// *buf and returns its length.
KWIN_API int LoadStringW(HINSTANCE hInst, UINT id, LPWSTR buf, int bufSize);
KWIN_API HBITMAP LoadBitmapW(HINSTANCE hInst, LPCWSTR name);
KWIN_API BOOL DeleteObject(void* obj);
KWIN_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Index of the first image added, -1 when the bitmap's height differs from
// the list's or its width is no multiple of it, or the mask does not match.
KWIN_API int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
KWIN_API int ImageList_GetImageCount(HIMAGELIST list);
KWIN_API BOOL ImageList_Destroy(HIMAGELIST list);
}

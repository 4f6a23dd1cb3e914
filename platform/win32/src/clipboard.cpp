// The clipboard: what was placed on it, owned by it.
#include "win32/clipboard.h"

#include <map>

#include "model.h"

namespace {
// One open at a time, whoever asks: a second OpenClipboard fails until CloseClipboard, even for
// the same owner.
bool open = false;
HWND opener = nullptr;
// Allocated once and never freed, so the map can still be used while other statics are being
// destroyed.
std::map<UINT, HANDLE>& data() {
  static auto* d = new std::map<UINT, HANDLE>();
  return *d;
}
void release(UINT format, HANDLE h) {
  if (format == CF_BITMAP) DeleteObject(h);
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
  if (open) return FALSE;
  open = true;
  // CloseClipboard leaves this in place, so ClipboardOwner keeps naming the last window that
  // opened the clipboard.
  opener = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  if (!open) return FALSE;
  open = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!open) return FALSE;
  for (auto& [f, h] : data()) release(f, h);
  data().clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE h) {
  if (!open || !h || format != CF_BITMAP) return nullptr;  // bitmaps are all the suite places
  auto it = data().find(format);
  // Placing the handle that is already stored must not release it, or the map would keep a deleted
  // bitmap.
  if (it != data().end() && it->second != h) release(format, it->second);
  data()[format] = h;
  return h;
}

HANDLE GetClipboardData(UINT format) {
  if (!open) return nullptr;
  auto it = data().find(format);
  return it == data().end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) { return data().count(format) ? TRUE : FALSE; }

namespace win32 {
HBITMAP ClipboardBitmap() {
  auto it = data().find(CF_BITMAP);
  return it == data().end() ? nullptr : static_cast<HBITMAP>(it->second);
}
HWND ClipboardOwner() { return opener; }
}  // namespace win32

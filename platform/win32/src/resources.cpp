/*
 * Finds strings, bitmaps, dialogs and texts by module and number in tables that modules register
 * at run time, and cuts bitmaps into image lists. Registration fills one shared map, and a single
 * template search serves the four kinds of lookup, which differ only in the member pointers they
 * pass. Loading a bitmap fills a new surface from the table's RGB bytes; adding to an image list
 * goes the other way, through BitmapOf, which packs a surface into RGB bytes first. Tables are
 * held by pointer, so each must live until it is unregistered.
 */
#include "win32/resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "model.h"

// Both sizes are above zero, checked at creation, so ImageList_Add may divide by cx. The flags
// matter later, when ILC_MASK decides whether a mask is used.
struct _IMAGELIST {
  int cx, cy;
  UINT flags;
  std::vector<std::vector<std::uint8_t>> images;  // RGBA, cx * cy * 4 each
};

namespace {
std::map<HMODULE, std::vector<const win32::ResourceTable*>>& tables() {
  // Never destroyed: modules unregister from their own static destructors.
  static auto* t = new std::map<HMODULE, std::vector<const win32::ResourceTable*>>();
  return *t;
}

// The first resource of kind `Item` with `id` among the module's tables.
template <class Item>
const Item* find(HINSTANCE h, UINT id, const Item* win32::ResourceTable::*items, size_t win32::ResourceTable::*count) {
  // The two member pointers choose the array and its length inside each table. Tables are searched
  // in the order of registration, so for an id found in two of them the earlier table wins.
  auto it = tables().find(h);
  if (it == tables().end()) return nullptr;
  for (const win32::ResourceTable* t : it->second)
    for (size_t i = 0; i < t->*count; ++i)
      if ((t->*items)[i].id == id) return &(t->*items)[i];
  return nullptr;
}

const win32::StringResource* findString(HINSTANCE h, UINT id) {
  return find(h, id, &win32::ResourceTable::strings, &win32::ResourceTable::stringCount);
}

const win32::BitmapResource* findBitmap(HINSTANCE h, UINT id) {
  return find(h, id, &win32::ResourceTable::bitmaps, &win32::ResourceTable::bitmapCount);
}
}  // namespace

namespace win32 {
void RegisterResources(HMODULE module, const ResourceTable* table) {
  if (table) tables()[module].push_back(table);
}

void UnregisterResources(HMODULE module, const ResourceTable* table) {
  auto it = tables().find(module);
  if (it == tables().end()) return;
  auto& v = it->second;
  // Removes every entry for this table, even if it was registered more than once; a module without
  // tables then loses its map entry.
  v.erase(std::remove(v.begin(), v.end(), table), v.end());
  if (v.empty()) tables().erase(it);
}

const DialogResource* FindDialogResource(HINSTANCE h, UINT id) {
  return find(h, id, &ResourceTable::dialogs, &ResourceTable::dialogCount);
}

const TextResource* FindShaderResource(HINSTANCE h, UINT id) {
  return find(h, id, &ResourceTable::texts, &ResourceTable::textCount);
}

// Packs the surface's current pixels into storage held by the handle itself. The result is a
// snapshot: later drawing shows only after another call, which also rewrites the bytes an earlier
// result points to.
const Bitmap* BitmapOf(HBITMAP h) {
  if (!h) return nullptr;
  h->rgb.resize(static_cast<size_t>(h->width) * static_cast<size_t>(h->height) * 3);
  for (int y = 0; y < h->height; ++y)
    for (int x = 0; x < h->width; ++x) {
      const COLORREF c = h->get(x, y);
      std::uint8_t* p = &h->rgb[(static_cast<size_t>(y) * static_cast<size_t>(h->width) + static_cast<size_t>(x)) * 3];
      p[0] = GetRValue(c);
      p[1] = GetGValue(c);
      p[2] = GetBValue(c);
    }
  h->bm.width = h->width;
  h->bm.height = h->height;
  h->bm.rgb = h->rgb.data();
  return &h->bm;
}

// Expects width * height * 3 bytes with no padding between rows: at width 10, pixel (2, 1) starts
// at byte (10 + 2) * 3 = 36.
HBITMAP CreateBitmapRGB(int width, int height, const BYTE* rgb) {
  if (width <= 0 || height <= 0) return nullptr;
  HBITMAP b = CreateBitmap(width, height, 1, 32, nullptr);
  if (!b) return nullptr;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const BYTE* p = rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
      b->set(x, y, RGB(p[0], p[1], p[2]));
    }
  return b;
}
}  // namespace win32

int LoadStringW(HINSTANCE hInst, UINT id, LPWSTR buf, int bufSize) {
  const win32::StringResource* s = findString(hInst, id);
  if (bufSize == 0) {
    // With size 0, buf is taken as the place for a pointer and receives the address of the
    // resource's own text, which is not copied. A null buf just asks for the length.
    if (buf) *reinterpret_cast<const WCHAR**>(buf) = s ? s->text : nullptr;
    if (!s) return 0;
    int n = 0;
    while (s->text[n]) ++n;
    return n;
  }
  if (!buf || bufSize < 0) return 0;
  if (!s) {
    buf[0] = 0;
    return 0;
  }
  int n = 0;
  // Leaves room for the null: "Hello" into a buffer of 4 gives "Hel" and returns 3.
  for (; n + 1 < bufSize && s->text[n]; ++n) buf[n] = s->text[n];
  buf[n] = 0;
  return n;
}

HBITMAP LoadBitmapW(HINSTANCE hInst, LPCWSTR name) {
  // Only numbers packed into the pointer are looked up; a name given as text yields null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  const win32::BitmapResource* b = findBitmap(hInst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  return b ? win32::CreateBitmapRGB(b->width, b->height, b->rgb) : nullptr;
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  return new _IMAGELIST{cx, cy, flags, {}};
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  if (!list || !image) return -1;
  const win32::Bitmap& im = *win32::BitmapOf(image);
  // The bitmap is a strip of images side by side: 48 pixels wide with cx 16 adds three. These
  // checks come before the first push, so a refused strip leaves the list as it was.
  if (im.height != list->cy || im.width % list->cx != 0) return -1;
  const bool useMask = (list->flags & ILC_MASK) && mask;
  // Called for its effect: it fills mask->bm, which the next check and the loop read.
  if (useMask) win32::BitmapOf(mask);
  if (useMask && (mask->bm.width != im.width || mask->bm.height != im.height)) return -1;
  const int first = static_cast<int>(list->images.size());
  for (int k = 0; k < im.width / list->cx; ++k) {
    std::vector<std::uint8_t> px(static_cast<size_t>(list->cx) * static_cast<size_t>(list->cy) * 4);
    for (int y = 0; y < list->cy; ++y)
      for (int x = 0; x < list->cx; ++x) {
        // Offset in the whole strip: for k = 1, cx 16 and pixel (2, 0) it is 18 * 3 = 54. It
        // serves the mask too, whose size was found equal.
        const size_t src =
            (static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(k * list->cx + x)) * 3;
        const size_t dst = (static_cast<size_t>(y) * static_cast<size_t>(list->cx) + static_cast<size_t>(x)) * 4;
        std::memcpy(&px[dst], im.rgb + src, 3);
        // A white mask pixel is transparent.
        px[dst + 3] = useMask && mask->bm.rgb[src] > 127 ? 0 : 255;
      }
    list->images.push_back(std::move(px));
  }
  // The index of the first image added; the others follow it directly.
  return first;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? static_cast<int>(list->images.size()) : 0; }

BOOL ImageList_Destroy(HIMAGELIST list) {
  delete list;
  return list != nullptr;
}

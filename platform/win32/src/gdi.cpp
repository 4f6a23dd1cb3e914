// Device contexts, bitmaps, brushes and the drawing primitives.
#include <algorithm>
#include <set>

#include "canvas.h"

namespace {
// The live DCs. ValidDC looks the pointer up here without following it, so a released handle is
// recognised without touching its memory. Never destroyed, so it outlasts other statics.
std::set<HDC>& dcs() {
  static auto* s = new std::set<HDC>();
  return *s;
}
// The live bitmaps, brushes and fonts, looked up by address in the same way. An object missing
// here is refused by SelectObject and DeleteObject.
std::set<GdiObject*>& objects() {
  static auto* s = new std::set<GdiObject*>();
  return *s;
}
template <class T>
T* track(T* o) {
  objects().insert(o);
  return o;
}
bool known(const void* o) { return o && objects().count(static_cast<GdiObject*>(const_cast<void*>(o))); }

// The light theme's system colours.
COLORREF sysColour(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    default: return RGB(0, 0, 0);
  }
}

// The stock mark makes DeleteObject refuse the brush, which matters because one instance is shared
// by everyone who asks.
HBRUSH stockBrush(COLORREF c, bool hollow) {
  auto* b = track(new HBRUSH__());
  b->colour = c;
  b->hollow = hollow;
  b->stock = true;
  return b;
}

// Memory DCs start with this one-pixel bitmap selected, as on Windows.
HBITMAP defaultBitmap() {
  // One bitmap serves as the default of every memory DC. Being stock, it never records a DC in
  // selectedIn and so can be in many at once.
  static HBITMAP b = [] {
    HBITMAP m = CreateBitmap(1, 1, 1, 32, nullptr);
    m->stock = true;
    return m;
  }();
  return b;
}

// Accepts a mask only when it is one whole byte: 0x0000FF00 gives shift 8, while 0x00FFF000 is
// refused.
bool byteShift(DWORD mask, int& shift) {
  for (int s = 0; s <= 24; s += 8)
    if (mask == (0xFFu << s)) {
      shift = s;
      return true;
    }
  return false;
}

HBITMAP newBitmap(int width, int height) {
  // The product is taken in 64 bits, so huge sizes are refused and not wrapped into small ones.
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > (1LL << 28)) return nullptr;
  auto* b = track(new HBITMAP__());
  b->width = width;
  b->height = height;
  b->store.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return b;
}
}  // namespace

namespace win32::model {
bool ValidDC(HDC dc) { return dc && dcs().count(dc); }
// Lets code outside this unit, such as font creation, enter its objects in the same registry.
void Track(GdiObject* o) { objects().insert(o); }

Canvas CanvasOf(HDC dc) {
  Canvas c;
  // The empty canvas has no size, so reads through it give CLR_INVALID and writes are dropped.
  if (!ValidDC(dc)) return c;
  if (dc->memory) {
    c.bitmap = dc->bitmap;
    if (c.bitmap) {
      c.width = c.bitmap->width;
      c.height = c.bitmap->height;
    }
  } else if (Valid(dc->window)) {
    // Must come before the size is read, so that the canvas matches the surface as synchronised.
    SyncSurface(dc->window);
    c.window = dc->window;
    c.width = dc->window->surfaceWidth;
    c.height = dc->window->surfaceHeight;
  }
  return c;
}

COLORREF BrushColour(HBRUSH brush, bool& hollow) {
  hollow = false;
  const auto v = reinterpret_cast<std::uintptr_t>(brush);
  // Small values are not pointers but a system colour index plus one: COLOR_WINDOW + 1 gives the
  // window colour. They have to be sorted out before the brush is dereferenced.
  if (v > 0 && v <= 64) return sysColour(static_cast<int>(v) - 1);
  if (!known(brush) || brush->kind != GdiObject::Brush) {
    // A null or unknown brush counts as hollow, so FillRect paints nothing with it.
    hollow = true;
    return 0;
  }
  hollow = brush->hollow;
  return brush->colour;
}
}  // namespace win32::model

using win32::model::Canvas;
using win32::model::CanvasOf;
using win32::model::ValidDC;

// A null window means the desktop. Each call makes a new DC with default settings, which the
// caller gives back with ReleaseDC.
HDC GetDC(HWND hwnd) {
  if (hwnd && !win32::model::Valid(hwnd)) return nullptr;
  auto* dc = new HDC__();
  dc->window = hwnd ? hwnd : win32::model::Desktop();
  dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  dc->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  dcs().insert(dc);
  return dc;
}

int ReleaseDC(HWND, HDC dc) {
  // Memory DCs are turned away here; DeleteDC is the call that frees them.
  if (!ValidDC(dc) || dc->memory) return 0;
  dcs().erase(dc);
  delete dc;
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  auto* dc = new HDC__();
  dc->memory = true;
  dc->bitmap = defaultBitmap();
  dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  dc->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  dcs().insert(dc);
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (!ValidDC(dc)) return FALSE;
  // Frees the bitmap from the DC, which would otherwise leave it impossible to delete or select
  // elsewhere.
  if (dc->bitmap && dc->bitmap->selectedIn == dc) dc->bitmap->selectedIn = nullptr;
  dcs().erase(dc);
  delete dc;
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!win32::model::Valid(hwnd) || !ps) return nullptr;
  HDC dc = GetDC(hwnd);
  *ps = PAINTSTRUCT{};
  ps->hdc = dc;
  // The paint rectangle is the whole client area, not just a damaged part.
  GetClientRect(hwnd, &ps->rcPaint);
  // The background is erased only for an invalid window. fErase is TRUE when the window answered
  // 0, which leaves the erasing to the painter.
  if (hwnd->invalid) {
    ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    hwnd->invalid = false;
  }
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
  // The DC from BeginPaint dies here, so ps->hdc must not be used afterwards.
  if (ps) ReleaseDC(nullptr, ps->hdc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  if (!ValidDC(dc) || !known(obj)) return nullptr;
  auto* o = static_cast<GdiObject*>(obj);
  switch (o->kind) {
    case GdiObject::Bitmap: {
      auto* b = static_cast<HBITMAP>(o);
      // A bitmap lives in one memory DC at a time.
      if (!dc->memory || (b->selectedIn && b->selectedIn != dc && !b->stock)) return nullptr;
      HBITMAP old = dc->bitmap;
      // The old bitmap is let go before the new one is marked, so selecting the same bitmap again
      // leaves it marked correctly.
      if (old && old->selectedIn == dc) old->selectedIn = nullptr;
      dc->bitmap = b;
      if (!b->stock) b->selectedIn = dc;
      return old;
    }
    case GdiObject::Brush: {
      HBRUSH old = dc->brush;
      dc->brush = static_cast<HBRUSH>(o);
      return old;
    }
    case GdiObject::Font: {
      HFONT old = dc->font;
      dc->font = static_cast<HFONT>(o);
      return old;
    }
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  if (!ValidDC(dc)) return nullptr;
  switch (kind) {
    case OBJ_BRUSH: return dc->brush;
    case OBJ_FONT: return dc->font;
    // A window DC draws on the window's surface and has no bitmap to report.
    case OBJ_BITMAP: return dc->memory ? dc->bitmap : nullptr;
    default: return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ obj) {
  if (!known(obj)) return FALSE;
  auto* o = static_cast<GdiObject*>(obj);
  // Stock objects are shared and stay. A bitmap still selected in a DC stays too: select another
  // in its place or delete the DC first.
  if (o->stock) return FALSE;
  if (o->kind == GdiObject::Bitmap && static_cast<HBITMAP>(o)->selectedIn) return FALSE;
  objects().erase(o);
  delete o;
  return TRUE;
}

// Stock objects are created on first use and the same handle is returned from then on, so callers
// may compare handles.
HGDIOBJ GetStockObject(int which) {
  static HBRUSH white = stockBrush(RGB(255, 255, 255), false);
  static HBRUSH black = stockBrush(RGB(0, 0, 0), false);
  static HBRUSH hollow = stockBrush(0, true);
  switch (which) {
    case WHITE_BRUSH: return white;
    case BLACK_BRUSH: return black;
    case NULL_BRUSH: return hollow;
    case SYSTEM_FONT: {
      static HFONT f = [] {
        HFONT h = CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"System");
        h->stock = true;
        return h;
      }();
      return f;
    }
    case DEFAULT_GUI_FONT: {
      static HFONT f = [] {
        HFONT h = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
        h->stock = true;
        return h;
      }();
      return f;
    }
    default: return nullptr;
  }
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared before any check, so a failed call leaves no stale pointer with the caller.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only 32-bit, single-plane images pass. The lowest LONG is excluded as a height because its
  // sign cannot be flipped further down.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biPlanes != 1 || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biHeight == static_cast<LONG>(0x80000000))
    return nullptr;
  // The layout for BI_RGB: red in bits 16 to 23, green in 8 to 15, blue in 0 to 7. BI_BITFIELDS
  // replaces it with three distinct whole-byte masks.
  int rs = 16, gs = 8, bs = 0;
  if (h.biCompression == BI_BITFIELDS) {
    if (!byteShift(info->bmiColors[0], rs) || !byteShift(info->bmiColors[1], gs) ||
        !byteShift(info->bmiColors[2], bs) || rs == gs || gs == bs || rs == bs)
      return nullptr;
  } else if (h.biCompression != BI_RGB) {
    return nullptr;
  }
  HBITMAP b = newBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight);
  if (!b) return nullptr;
  b->redShift = rs;
  b->greenShift = gs;
  b->blueShift = bs;
  // A positive height means the rows are stored from the bottom up, a negative one from the top
  // down.
  b->bottomUp = h.biHeight > 0;
  // The caller writes straight into the bitmap's own storage, so the pointer lasts only as long as
  // the bitmap and the vector must never be resized.
  if (bits) *bits = b->store.data();
  return b;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (planes != 1 || bitCount != 32) return nullptr;
  HBITMAP b = newBitmap(width, height);
  // Reads width x height 32-bit values, so the caller's array must hold that many.
  if (b && bits) std::copy_n(static_cast<const std::uint32_t*>(bits), b->store.size(), b->store.begin());
  return b;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return CreateBitmap(width, height, 1, 32, nullptr); }

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = track(new HBRUSH__());
  b->colour = colour & 0x00FFFFFF;
  return b;
}

DWORD GetSysColor(int index) { return sysColour(index); }

HBRUSH GetSysColorBrush(int index) {
  static auto* brushes = new std::map<int, HBRUSH>();
  // The first request for an index inserts a null entry, which is then filled; later ones get the
  // same brush, so callers need not delete it.
  HBRUSH& b = (*brushes)[index];
  if (!b) b = stockBrush(sysColour(index), false);
  return b;
}

int SetBkMode(HDC dc, int mode) {
  if (!ValidDC(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
int GetBkMode(HDC dc) { return ValidDC(dc) ? dc->bkMode : 0; }

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  // CLR_INVALID marks the failure, since 0 is a real previous colour: black.
  if (!ValidDC(dc)) return CLR_INVALID;
  const COLORREF old = dc->text;
  dc->text = colour & 0x00FFFFFF;
  return old;
}
COLORREF GetTextColor(HDC dc) { return ValidDC(dc) ? dc->text : CLR_INVALID; }

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  if (!ValidDC(dc)) return CLR_INVALID;
  const COLORREF old = dc->background;
  dc->background = colour & 0x00FFFFFF;
  return old;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!ValidDC(dc) || !rect) return 0;
  bool hollow = false;
  const COLORREF c = win32::model::BrushColour(brush, hollow);
  // A hollow brush or a rectangle outside the target is success with nothing painted; 0 is kept
  // for a bad DC or a null rectangle.
  if (hollow) return 1;
  Canvas canvas = CanvasOf(dc);
  RECT r = *rect;
  if (!canvas.clip(r)) return 1;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) canvas.set(x, y, c);
  return 1;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  if (!ValidDC(dst) || !ValidDC(src) || rop != SRCCOPY) return FALSE;
  if (width <= 0 || height <= 0) return TRUE;
  Canvas to = CanvasOf(dst), from = CanvasOf(src);
  // Only the part that both the destination and the source hold moves.
  long long x0 = std::max<long long>({0, x, static_cast<long long>(x) - sx});
  long long y0 = std::max<long long>({0, y, static_cast<long long>(y) - sy});
  // With x 5, sx 8, width 10, a source 12 wide and a target 100 wide, x0 is 5 and x1 is min(100,
  // 15, 9) = 9: target columns 5 to 8 take source columns 8 to 11.
  long long x1 =
      std::min<long long>({to.width, static_cast<long long>(x) + width, static_cast<long long>(x) - sx + from.width});
  long long y1 = std::min<long long>(
      {to.height, static_cast<long long>(y) + height, static_cast<long long>(y) - sy + from.height});
  if (x0 >= x1 || y0 >= y1) return TRUE;
  // Through a copy: source and destination may be one target.
  const size_t w = static_cast<size_t>(x1 - x0);
  std::vector<COLORREF> block(w * static_cast<size_t>(y1 - y0));
  for (long long py = y0; py < y1; ++py)
    for (long long px = x0; px < x1; ++px)
      block[static_cast<size_t>(py - y0) * w + static_cast<size_t>(px - x0)] =
          from.get(static_cast<int>(px - x + sx), static_cast<int>(py - y + sy));
  for (long long py = y0; py < y1; ++py)
    for (long long px = x0; px < x1; ++px)
      to.set(static_cast<int>(px), static_cast<int>(py),
             block[static_cast<size_t>(py - y0) * w + static_cast<size_t>(px - x0)]);
  return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  if (!ValidDC(dc) || !rect) return FALSE;
  Canvas canvas = CanvasOf(dc);
  const RECT r = *rect;
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  // Inverts every second pixel, chosen by the parity of x + y, which gives a dotted line.
  // Inverting twice restores the pixel, so drawing the same frame again removes it.
  auto flip = [&](long long x, long long y) {
    if ((x + y) % 2 == 0 && x >= 0 && y >= 0 && x < canvas.width && y < canvas.height)
      canvas.set(static_cast<int>(x), static_cast<int>(y),
                 canvas.get(static_cast<int>(x), static_cast<int>(y)) ^ 0x00FFFFFF);
  };
  // Clamped to the target: a frame far outside it costs nothing.
  const long long x0 = std::max<long long>(r.left, -1), x1 = std::min<long long>(r.right, canvas.width + 1);
  const long long y0 = std::max<long long>(r.top, -1), y1 = std::min<long long>(r.bottom, canvas.height + 1);
  for (long long x = x0; x < x1; ++x) {
    flip(x, r.top);
    // In a frame one pixel high both edges are the same row; flipping it twice would undo it.
    if (r.bottom - 1 != r.top) flip(x, static_cast<long long>(r.bottom) - 1);
  }
  // The sides leave out the top and bottom rows, so corners are not flipped twice: in a frame from
  // 0 to 5 they cover rows 1 to 3.
  for (long long y = std::max<long long>(y0, static_cast<long long>(r.top) + 1);
       y < std::min<long long>(y1, static_cast<long long>(r.bottom) - 1); ++y) {
    flip(r.left, y);
    if (r.right - 1 != r.left) flip(static_cast<long long>(r.right) - 1, y);
  }
  return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  // A DC that is not live yields the empty canvas, so the bounds test below rejects it as well.
  Canvas canvas = CanvasOf(dc);
  if (!canvas.inside(x, y)) return CLR_INVALID;
  canvas.set(x, y, colour);
  return colour & 0x00FFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) { return CanvasOf(dc).get(x, y); }

namespace win32 {
// Returns a copy, with pixel (x, y) at y * width + x. An unknown handle or one that is not a
// bitmap gives an empty vector and sizes of 0.
std::vector<COLORREF> BitmapPixels(HBITMAP bitmap, int& width, int& height) {
  width = height = 0;
  if (!known(bitmap) || bitmap->kind != GdiObject::Bitmap) return {};
  width = bitmap->width;
  height = bitmap->height;
  std::vector<COLORREF> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = bitmap->get(x, y);
  return out;
}
}  // namespace win32

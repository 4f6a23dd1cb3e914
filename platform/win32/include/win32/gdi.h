#pragma once
// Drawing: device contexts, bitmaps with real pixel memory (DIB sections and
// device-dependent bitmaps), solid brushes, system colours, block transfers,
// focus rectangles and text in a built-in bitmap font. Every window has a
// surface of its client size that its device context draws into, so what a
// window shows can be read back and written to a picture (win32/driver.h).
// Every primitive is clipped to its target.
#include "win32/types.h"

struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;
using HGDIOBJ = void*;

constexpr WORD BI_RGB = 0;
constexpr WORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: rows top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0, biYPelsPerMeter = 0;
  DWORD biClrUsed = 0, biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header's Windows size");

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// With BI_BITFIELDS the three colour masks (red, green, blue) follow the
// header where the colour table would be.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  DWORD bmiColors[3];
};

struct SIZE {
  LONG cx, cy;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore, fIncUpdate;
  BYTE rgbReserved[32];
};

// Raster operation of BitBlt.
constexpr DWORD SRCCOPY = 0x00CC0020;
// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// System colours.
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
// Font weights, qualities, character sets and families.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD FF_SWISS = 32;
// DrawTextW formats.
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  WCHAR lfFaceName[32];
};

struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth, tmWeight;
};

extern "C++" {
// Device contexts. A null window is the screen.
KWIN_API HDC GetDC(HWND hwnd);
KWIN_API int ReleaseDC(HWND hwnd, HDC dc);
KWIN_API HDC CreateCompatibleDC(HDC dc);
KWIN_API BOOL DeleteDC(HDC dc);
KWIN_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
KWIN_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// Bitmaps, brushes and fonts go into a memory DC this way; answers the object
// of that kind that was selected before.
KWIN_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
KWIN_API HGDIOBJ GetStockObject(int which);
// Bitmaps, brushes and fonts; stock objects and bitmaps still selected into
// a DC are refused.
KWIN_API BOOL DeleteObject(HGDIOBJ obj);
KWIN_API HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;

// 32-bit DIB sections only (BI_RGB, or BI_BITFIELDS whose masks are whole
// bytes), top-down or bottom-up; `bits` receives the pixel memory.
KWIN_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                  DWORD offset);
// A device-dependent bitmap: 32 bits a pixel, bytes blue, green, red, unused,
// rows top-down; `bits` may be null (black).
KWIN_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
KWIN_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

KWIN_API HBRUSH CreateSolidBrush(COLORREF colour);
KWIN_API DWORD GetSysColor(int index);
KWIN_API HBRUSH GetSysColorBrush(int index);

KWIN_API int SetBkMode(HDC dc, int mode);
KWIN_API int GetBkMode(HDC dc);
KWIN_API COLORREF SetTextColor(HDC dc, COLORREF colour);
KWIN_API COLORREF GetTextColor(HDC dc);
KWIN_API COLORREF SetBkColor(HDC dc, COLORREF colour);

// A brush handle may also be a system colour index plus one, as class
// backgrounds give it.
KWIN_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
KWIN_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
// Inverts every other pixel of the rectangle's frame (drawn twice it
// disappears).
KWIN_API BOOL DrawFocusRect(HDC dc, const RECT* rect);
KWIN_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
KWIN_API COLORREF GetPixel(HDC dc, int x, int y);

// Fonts: every face name and size gets the built-in bitmap font, scaled to
// the size at 96 dots per inch, so that text metrics and pixels are fixed.
KWIN_API HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                           DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                           DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
KWIN_API HFONT CreateFontIndirectW(const LOGFONTW* font);
KWIN_API BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm);
KWIN_API BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
KWIN_API BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
// Length -1: up to the terminator. DT_CALCRECT only measures (right and
// bottom of `rect` are set); answers the text's height.
KWIN_API int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);
}

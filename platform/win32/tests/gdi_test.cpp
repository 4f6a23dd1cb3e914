// Drawing: pixel memory of DIB sections, block transfers and fills clipped to
// their targets, focus rectangles, the built-in font, and pictures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "kutils/bitmapfontglyphs.h"
#include "win32/driver.h"
#include "win32/gdi.h"

namespace {
// With BI_BITFIELDS the three colour slots hold the red, green and blue masks. These masks give a
// stored pixel the same layout as a COLORREF. The sign of h is passed on and decides the row
// order.
BITMAPINFO rgbFields(int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_BITFIELDS;
  bi.bmiColors[0] = 0x000000FF;
  bi.bmiColors[1] = 0x0000FF00;
  bi.bmiColors[2] = 0x00FF0000;
  return bi;
}

// A memory DC holding a fresh DIB section.
struct Target {
  // Member initialisers run before the constructor body, so the DC already exists when the section
  // is created.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  std::uint32_t* bits = nullptr;
  HGDIOBJ old = nullptr;
  Target(int w, int h, BITMAPINFO bi) {
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<std::uint32_t*>(p);
    // The DC's earlier bitmap is kept because a bitmap cannot be deleted while it is selected; the
    // destructor puts the old one back first.
    old = SelectObject(dc, bitmap);
    (void)w;
    (void)h;
  }
  // The negated height makes the rows top-down, so pixel (x, y) is bits[y * w + x].
  Target(int w, int h) : Target(w, h, rgbFields(w, -h)) {}
  ~Target() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

std::string tempPath(const std::string& name) {
  // The process id keeps test runs that share the temporary folder from touching each other's
  // files.
  return std::string(::testing::TempDir()) + "/gdi" + std::to_string(getpid()) + "_" + name;
}
}  // namespace

TEST(DibSection, BitfieldMasksPlaceRedInTheLowByteAndRowsFollowTheHeightSign) {
  {
    Target t(3, 2);
    ASSERT_NE(t.bits, nullptr);
    // Right and bottom are exclusive, so this rectangle covers the single pixel (1, 1).
    const RECT r{1, 1, 2, 2};
    HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
    FillRect(t.dc, &r, brush);
    DeleteObject(brush);
    // Top-down: row 1 is the second row in memory.
    EXPECT_EQ(t.bits[1 * 3 + 1], 0x00332211u);
    EXPECT_EQ(t.bits[0], 0u);
    EXPECT_EQ(GetPixel(t.dc, 1, 1), RGB(0x11, 0x22, 0x33));
  }
  {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;  // bottom-up, blue in the low byte
    // The compression field stays zero, which is BI_RGB, so no masks are read and red lands in
    // bits 16 to 23.
    bi.bmiHeader.biBitCount = 32;
    Target t(2, 2, bi);
    SetPixel(t.dc, 0, 0, RGB(0xAA, 0xBB, 0xCC));
    EXPECT_EQ(t.bits[2], 0x00AABBCCu);  // the top row is the last in memory
  }
}

TEST(DibSection, FormatsTheModelCannotHoldAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The pointer starts out non-null so that the check after the first refusal proves the call
  // cleared it.
  void* bits = reinterpret_cast<void*>(1);
  BITMAPINFO odd = rgbFields(4, 4);
  // This red mask is twelve bits wide, crosses a byte boundary and overlaps green.
  odd.bmiColors[0] = 0x0000FFF0;
  EXPECT_EQ(CreateDIBSection(dc, &odd, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  BITMAPINFO same = rgbFields(4, 4);
  // Red and green now share one mask, so the channels could not be told apart.
  same.bmiColors[1] = same.bmiColors[0];
  EXPECT_EQ(CreateDIBSection(dc, &same, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  BITMAPINFO deep = rgbFields(4, 4);
  deep.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(dc, &deep, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // At four bytes a pixel this asks for 2^42 bytes, a size that no longer fits in 32 bits.
  BITMAPINFO huge = rgbFields(1 << 20, 1 << 20);
  EXPECT_EQ(CreateDIBSection(dc, &huge, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  BITMAPINFO empty = rgbFields(4, 0);
  EXPECT_EQ(CreateDIBSection(dc, &empty, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  DeleteDC(dc);
}

TEST(Gdi, ObjectsAreSelectedAndDeletedAsOnWindows) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(2, 2, 1, 32, nullptr);
  HGDIOBJ first = SelectObject(a, bm);
  EXPECT_NE(first, nullptr);  // the DC's own one-pixel bitmap
  EXPECT_EQ(SelectObject(b, bm), nullptr) << "a bitmap lives in one DC at a time";
  EXPECT_FALSE(DeleteObject(bm)) << "still selected";
  // Selecting the first bitmap again hands back bm and releases it, so the next delete works and
  // the one after finds nothing to delete.
  EXPECT_EQ(SelectObject(a, first), bm);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  // The address of a local was never handed out as an object, so selecting it has to fail.
  int unknown = 0;
  EXPECT_EQ(SelectObject(a, &unknown), nullptr);
  DeleteDC(a);
  DeleteDC(b);
}

TEST(Gdi, FillAndBlockTransferClipToBothTargets) {
  Target src(4, 4), dst(6, 6);
  const RECT all{-1000, -1000, 1000, 1000};
  // A system colour index plus one can stand in for a brush handle; the one keeps index 0 from
  // looking like a null brush.
  FillRect(src.dc, &all, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)));
  EXPECT_EQ(GetPixel(src.dc, 3, 3), GetSysColor(COLOR_WINDOW));
  SetPixel(src.dc, 0, 0, RGB(1, 2, 3));
  SetPixel(src.dc, 3, 3, RGB(4, 5, 6));
  // Half outside the destination on the left and top, and reaching past the
  // source on the right.
  EXPECT_TRUE(BitBlt(dst.dc, -1, -1, 10, 10, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 2, 2), RGB(4, 5, 6));
  EXPECT_EQ(GetPixel(dst.dc, 3, 3), 0u) << "beyond the source nothing moves";
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), GetSysColor(COLOR_WINDOW));
  // Coordinates anywhere: nothing is written outside either buffer (the
  // address sanitizer watches the pixel memory).
  for (int c : {INT_MIN, -100000, 100000, INT_MAX - 5}) {
    BitBlt(dst.dc, c, c, INT_MAX, INT_MAX, src.dc, 0, 0, SRCCOPY);
    // INT_MIN has no positive counterpart in an int, so negating it would overflow; INT_MAX takes
    // its place.
    BitBlt(dst.dc, 0, 0, 6, 6, src.dc, c, c == INT_MIN ? INT_MAX : -c, SRCCOPY);
    // Adding 10 to INT_MAX - 5 would overflow, so rectangles with a positive start reach to
    // INT_MAX instead.
    const RECT far{c, c, c > 0 ? INT_MAX : c + 10, c > 0 ? INT_MAX : c + 10};
    FillRect(dst.dc, &far, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DrawFocusRect(dst.dc, &far);
    TextOutW(dst.dc, c, c, u"far", 3);
  }
  // None of the far calls has both a source and a destination pixel in range, so the earlier
  // picture must be unchanged.
  EXPECT_EQ(GetPixel(dst.dc, 2, 2), RGB(4, 5, 6));
  EXPECT_EQ(GetPixel(dst.dc, 6, 0), CLR_INVALID);
}

TEST(Gdi, FocusRectangleInvertsEveryOtherFramePixelAndUndoesItself) {
  Target t(8, 6);
  const RECT r{1, 1, 7, 5};
  DrawFocusRect(t.dc, &r);
  EXPECT_EQ(GetPixel(t.dc, 1, 1), 0x00FFFFFFu);
  EXPECT_EQ(GetPixel(t.dc, 2, 1), 0u);
  EXPECT_EQ(GetPixel(t.dc, 1, 3), 0x00FFFFFFu);
  EXPECT_EQ(GetPixel(t.dc, 3, 3), 0u) << "the inside stays";
  EXPECT_EQ(GetPixel(t.dc, 7, 1), 0u) << "right and bottom are exclusive";
  // Inverting the same pixels a second time restores them, so the whole target must be black
  // again.
  DrawFocusRect(t.dc, &r);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(t.dc, x, y), 0u) << x << "," << y;
}

TEST(Font, GlyphsAreTheSuitesBitmapFontAtTheRequestedSize) {
  // Glyphs are 8 rows high and grow by whole factors, and spare rows are split with the smaller
  // half on top. Height -11 gives scale 1 with 3 spare rows, so top is 1; height 0 gives a cell of
  // 13 with 5 spare, so top is 2.
  struct Case {
    int height, weight, scale, cell, top;
  } cases[] = {{-8, FW_NORMAL, 1, 8, 0},
               {-11, FW_NORMAL, 1, 11, 1},
               {-16, FW_NORMAL, 2, 16, 0},
               {-24, FW_BOLD, 3, 24, 0},
               {0, FW_NORMAL, 1, 13, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Target t(64, 32);
    HFONT f = CreateFontW(c.height, 0, 0, 0, c.weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(t.dc, f);
    SetTextColor(t.dc, RGB(255, 0, 0));
    SetBkMode(t.dc, TRANSPARENT);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(t.dc, &tm));
    EXPECT_EQ(tm.tmHeight, c.cell);
    TextOutW(t.dc, 2, 1, u"A", 1);
    const int g = KUtils::bitmapFontGlyphIndex('A');
    const int bold = c.weight >= 600 ? 1 : 0;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 7; ++col) {
        const bool ink = KUtils::bitmapFont[g][r][col] == '#';
        // Reads the top left pixel of each scaled glyph dot, counted from the text origin (2, 1).
        // At scale 2, column 2 of row 3 is read at (6, 7).
        const COLORREF p = GetPixel(t.dc, 2 + col * c.scale, 1 + c.top + r * c.scale);
        // A bold glyph's second pass reaches into the next column.
        if (ink || !bold) {
          EXPECT_EQ(p, ink ? RGB(255, 0, 0) : 0u) << r << "," << col;
        }
      }
    SIZE s;
    ASSERT_TRUE(GetTextExtentPoint32W(t.dc, u"A A", 3, &s));
    // The advance is the ink plus one blank column, scaled, and one more pixel for bold. With 5
    // ink columns at scale 3 in bold that is 6 * 3 + 1 = 19. A space takes 4 scaled columns and no
    // bold pixel.
    const int glyph = (KUtils::bitmapFontInkWidth(g) + 1) * c.scale + bold;
    EXPECT_EQ(s.cx, 2 * glyph + 4 * c.scale);
    EXPECT_EQ(s.cy, c.cell);
    RECT r{5, 7, 5, 7};
    EXPECT_EQ(DrawTextW(t.dc, u"A A", -1, &r, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE), c.cell);
    EXPECT_EQ(r.right - r.left, s.cx);
    EXPECT_EQ(r.bottom - r.top, c.cell);
    RECT two{0, 0, 0, 0};
    // Two lines double the height, and the wider one, "AA", sets the width.
    EXPECT_EQ(DrawTextW(t.dc, u"A\nAA", -1, &two, DT_CALCRECT), 2 * c.cell);
    EXPECT_EQ(two.right, 2 * glyph);
    SelectObject(t.dc, old);
    DeleteObject(f);
  }
}

TEST(Font, OpaqueTextFillsItsCellsAndDrawTextClipsToItsRectangle) {
  Target t(40, 20);
  HFONT f = CreateFontW(-8, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
  SelectObject(t.dc, f);
  SetBkColor(t.dc, RGB(0, 0, 255));
  SetTextColor(t.dc, RGB(0, 255, 0));
  // The background mode has not been set yet, so this also shows that a new DC draws text opaque.
  TextOutW(t.dc, 0, 0, u"\u00e9", 1);  // no glyph: a box
  EXPECT_EQ(GetPixel(t.dc, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(t.dc, 1, 1), RGB(0, 0, 255)) << "inside the box: the background";
  EXPECT_EQ(GetPixel(t.dc, 4, 7), RGB(0, 0, 255)) << "the whole cell";
  EXPECT_EQ(GetPixel(t.dc, 5, 0), 0u) << "past the advance";
  SetBkMode(t.dc, TRANSPARENT);
  // Three pixels are too narrow for the text, so without DT_NOCLIP the rest must be cut off.
  RECT r{10, 10, 13, 20};
  DrawTextW(t.dc, u"MMMM", -1, &r, DT_SINGLELINE);
  // Only rows from 10 down are counted, because the box drawn earlier in the top rows has the same
  // green.
  int inkOutside = 0, inkInside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      if (GetPixel(t.dc, x, y) == RGB(0, 255, 0) && y >= 10) (x >= 10 && x < 13 ? inkInside : inkOutside)++;
  EXPECT_GT(inkInside, 0);
  EXPECT_EQ(inkOutside, 0);
  DeleteObject(f);
}

// A FIFO without a writer, a device and a folder are refused at once; a
// reader that waited on the FIFO is freed by opening its other end, so a
// fault fails the test instead of hanging it.
TEST(Png, FilesThatAreNoFilesAreRefusedWithoutWaiting) {
  const std::string fifo = tempPath("reader.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = ::testing::TempDir();
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder}) {
    // Reading on another thread lets the test put a limit on the wait.
    auto read = std::async(std::launch::async, [path] {
      std::vector<COLORREF> px;
      int w = 0, h = 0;
      std::string error;
      const bool ok = win32::ReadPng(path, px, w, h, error);
      return std::make_pair(ok, error);
    });
    if (read.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once if no reader holds the FIFO, so the rescue itself
      // cannot hang.
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
      ADD_FAILURE() << path << ": the reader waited";
    }
    const auto [ok, error] = read.get();
    EXPECT_FALSE(ok) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  ::unlink(fifo.c_str());
}

TEST(Png, PicturesRoundTripAndDamagedFilesAreReported) {
  const std::vector<COLORREF> px{RGB(1, 2, 3), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), 0, 0x00FFFFFF};
  const std::string path = tempPath("round.png");
  std::string error;
  ASSERT_TRUE(win32::WritePng(path, px, 3, 2, error)) << error;
  std::vector<COLORREF> back;
  int w = 0, h = 0;
  ASSERT_TRUE(win32::ReadPng(path, back, w, h, error)) << error;
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, px);
  // Four by two needs 8 pixels, but px holds 6.
  EXPECT_FALSE(win32::WritePng(path, px, 4, 2, error)) << "the size does not match the pixels";

  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The cuts fall inside the 8-byte signature, inside the header chunk, and 20 bytes before the
  // end, which removes the 12-byte end chunk and the 8 bytes before it.
  for (size_t cut : {size_t{4}, size_t{20}, bytes.size() - 20}) {
    const std::string damaged = tempPath("cut.png");
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before it is read.
    std::ofstream(damaged, std::ios::binary) << bytes.substr(0, cut);
    EXPECT_FALSE(win32::ReadPng(damaged, back, w, h, error)) << cut;
    EXPECT_FALSE(error.empty());
    // At the first cut, back still holds the six pixels of the round trip, so a failed read has to
    // empty it.
    EXPECT_TRUE(back.empty());
    std::remove(damaged.c_str());
  }
  EXPECT_FALSE(win32::ReadPng("/dev/zero", back, w, h, error));
  EXPECT_FALSE(win32::ReadPng(tempPath("missing.png"), back, w, h, error));
  std::remove(path.c_str());
}

// The back buffer's rasteriser: pixel tables of its primitives, pictures of
// lines, ellipses and text against golden PNGs (written on first use, for a
// person to look at), and shapes far outside that draw nothing.
#include "controls/backbuffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "goldenpicture.h"
#include "win32/clipboard.h"
#include "win32/driver.h"

namespace {
using P = CIWndBackBuffer::Point;

// A back buffer whose every pixel starts at a known value, so that a test can tell which pixels a
// call touched.
struct Buffer : CIWndBackBuffer {
  Buffer(int w, int h, std::uint32_t fill = 0) {
    // EXPECT rather than ASSERT, because a fatal assertion returns and cannot stand in a
    // constructor.
    EXPECT_TRUE(resize(w, h));
    for (int i = 0; i < w * h; ++i) pixels[i] = fill;
  }
  std::vector<COLORREF> picture() const {
    std::vector<COLORREF> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The top byte is no part of the colour, so it must not make a picture differ.
    for (size_t i = 0; i < out.size(); ++i) out[i] = pixels[i] & 0x00FFFFFF;
    return out;
  }
  // Counts pixels that no longer hold `fill`; drawing in the fill colour itself would go
  // unnoticed.
  int changed(std::uint32_t fill) const {
    int n = 0;
    for (int i = 0; i < width * height; ++i) n += pixels[i] != fill;
    return n;
  }
};

void expectGolden(const Buffer& b, const std::string& name) {
  goldentest::expectGolden(b.picture(), b.width, b.height, name);
}

// A COLORREF keeps red in its lowest byte and blue in its third.
constexpr COLORREF kRed = 0x000000FF, kWhite = 0x00FFFFFF;
}  // namespace

TEST(BackBuffer, ResizingMakesAtLeastOnePixelAndKeepsThePixelsOfTheSameSize) {
  CIWndBackBuffer b;
  EXPECT_EQ(b.width, -1);
  EXPECT_EQ(b.flags, CIWndBackBuffer::kDirty);
  ASSERT_TRUE(b.resize(0, 5));
  // A width of 0 gives a 1 x 1 buffer; the requested height of 5 is dropped with it.
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
  ASSERT_TRUE(b.resize(4, 3));
  // The marked pixel, the cleared flags and the saved pointer together show that the same size
  // again neither allocates, erases nor marks the buffer dirty.
  b.pixels[5] = 0x12345678;
  b.flags = 0;
  std::uint32_t* before = b.pixels;
  ASSERT_TRUE(b.resize(4, 3));
  EXPECT_EQ(b.pixels, before);
  EXPECT_EQ(b.pixels[5], 0x12345678u);
  EXPECT_EQ(b.flags, 0) << "an unchanged size is no new buffer";
  ASSERT_TRUE(b.resize(5, 3));
  EXPECT_TRUE(b.flags & CIWndBackBuffer::kDirty);
  // 2^40 pixels of four bytes would take 4 TiB.
  EXPECT_FALSE(b.resize(1 << 20, 1 << 20)) << "no memory for it";
  EXPECT_EQ(b.pixels, nullptr);
  b.plot(1, 1, kRed);  // nothing to draw into
  b.fillRect(0, 0, 5, 5, kRed);
  // A failed resize is not final: the buffer can be sized again.
  ASSERT_TRUE(b.resize(2, 2));
}

// Each plotted point spreads over up to four pixels by how near it lies to them, with weights that
// add up to 2048 for a full point.
TEST(BackBuffer, PlotSplatsOverFourPixelsWithElevenBitWeights) {
  struct Case {
    float x, y;
    std::uint32_t fill;
    COLORREF colour;
    std::uint8_t flags;
    std::uint32_t expect[3][3];  // pixels (1..3, 2..4)
  } cases[] = {
      // On a pixel: it alone takes the colour.
      {2.0f, 3.0f, 0, kRed, 0, {{0, 0, 0}, {0, 0xFF, 0}, {0, 0, 0}}},
      // Half way: half into (2, 3) and (3, 3), floor(1024 * 255 / 2048) = 127.
      {2.5f, 3.0f, 0, kRed, 0, {{0, 0, 0}, {0, 0x7F, 0x7F}, {0, 0, 0}}},
      // Towards a darker colour the floor goes down: 255 - 128.
      {2.5f,
       3.0f,
       0xFFFFFFFF,
       0,
       0,
       {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFF7F7F7F, 0xFF7F7F7F},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}},
      // A quarter each way.
      {2.5f, 3.5f, 0, kWhite, 0, {{0, 0, 0}, {0, 0x3F3F3F, 0x3F3F3F}, {0, 0x3F3F3F, 0x3F3F3F}}},
      // Alpha 0x80 from the top byte: 128/255 of full weight, k = 1028.
      {2.0f, 3.0f, 0, 0x800000FF, CIWndBackBuffer::kAlpha, {{0, 0, 0}, {0, 0x7F, 0}, {0, 0, 0}}},
      // Without the alpha bit the top byte means nothing.
      {2.0f, 3.0f, 0, 0x800000FF, 0, {{0, 0, 0}, {0, 0xFF, 0}, {0, 0, 0}}},
      // Upward y: drawing row 1 of a 5-row buffer is memory row 3.
      {2.0f, 1.0f, 0, kRed, CIWndBackBuffer::kYUp, {{0, 0, 0}, {0, 0xFF, 0}, {0, 0, 0}}},
      // Fractions of the size: (0.4, 0.6) of 5 x 5 is (2, 3).
      {0.4f, 0.6f, 0, kRed, CIWndBackBuffer::kNormalised, {{0, 0, 0}, {0, 0xFF, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " flags " << int(c.flags));
    Buffer b(5, 5, c.fill);
    // Assigning replaces the dirty bit as well, so each case runs with exactly its own flags.
    b.flags = c.flags;
    b.plot(c.x, c.y, c.colour);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(b.at(1 + x, 2 + y), c.expect[y][x]) << 1 + x << "," << 2 + y;
    // A fraction in x adds a second column and one in y a second row, so 1, 2 or 4 pixels change.
    EXPECT_EQ(b.changed(c.fill), (c.x == 2.5f ? 2 : 1) * (c.y == 3.5f ? 2 : 1)) << "no other pixel";
  }
}

TEST(BackBuffer, SinglePixelsAddWrappingAndBlendInside) {
  // The top byte 0xAA is there to show that neither adding nor blending touches it.
  Buffer b(4, 4, 0xAA0020F8);
  b.addPixel(1, 2, 0x00100010);  // red 0xF8 + 0x10 wraps to 0x08, blue 0x00 + 0x10
  EXPECT_EQ(b.at(1, 2), 0xAA1020'08u);
  b.flags = CIWndBackBuffer::kYUp;
  b.addPixel(0, 0, 0x00000001);
  // Row 0 of the upward axis is the last of the four rows in memory.
  EXPECT_EQ(b.at(0, 3), 0xAA0020F9u) << "flipped";
  // One past the right edge and one before the left edge: both are ignored.
  b.addPixel(4, 0, 1);
  b.addPixel(-1, 0, 1);
  b.blendPixel(1, 1, 0x00FFFFFF, 0.5f);  // no flip
  // Half way to white with each channel rounded down: blue 0 to 127, green 32 to 143, red 248 to
  // 251.
  EXPECT_EQ(b.at(1, 1), 0xAA7F8FFBu);
  // Outside the buffer (the caller's promise in the past): nothing.
  b.blendPixel(4, 1, kWhite, 1.0f);
  b.blendPixel(1, -1, kWhite, 1.0f);
  b.blendPixel(1, 1, kWhite, std::numeric_limits<float>::quiet_NaN());
  // The three are (1, 2), (0, 3) and (1, 1).
  EXPECT_EQ(b.changed(0xAA0020F8), 3);
}

TEST(BackBuffer, RectanglesNormaliseNegativeExtentsAndClip) {
  // A negative extent runs back from the start and includes it: width -3 at x = 10 covers 8 to 10.
  // The expected rows are rows in memory, so two rows from 0 on the upward axis are 6 and 7 of 8.
  // The cases at the ends of the int range check that the sums of start and extent hold there too.
  struct Case {
    int x, y, w, h;
    std::uint8_t flags;
    int columns[2];  // first, last (inclusive); -1: nothing
    int rows[2];
  } cases[] = {
      {10, 2, -3, 1, 0, {8, 10}, {2, 2}},
      {2, 1, 3, 2, 0, {2, 4}, {1, 2}},
      {-5, 0, 7, 1, 0, {0, 1}, {0, 0}},
      {14, 0, 10, 1, 0, {14, 15}, {0, 0}},
      {3, 0, 0, 4, 0, {-1, -1}, {-1, -1}},
      {2, 0, 1, 2, CIWndBackBuffer::kYUp, {2, 2}, {6, 7}},
      {2, 7, 1, -2, CIWndBackBuffer::kYUp, {2, 2}, {0, 1}},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, {-1, -1}, {-1, -1}},
      {INT32_MAX, 0, INT32_MIN, 8, 0, {0, 15}, {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    Buffer b(16, 8);
    b.flags = c.flags;
    b.fillRect(c.x, c.y, c.w, c.h, 0xFF000001);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        // With -1 as the last column no x passes, so an empty case expects every pixel untouched.
        const bool in = x >= c.columns[0] && x <= c.columns[1] && y >= c.rows[0] && y <= c.rows[1];
        ASSERT_EQ(b.at(x, y), in ? 0xFF000001u : 0u) << x << "," << y;
      }
  }
  // With the upward axis a RECT covers its rows top + 1 to bottom.
  Buffer b(4, 8);
  b.flags = CIWndBackBuffer::kYUp;
  // Top 1 and bottom 3 cover rows 2 and 3 of the upward axis, which are 5 and 4 in memory.
  b.fillRectangle(RECT{0, 1, 1, 3}, kRed);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(b.at(0, y), y == 4 || y == 5 ? kRed : 0u) << y;
  b.flags = 0;
  b.fillRectangle(RECT{3, 3, 2, 1}, kWhite);  // right and bottom before left and top
  EXPECT_EQ(b.at(2, 1), 0u);
  EXPECT_EQ(b.at(3, 2), kWhite);
  EXPECT_EQ(b.at(3, 3), kWhite);
  // Two red pixels from the first rectangle and two white ones from the second.
  EXPECT_EQ(b.changed(0), 4);
}

TEST(BackBuffer, DottedFramesAlternateRunsOfFourAndLeaveTheFarCorner) {
  Buffer b(12, 6, 0x00123456);
  // The last two arguments are the opposite corner, not a size: the frame spans columns 0 to 10
  // and rows 0 to 5.
  b.drawDottedRect(0, 0, 10, 5);
  // The colour depends on the position along the edge divided by 4: even runs are black, odd ones
  // white. Row 4 of both sides is therefore white, since 4 / 4 is odd.
  const char* expect[] = {"0000WWWW000.",  // W white, 0 black, . untouched
                          "0.........0.", "0.........0.", "0.........0.", "W.........W.", "0000WWWW00.."};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      const char e = expect[y][x];
      EXPECT_EQ(b.at(x, y), e == 'W' ? 0x00FFFFFFu : e == '0' ? 0u : 0x00123456u) << x << "," << y;
    }
  // Walking backwards, and far outside: the same rule, nothing outside.
  Buffer c(8, 8, 7);
  // Runs left from (5, 5) far past the buffer and up to row 1; only the part inside may show.
  c.drawDottedRect(5, 5, -100000000, 1);
  EXPECT_EQ(c.at(5, 5), 0x00FFFFFFu) << "5 / 4 is odd";
  EXPECT_EQ(c.at(3, 5), 0u);
  EXPECT_EQ(c.at(5, 1), 0x00FFFFFFu);
  // Nothing is compared afterwards: the point is that a frame across the int range returns.
  c.drawDottedRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN);
}

TEST(BackBuffer, LinesSplatTwoPointsPerPixelAndLeaveTheirEnd) {
  Buffer b(8, 4);
  b.drawLine(P{0, 2}, P{4, 2}, kRed);
  // The points lie at x = 0, 0.5 and so on up to 3.5. The last one gives half of its weight to
  // pixel 4, which is why that pixel is 0x7F although the end itself is not drawn.
  const std::uint32_t row[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(x, 2), row[x]) << x;
  EXPECT_EQ(b.changed(0), 5);

  // lineTo moves the pen even when both ends lie left of the buffer.
  Buffer c(8, 4);
  // Both ends have a negative x, so no part of the line can be visible.
  c.penX = -5;
  c.penY = 1;
  c.lineTo(P{-1, 3}, kRed);
  EXPECT_EQ(c.changed(0), 0);
  EXPECT_EQ(c.penX, -1);
  EXPECT_EQ(c.penY, 3);
  // Clipped at x = 0: the part inside is drawn from the border.
  c.penX = -4;
  c.penY = 1;
  c.lineTo(P{2, 1}, kRed);
  EXPECT_EQ(c.at(0, 1), 0xFFu);
  EXPECT_EQ(c.at(1, 1), 0xFFu);
  EXPECT_EQ(c.at(2, 1), 0x7Fu) << "half of the last point, at 1.5";
  EXPECT_EQ(c.at(3, 1), 0u) << "the end itself is not splatted";
  EXPECT_EQ(c.penX, 2);
}

TEST(BackBuffer, EllipseOutlinesTakeRamanujansPerimeterPlusSixteenPoints) {
  EXPECT_EQ(CIWndBackBuffer::ellipseOutlinePoints(10, 10), 78);  // (int)(pi * 20) + 16
  // (int)(pi * 2) is 6, plus 16.
  EXPECT_EQ(CIWndBackBuffer::ellipseOutlinePoints(1, 1), 22);
  // 20 x 5: h = 0.36, perimeter 85.78
  EXPECT_EQ(CIWndBackBuffer::ellipseOutlinePoints(20, 5), 101);
  // An ellipse without size gets no points at all, not the 16 extra ones.
  EXPECT_EQ(CIWndBackBuffer::ellipseOutlinePoints(0, 0), 0);
  EXPECT_EQ(CIWndBackBuffer::ellipseOutlinePoints(1e30f, 1e30f), 1 << 22) << "bounded";
}

TEST(BackBuffer, FilledEllipsesSetTheirInsideAndBlendOnlyAnEdgeBand) {
  Buffer b(40, 40);
  // The top byte is not zero, which separates the two ways of drawing: solid pixels carry it,
  // blended ones leave it at the buffer's 0.
  const COLORREF colour = 0x7F10E0A0;
  b.drawEllipse(P{20, 20}, P{12, 8}, colour, 1);
  int blended = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // The distance in units of the radii: 1 on the outline, so (32, 20) gives exactly 1. One
      // pixel is 1/8 of the short radius, which is why the band between 0.85 and 1.2 is left to
      // the soft edge.
      const double r = std::sqrt(std::pow((x - 20) / 12.0, 2) + std::pow((y - 20) / 8.0, 2));
      const std::uint32_t p = b.at(x, y);
      if (r < 0.85) {
        EXPECT_EQ(p, colour) << x << "," << y << " all 32 bits, well inside";
      }
      if (r > 1.2) {
        EXPECT_EQ(p, 0u) << x << "," << y;
      }
      if (p != 0 && p != colour) {
        ++blended;
        EXPECT_GT(r, 0.85);
        EXPECT_LT(r, 1.2);
        EXPECT_EQ(p >> 24, 0u) << "a blend leaves byte 3";
      }
    }
  // Without this an ellipse with hard edges would pass as well.
  EXPECT_GT(blended, 40);
}

TEST(BackBuffer, PicturesOfLinesEllipsesAndText) {
  {
    Buffer b(48, 32);
    const COLORREF colours[] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x0000FFFF, 0x00FF00FF, 0x00FFFF00};
    // Six rays from the centre, half a radian apart, each in its own colour, so a wrong direction
    // can be recognised in the picture.
    for (int i = 0; i < 6; ++i) {
      const float a = static_cast<float>(i) * 0.5f;
      b.drawLine(P{24, 16}, P{24 + 22 * std::cos(a), 16 + 15 * std::sin(a)}, colours[i]);
    }
    b.penX = -10;  // in from outside, out again
    b.penY = 30;
    b.lineTo(P{60, -4}, 0x00FFFFFF);
    // From here on coordinates are fractions of the size with y upwards, so the grey line starts
    // near the lower left corner.
    b.flags |= CIWndBackBuffer::kNormalised | CIWndBackBuffer::kYUp;
    b.penX = 0.05f;
    b.penY = 0.05f;
    b.lineTo(P{0.95f, 0.3f}, 0x00808080);
    expectGolden(b, "lines");
  }
  {
    Buffer b(48, 32);
    b.drawEllipse(P{12, 12}, P{10, 10}, 0x0000FFFF, 0);
    b.drawEllipse(P{34, 10}, P{12, 5}, 0x00FFFFFF, 0);
    b.drawEllipse(P{34, 24}, P{10, 6}, 0x00FF8040, 1);
    // Set after the first three ellipses, whose colours have a top byte of 0; from here that byte
    // is the opacity, so 0x80 is about half.
    b.flags |= CIWndBackBuffer::kAlpha;
    b.drawEllipse(P{12, 26}, P{9, 4}, 0x8000FF00, 0);
    b.drawEllipse(P{44, 2}, P{8, 8}, 0xFFFFFFFF, 0);  // opaque, reaching past the corner
    expectGolden(b, "ellipses");
  }
  {
    Buffer b(64, 24, 0x00302010);
    HFONT font =
        CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, FF_SWISS, u"Arial");
    // Text is drawn and measured through the buffer's own device context, so the font is selected
    // there.
    HGDIOBJ old = SelectObject(b.memoryDC, font);
    b.printText(2, 1, 0x0000FFFF, "%d%% of %s", 50, "10");
    b.drawText(2, 12, u"Kalo 0.25", 0x00FFFFFF);
    SIZE s;
    b.measureText(s, "%d%% of %s", 50, "10");
    EXPECT_EQ(s.cy, 11);
    SIZE extent;
    // 9 is the length of the text after formatting, in which %% has become one percent sign.
    GetTextExtentPoint32W(b.memoryDC, u"50% of 10", 9, &extent);
    EXPECT_EQ(s.cx, extent.cx) << "the extent of the text drawn";
    b.flags |= CIWndBackBuffer::kYUp;
    b.printText(58, 23, 0x000000FF, "%c", 'x');  // row 23 of the upward axis is the top
    // The old font goes back first, because GDI does not delete a font that is still selected.
    SelectObject(b.memoryDC, old);
    DeleteObject(font);
    expectGolden(b, "text");
  }
}

TEST(BackBuffer, ShapesFarOutsideDrawNothingAndWriteNowhere) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Values beyond the int range, infinities and NaN, where a conversion to int would be undefined,
  // and -50 and 60, which lie outside by an ordinary distance.
  const float far[] = {-1e30f, 1e30f, -3e9f, 3e9f, -1e6f, 1e6f, inf, -inf, nan, -50.0f, 60.0f};
  // Each set of flags takes another path for the coordinates: as they are, flipped with alpha, and
  // scaled by the size.
  for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{CIWndBackBuffer::kYUp | CIWndBackBuffer::kAlpha},
                             std::uint8_t{CIWndBackBuffer::kNormalised}}) {
    // The address sanitizer sees any write past this buffer's pixels.
    Buffer b(9, 7, 0x11111111);
    b.flags = flags;
    for (float v : far)
      for (float u : {v, 3.0f}) {
        b.plot(v, u, kWhite);
        b.plot(u, v, kWhite);
        b.drawLine(P{v, u}, P{v, -u}, kWhite);
        b.drawLine(P{v, v}, P{v * 0.5f, v}, kWhite);
        b.penX = v;
        b.penY = v;
        b.lineTo(P{v, u}, kWhite);
        b.drawEllipse(P{v, u}, P{5, 5}, kWhite, 0);
        b.drawEllipse(P{u, v}, P{5, 5}, kWhite, 1);
        // The radius grows with the distance but is only half of it, so even the huge ellipses do
        // not reach the buffer.
        b.drawEllipse(P{v, v}, P{std::fabs(v) * 0.5f, 3}, kWhite, 1);
        b.drawEllipse(P{v, v}, P{std::fabs(v) * 0.5f, 3}, kWhite, 0);
      }
    // Adding an extent of 100 to INT32_MAX would overflow a 32-bit sum.
    for (int v : {INT32_MIN, -1000000, 1000000, INT32_MAX}) {
      b.fillRect(v, v, 100, 100, kWhite);
      b.addPixel(v, 2, kWhite);
      b.addPixel(2, v, kWhite);
      b.blendPixel(v, v, kWhite, 1.0f);
      b.printText(v, v, kWhite, "%s", "far away");
    }
    // One check after all the shapes of a flag set: a single stray pixel from any of them fails
    // it.
    EXPECT_EQ(b.changed(0x11111111), 0) << int(flags);
  }
}

TEST(BackBuffer, TheClipboardGetsTheColoursAsTheyAre) {
  // Three different channel values, so that a swap of red and blue on the way to the clipboard
  // would show.
  Buffer b(6, 4, 0x00102030);
  b.pixels[1] = 0x000000FF;  // red
  ASSERT_TRUE(b.copyToClipboard());
  int cw = 0, ch = 0;
  const std::vector<COLORREF> clip = win32::BitmapPixels(win32::ClipboardBitmap(), cw, ch);
  ASSERT_EQ(cw, 6);
  ASSERT_EQ(ch, 4);
  EXPECT_EQ(clip[1], RGB(255, 0, 0));
  // The same colour as the fill: 0x30 is red, the lowest byte, and 0x10 is blue.
  EXPECT_EQ(clip[0], RGB(0x30, 0x20, 0x10));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Removes the copied bitmap, so the second part starts with an empty clipboard.
  EmptyClipboard();
  CloseClipboard();
  // The clipboard held by someone else: reported, and the copy not leaked.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(b.copyToClipboard());
  CloseClipboard();
}

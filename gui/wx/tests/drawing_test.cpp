// Drawing by pixels (off-screen paint contexts and window paints), the
// backend's colours and dialogs, and the drawn label and check box.
#include <wx/frame.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "qxgui/widgets.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using QX_GUI::PaintStruct;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// An off-screen context of w x h, black, and its pixels read back.
struct Canvas {
  // Stays null when no context could be made, so each test that goes on to draw asserts it or
  // depends on the context having been made.
  PaintStruct* ctx;
  int w, h;
  // The parameters hide the members of the same name, so beginOffscreenPaint gets the arguments
  // although ctx is initialised before w and h.
  Canvas(int w, int h) : ctx(gui()->beginOffscreenPaint(w, h)), w(w), h(h) {
    if (!ctx) return;
    // A colour of 0 is real black here, while -1 switches a brush or pen off. The black fill is
    // what lets the tests count any non-zero pixel as drawn.
    ctx->setBrush(0);
    ctx->setPen(0, 1);
    ctx->drawRect(0, 0, w, h);
  }
  ~Canvas() { gui()->endPaint(ctx); }
  // A snapshot: drawing done afterwards shows only in a new call. The context hands back three
  // bytes a pixel, red first, row by row, and these are packed as 0xRRGGBB, so the bytes 0x12,
  // 0x34, 0x56 become 0x123456.
  std::vector<std::uint32_t> pixels() {
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    EXPECT_EQ(ctx->readPixels(rgb.data(), w, h), 1);
    std::vector<std::uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = (static_cast<std::uint32_t>(rgb[3 * i]) << 16) | (static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8) |
               rgb[3 * i + 2];
    return out;
  }
  // The canvas width is the row stride, so p has to come from this canvas. On a canvas 30 wide,
  // (8, 4) is element 4 * 30 + 8 = 128. Nothing checks the range of x and y.
  std::uint32_t at(const std::vector<std::uint32_t>& p, int x, int y) const {
    return p[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  }
};

TEST(Drawing, RectanglesByPixels) {
  ASSERT_NE(gui(), nullptr);
  Canvas c(30, 20);
  ASSERT_NE(c.ctx, nullptr);
  c.ctx->setPen(0xFF0000, 1);
  c.ctx->setBrush(0x00FF00);
  c.ctx->drawRect(2, 2, -1, 10);  // a width of -1 draws nothing
  c.ctx->drawRect(2, 2, 10, -1);
  auto p = c.pixels();
  // Pen and brush are both set by now, so a single pixel that is not black would mean a negative
  // extent had drawn something.
  EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint32_t v) { return v == 0; }));
  c.ctx->setBrush(-1);  // outline only
  c.ctx->drawRect(4, 4, 10, 8);
  p = c.pixels();
  // The edges of (4, 4, 10, 8), away from the corners, which the
  // toolkit's join may blend.
  EXPECT_EQ(c.at(p, 8, 4), 0xFF0000u);
  // The outline lies inside the extent: the bottom row is 4 + 8 - 1 = 11 and the right column is 4
  // + 10 - 1 = 13, which makes x = 14 the first column outside.
  EXPECT_EQ(c.at(p, 8, 11), 0xFF0000u);
  EXPECT_EQ(c.at(p, 4, 8), 0xFF0000u);
  EXPECT_EQ(c.at(p, 13, 8), 0xFF0000u);
  EXPECT_EQ(c.at(p, 8, 3), 0u);
  EXPECT_EQ(c.at(p, 14, 8), 0u);
  EXPECT_EQ(c.at(p, 8, 8), 0u);  // inside: not filled
  EXPECT_EQ(c.at(p, 20, 8), 0u);
  c.ctx->setBrush(0x0000FF);
  // The red pen is still set, so the blue is looked for at (18, 4), well inside the outline of a
  // square that spans 16 to 21.
  c.ctx->drawRect(16, 2, 6, 6);
  p = c.pixels();
  EXPECT_EQ(c.at(p, 18, 4), 0x0000FFu);
  c.ctx->setPen(-1, 1);
  c.ctx->setBrush(0xFFFFFF);
  c.ctx->drawRectCorners(25, 10, 24, 15);  // x2 < x1: nothing
  p = c.pixels();
  // With the two x values swapped, the rectangle would have been column 24, rows 10 to 14, and
  // this pixel would be white. Corners in the wrong order are therefore not put right.
  EXPECT_EQ(c.at(p, 24, 12), 0u);
}

// A filled rectangle without a pen covers exactly its extent: by width and
// height from its corner, and by corners from (x1, y1) up to but not
// including (x2, y2).
TEST(Drawing, FilledRectanglesCoverTheirExtentExactly) {
  ASSERT_NE(gui(), nullptr);
  Canvas c(40, 30);
  ASSERT_NE(c.ctx, nullptr);
  c.ctx->setPen(-1, 1);
  c.ctx->setBrush(0x00FF00);
  c.ctx->drawRect(3, 4, 7, 5);
  c.ctx->setBrush(0x0000FF);
  c.ctx->drawRectCorners(20, 10, 29, 22);
  auto p = c.pixels();
  // Gives the first and last column of row y that hold exactly this colour, or (-1, -1) if there
  // is none. Only the ends are noted, so a gap between them would go unseen.
  auto spanX = [&](int y, std::uint32_t colour) {
    int lo = -1, hi = -1;
    for (int x = 0; x < c.w; ++x)
      if (c.at(p, x, y) == colour) {
        if (lo < 0) lo = x;
        hi = x;
      }
    return std::pair<int, int>(lo, hi);
  };
  auto spanY = [&](int x, std::uint32_t colour) {
    int lo = -1, hi = -1;
    for (int y = 0; y < c.h; ++y)
      if (c.at(p, x, y) == colour) {
        if (lo < 0) lo = y;
        hi = y;
      }
    return std::pair<int, int>(lo, hi);
  };
  // Starting at 3 with a width of 7, the last column is 3 + 7 - 1 = 9; likewise the rows end at 4
  // + 5 - 1 = 8.
  EXPECT_EQ(spanX(6, 0x00FF00u), std::make_pair(3, 9));
  EXPECT_EQ(spanY(5, 0x00FF00u), std::make_pair(4, 8));
  // The second corner (29, 22) is left out, so the last column is 28 and the last row 21.
  EXPECT_EQ(spanX(15, 0x0000FFu), std::make_pair(20, 28));
  EXPECT_EQ(spanY(25, 0x0000FFu), std::make_pair(10, 21));
}

// Alignment 3 centres the text on x: with a solid text background the
// drawn box starts at x minus half the text's width (truncated).
TEST(Drawing, CentredTextStartsAtHalfItsWidthBefore) {
  struct Case {
    const char* text;
    int alignment;
  } cases[] = {{"ab", 3}, {"Wide text", 3}, {"ab", 2}, {"ab", 0}, {"ab", 7}};
  for (const Case& k : cases) {
    Canvas c(120, 30);
    // The width is measured in the context that draws the text, so the expected start follows
    // whatever font is installed instead of a fixed number.
    int tw = 0, th = 0;
    c.ctx->getTextExtent(k.text, &tw, &th);
    ASSERT_GT(tw, 0);
    c.ctx->setTextColour(0xFFFFFF);
    c.ctx->setTextBackground(0x00FF00);
    const int x = 60;
    c.ctx->drawText(x, 2, k.text, k.alignment, nullptr);
    const auto p = c.pixels();
    int first = -1;
    // Columns are the outer loop, so the search stops at the leftmost column with any ink. The
    // green text background makes that the edge of the text box, even where the first letter
    // begins a little further in.
    for (int col = 0; col < c.w && first < 0; ++col)
      for (int row = 0; row < c.h; ++row)
        if (c.at(p, col, row) != 0) {
          first = col;
          break;
        }
    // Alignment 2 ends the text at x, while 0 and 7 start it there. For a width of 15 the box
    // would start at 60 - 7 = 53 when centred and at 60 - 15 = 45 with alignment 2.
    const int want = k.alignment == 3 ? x - tw / 2 : k.alignment == 2 ? x - tw : x;
    EXPECT_EQ(first, want) << k.text << " alignment " << k.alignment << " width " << tw;
  }
  Canvas c(40, 20);
  c.ctx->setTextColour(0xFFFFFF);
  c.ctx->setTextBackground(0x00FF00);
  // The clip is five columns wide, so column 2 may be drawn and column 10 may not.
  QX_GUI::Rect clip{0, 0, 5, 20};
  c.ctx->drawText(0, 0, "MMMM", 0, &clip);  // clipped for this call only
  const auto p = c.pixels();
  EXPECT_EQ(c.at(p, 10, 5), 0u);
  EXPECT_NE(c.at(p, 2, 5), 0u);
}

// A window's paint context has no bitmap to read.
TEST(Drawing, WindowPaintContextReadsNothing) {
  ASSERT_NE(gui(), nullptr);
  struct Painter : GenWnd {
    // The start value -5 differs from the expected 0, so the check proves that readPixels was
    // really called and answered.
    int painted = 0, readResult = -5;
    // Room for 2 x 2 pixels of three bytes. The sevens show afterwards that a refused read leaves
    // the buffer as it was.
    unsigned char buf[12] = {7, 7, 7};
    void onDetached() override {}
    int wantsPaint(PaintStruct*) override { return 1; }
    int paint(PaintStruct* ctx) override {
      ++painted;
      readResult = ctx->readPixels(buf, 2, 2);
      return GenWnd::paint(ctx);
    }
  };
  GenWnd frame;
  struct KeepFrame : GenWnd {
    // Does nothing on purpose: the object is a local of the test, and its lifetime is not tied to
    // that of its native window.
    void onDetached() override {}
  } top;
  Painter p;
  ASSERT_EQ(top.createNative(gui(), nullptr, "P", 0x1 | 0x200, 0, 0, 20, 20, 200, 150), 0);
  ASSERT_EQ(p.createNative(gui(), &top, "", 0, 0, 0, 0, 0, 100, 100), 0);
  top.show(0);
  QX_GUI::toolkitWindow(&p)->Refresh();
  // Refresh only asks for a repaint; the paint itself comes while the event loop is pumped.
  EXPECT_TRUE(pumpUntil([&] { return p.painted > 0; }));
  EXPECT_EQ(p.readResult, 0);
  EXPECT_EQ(p.buf[0], 7);
  top.destroyNative();
  pumpUntil([&] { return !top.getNativeWindow(); });
  // Only the top window was destroyed by name; its child loses its native window along with it.
  EXPECT_EQ(p.getNativeWindow(), nullptr);
}

// Channels are cut down, not rounded: for 0x336699 at 0.85, 153 gives 130.05 (0x82), 102 gives
// 86.7 (0x56) and 51 gives 43.35 (0x2B).
TEST(Colours, ValueAdjustment) {
  struct Case {
    std::uint32_t in;
    double factor;
    std::uint32_t out;
  } cases[] = {
      {0xFFFFFF, 1.2, 0xCCCCCC},                              // above 0.8: darker, value 0.8
      {0xFFFFFF, 0.85, 0xD8D8D8},                             // value 0.85
      {0x808080, 1.2, 0x999999},                              // 0.502 * 1.2 = 0.602
      {0x000000, 1.2, 0x000000},  {0xFF0000, 0.5, 0x7F0000},  // hue and saturation kept
      {0x336699, 0.85, 0x2B5682},
  };
  for (const Case& c : cases) EXPECT_EQ(QX_GUI::adjustColourValue(c.in, c.factor), c.out) << std::hex << c.in;
  EXPECT_EQ(QX_GUI::scaleHsvValue(0x808080, 0.85), 0x6C6C6Cu);
}

TEST(Colours, SystemColoursAndOverrides) {
  ASSERT_NE(gui(), nullptr);
  std::uint32_t window = 0, c10 = 0, c1 = 0, c6 = 0;
  // Colours 10 and 1 are derived from colour 6, so they are checked against the value read here
  // and hold under any desktop theme.
  gui()->getSystemColor(6, &window);
  gui()->getSystemColor(10, &c10);
  gui()->getSystemColor(1, &c1);
  gui()->getSystemColor(6, &c6);
  EXPECT_EQ(c10, QX_GUI::adjustColourValue(window, 1.2));
  EXPECT_EQ(c1, QX_GUI::adjustColourValue(window, 0.85));
  if (window == 0xFFFFFF) {  // a white window background, as the default theme has
    EXPECT_EQ(c10, 0xCCCCCCu);
    EXPECT_EQ(c1, 0xD8D8D8u);
  }
  // An override is given with red in the low byte and read back with red in the high byte, so
  // 0x000000FF returns as 0x00FF0000. The answer 0 means it was taken.
  EXPECT_EQ(gui()->overrideSystemColor(4, 0x000000FF), 0);
  std::uint32_t c4 = 0;
  gui()->getSystemColor(4, &c4);
  EXPECT_EQ(c4, 0x00FF0000u);
  // Index 11 is refused with 1, and the read below makes sure the refused red was not stored
  // anyway.
  EXPECT_EQ(gui()->overrideSystemColor(11, 0x000000FF), 1);
  std::uint32_t c11 = 0;
  gui()->getSystemColor(11, &c11);
  EXPECT_NE(c11, 0x00FF0000u);
}

// Stands in for the user: it returns the answer set in `modal` and keeps the caption and filter it
// was handed, so a test can check what reached it.
struct Answers : QX_GUI::DialogProvider {
  int modal = QX_GUI::answerShow;
  std::string filter, caption;
  int opens = 0;
  int answerModal(const char* c) override {
    caption = c ? c : "";
    return modal;
  }
  int saveDialog(GenWnd*, char* buf, int len, const char*, const char* f, int, const char*, const char*,
                 const char*) override {
    filter = f;
    // Writes a path and reports success, whereas openDialog reports 0 and leaves the buffer alone,
    // so the two outcomes can be told apart.
    std::snprintf(buf, static_cast<size_t>(len), "/tmp/out.png");
    return 1;
  }
  int openDialog(GenWnd*, char*, int, const char*, const char* f, int, const char*, const char*, const char*) override {
    ++opens;
    filter = f;
    return 0;
  }
  int chooseFolder(GenWnd*, char*, int, const char*, int, const char*) override { return 0; }
};

// The same kind of answer maps by flags: with 4 set, yes is 1 and no or cancel is 0; without it,
// OK is 1 and a closed box is -1.
TEST(Dialogs, MessageBoxAnswersThroughTheProvider) {
  ASSERT_NE(gui(), nullptr);
  Answers a;
  gui()->setDialogProvider(&a);
  struct Case {
    int flags;
    int answer;
    int result;
  } cases[] = {
      {0, QX_GUI::answerOk, 1},        {4, QX_GUI::answerYes, 1},     {4, QX_GUI::answerNo, 0},
      {0x14, QX_GUI::answerCancel, 0}, {0, QX_GUI::answerClosed, -1}, {1, QX_GUI::answerOk, 1},
  };
  for (const Case& c : cases) {
    a.modal = c.answer;
    EXPECT_EQ(gui()->messageBox(nullptr, "text", "Caption", c.flags), c.result) << c.flags << " " << c.answer;
    EXPECT_EQ(a.caption, "Caption");
  }
  // The provider is a local object, so the handler must let go of it before the test returns.
  gui()->setDialogProvider(nullptr);
}

TEST(Dialogs, FiltersReachTheProviderAsOneString) {
  ASSERT_NE(gui(), nullptr);
  Answers a;
  gui()->setDialogProvider(&a);
  const char filters[] = "a\0b\0c\0d\0";  // and the closing empty string
  char buf[64] = "untouched";
  EXPECT_EQ(gui()->openFileDialog(nullptr, buf, sizeof buf, "Open", filters, 1, "png", "/tmp", ""), 0);
  // The strings are joined with bars and none is added at the end; the empty string that closes
  // the list is not an entry.
  EXPECT_EQ(a.filter, "a|b|c|d");
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(gui()->saveFileDialog(nullptr, buf, sizeof buf, "Save", filters, 0, "", "", ""), 1);
  EXPECT_STREQ(buf, "/tmp/out.png");
  gui()->setDialogProvider(nullptr);
  EXPECT_EQ(QX_GUI::filterToWildcard(""), "");
  EXPECT_EQ(QX_GUI::filterToWildcard(nullptr), "");
  // A semicolon within a pattern list is kept, since only the zero bytes between strings turn into
  // bars.
  const char one[] = "Images\0*.png;*.jpg\0";
  EXPECT_EQ(QX_GUI::filterToWildcard(one), "Images|*.png;*.jpg");
}

TEST(Dialogs, WindowIconNeedsATopLevelAncestor) {
  ASSERT_NE(gui(), nullptr);
  struct Keep : GenWnd {
    void onDetached() override {}
  } top, panel, bare;
  ASSERT_EQ(top.createNative(gui(), nullptr, "I", 0x1 | 0x200, 0, 0, 0, 0, 60, 60), 0);
  ASSERT_EQ(panel.createNative(gui(), &top, "", 0, 0, 0, 0, 0, 60, 60), 0);
  std::vector<unsigned char> rgba(16 * 16 * 4, 200);
  bare.setWindowIcon(rgba.data(), 16, 16);  // no native window: nothing
  // The cast relies on the toolkit window behind a top-level layer window being a wxFrame.
  auto* frame = static_cast<wxFrame*>(QX_GUI::toolkitWindow(&top));
  EXPECT_TRUE(frame->GetIcons().IsEmpty());
  panel.setWindowIcon(rgba.data(), 16, 16);  // its frame gets it
  EXPECT_FALSE(frame->GetIcons().IsEmpty());
  top.destroyNative();
  pumpUntil([&] { return !top.getNativeWindow(); });
}

TEST(Images, LoadImageReadsOrAnswersNull) {
  ASSERT_NE(gui(), nullptr);
  // The -1 values show below that a failed load does not write to the width.
  int w = -1, h = -1;
  EXPECT_EQ(gui()->loadImage("/nonexistent/x.png", &w, &h), nullptr);
  EXPECT_EQ(gui()->loadImage(nullptr, &w, &h), nullptr);
  // This path opens and can be read without end but holds no image, so the failure differs from
  // that of a missing file.
  EXPECT_EQ(gui()->loadImage("/dev/zero", &w, &h), nullptr);
  EXPECT_EQ(w, -1);
  const std::string path = ::testing::TempDir() + "/kalo_gui_img.png";
  {
    wxImage img(3, 2);
    img.SetRGB(2, 1, 10, 20, 30);
    ASSERT_TRUE(img.SaveFile(path, wxBITMAP_TYPE_PNG));
  }
  unsigned char* px = gui()->loadImage(path.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Pixels are three bytes each, row by row: (2, 1) in a picture 3 wide is pixel 5, and its green
  // byte is at 5 * 3 + 1 = 16.
  EXPECT_EQ(px[(1 * 3 + 2) * 3 + 1], 20);
  // The caller owns the pixels and frees them as an array.
  delete[] px;
  std::remove(path.c_str());
}

// Labels and check boxes drawn into an off-screen context of their size.
class Widgets : public ::testing::Test {
 protected:
  struct Keep : GenWnd {
    void onDetached() override {}
  };
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(top.createNative(gui(), nullptr, "W", 0x1 | 0x200, 0, 0, 40, 40, 300, 200), 0);
    ASSERT_EQ(panel.createNative(gui(), &top, "", 0, 0, 0, 0, 0, 300, 200), 0);
    // Black again, so that whatever is not zero in a painted widget counts as ink.
    panel.setBackgroundColour(0);
    top.show(0);
  }
  void TearDown() override {
    // The panel and whatever was created inside it go with the top window. The wait lets that
    // finish before the member objects are destroyed.
    top.destroyNative();
    pumpUntil([&] { return !top.getNativeWindow(); });
  }
  // The brightest pixel of what the widget paints.
  std::uint32_t brightest(GenWnd& w, int width, int height, int* firstInkX = nullptr) {
    Canvas c(width, height);
    // Paints straight into the canvas, with no event loop or screen involved, so the result is
    // ready at once.
    w.paint(c.ctx);
    const auto p = c.pixels();
    std::uint32_t best = 0;
    int first = -1;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y) {
        const std::uint32_t v = c.at(p, x, y);
        // Only the low byte is compared, which is enough for the greys and white used here. Letter
        // edges blend into the background, so the brightest pixel is the one that shows the true
        // text colour.
        if ((v & 0xFF) > (best & 0xFF)) best = v;
        // Columns are walked from the left, so the first hit is the leftmost ink; it stays -1 if
        // nothing was drawn.
        if (v != 0 && first < 0) first = x;
      }
    if (firstInkX) *firstInkX = first;
    return best;
  }
  struct Listener : Keep {
    std::vector<std::pair<int, int>> commands;
    int onCommand(int code, int id) override {
      commands.emplace_back(code, id);
      return -1;
    }
  };
  // Destroyed natively in TearDown, before they go.
  Keep top, panel;
  Listener listener;
};

TEST_F(Widgets, DisabledLabelDimsItsColour) {
  // The disabled colour is the enabled one at 0.85 of its brightness: 255 gives 216 (0xD8) and 128
  // gives 108 (0x6C).
  struct Case {
    std::int32_t colour;
    std::uint32_t enabled, disabled;
  } cases[] = {{0xFFFFFF, 0xFFFFFF, 0xD8D8D8}, {0x808080, 0x808080, 0x6C6C6C}};
  for (const Case& k : cases) {
    QX_GUI::LabelWnd* label = new QX_GUI::LabelWnd(&panel, "HHHH");
    ASSERT_EQ(label->createNative(gui(), &panel, "", 0, 0, 0, 0, 0, 120, 30), 0);
    label->setFontSize(20);
    label->setLabelColor(k.colour);
    // A background lighter than the text would be returned as the brightest pixel, so it has to be
    // black.
    label->setBackgroundColour(0);
    EXPECT_EQ(brightest(*label, 120, 30), k.enabled) << std::hex << k.colour;
    label->enable(0);
    EXPECT_EQ(brightest(*label, 120, 30), k.disabled) << std::hex << k.colour;
    label->destroyNative();  // deletes it
  }
}

TEST_F(Widgets, EmptyLabelOnlyFillsItsBackground) {
  auto* label = new QX_GUI::LabelWnd(&panel, "");
  ASSERT_EQ(label->createNative(gui(), &panel, "", 0, 0, 0, 0, 0, 50, 20), 0);
  label->setBackgroundColour(0x203040);
  Canvas c(50, 20);
  label->paint(c.ctx);
  const auto p = c.pixels();
  EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint32_t v) { return v == 0x203040; }));
  label->destroyNative();
}

TEST_F(Widgets, CheckBoxOfTwentyPixels) {
  ASSERT_EQ(listener.createNative(gui(), &panel, "", 0, 0, 0, 0, 0, 300, 200), 0);
  auto* box = new QX_GUI::CheckboxWnd(&listener, "Check", 31);
  EXPECT_EQ(box->isEnabled(), 1);  // the widget's own flag, before creation
  ASSERT_EQ(box->createNative(gui(), &listener, "", 0, 0, 0, 10, 10, 150, 20), 0);
  box->setLabelColor(0xFFFFFF);
  box->setBackgroundColour(0);
  // Called directly to lay out the square and the text now, without waiting for a size event from
  // the toolkit.
  box->onSize(150, 20);
  ASSERT_NE(box->square(), nullptr);
  QX_GUI::Rect r;
  box->square()->getRect(&r);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 20);
  EXPECT_EQ(box->getTextOffsetX(), 20);
  int firstInk = -1;
  EXPECT_EQ(brightest(*box, 150, 20, &firstInk), 0xFFFFFFu);
  // Also shows that the box's own paint leaves the first 20 columns to the square, which is a
  // window of its own.
  EXPECT_GE(firstInk, 21);  // the text starts at 21
  EXPECT_LE(firstInk, 24);
  // A click on the label flips the square and tells the listener.
  box->onLButtonDown(60, 10, 0, 0);
  EXPECT_EQ(box->getCheck(), 1);
  ASSERT_EQ(listener.commands.size(), 1u);
  // The command carries code 1 and the id 31 given to the constructor.
  EXPECT_EQ(listener.commands[0], std::make_pair(1, 31));
  box->enable(0);
  EXPECT_EQ(box->isEnabled(), 0);
  EXPECT_EQ(QX_GUI::toolkitWindow(box)->IsEnabled(), true);  // only the square is disabled
  EXPECT_FALSE(QX_GUI::toolkitWindow(box->square())->IsEnabled());
  // The label is dimmed although its own toolkit window is still enabled: the colour follows the
  // widget's flag.
  EXPECT_EQ(brightest(*box, 150, 20), 0xD8D8D8u);
  box->onLButtonDown(60, 10, 0, 0);  // ignored
  EXPECT_EQ(box->getCheck(), 1);
  EXPECT_EQ(listener.commands.size(), 1u);
  box->destroyNative();
}

// What the display shows: a white label on black in a real window.
TEST_F(Widgets, LabelReachesTheScreen) {
  auto* label = new QX_GUI::LabelWnd(&panel, "HHHH");
  ASSERT_EQ(label->createNative(gui(), &panel, "", 0x4000, 0, 0, 0, 0, 120, 40), 0);
  label->setFontSize(20);
  label->setLabelColor(0xFFFFFF);
  label->setBackgroundColour(0x000080);
  label->show(0);
  QX_GUI::toolkitWindow(label)->Refresh();
  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  // The capture is tried again on each round, because the window may not be on screen or painted
  // yet.
  const bool seen = pumpUntil([&] {
    if (!QX_GUI::captureClientArea(label, px, w, h)) return false;
    // Both colours are needed: the background alone could be a picture taken before the text was
    // drawn.
    return std::count(px.begin(), px.end(), 0x000080u) > 0 && std::count(px.begin(), px.end(), 0xFFFFFFu) > 0;
  });
  EXPECT_TRUE(seen);
  label->destroyNative();
}

}  // namespace

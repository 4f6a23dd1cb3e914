// The slider and the spinner in real windows of the GUI layer's toolkit
// backend under a display: drags, steps, typing, and the painted thumb.
#include <algorithm>
#include <memory>
#include <vector>

#include "kfbwidgets/colorslider.h"
#include "kfbwidgets/valuewidgets.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// Serves two roles: the native parent of the widgets under test and the listener they report to. A
// value change arrives as a command with code and id both -1, so only that pair is counted and a
// child's other commands cannot inflate the number.
struct Listener : GenWnd {
  int reports = 0;
  void onDetached() override {}
  int onCommand(int code, int id) override {
    if (code == -1 && id == -1) reports++;
    return -1;
  }
};

// The empty onDetached leaves an object alone when its native window goes, since the fixture holds
// these widgets by value and ends them itself.
template <class W>
struct Kept : W {
  void onDetached() override {}
};

class ValueWidgets : public ::testing::Test {
 protected:
  // Windows nest as frame, listener, widget, so both outer ones must exist before makeSlider or
  // makeSpinner runs.
  void SetUp() override {
    ASSERT_NE(gui(), nullptr) << "no display: the toolkit did not start";
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Widgets", 0x1 | 0x200 | 0x4, 0, 0, 10, 10, 400, 200), 0);
    frame.show(0);
    ASSERT_EQ(listener.createNative(gui(), &frame, "", 0x20, 0, 0, 0, 0, 400, 200), 0);
    pump(10);
  }
  // Destroying the frame takes the windows inside it along. The wait lets the toolkit finish
  // before the fixture's members are destructed.
  void TearDown() override {
    frame.destroyNative();
    pumpUntil([this] { return !frame.getNativeWindow(); });
  }
  void makeSlider(int width, float lo, float hi, float value) {
    slider.setRange(lo, hi, value);
    slider.setListener(&listener);
    ASSERT_EQ(slider.createNative(gui(), &listener, "", 24, 0, 0, 0, 0, width, 24), 0);
  }
  // Integer mode truncates the float arguments. The direct onSize call lays out the edit box and
  // the arrow column without waiting for a size event.
  void makeSpinner(bool isFloat, float lo, float hi, float value) {
    if (isFloat)
      spinner.setRange(lo, hi, value);
    else
      spinner.setIntRange(int(lo), int(hi), int(value));
    spinner.setListener(&listener);
    ASSERT_EQ(spinner.createNative(gui(), &listener, "", 24, 0, 0, 0, 30, 60, 20), 0);
    spinner.onSize(60, 20);
  }
  std::string editText() {
    char t[64] = {};
    spinner.getEditBox()->getText(t, sizeof t);
    return t;
  }
  Kept<GenWnd> frame;
  Listener listener;
  Kept<KFBWidgets::Slider> slider;
  Kept<KFBWidgets::Spinner> spinner;
};

TEST_F(ValueWidgets, SliderDragClampsAtTheEndsAndNotifiesOnceAtRelease) {
  makeSlider(110, -5.0f, 5.0f, 0.0f);
  makeSpinner(true, -100.0f, 100.0f, 0.0f);
  // The links are one-way, so both are set: this one makes drags write into the spinner, the next
  // passes spinner values to the slider.
  slider.setLinkedSpinner(&spinner);
  spinner.setLinkedSlider(&slider);
  // Track: x 5 .. 105 over -5 .. 5.
  slider.onLButtonDown(55, 10, 0, 0);
  EXPECT_TRUE(slider.isDragging());
  EXPECT_FLOAT_EQ(slider.getValue(), 0.0f);
  struct Move {
    int x;
    float value;
  } moves[] = {{30, -2.5f}, {4, -5.0f}, {-40, -5.0f}, {80, 2.5f}, {105, 5.0f}, {300, 5.0f}, {6, -4.9f}};
  // The value is lo + (x - 5) / 100 * (hi - lo): x 30 gives -5 + 0.25 * 10 = -2.5 and x 6 gives
  // -4.9, while 4, -40 and 300 lie off the track and stop at an end.
  for (const Move& m : moves) {
    slider.onMouseMove(m.x, 10, 0, 0);
    EXPECT_NEAR(slider.getValue(), m.value, 1e-5f) << m.x;
    EXPECT_NEAR(spinner.getValue(), m.value, 1e-5f) << "the spinner follows every move";
  }
  EXPECT_EQ(editText(), "-4.90");
  EXPECT_EQ(listener.reports, 0);
  slider.onLButtonUp(6, 10, 0, 0);
  EXPECT_EQ(listener.reports, 1);
  EXPECT_FALSE(slider.isDragging());
  slider.onMouseMove(90, 10, 0, 0);  // no drag: nothing moves
  EXPECT_NEAR(slider.getValue(), -4.9f, 1e-5f);
  // A release that comes before its press is replayed after it.
  slider.onLButtonUp(30, 10, 0, 0);
  // The early release is only remembered. The press at 80 then sets 2.5, uses up that release,
  // reports once and leaves no drag open.
  EXPECT_EQ(listener.reports, 1);
  slider.onLButtonDown(80, 10, 0, 0);
  EXPECT_EQ(listener.reports, 2);
  EXPECT_FALSE(slider.isDragging());
  // Disabled: presses are ignored.
  slider.enable(0);
  slider.onLButtonDown(30, 10, 0, 0);
  EXPECT_FALSE(slider.isDragging());
  // Still the 2.5 from x 80; an accepted press at 30 would have given -2.5.
  EXPECT_NEAR(slider.getValue(), 2.5f, 1e-5f);
}

TEST_F(ValueWidgets, SpinnerStepsAndTyping) {
  struct Case {
    bool isFloat;
    float lo, hi, value;
    int pressY, releaseY;  // in a 20-pixel spinner: rows 0-9 up, 11-19 down
    float expected;
    const char* text;
  } cases[] = {
      {true, 1, 200, 4, 3, 3, 5, "5.00"},    {true, 1, 200, 200, 3, 3, 200, "200.00"},
      {true, 1, 200, 1, 15, 15, 1, "1.00"},  {true, 1, 200, 4.5f, 15, 15, 3.5f, "3.50"},
      {false, 3, 12, 12, 3, 3, 12, "12"},    {false, 3, 12, 7, 15, 15, 6, "6"},
      {true, 1, 200, 4, 3, 15, 4, "4.00"},   {true, 1, 200, 4, 10, 10, 4, "4.00"},
      {false, 0, 100, 99, 3, 3, 100, "100"},
  };
  makeSpinner(true, 0, 1, 0);
  const int x = 60 - 4;  // in the arrow column
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.isFloat)
      spinner.setRange(c.lo, c.hi, c.value);
    else
      spinner.setIntRange(int(c.lo), int(c.hi), int(c.value));
    spinner.updateText();
    const int before = listener.reports;
    spinner.onLButtonDown(x, c.pressY, 0, 0);
    spinner.onLButtonUp(x, c.releaseY, 0, 0);
    EXPECT_FALSE(spinner.upHeld() || spinner.downHeld());
    EXPECT_EQ(spinner.getValue(), c.expected);
    EXPECT_EQ(editText(), c.text);
    // Dividing by 11 puts rows 0-10 in half 0 and 11-19 in half 1, so row 10, which belongs to
    // neither arrow, is excluded separately. Press 3 with release 15 compares 0 with 1: no step,
    // no report. A step against a limit, such as up from 200, changes nothing but still reports.
    const bool stepped = c.pressY != 10 && c.pressY / 11 == c.releaseY / 11;
    EXPECT_EQ(listener.reports - before, stepped ? 1 : 0);
  }
  // Typing: clamped, formatted, told even for an empty text.
  struct Typed {
    bool isFloat;
    float lo, hi;
    const char* typed;
    float value;
    const char* shown;
  } typed[] = {{true, 1e-9f, 1e9f, "abc", 1e-9f, "0.00"},
               {false, 0, 1000000000, "7", 7, "7"},
               {true, 1, 200, "250.5", 200, "200.00"},
               {true, 1, 200, "", 200, "200.00"}};
  // The order of the cases matters: the float ones start from the value the previous case left.
  // The empty text therefore keeps the 200 that "250.5" was clamped to, whereas "abc" does not
  // keep the old value but ends at the lower limit, 1e-9, shown as 0.00.
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.typed);
    if (t.isFloat)
      spinner.setRange(t.lo, t.hi, spinner.getValue());
    else
      spinner.setIntRange(int(t.lo), int(t.hi), 0);
    spinner.getEditBox()->setText(t.typed);
    const int before = listener.reports;
    EXPECT_EQ(spinner.onCommand(5, 1), 0);
    EXPECT_EQ(listener.reports, before + 1);
    EXPECT_EQ(spinner.getValue(), t.value);
    EXPECT_EQ(editText(), t.shown);
  }
  // Code 5 made the spinner read its field; code 3 from the same id is declined with -1.
  EXPECT_EQ(spinner.onCommand(3, 1), -1);
}

// The pixels a widget paints into an off-screen context.
std::vector<unsigned char> painted(GenWnd& w, int width, int height) {
  // Pixels come back as three bytes each, rows without padding, and must be read before endPaint
  // gives up the context. Without a context the result is empty, which callers have to check
  // before indexing.
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(width, height);
  std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
  if (!ctx) return {};
  w.paint(ctx);
  ctx->readPixels(rgb.data(), width, height);
  gui()->endPaint(ctx);
  return rgb;
}

TEST_F(ValueWidgets, ASpinnerWiderThanItsSliderKeepsTheThumbOnTheTrack) {
  makeSlider(110, 1.0f, 40.0f, 1.0f);
  makeSpinner(true, 1.0f, 200.0f, 1.0f);
  slider.setLinkedSpinner(&spinner);
  spinner.setLinkedSlider(&slider);
  spinner.setValue(150.0f);
  EXPECT_EQ(slider.getValue(), 150.0f);  // passed on unclamped
  std::vector<unsigned char> px = painted(slider, 110, 24);
  ASSERT_FALSE(px.empty());
  // The thumb is limited to the track although the value is not: 150 over 1 .. 40 would otherwise
  // land at 5 + 100 * 149 / 39, about column 387 of a 110-pixel window.
  EXPECT_EQ(slider.thumbColumn(), 105);
  // The thumb's body (rows 2 .. H - 9) is drawn in the text colour at its
  // column and is inside the window.
  const std::uint32_t text = slider.getTextColor();
  // Packs red, green and blue into one number, red highest, to compare with getTextColor. The 110
  // is the painted width and must match it.
  auto at = [&](int x, int y) {
    const unsigned char* p = &px[(size_t(y) * 110 + size_t(x)) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(at(104, 8), text);
  EXPECT_EQ(at(102, 8), text);
  spinner.setValue(20.5f);
  px = painted(slider, 110, 24);
  // 19.5 / 39 is half the track, so column 55. The old place at 104 must no longer show the thumb.
  EXPECT_EQ(slider.thumbColumn(), 5 + int(100.0f * 19.5f / 39.0f));
  EXPECT_EQ(at(slider.thumbColumn(), 8), text);
  EXPECT_NE(at(104, 8), text);
}

// Keeps every reported value in order, so a test can check both how many came and the last one.
struct Reports : KFBWidgets::SliderChange {
  std::vector<float> values;
  void onChange(float v) override { values.push_back(v); }
};

TEST_F(ValueWidgets, ColourSliderTakesTypedValuesUnclampedAndClicksInRange) {
  Reports reports;
  // Not wrapped in Kept, so the library's own onDetached stays in force for this object.
  auto* s = new KFBWidgets::ColorSliderWnd(0.0f, 2);
  ASSERT_EQ(s->createNative(gui(), &listener, "", 24, 0, 0, 0, 60, 200, 40), 0);
  s->onSize(200, 40);
  s->setChangeCallback(&reports);
  s->setRange(-5.0f, 5.0f);
  char text[32] = {};
  s->getEditBox()->getText(text, sizeof text);
  EXPECT_STREQ(text, "0.00");
  s->getEditBox()->setText("12");
  s->onCommand(5, 1284);
  // Exactly one report also shows that setRange stayed silent after the callback was installed.
  // Unlike the spinner, the typed 12 is kept beyond the upper limit of 5.
  ASSERT_EQ(reports.values.size(), 1u);
  EXPECT_EQ(reports.values[0], 12.0f);
  EXPECT_EQ(s->getValue(), 12.0f);
  s->getEditBox()->getText(text, sizeof text);
  EXPECT_STREQ(text, "12.00");
  // A click on the marker strip beyond its end stays in the range; the
  // strip leaves the value field its room, and a quarter of its width is
  // a quarter of the range.
  s->getMarker()->onLButtonDown(400, 3, 0, 0);
  s->getMarker()->onLButtonUp(400, 3, 0, 0);
  EXPECT_EQ(reports.values.back(), 5.0f);
  // -2.5 is a quarter of the way from -5 to 5. The column is a whole pixel, so the way back is
  // exact only against positionAt and needs the 0.1 tolerance against -2.5.
  const int quarter = s->getMarker()->pixelOf(-2.5f);
  QX_GUI::Rect field;
  s->getEditBox()->getRect(&field);
  EXPECT_LT(s->getMarker()->pixelOf(5.0f), field.x) << "the strip stops before the field";
  // Takes a pixel column, not a value, as the gradient strip's listener call does.
  s->positionPicked(float(quarter));
  EXPECT_EQ(reports.values.back(), s->getMarker()->positionAt(quarter));
  EXPECT_NEAR(reports.values.back(), -2.5f, 0.1f);
  const size_t n = reports.values.size();
  s->showValue(1.0f);  // silent
  EXPECT_EQ(reports.values.size(), n);
  s->setValue(2.0f);
  EXPECT_EQ(reports.values.back(), 2.0f);
}

}  // namespace

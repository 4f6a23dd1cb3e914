// Real windows of the wx backend under a display: kinds and styles, the
// main layer window, notifications from controls, key codes, texts.
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "../src/nativewindows.h"
#include "qxgui/controlrecords.h"
#include "qxgui/guimetrics.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using QX_GUI::GenWnd;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

// A window object that notes what reaches it and stays its test's.
struct Probe : GenWnd {
  // Pairs of (code, id) in arrival order, so back() is the latest command and count() filters by
  // code alone.
  std::vector<std::pair<int, int>> commands;
  std::vector<int> keys;
  // closes counts the requests; a nonzero refuseClose makes onClose answer 0, which keeps the
  // native window.
  int closes = 0, refuseClose = 0;
  // The class name has to be set before createNative, which picks the kind of native window by it.
  explicit Probe(const char* cls = "") { setClassName(cls); }
  // Left empty because the fixture's unique_ptr deletes the probe, and TearDown still reads it
  // after its native window has gone.
  void onDetached() override {}
  int onCommand(int code, int id) override {
    commands.emplace_back(code, id);
    return -1;
  }
  int onKeyDown(int key) override {
    keys.push_back(key);
    return -1;
  }
  int onClose() override {
    ++closes;
    return refuseClose ? 0 : -1;
  }
  int count(int code) const {
    int n = 0;
    for (auto& c : commands) n += c.first == code;
    return n;
  }
};

// Gives each test a top-level frame with a panel in it. Probes belong to the windows vector and
// tests hold plain pointers to them. Native windows have a shorter life: TearDown ends them before
// the vector deletes the probes.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the rest of SetUp and the test body, but TearDown still runs; it
    // touches only the vector, which is empty then, and not the null frame and panel.
    ASSERT_NE(gui(), nullptr) << "no display: the toolkit did not start";
    frame = make("");
    ASSERT_EQ(frame->createNative(gui(), nullptr, "Top", 0x1 | 0x200 | 0x4, 0, 0, 10, 10, 400, 300), 0);
    // The 0 is not a request to hide: the drawing test makes the same call on its grid and then
    // waits for it to paint inside this frame.
    frame->show(0);
    panel = make("");
    ASSERT_EQ(panel->createNative(gui(), frame, "", 0x20, 0, 0, 0, 0, 400, 300), 0);
    // Lets events left from creating and showing the windows run now, so that they do not mix with
    // what the test body records.
    pump(20);
  }
  // Destroys top-level windows only, since child windows go with their parent. The reverse order
  // takes a dialog before the frame it was made under, which was created earlier.
  void TearDown() override {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if ((*it)->getKind() == QX_GUI::kindFrame || (*it)->getKind() == QX_GUI::kindDialog) (*it)->destroyNative();
    // Top-level windows may go only once events run, so their pointers are waited for and not
    // expected to be null at once.
    pumpUntil([this] {
      for (auto& w : windows)
        if (w->getNativeWindow()) return false;
      return true;
    });
    // The result of the wait is not looked at; this check is what turns a window that never went
    // away into a failure.
    for (auto& w : windows) EXPECT_EQ(w->getNativeWindow(), nullptr);
  }
  // Makes the object without a native window. The returned pointer stays valid as the vector
  // grows, because only the unique_ptr moves, not the probe it owns.
  Probe* make(const char* cls) {
    windows.push_back(std::make_unique<Probe>(cls));
    return windows.back().get();
  }
  // Uses the panel when no parent is given. The check is EXPECT, not ASSERT, because a fatal
  // assertion cannot be used in a function that returns a value; after a failed creation the
  // caller still gets the probe.
  Probe* child(const char* cls, int id, std::uint32_t style = 0, GenWnd* parent = nullptr) {
    Probe* p = make(cls);
    EXPECT_EQ(p->createNative(gui(), parent ? parent : panel, "", style, 0, id, 5, 5, 120, 24), 0);
    return p;
  }
  // Sole owner of the probes, also of the derived ones that tests push themselves. The order of
  // creation matters, since TearDown walks it backwards.
  std::vector<std::unique_ptr<Probe>> windows;
  Probe* frame = nullptr;
  Probe* panel = nullptr;
};

// For a child of the panel a known class name decides the kind; an unknown or empty one gives kind
// 1. Style 0x1 does not turn such a child into a frame: with 0x1 | 0x8 it is still kind 1.
TEST_F(Windows, KindsByClassNameAndStyle) {
  struct Case {
    const char* cls;
    std::uint32_t style;
    int kind;
  } cases[] = {
      {"Static", 0, 11},    {"Button", 0, 7},   {"EditBox", 0, 3}, {"CheckBox", 0, 4}, {"ComboBox", 0, 2},
      {"ReportView", 0, 5}, {"GridView", 0, 6}, {"Unknown", 0, 1}, {"", 0x1 | 0x8, 1}, {"", 0x8, 1},
  };
  for (const Case& c : cases) {
    Probe* p = child(c.cls, 3, c.style);
    EXPECT_EQ(p->getKind(), c.kind) << c.cls << " " << c.style;
    EXPECT_EQ(dynamic_cast<wxFrame*>(QX_GUI::toolkitWindow(p)), nullptr) << c.cls;
    // The parent becomes the listener without a call to set it, and this is how a control's
    // notifications come to the panel in the later tests.
    EXPECT_EQ(p->getListener(), panel);
    EXPECT_EQ(p->getHandler(), gui());
  }
  // The empty class name again, now with no parent and with 0x1 without 0x8: this time a real
  // wxFrame of kind 0 results.
  Probe* top = make("");
  ASSERT_EQ(top->createNative(gui(), nullptr, "F", 0x1, 0, 0, 0, 0, 50, 50), 0);
  EXPECT_EQ(top->getKind(), 0);
  EXPECT_NE(dynamic_cast<wxFrame*>(QX_GUI::toolkitWindow(top)), nullptr);
}

TEST_F(Windows, DialogHasCaptionSystemMenuAndCloseBoxWhateverItsStyle) {
  // No bits, one bit and all bits: the last shows that no style bit can add the resize border or
  // take one of the three fixed parts away.
  for (std::uint32_t style : {0u, 0x40000u, 0xFFFFFFFFu}) {
    Probe* d = make("Dialog");
    ASSERT_EQ(d->createNative(gui(), frame, "D", style, 0, 0, -1, -1, 200, 100), 0);
    EXPECT_EQ(d->getKind(), 12);
    const long s = QX_GUI::toolkitWindow(d)->GetWindowStyleFlag();
    // The masked value is compared with the whole mask, because a plain truth test would pass with
    // just one of the three flags set.
    EXPECT_EQ(s & (wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) << style;
    EXPECT_EQ(s & wxRESIZE_BORDER, 0) << style;
  }
}

TEST_F(Windows, FrameStyleBitsTranslate) {
  Probe* f = make("");
  // Only the combined result of style 0x21201 and the 8 after it is checked, so a failure here
  // does not tell which bit went wrong.
  ASSERT_EQ(f->createNative(gui(), nullptr, "F", 0x1 | 0x200 | 0x1000 | 0x20000, 8, 0, 0, 0, 80, 60), 0);
  const long s = QX_GUI::toolkitWindow(f)->GetWindowStyleFlag();
  EXPECT_TRUE(s & wxCAPTION);
  EXPECT_TRUE(s & wxRESIZE_BORDER);
  EXPECT_TRUE(s & wxSTAY_ON_TOP);
  EXPECT_TRUE(s & wxFRAME_TOOL_WINDOW);
  EXPECT_FALSE(s & wxSYSTEM_MENU);
  EXPECT_FALSE(s & wxTAB_TRAVERSAL);  // frames never
}

// The hidden main frame's close reaches the main layer window: its close
// request (refused here), the closing flag, then command 6.
TEST_F(Windows, MainLayerWindowGetsTheMainFramesClose) {
  Probe* main = make("");
  // Must be set before the close is asked for; a probe that accepts would lose its native window
  // and fail the last check.
  main->refuseClose = 1;
  // Of the parentless windows in these tests only this one carries 0x1000000, and it is the one
  // that the main frame's close reaches.
  ASSERT_EQ(main->createNative(gui(), nullptr, "Main", 0x1 | 0x200 | 0x1000000, 0, 0, 0, 0, 100, 80), 0);
  QX_GUI::closeMainFrame();
  // The command arrives through the event loop, so it is waited for. The close requests below are
  // checked with at least 1, as their exact number is not part of the rule, while command 6 must
  // come once.
  pumpUntil([&] { return main->count(6) == 1; });
  EXPECT_GE(main->closes, 1);
  EXPECT_EQ(main->count(6), 1);
  EXPECT_EQ(main->commands.back(), std::make_pair(6, 0));
  EXPECT_EQ(gui()->isClosing(), 1);
  EXPECT_NE(main->getNativeWindow(), nullptr);  // refused
  // The closing flag sits on the gui object that all tests share, so it is cleared here; otherwise
  // later tests would run with a gui that says it is closing.
  gui()->setClosing(0);
}

TEST_F(Windows, ButtonClickReachesThePanelNotTheButton) {
  Probe* button = child("Button", 42);
  wxWindow* b = QX_GUI::toolkitWindow(button);
  // The event is built by hand and handled before ProcessEvent returns, so no pumping is needed
  // and no real mouse takes part.
  wxCommandEvent click(wxEVT_BUTTON, 42);
  click.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(click);
  // Fatal, because the next line reads element 0. The pair expected there is code 4 for the click
  // and then the button's id, 42.
  ASSERT_EQ(panel->commands.size(), 1u);
  EXPECT_EQ(panel->commands[0], std::make_pair(4, 42));
  EXPECT_TRUE(button->commands.empty());
}

TEST_F(Windows, EditBoxCommitsOnceWhenChangedAndLeft) {
  Probe* edit = child("EditBox", 7);
  auto* t = static_cast<wxTextCtrl*>(QX_GUI::toolkitWindow(edit));
  // Hands the focus event straight to the control's handler. The real keyboard focus does not
  // move, so the result does not depend on the window manager or on which window is active.
  auto focus = [t](wxEventType type) {
    wxFocusEvent e(type, t->GetId());
    e.SetEventObject(t);
    t->GetEventHandler()->ProcessEvent(e);
  };
  // The log is shared by the whole program, so the test compares against the counts at its start
  // and not against zero.
  const int taken = WxTest::focusLog.taken, released = WxTest::focusLog.released;
  focus(wxEVT_SET_FOCUS);
  EXPECT_EQ(WxTest::focusLog.taken, taken + 1);  // the host's accelerators are off
  focus(wxEVT_KILL_FOCUS);
  EXPECT_EQ(WxTest::focusLog.released, released + 1);
  EXPECT_EQ(panel->count(5), 0);  // left unchanged
  focus(wxEVT_SET_FOCUS);
  // WriteText sends text events as typing does. At least one notification is asked for, since one
  // write may be reported more than once.
  t->WriteText("abc");  // typing: text changed notifications (3)
  EXPECT_GE(panel->count(3), 1);
  focus(wxEVT_KILL_FOCUS);
  EXPECT_EQ(panel->count(5), 1);
  EXPECT_EQ(panel->commands.back(), std::make_pair(5, 7));
  // A third visit without typing: the count stays at 1, so the commit has also cleared the mark
  // that the text was changed.
  focus(wxEVT_SET_FOCUS);
  focus(wxEVT_KILL_FOCUS);
  EXPECT_EQ(panel->count(5), 1);
}

TEST_F(Windows, PageKeysInChildAndTopLevelWindows) {
  // Sends a key press directly to one window. The code goes into m_keyCode because wxKeyEvent has
  // no setter for it.
  auto key = [](wxWindow* w, int code) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  };
  key(QX_GUI::toolkitWindow(panel), WXK_PAGEDOWN);
  key(QX_GUI::toolkitWindow(panel), WXK_PAGEUP);
  key(QX_GUI::toolkitWindow(panel), WXK_END);
  key(QX_GUI::toolkitWindow(panel), 'A');
  // Inside a child window the page keys have codes of their own, while End gets its usual 314 and
  // a letter passes through. Comparing the whole vector also checks the order and that nothing
  // extra came.
  EXPECT_EQ(panel->keys, (std::vector<int>{0x1000017, 0x1000016, 314, 'A'}));
  key(QX_GUI::toolkitWindow(frame), WXK_PAGEDOWN);
  key(QX_GUI::toolkitWindow(frame), WXK_PAGEUP);
  // The same two keys in a top-level window give the plain codes, 313 and 312, as in the table of
  // the next test.
  EXPECT_EQ(frame->keys, (std::vector<int>{313, 312}));
}

TEST(KeyCodes, ThreeToTwoSix) {
  // The expected codes are written as numbers because the WXK_ constants follow the newer
  // numbering. Characters and Escape are in the table to show that codes which did not move come
  // back unchanged.
  const int table[][2] = {{WXK_PAGEUP, 312},  {WXK_PAGEDOWN, 313}, {WXK_END, 314},          {WXK_HOME, 315},
                          {WXK_LEFT, 316},    {WXK_DOWN, 319},     {WXK_SCROLL, 367},       {WXK_NUMPAD_SPACE, 370},
                          {WXK_CAPITAL, 311}, {'a', 'a'},          {WXK_ESCAPE, WXK_ESCAPE}};
  for (const auto& t : table) EXPECT_EQ(QX_GUI::legacyKeyCode(t[0]), t[1]) << t[0];
}

TEST_F(Windows, TextsRoundTripAsUtf8) {
  // Has UTF-8 sequences of two, three and four bytes, so a conversion through a one-byte character
  // set would not bring it back.
  const char* text =
      "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA8";  // Žluťoučký 日本 🎨
  Probe* edit = child("EditBox", 1);
  Probe* label = child("Static", 2);
  Probe* grid = child("GridView", 3);
  char buf[64];
  EXPECT_EQ(edit->setText(text), -1);
  // For an edit box the answer is the length in bytes, not in characters, and leaves out the
  // terminating zero.
  EXPECT_EQ(gui()->getText(edit, buf, sizeof buf), static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(buf, text);
  EXPECT_EQ(label->setText(text), -1);
  // Cleared so that the comparison below cannot pass on the text left there by the edit box.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(gui()->getText(label, buf, sizeof buf), 0);  // copied, yet 0
  EXPECT_STREQ(buf, text);
  EXPECT_EQ(panel->setText(text), -1);
  EXPECT_EQ(gui()->getText(panel, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, text);
  frame->setText(text);
  EXPECT_EQ(gui()->getText(frame, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, text);
  // A buffer too short: cut before the character that does not fit.
  char small[3];
  // Three bytes hold the two of the first character and the terminator, so 2 is returned; the next
  // letter would need a fourth.
  EXPECT_EQ(gui()->getText(edit, small, 3), 2);
  EXPECT_STREQ(small, "\xC5\xBD");
  // With two bytes only one is left beside the terminator, which is half of the first character,
  // so the text comes out empty.
  EXPECT_EQ(gui()->getText(edit, small, 2), 0);  // half a character never
  EXPECT_STREQ(small, "");
  // No text in a grid: -1, the buffer untouched.
  std::strcpy(buf, "keep");
  EXPECT_EQ(gui()->getText(grid, buf, sizeof buf), -1);
  EXPECT_EQ(gui()->setText(grid, "x"), -1);
  EXPECT_STREQ(buf, "keep");
}

// The record only points at the pixels and the text, so both must live until the command is sent.
// A 2 x 2 image takes 12 bytes, three for each pixel; px may be null for a row without an image.
QX_GUI::GridRowRecord rowRecord(int row, const std::vector<unsigned char>* px, const char* text) {
  return QX_GUI::GridRowRecord{row, 20, 2, 2, px, text};
}

// A grid of `rows` rows with an image column and a text column.
void fillGrid(GenWnd* g, int rows, const std::vector<unsigned char>* px) {
  // Sent before any column or row. The first argument is the place for a draw notification, and 0
  // means that there is none.
  g->controlCommand(1, 0, 0);
  QX_GUI::GridColumnRecord c0{0, 30, "Img"}, c1{1, 80, "Name"};
  // Records travel as addresses inside an integer argument. They are locals of this function, so
  // the grid has to take what it needs before the command returns.
  g->controlCommand(2, reinterpret_cast<std::intptr_t>(&c0), 0);
  g->controlCommand(2, reinterpret_cast<std::intptr_t>(&c1), 0);
  for (int r = 0; r < rows; ++r) {
    auto rec = rowRecord(r, px, "row");
    g->controlCommand(3, reinterpret_cast<std::intptr_t>(&rec), 0);
  }
}

void clickCell(wxGrid* g, int row, bool ctrl) {
  // The flags are control, shift, alt and meta, in that order.
  wxKeyboardState k(ctrl, false, false, false);
  wxGridEvent e(g->GetId(), wxEVT_GRID_CELL_LEFT_CLICK, g, row, 1, 5, 5, false, k);
  g->GetEventHandler()->ProcessEvent(e);
}

TEST_F(Windows, ControlClickOnASelectedRowDeselectsOnlyIt) {
  Probe* grid = make("GridView");
  ASSERT_EQ(grid->createNative(gui(), panel, "", 0, 0, 9, 0, 0, 200, 150), 0);
  fillGrid(grid, 3, nullptr);
  EXPECT_EQ(grid->controlCommand(6, 0, 0), 3);
  auto* g = static_cast<wxGrid*>(QX_GUI::toolkitWindow(grid));
  // The second argument says whether to add to the selection: false starts afresh with row 0 and
  // true adds row 1, so the click below finds rows 0 and 1 selected.
  g->SelectRow(0, false);
  g->SelectRow(1, true);
  clickCell(g, 1, true);
  wxArrayInt sel = g->GetSelectedRows();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0], 0);
  // On the only selected row: nothing changes.
  clickCell(g, 0, true);
  // Taking out row 0 here would leave the selection empty, so the click has to leave it alone.
  sel = g->GetSelectedRows();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0], 0);
  // A plain click selects the row alone.
  clickCell(g, 2, false);
  sel = g->GetSelectedRows();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0], 2);
  // Command 7 must name the same row, 2, that the toolkit reports as selected.
  EXPECT_EQ(grid->controlCommand(7, 0, 0), 2);
}

TEST_F(Windows, ToolTipChangesOncePerRow) {
  Probe* grid = make("GridView");
  ASSERT_EQ(grid->createNative(gui(), panel, "", 0, 0, 9, 0, 0, 200, 150), 0);
  fillGrid(grid, 2, nullptr);
  // Command 16 takes the text first and the row second.
  grid->controlCommand(16, reinterpret_cast<std::intptr_t>("first"), 0);
  grid->controlCommand(16, reinterpret_cast<std::intptr_t>("second"), 1);
  auto* g = static_cast<wxGrid*>(QX_GUI::toolkitWindow(grid));
  // The motion goes to the inner window that holds the cells, not to the wxGrid around it, so y
  // counts from the top of row 0 without the column labels.
  auto move = [g](int y) {
    wxMouseEvent e(wxEVT_MOTION);
    e.m_x = 5;
    e.m_y = y;
    e.SetEventObject(g->GetGridWindow());
    g->GetGridWindow()->GetEventHandler()->ProcessEvent(e);
  };
  move(3);
  EXPECT_EQ(g->GetGridWindow()->GetToolTipText(), "first");
  // Replaces the text of the row the pointer is already in. It shows only after the pointer has
  // been to row 1 and come back.
  grid->controlCommand(16, reinterpret_cast<std::intptr_t>("changed"), 0);
  move(8);  // the same row: not set again
  EXPECT_EQ(g->GetGridWindow()->GetToolTipText(), "first");
  move(25);  // row 1
  EXPECT_EQ(g->GetGridWindow()->GetToolTipText(), "second");
  move(5);
  EXPECT_EQ(g->GetGridWindow()->GetToolTipText(), "changed");
}

TEST_F(Windows, TwoGridsKeepTheirOwnRowImages) {
  // Pixels are red, green, blue: red gets 255 at offsets 0, 3, 6 and 9 in the loop below, and blue
  // has it at 2, 5, 8 and 11.
  const std::vector<unsigned char> red(12, 0), blue{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  std::vector<unsigned char> redPx = red;
  for (size_t i = 0; i < redPx.size(); i += 3) redPx[i] = 255;
  Probe* a = make("GridView");
  Probe* b = make("GridView");
  ASSERT_EQ(a->createNative(gui(), panel, "", 0, 0, 1, 0, 0, 150, 100), 0);
  ASSERT_EQ(b->createNative(gui(), panel, "", 0, 0, 2, 0, 120, 150, 100), 0);
  fillGrid(a, 1, &redPx);
  // Both grids use row number 0, so images kept by row number in one common store would give both
  // grids the same picture.
  fillGrid(b, 1, &blue);
  auto* ga = static_cast<QX_GUI::GridViewWnd*>(QX_GUI::toolkitWindow(a));
  auto* gb = static_cast<QX_GUI::GridViewWnd*>(QX_GUI::toolkitWindow(b));
  // Fatal, because the checks below follow these pointers.
  ASSERT_NE(ga->rowImage(0), nullptr);
  ASSERT_NE(gb->rowImage(0), nullptr);
  EXPECT_EQ((*ga->rowImage(0)->pixels)[0], 255);
  EXPECT_EQ((*gb->rowImage(0)->pixels)[2], 255);
  EXPECT_EQ((*gb->rowImage(0)->pixels)[0], 0);
  a->controlCommand(5, 0, 0);  // clearing one grid leaves the other
  EXPECT_EQ(ga->rowImage(0), nullptr);
  ASSERT_NE(gb->rowImage(0), nullptr);
}

TEST_F(Windows, ListViewCopiesItsTexts) {
  Probe* list = child("ReportView", 4);
  QX_GUI::ListColumnRecord col{0, "Name", 0, 80};
  list->controlCommand(2, reinterpret_cast<std::intptr_t>(&col), 0);
  {
    std::string text = "transient";
    QX_GUI::ListItemRecord item{0, 0, text.c_str(), 99, 1};
    list->controlCommand(3, reinterpret_cast<std::intptr_t>(&item), 0);
    // The new text is as long as the old one, nine characters, so it overwrites the same buffer. A
    // list that had kept the pointer would now read X's, or freed memory once the block ends.
    text.assign("XXXXXXXXX");
  }
  QX_GUI::ListItemRecord out{};
  list->controlCommand(6, 0, reinterpret_cast<std::intptr_t>(&out));
  EXPECT_STREQ(out.text, "transient");
  EXPECT_EQ(out.selected, 1);
  EXPECT_EQ(list->controlCommand(5, 0, 0), 1);
  // Started from -1, command 8 answers 0, the list's one row, which is selected.
  EXPECT_EQ(list->controlCommand(8, -1, 0), 0);
  list->controlCommand(7, 0, 0);
  EXPECT_EQ(list->controlCommand(5, 0, 0), 0);
  EXPECT_EQ(list->controlCommand(6, 5, reinterpret_cast<std::intptr_t>(&out)), 0);  // out of range
}

// Row images of a report list: the first image makes the list at its size,
// deleting a row takes its image out and renumbers the later ones.
TEST_F(Windows, ListViewRowImagesFollowDeletions) {
  Probe* list = child("ReportView", 4);
  auto* l = static_cast<wxListCtrl*>(QX_GUI::toolkitWindow(list));
  QX_GUI::ListColumnRecord col{0, "Name", 0, 80};
  list->controlCommand(2, reinterpret_cast<std::intptr_t>(&col), 0);
  const unsigned char shades[4] = {10, 80, 160, 240};
  std::vector<std::vector<unsigned char>> px;
  for (int r = 0; r < 4; ++r) {
    QX_GUI::ListItemRecord item{r, 0, "row", 0, 0};
    list->controlCommand(3, reinterpret_cast<std::intptr_t>(&item), 0);
    // 18 bytes of one value make a plain grey 3 x 2 image, so any pixel tells which row the image
    // came from.
    px.emplace_back(3 * 3 * 2, shades[r]);
  }
  // A bad record or row changes nothing and makes no list.
  QX_GUI::ImageRecord none{3, 2, nullptr};
  EXPECT_EQ(list->controlCommand(9, 0, reinterpret_cast<std::intptr_t>(&none)), 0);
  QX_GUI::ImageRecord outside{3, 2, px[0].data()};
  EXPECT_EQ(list->controlCommand(9, 9, reinterpret_cast<std::intptr_t>(&outside)), 0);
  EXPECT_EQ(l->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
  for (int r = 0; r < 4; ++r) {
    QX_GUI::ImageRecord img{3, 2, px[static_cast<size_t>(r)].data()};
    list->controlCommand(9, r, reinterpret_cast<std::intptr_t>(&img));
  }
  wxImageList* images = l->GetImageList(wxIMAGE_LIST_SMALL);
  ASSERT_NE(images, nullptr);
  int iw = 0, ih = 0;
  images->GetSize(0, iw, ih);
  EXPECT_EQ(iw, 3);
  EXPECT_EQ(ih, 2);
  // The mask has to be set before GetItem, which fills in only the fields that are asked for.
  auto imageOf = [l](long row) {
    wxListItem it;
    it.SetId(row);
    it.SetMask(wxLIST_MASK_IMAGE);
    l->GetItem(it);
    return it.GetImage();
  };
  // Reads the colour through the index the row holds now, so a wrong index shows up as a wrong
  // shade even if the list of images itself is right.
  auto shadeOfRow = [&](long row) {
    const wxImage i = images->GetBitmap(imageOf(row)).ConvertToImage();
    return static_cast<int>(i.GetRed(1, 1));
  };
  // Removes the row of shade 80 and image 1. Images 2 and 3 become 1 and 2, so the rows must
  // follow: with its old index 2, the row of shade 160 would show 240, and the last row would
  // point past the end.
  list->controlCommand(7, 1, 0);
  EXPECT_EQ(images->GetImageCount(), 3);
  EXPECT_EQ(list->controlCommand(5, 0, 0), 3);
  struct Expect {
    long row;
    int image, shade;
  } expects[] = {{0, 0, 10}, {1, 1, 160}, {2, 2, 240}};
  for (const Expect& e : expects) {
    EXPECT_EQ(imageOf(e.row), e.image) << e.row;
    EXPECT_EQ(shadeOfRow(e.row), e.shade) << e.row;
  }
  list->controlCommand(7, 0, 0);  // the first: every later one moves down
  EXPECT_EQ(imageOf(0), 0);
  EXPECT_EQ(shadeOfRow(0), 160);
  EXPECT_EQ(imageOf(1), 1);
  EXPECT_EQ(shadeOfRow(1), 240);
  list->controlCommand(7, 5, 0);  // out of range: nothing
  EXPECT_EQ(images->GetImageCount(), 2);
  // The test goes on using the same images pointer, so clearing must empty this image list and not
  // replace it.
  list->controlCommand(1, 0, 0);  // clearing empties the list's images too
  EXPECT_EQ(images->GetImageCount(), 0);
  EXPECT_EQ(list->controlCommand(5, 0, 0), 0);
}

// The image column's renderer tells the draw notification before drawing
// each row's image; command 17 puts another in its place.
TEST_F(Windows, GridTellsItsDrawNotificationAndDrawsTheRowImage) {
  struct Notes : QX_GUI::DrawNotification {
    std::vector<int> rows;
    void beforeDraw(int row, void* attr, void* dc) override {
      EXPECT_NE(attr, nullptr);
      EXPECT_NE(dc, nullptr);
      rows.push_back(row);
    }
  } first, second;
  Probe* grid = make("GridView");
  ASSERT_EQ(grid->createNative(gui(), panel, "", 0, 0, 9, 0, 0, 200, 150), 0);
  grid->show(0);
  std::vector<unsigned char> red(2 * 2 * 3, 0);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
  // The same command as in fillGrid, but with a notification. It is spelled out here because
  // fillGrid passes 0.
  grid->controlCommand(1, reinterpret_cast<std::intptr_t>(&first), 0);
  QX_GUI::GridColumnRecord c0{0, 30, "Img"}, c1{1, 80, "Name"};
  grid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c0), 0);
  grid->controlCommand(2, reinterpret_cast<std::intptr_t>(&c1), 0);
  for (int r = 0; r < 2; ++r) {
    auto rec = rowRecord(r, &red, "row");
    grid->controlCommand(3, reinterpret_cast<std::intptr_t>(&rec), 0);
  }
  grid->controlCommand(15, 0, 0);
  // Asks for each row at least once, since how often and in what order rows are painted is up to
  // the platform.
  auto sawBoth = [](const Notes& n) {
    return std::count(n.rows.begin(), n.rows.end(), 0) > 0 && std::count(n.rows.begin(), n.rows.end(), 1) > 0;
  };
  ASSERT_TRUE(pumpUntil([&] { return sawBoth(first); }));
  // The row image is drawn opaque at the cell's top-left.
  auto* g = static_cast<wxGrid*>(QX_GUI::toolkitWindow(grid));
  std::vector<std::uint32_t> screen;
  int w = 0, h = 0;
  // Repeated until it succeeds, as the window's contents may not be ready to read at the first
  // try.
  ASSERT_TRUE(pumpUntil([&] { return QX_GUI::captureClientArea(grid, screen, w, h); }));
  const wxRect cell = g->CellToRect(1, 0);
  // CellToRect counts from the area of the cells, while the capture starts at the grid's client
  // area, so the height of the column labels is added to y. x is used as it is, which holds only
  // while no row labels stand at the left.
  const int x = cell.x, y = cell.y + g->GetColLabelSize();
  ASSERT_LT(static_cast<size_t>((y + 1) * w + x + 1), screen.size());
  // Captured pixels are packed as 0x00RRGGBB, so pure red reads 0x00FF0000.
  EXPECT_EQ(screen[static_cast<size_t>(y * w + x)], 0x00FF0000u);
  EXPECT_EQ(screen[static_cast<size_t>((y + 1) * w + x + 1)], 0x00FF0000u);
  EXPECT_NE(screen[static_cast<size_t>((y + 3) * w + x + 3)], 0x00FF0000u);  // past the 2 x 2 image
  grid->controlCommand(17, reinterpret_cast<std::intptr_t>(&second), 0);
  // Counted after the change and compared once the new notification has seen both rows: a full
  // repaint has then passed without reaching the old one.
  const size_t before = first.rows.size();
  grid->controlCommand(15, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return sawBoth(second); }));
  EXPECT_EQ(first.rows.size(), before);
}

void gridClick(wxGrid* g, wxEventType type, int row, bool ctrl, bool shift) {
  wxKeyboardState k(ctrl, shift, false, false);
  // The position 7, 9 is what the probe below must receive unchanged.
  wxGridEvent e(g->GetId(), type, g, row, 1, 7, 9, false, k);
  g->GetEventHandler()->ProcessEvent(e);
}

// Sorted because the toolkit promises no order for the selected rows, and the tests compare whole
// vectors.
std::vector<int> selectedRows(wxGrid* g) {
  wxArrayInt a = g->GetSelectedRows();
  std::vector<int> v(a.begin(), a.end());
  std::sort(v.begin(), v.end());
  return v;
}

// Right clicks keep a selection they fall in and replace one they miss;
// shift clicks select from the anchor; the toolkit's range selection is
// made of whole rows, the first replacing the selection.
TEST_F(Windows, GridRightClickShiftClickAndRangeSelection) {
  struct Clicks : Probe {
    std::vector<std::vector<int>> right, left;
    int onRButtonDown(int x, int y, int c, int s) override {
      right.push_back({x, y, c, s});
      return -1;
    }
    int onLButtonDown(int x, int y, int c, int s) override {
      left.push_back({x, y, c, s});
      return -1;
    }
  };
  windows.push_back(std::make_unique<Clicks>());
  auto* grid = static_cast<Clicks*>(windows.back().get());
  // The default constructor leaves the class name empty, so it is set here, before createNative
  // chooses the kind.
  grid->setClassName("GridView");
  ASSERT_EQ(grid->createNative(gui(), panel, "", 0, 0, 9, 0, 0, 200, 200), 0);
  fillGrid(grid, 6, nullptr);
  auto* g = static_cast<wxGrid*>(QX_GUI::toolkitWindow(grid));
  using V = std::vector<int>;
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 1, false, false);
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 2, true, false);
  EXPECT_EQ(selectedRows(g), (V{1, 2}));
  // Inside the selection: kept, the cursor moves to the row.
  gridClick(g, wxEVT_GRID_CELL_RIGHT_CLICK, 1, true, true);
  EXPECT_EQ(selectedRows(g), (V{1, 2}));
  EXPECT_EQ(g->GetGridCursorRow(), 1);
  EXPECT_EQ(g->GetGridCursorCol(), 1);
  ASSERT_EQ(grid->right.size(), 1u);
  EXPECT_EQ(grid->right[0], (V{7, 9, 0, 0}));  // modifiers never passed on
  // Outside: the row alone, and it is the new anchor.
  gridClick(g, wxEVT_GRID_CELL_RIGHT_CLICK, 4, false, false);
  EXPECT_EQ(selectedRows(g), (V{4}));
  EXPECT_EQ(g->GetGridCursorRow(), 4);
  // The right click on row 4 made it the anchor, so shift on row 2 selects 2 to 4, backwards from
  // the anchor.
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 2, false, true);
  EXPECT_EQ(selectedRows(g), (V{2, 3, 4}));
  EXPECT_EQ(g->GetGridCursorRow(), 4) << "a shift click leaves the cursor";
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 5, false, true);  // the anchor stays at 4
  // Rows 2 and 3 have dropped out: a shift click replaces the earlier range instead of adding to
  // it.
  EXPECT_EQ(selectedRows(g), (V{4, 5}));
  EXPECT_EQ(grid->left.back(), (V{7, 9, 0, 0}));
  // Shift with nothing selected: a plain click.
  g->ClearSelection();
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 3, false, true);
  EXPECT_EQ(selectedRows(g), (V{3}));
  // The shift click on row 3 acted as a plain one and so set the anchor too; the range now runs
  // from 3 to 5.
  gridClick(g, wxEVT_GRID_CELL_LEFT_CLICK, 5, false, true);
  EXPECT_EQ(selectedRows(g), (V{3, 4, 5}));

  // The block covers columns 0 to 1, the whole width of this grid, and so stands for full rows.
  auto range = [g](int top, int bottom, bool selecting) {
    wxGridRangeSelectEvent e(g->GetId(), wxEVT_GRID_RANGE_SELECT, g, wxGridCellCoords(top, 0),
                             wxGridCellCoords(bottom, 1), selecting);
    g->GetEventHandler()->ProcessEvent(e);
  };
  struct Case {
    int top, bottom;
    bool selecting;
    V before, after;
  } cases[] = {
      {1, 3, true, {5}, {1, 2, 3}},  // several rows replace the selection
      {0, 0, true, {5}, {0}},        // row 0 alone too
      {2, 2, true, {5}, {5}},        // another single row: left to the toolkit
      {1, 3, false, {5}, {5}},       // deselecting: left to the toolkit
  };
  for (const Case& c : cases) {
    g->ClearSelection();
    for (int r : c.before) g->SelectRow(r, true);
    range(c.top, c.bottom, c.selecting);
    // The event is made by hand and the toolkit selects nothing by itself, so a case left to the
    // toolkit shows as the selection before it, row 5.
    EXPECT_EQ(selectedRows(g), c.after) << c.top << ".." << c.bottom;
  }
}

TEST_F(Windows, ComboAndCheckCommands) {
  Probe* combo = child("ComboBox", 5);
  // Command 2 answers with the index of the new entry, here 0 and then 1.
  EXPECT_EQ(combo->controlCommand(2, 0, reinterpret_cast<std::intptr_t>("a")), 0);
  EXPECT_EQ(combo->controlCommand(2, 0, reinterpret_cast<std::intptr_t>("b")), 1);
  combo->controlCommand(3, 1, 1234);
  combo->controlCommand(3, 9, 1);  // out of range: nothing
  combo->controlCommand(4, 1, 0);
  EXPECT_EQ(combo->controlCommand(5, 0, 0), 1);
  // The number stored at entry 1 by command 3 comes back; an index past the end, like 7 below,
  // gives 0.
  EXPECT_EQ(combo->controlCommand(6, 1, 0), 1234);
  EXPECT_EQ(combo->controlCommand(6, 7, 0), 0);
  EXPECT_EQ(combo->controlCommand(7, 0, 0), 2);
  combo->controlCommand(1, 0, 0);
  EXPECT_EQ(combo->controlCommand(7, 0, 0), 0);
  Probe* check = child("CheckBox", 6);
  check->controlCommand(2, 1, 0);
  EXPECT_EQ(check->controlCommand(1, 0, 0), 1);
  EXPECT_EQ(check->getCheck(), 1);
  // The box was checked before this call, so the 0 returned is not its former state.
  EXPECT_EQ(check->setCheck(0), 0);
  EXPECT_EQ(check->getCheck(), 0);
}

// Page and line moves of a scroll bar: the new position offered to the
// owner, set when it accepts.
TEST_F(Windows, ScrollMovesAsTheOwnerSays) {
  struct Scroller : Probe {
    std::vector<int> offered;
    int accept = 1;
    int getScrollPage(int) override { return 10; }
    int getScrollLine(int) override { return 3; }
    int onScroll(int, int position) override {
      offered.push_back(position);
      return accept;
    }
  };
  windows.push_back(std::make_unique<Scroller>());
  auto* s = static_cast<Scroller*>(windows.back().get());
  ASSERT_EQ(s->createNative(gui(), panel, "", 0x100, 0, 0, 0, 0, 100, 100), 0);
  wxWindow* w = QX_GUI::toolkitWindow(s);
  // The bar has range 100 and page 10, so 90 is the last position. Page down from 75 gives 85, as
  // 75 + 20 is below 100. Moves up stop at 0: a line up from 2 would be -1, a page up from 5 would
  // be -5.
  struct Case {
    wxEventType type;
    int from, to;
  } cases[] = {
      {wxEVT_SCROLLWIN_PAGEDOWN, 0, 10},  {wxEVT_SCROLLWIN_PAGEDOWN, 75, 85},
      {wxEVT_SCROLLWIN_PAGEDOWN, 85, 90},  // 85 + 20 >= 100: range - page
      {wxEVT_SCROLLWIN_PAGEUP, 5, 0},     {wxEVT_SCROLLWIN_PAGEUP, 50, 40},
      {wxEVT_SCROLLWIN_LINEDOWN, 50, 53}, {wxEVT_SCROLLWIN_LINEDOWN, 88, 90},  // 3 + 88 + 10 >= 100
      {wxEVT_SCROLLWIN_LINEUP, 2, 0},     {wxEVT_SCROLLWIN_LINEUP, 40, 37},
  };
  for (const Case& c : cases) {
    // Set again for each case, because an accepted move has left the bar at the previous target.
    w->SetScrollbar(wxVERTICAL, c.from, 10, 100, false);
    s->offered.clear();
    wxScrollWinEvent e(c.type, c.from, wxVERTICAL);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
    ASSERT_EQ(s->offered.size(), 1u) << c.from;
    EXPECT_EQ(s->offered[0], c.to) << c.from;
    EXPECT_EQ(w->GetScrollPos(wxVERTICAL), c.to) << c.from;
  }
  // The owner's answer 0 leaves the bar at 20, though the page move would have gone to 30.
  s->accept = 0;  // refused: the bar stays
  w->SetScrollbar(wxVERTICAL, 20, 10, 100, false);
  wxScrollWinEvent e(wxEVT_SCROLLWIN_PAGEDOWN, 20, wxVERTICAL);
  w->GetEventHandler()->ProcessEvent(e);
  EXPECT_EQ(w->GetScrollPos(wxVERTICAL), 20);
}

TEST_F(Windows, OneShotTimerNotifiesItsWindow) {
  struct Timed : Probe {
    std::vector<int> fired;
    int onTimer(int id) override {
      fired.push_back(id);
      return -1;
    }
  };
  windows.push_back(std::make_unique<Timed>());
  auto* t = static_cast<Timed*>(windows.back().get());
  ASSERT_EQ(t->createNative(gui(), panel, "", 0, 0, 0, 0, 0, 10, 10), 0);
  QX_GUI::Timer* timer = t->createTimer(77);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(t->startTimer(timer, 5, 1), 1);
  EXPECT_TRUE(pumpUntil([&] { return !t->fired.empty(); }));
  // Runs the loop well past the interval of 5, so a timer that repeats would add a second entry.
  pump(30);
  EXPECT_EQ(t->fired, std::vector<int>{77});  // once
  t->destroyTimer(timer);
}

TEST_F(Windows, MeasuringAndMenus) {
  const QX_GUI::Rect r = panel->measureText("Hello", 0);
  // A 1 x 1 surface is enough, since text is only measured on it and not drawn.
  QX_GUI::PaintStruct* ctx = gui()->beginOffscreenPaint(1, 1);
  ASSERT_NE(ctx, nullptr);
  QX_GUI::FontDesc f;
  gui()->getDefaultFont(0, &f);
  // The measured text uses the size from the metrics, so the font for comparison must have it too,
  // or the widths would differ.
  f.pointSize = QX_GUI::GuiMetrics::instance().fontSize(0);
  ctx->setFont(f);
  int w = 0, h = 0;
  ctx->getTextExtent("Hello", &w, &h);
  gui()->endPaint(ctx);
  EXPECT_EQ(r.width, w + 2);  // the small margin at scale 1
  EXPECT_EQ(r.height, h);
  QX_GUI::Menu* menu = panel->createMenu();
  ASSERT_NE(menu, nullptr);
  menu->appendItem(1, "Short", 0, 1);
  menu->appendItem(2, "A longer entry", 1, 0);
  menu->appendSeparator();
  // The separator comes last and has no text, yet the longest entry is still found.
  EXPECT_STREQ(menu->longestItemText(), "A longer entry");
  panel->destroyMenu(menu);
  // A width of zero gives no context, so there is nothing to end here.
  EXPECT_EQ(gui()->beginOffscreenPaint(0, 5), nullptr);
}

}  // namespace

// A layout squeezed below its margins asks for negative sizes: the native
// window is made empty, never handed a negative size (the toolkit refuses
// it and warns).
TEST_F(Windows, ANegativeSizeMakesAnEmptyWindow) {
  // Each side is limited by itself: -1 x 30 becomes 0 x 30 and 40 x -2 becomes 40 x 0.
  const struct { int w, h; } cases[] = {{-21, -5}, {-1, 30}, {40, -2}, {0, 0}};
  for (const auto& c : cases) {
    Probe* p = child("Static", 4);
    p->setRect(3, 4, c.w, c.h);
    pump(5);
    const wxSize s = QX_GUI::toolkitWindow(p)->GetSize();
    EXPECT_EQ(s.GetWidth(), std::max(0, c.w)) << c.w << "x" << c.h;
    EXPECT_EQ(s.GetHeight(), std::max(0, c.h)) << c.w << "x" << c.h;
    // Starts negative so that values getClientSize failed to fill in would not pass the checks
    // below.
    int cw = -7, ch = -7;
    p->getClientSize(&cw, &ch);
    EXPECT_GE(cw, 0);
    EXPECT_GE(ch, 0);
  }
}

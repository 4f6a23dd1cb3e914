// The gradient control driven as the user drives it: synthetic mouse and
// key messages, menu commands and files, with the notifications its parent
// receives.
#include "hostcontrols/gradientcontrol.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "controls/pointfiles.h"
#include "pointcontrol_support.h"
#include "win32/menu.h"

using pointtest::Note;
using pointtest::notes;

namespace {
// Fixture for the gradient tests. Its helpers set up marks without leaving notifications behind
// and read the positions back in index order, so comparing the result of positions checks count,
// order and values at once.
class Gradient : public pointtest::PointControls {
 protected:
  // Marks at the positions, each grey at its position.
  static void setMarks(GradientControl* g, std::initializer_list<float> ps) {
    g->setNumMarks(static_cast<int>(ps.size()));
    int i = 0;
    for (float p : ps) {
      // The grey equals the starting position, so a mark can still be recognised by its colour
      // after sorting has changed its index.
      const float c[3] = {p, p, p};
      g->setKeyValue(i++, p, c);
    }
    // The curves are rebuilt once after the last key is written. The notes are cleared last, so a
    // test's expected list holds just what the test itself triggers.
    g->updateCurves();
    notes().clear();
  }
  static std::vector<float> positions(GradientControl* g) {
    std::vector<float> out;
    for (int i = 0; i < g->numMarks(); ++i) out.push_back(g->positions.knots[i].value);
    return out;
  }
};
}  // namespace

TEST_F(Gradient, TheDefaultIsABlackToWhiteRampWhoseFileIsFiftyTwoBytes) {
  GradientControl* g = gradient();
  ASSERT_EQ(g->numMarks(), 2);
  EXPECT_EQ(g->colorRefAt(0.0f), 0x000000u);
  EXPECT_EQ(g->colorRefAt(1.0f), 0xFFFFFFu);
  // Carries out any pending paint now, so that the pixels read below exist.
  UpdateWindow(g->hwnd);
  EXPECT_EQ(win32::WindowPixel(g->hwnd, 0, 0), 0x000000u);
  const int last = g->backBuffer.width - 1;
  // Column last stands for position last / width, which is just short of 1, so the final pixel is
  // not quite white. With a width of 100 it would be floor(255 * 0.99 + 0.5) = 252. The mask takes
  // the red byte, which is enough for a grey.
  EXPECT_EQ(win32::WindowPixel(g->hwnd, last, 0) & 0xFF,
            static_cast<unsigned>(std::floor(255.0f * static_cast<float>(last) / static_cast<float>(last + 1) + 0.5f)));

  ASSERT_TRUE(g->saveFile(path("default.grd").c_str()));
  const std::vector<unsigned char> bytes = fileBytes(path("default.grd"));
  // 4 bytes of magic, 4 of count, 2 marks of 16 bytes, then view range, view minimum and end
  // marker at 4 bytes each: 8 + 32 + 12 = 52.
  ASSERT_EQ(bytes.size(), 52u);
  // Both readers take a byte offset and copy with memcpy, because the byte buffer may not be read
  // through a pointer to another type.
  auto word = [&](int at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto real = [&](int at) {
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(word(0), 0x9D00u);
  EXPECT_EQ(word(4), 2u);
  // Mark i starts at byte 8 + 16 * i with four floats, the position and three colour parts. Black
  // at 0 is four zeros and white at 1 is four ones, so this test does not tell the order of the
  // four apart.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(real(8 + 4 * k), 0.0f);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(real(24 + 4 * k), 1.0f);
  EXPECT_EQ(real(40), 1.0f) << "view range";
  EXPECT_EQ(real(44), 0.0f) << "view minimum";
  EXPECT_EQ(word(48), 0u) << "end marker";
}

TEST_F(Gradient, SavingAndLoadingRestoresMarksAndViewExactly) {
  GradientControl* a = gradient(0, 200, 30, 100);
  a->setNumMarks(3);
  // Several of these values have no exact binary form, and some positions lie outside 0 to 1. The
  // comparisons below use EXPECT_EQ, so a file that rounded or clamped them would fail.
  const float c0[3] = {0.1f, 0.7f, 0.3333333f}, c1[3] = {1, 0, 0.5f}, c2[3] = {0.25f, 0.125f, 1};
  a->setKeyValue(0, -0.3f, c0);
  a->setKeyValue(1, 0.41f, c1);
  a->setKeyValue(2, 2.7182817f, c2);
  // The fourth argument is 0, which keeps this change of view silent. The list checked at the end
  // therefore holds the notifications of the load alone.
  a->setRange(0, -0.7f, 3.1f, 0, 0);
  ASSERT_TRUE(a->saveFile(path("three.grd").c_str()));

  // The second control has another size, which shows that the stored marks and view do not depend
  // on the window they were saved from.
  GradientControl* b = gradient(0, 120, 20, 102);
  ASSERT_TRUE(b->loadFile(path("three.grd").c_str()));
  ASSERT_EQ(b->numMarks(), 3);
  for (int i = 0; i < 3; ++i) {
    float pa, pb, ca[3], cb[3];
    ASSERT_TRUE(a->getMark(i, pa, ca));
    ASSERT_TRUE(b->getMark(i, pb, cb));
    EXPECT_EQ(pa, pb);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ca[k], cb[k]);
  }
  EXPECT_EQ(b->viewMin, a->viewMin);
  EXPECT_EQ(b->viewRange, a->viewRange);
  EXPECT_EQ(b->current, -1);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_REPLACED, 1}, {MPN_VIEWCHANGED, 0}}));
}

TEST_F(Gradient, ADamagedFileIsRefusedWithItsMessageAndTheMarksStay) {
  GradientControl* g = gradient();
  // Three marks here against two in the file: a load that replaced even part of the gradient
  // before failing would show in the positions.
  setMarks(g, {0.0f, 0.25f, 1.0f});
  GradientFileData good;
  good.marks = {{0, 1, 0, 0}, {1, 0, 0, 1}};
  const std::vector<unsigned char> file = encodeGradientFile(good);
  std::vector<std::pair<std::string, std::vector<unsigned char>>> cases;
  auto badMagic = file;
  // The magic 0x9D00 is stored low byte first, so byte 1 holds 0x9D and this turns the magic into
  // 0x9E00.
  badMagic[1] = 0x9E;
  cases.push_back({"bad magic", badMagic});
  // Cuts before the end marker, which is written but not read.
  for (size_t cut : {size_t(0), size_t(3), size_t(7), size_t(8), size_t(30), file.size() - 6, file.size() - 5})
    cases.push_back({"cut at " + std::to_string(cut), std::vector<unsigned char>(file.begin(), file.begin() + cut)});
  auto huge = file;
  // Byte 7 is the top byte of the count: 2 becomes 0x7F000002, still positive but far more marks
  // than the file has bytes for. With 0x80 in the same place, the next case sets the sign bit
  // instead.
  huge[7] = 0x7F;
  cases.push_back({"count beyond the file", huge});
  auto negative = file;
  negative[7] = 0x80;
  cases.push_back({"negative count", negative});
  auto zeroRange = file;
  // The view range follows the 8 header bytes and the two marks of 16 bytes, at byte 40. Zero
  // would give a view without width.
  std::memset(zeroRange.data() + 8 + 32, 0, 4);
  cases.push_back({"zero view range", zeroRange});
  auto nan = file;
  const float q = std::numeric_limits<float>::quiet_NaN();
  // Byte 8 is the position of the first mark. A NaN has no place in an order of marks, as each
  // ordered comparison with it is false.
  std::memcpy(nan.data() + 8, &q, 4);
  cases.push_back({"NaN position", nan});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    writeBytes(path("bad.grd"), bytes);
    // The same control takes every damaged file in turn, so the notes are emptied per case. Marks
    // and view are not reset: they must survive all the refusals.
    notes().clear();
    EXPECT_FALSE(g->loadFile(path("bad.grd").c_str()));
    EXPECT_EQ(positions(g), (std::vector<float>{0.0f, 0.25f, 1.0f}));
    EXPECT_EQ(g->viewRange, 1.0f);
    EXPECT_TRUE(notes().empty());
  }
  EXPECT_NE(logText().find("Message: Gradient control: Invalid file"), std::string::npos);
  EXPECT_FALSE(g->loadFile(path("missing.grd").c_str()));
  EXPECT_FALSE(g->loadFile(dir.c_str())) << "a folder is no file";
  // The folder does not exist, so the file cannot be created, and this call brings up the write
  // message looked for below.
  EXPECT_FALSE(g->saveFile((dir + "/no/such/folder/x.grd").c_str()));
  EXPECT_NE(logText().find("Message: Gradient control: Can't write to file"), std::string::npos);
}

// Follows one mark through press, two moves and release, then drags it back the other way. The
// control must keep the marks in strict order although the cursor goes far outside the window.
TEST_F(Gradient, ADragReportsBeginMovesAndEndAndStopsShortOfAnUnselectedNeighbour) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.5f, 1.0f});
  HWND h = g->hwnd;
  const int W = g->backBuffer.width, H = g->backBuffer.height;
  const int x = g->columnOf(0.5f);
  ASSERT_EQ(g->getMarkPos(1).x, x);
  win32::Mouse(h, WM_LBUTTONDOWN, x, H - 1, MK_LBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, x + W / 4, H - 1, MK_LBUTTON);
  // Computed from the cursor's column and not written as 0.75, because the start column and W / 4
  // are whole pixels. The view is 0 to 1, so a position is column / W.
  const float reached = static_cast<float>(x + W / 4) / static_cast<float>(W);
  EXPECT_FLOAT_EQ(g->positions.knots[1].value, reached);
  win32::Mouse(h, WM_MOUSEMOVE, 2 * W, H - 1, MK_LBUTTON);
  win32::Mouse(h, WM_LBUTTONUP, 2 * W, H - 1, 0);
  // The press first makes the mark current and then begins the edit. Each of the two mouse moves
  // gives one MPN_MOVED, also the one that was stopped at the limit.
  EXPECT_EQ(notes(),
            (std::vector<Note>{
                {MPN_CURRENTCHANGED, 1}, {MPN_BEGINEDIT, 1}, {MPN_MOVED, 1}, {MPN_MOVED, 1}, {MPN_ENDEDIT, 1}}));
  // A blocked mark goes 0.99999 of the remaining way. From 0.75 it would reach 0.75 + 0.25 *
  // 0.99999 = 0.9999975, so it stays below its neighbour and the two never share a position.
  EXPECT_EQ(g->positions.knots[1].value, reached + (1.0f - reached) * 0.99999f);
  EXPECT_LT(g->positions.knots[1].value, 1.0f);
  EXPECT_EQ(g->positions.knots[2].value, 1.0f);
  EXPECT_EQ(GetCapture(), nullptr);

  // Leftwards the same limit holds against the lower neighbour.
  notes().clear();
  win32::Mouse(h, WM_LBUTTONDOWN, g->getMarkPos(1).x, H - 1, MK_LBUTTON);
  ASSERT_EQ(notes().at(0), (Note{MPN_BEGINEDIT, 1})) << "the mark is still current";
  win32::Mouse(h, WM_MOUSEMOVE, -W, H - 1, MK_LBUTTON);
  win32::Mouse(h, WM_LBUTTONUP, -W, H - 1, 0);
  EXPECT_GT(g->positions.knots[1].value, 0.0f);
  // The mark starts just below 1, and a hundred-thousandth of the way to 0 remains, about 0.00001.
  // Hence the bound of 1e-4.
  EXPECT_LT(g->positions.knots[1].value, 1e-4f);
}

TEST_F(Gradient, InFreeOrderADraggedMarkPassesItsNeighbourAndTheMarksAreSorted) {
  GradientControl* g = gradient(GCS_FREEORDER);
  setMarks(g, {0.0f, 0.5f, 1.0f});
  HWND h = g->hwnd;
  const int W = g->backBuffer.width, H = g->backBuffer.height;
  const int x = g->getMarkPos(1).x;
  win32::Mouse(h, WM_LBUTTONDOWN, x, H - 1, MK_LBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, x + W / 3, H - 1, MK_LBUTTON);  // still in order
  // Drops the notes of the press and the first move, so that the list below describes the crossing
  // alone.
  notes().clear();
  win32::Mouse(h, WM_MOUSEMOVE, x + W, H - 1, MK_LBUTTON);  // passes the white mark
  const float beyond = static_cast<float>(x + W) / static_cast<float>(W);
  // The white mark slides down to index 1 and the dragged one, now near 1.5, takes index 2.
  EXPECT_EQ(positions(g), (std::vector<float>{0.0f, 1.0f, beyond}));
  EXPECT_EQ(g->current, 2);
  float c[3];
  g->getKeyColor(2, c);
  EXPECT_EQ(c[0], 0.5f) << "the colour moved with its mark";
  // The current index follows the dragged mark and is reported first. The white mark did not
  // change its position but its index did, so it is reported as moved too.
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_CURRENTCHANGED, 2}, {MPN_MOVED, 1}, {MPN_MOVED, 2}}))
      << "each moved mark once";
}

TEST_F(Gradient, ColoursRunBetweenTheMarksAndStayAtTheEndColoursBeyondThem) {
  GradientControl* g = gradient();
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  g->setKeyValue(0, 0.0f, red);
  g->setKeyValue(1, 1.0f, blue);
  g->updateCurves();
  float c[3];
  g->colorAt(0.5f, c);
  // Only strict bounds are checked between the marks, so the test does not depend on the shape of
  // the interpolation.
  EXPECT_GT(c[0], 0.0f);
  EXPECT_LT(c[0], 1.0f);
  EXPECT_GT(c[2], 0.0f);
  EXPECT_LT(c[2], 1.0f);
  // A COLORREF holds red in its lowest byte: 0x0000FF is the red of the first mark and 0xFF0000
  // the blue of the last.
  EXPECT_EQ(g->colorRefAt(-3.0f), 0x0000FFu);
  EXPECT_EQ(g->colorRefAt(7.0f), 0xFF0000u);
}

TEST_F(Gradient, DeletingSelectedMarksReportsEachHighestFirstAndKeepsOneMark) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.25f, 0.5f, 1.0f});
  g->resetPointFlags();
  g->selection[1] = g->selection[3] = 1;
  g->deleteSelected();
  EXPECT_EQ(positions(g), (std::vector<float>{0.0f, 0.5f}));
  // Going from the highest index down keeps the lower ones valid: removing 3 first leaves mark 1
  // at index 1, so a parent can apply each notification to its own list as it arrives.
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINEDIT, 0}, {MPN_DELETED, 3}, {MPN_DELETED, 1}, {MPN_ENDEDIT, 0}}));

  // Every mark selected: the first stays, a gradient is never empty.
  g->selection[0] = g->selection[1] = 1;
  g->deleteSelected();
  EXPECT_EQ(positions(g), (std::vector<float>{0.0f}));
  notes().clear();
  // The remaining mark is explicitly selected and current, so the deletion is refused because of
  // the count and not for lack of a selection.
  g->selection.setCount(1);
  g->selection[0] = 1;
  g->current = 0;
  g->deleteSelected();
  EXPECT_EQ(positions(g), (std::vector<float>{0.0f}));
  EXPECT_TRUE(notes().empty()) << "with one mark left nothing happens";
}

TEST_F(Gradient, ADoubleClickOnEmptySpaceAddsAMarkThatACancelledColourDialogRemovesAgain) {
  GradientControl* g = gradient();
  // The answer 0 stands for a cancelled colour dialog and 1, further down, for an accepted one. It
  // must be set before the double click, which opens the dialog.
  pointtest::colourAnswer() = 0;
  win32::Mouse(g->hwnd, WM_LBUTTONDBLCLK, 50, 10, 0);
  EXPECT_EQ(g->numMarks(), 2);
  // The mark is really added and announced before the dialog opens. Cancelling then takes it out
  // through a reported deletion and leaves no current mark, so a parent sees both halves.
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_CURRENTCHANGED, 1},
                                        {MPN_ADDED, 1},
                                        {MPN_EDITMARKCOLOR, 1},
                                        {MPN_BEGINEDIT, 0},
                                        {MPN_DELETED, 1},
                                        {MPN_ENDEDIT, 0},
                                        {MPN_CURRENTCHANGED, -1}}));
  notes().clear();
  pointtest::colourAnswer() = 1;
  win32::Mouse(g->hwnd, WM_LBUTTONDBLCLK, 50, 10, 0);
  ASSERT_EQ(g->numMarks(), 3);
  const float at = g->positionOfColumn(50.0f);
  EXPECT_EQ(g->positions.knots[1].value, at);
  float c[3];
  g->getKeyColor(1, c);
  // The colour passes through the dialog as bytes. At position 0.25 the ramp gives floor(63.75 +
  // 0.5) = 64, which comes back as 64 / 255 = 0.25098 and not as 0.25.
  EXPECT_EQ(c[0], std::floor(255.0f * at + 0.5f) / 255.0f) << "the ramp's colour there, rounded to bytes";
  EXPECT_EQ(notes().back(), (Note{MPN_VALUEEDITED, 1}));
}

TEST_F(Gradient, CtrlWheelZoomsViewAndMarksTogetherAndAPlainWheelOnlyTheView) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.5f, 1.0f});
  const POINT before = g->getMarkPos(1);
  win32::Mouse(g->hwnd, WM_MOUSEWHEEL, 50, 10, MAKEWPARAM(MK_CONTROL, 120));
  EXPECT_FLOAT_EQ(g->viewRange, 0.8888889f);
  // The position under the cursor stays fixed. The range shrinks by 1 - 8/9 = 1/9, and the part of
  // it left of the cursor, 50 / width, goes to the minimum: with a width of 200, 0.25 / 9 =
  // 0.0278.
  EXPECT_FLOAT_EQ(g->viewMin, (1.0f - 0.8888889f) * 50.0f / static_cast<float>(g->backBuffer.width));
  EXPECT_EQ(g->getMarkPos(1).x, before.x) << "the mark keeps its place on screen";
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINTRANSFORM, 0}, {MPN_VIEWCHANGED, 4}, {MPN_ENDTRANSFORM, 0}}));
  notes().clear();
  const float kept = g->positions.knots[1].value;
  // The cast to WORD keeps the negative wheel step within 16 bits, so that its sign does not
  // disturb the rest of the packed parameter.
  win32::Mouse(g->hwnd, WM_MOUSEWHEEL, 50, 10, MAKEWPARAM(0, static_cast<WORD>(-120)));
  EXPECT_EQ(g->positions.knots[1].value, kept);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_VIEWCHANGED, 0}}));
  // A view of no width is never taken.
  g->setRange(0, 0.5f, 0.5f, 1, 0);
  EXPECT_GT(g->viewRange, 0.0f);
}

TEST_F(Gradient, HoldingAltAndTheLeftButtonZoomsInEveryTwentyMillisecondsUntilReleased) {
  GradientControl* g = gradient();
  win32::SetKeyDown(VK_MENU, true);
  // The key states are set apart from the message, because the flags of a mouse message have no
  // bit for Alt and the zoom goes on between messages.
  win32::SetKeyDown(VK_LBUTTON, true);
  win32::Mouse(g->hwnd, WM_LBUTTONDOWN, 0, 10, MK_LBUTTON);
  EXPECT_EQ(g->modeFlags & MultiPoint::kAltZoom, MultiPoint::kAltZoom);
  EXPECT_TRUE(notes().empty()) << "the press is consumed";
  win32::AdvanceClock(60);
  // 60 ms are three timer steps of 20 ms, each scaling the range by 8/9, to about 0.702.
  EXPECT_FLOAT_EQ(g->viewRange, 0.8888889f * 0.8888889f * 0.8888889f);
  win32::SetKeyDown(VK_LBUTTON, false);
  win32::Mouse(g->hwnd, WM_LBUTTONUP, 0, 10, 0);
  // Another 60 ms after the release must change nothing, which shows that the timer no longer
  // zooms.
  win32::AdvanceClock(60);
  EXPECT_FLOAT_EQ(g->viewRange, 0.8888889f * 0.8888889f * 0.8888889f);
  EXPECT_EQ(g->modeFlags & MultiPoint::kAltZoom, 0);
}

TEST_F(Gradient, ADisabledControlPaintsEveryOtherColumnBlack) {
  GradientControl* g = gradient();
  const float white[3] = {1, 1, 1};
  // The second default mark is white already, so the whole ramp becomes white and a black pixel
  // can come only from the disabled pattern.
  g->setKeyValue(0, 0.0f, white);
  g->updateCurves();
  EnableWindow(g->hwnd, FALSE);
  // The curves are updated again after each change of the enabled state, before the pixels are
  // read. Even columns turn black and odd ones keep their colour.
  g->updateCurves();
  EXPECT_EQ(win32::WindowPixel(g->hwnd, 10, 0), 0x000000u);
  EXPECT_EQ(win32::WindowPixel(g->hwnd, 11, 0), 0xFFFFFFu);
  EnableWindow(g->hwnd, TRUE);
  g->updateCurves();
  EXPECT_EQ(win32::WindowPixel(g->hwnd, 10, 0), 0xFFFFFFu);
}

TEST_F(Gradient, TheMarkSizeIsReadFromTheRegistryAndEditedThroughThePrompt) {
  GradientControl* g = gradient();
  EXPECT_EQ(g->markSize, 9) << "no registry value";
  // The answer has to be in place before the command is sent, since SendMessageW returns only when
  // the command, prompt included, has been handled.
  auto answer = [&](const char16_t* text) { pointtest::answerPrompt(parent, u"Mark size", text); };
  win32::SetRegistryElevated(true);
  answer(u"150");
  SendMessageW(g->hwnd, WM_COMMAND, ID_MP_MARK_SIZE, 0);
  // 150 is limited to 100 and accepted. Text that is no number is refused instead, with a message,
  // and leaves the size alone.
  EXPECT_EQ(g->markSize, 100);
  answer(u"abc");
  SendMessageW(g->hwnd, WM_COMMAND, ID_MP_MARK_SIZE, 0);
  EXPECT_EQ(g->markSize, 100);
  EXPECT_NE(logText().find("Message: Invalid input"), std::string::npos);
  // A control created afterwards starts with 100 and not with the 9 seen above, so the size is
  // shared and not kept per control.
  GradientControl* other = gradient(0, 100, 20, 103);
  EXPECT_EQ(other->markSize, 100) << "the class keeps its size";
  win32::SetRegistryElevated(false);
}

TEST_F(Gradient, TheContextMenuGreysWhatCannotBeDoneAndTheRangeLabelsFollowTheView) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.5f, 1.0f});
  // Looks the item up in the menu shown last. The fallback 0xFFFF includes the MF_GRAYED bit, so
  // the checks that an item is enabled fail if the menu or the item is missing.
  auto itemFlags = [](int id) -> UINT {
    const auto& log = win32::MenuLog();
    if (log.empty()) return 0xFFFF;
    for (const auto& item : log.back().items)
      if (item.id == static_cast<UINT_PTR>(id)) return item.flags;
    return 0xFFFF;
  };
  win32::ClearMenuLog();
  win32::Mouse(g->hwnd, WM_RBUTTONDOWN, 60, 5, MK_RBUTTON);  // empty space, nothing selected
  EXPECT_TRUE(itemFlags(ID_MP_DELETE_SELECTED) & MF_GRAYED);
  EXPECT_TRUE(itemFlags(ID_MP_EDIT_MARK) & MF_GRAYED);
  EXPECT_FALSE(itemFlags(ID_MP_ADD_MARK) & MF_GRAYED);
  g->selection[1] = 1;
  // A right press on empty space leaves the selection alone, unlike a left press without Ctrl. The
  // steps below rely on this, adding marks 0 and 2 to the selected mark 1.
  win32::Mouse(g->hwnd, WM_RBUTTONDOWN, 60, 5, MK_RBUTTON);
  EXPECT_FALSE(itemFlags(ID_MP_DELETE_SELECTED) & MF_GRAYED);
  EXPECT_FALSE(itemFlags(ID_MP_EDIT_MARK) & MF_GRAYED) << "one mark selected";
  g->selection[0] = g->selection[2] = 1;
  win32::Mouse(g->hwnd, WM_RBUTTONDOWN, 60, 5, MK_RBUTTON);
  EXPECT_TRUE(itemFlags(ID_MP_DELETE_SELECTED) & MF_GRAYED) << "every mark selected";
  // Editing needs a single mark to act on, so it is greyed both with none and with several
  // selected.
  EXPECT_TRUE(itemFlags(ID_MP_EDIT_MARK) & MF_GRAYED);
  ASSERT_EQ(win32::MenuLog().back().items.size(), 9u);
  EXPECT_EQ(win32::MenuLog().back().items.back().text, u"Mark size...");

  // For a child window the menu parameter carries its control id. The labels are children of the
  // same parent as the gradient, which finds them by the ids set in rangeLabelIds.
  HWND low = CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 0, 40, 40, 10, parent,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(500)), nullptr, nullptr);
  HWND high = CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 50, 40, 40, 10, parent,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(501)), nullptr, nullptr);
  ASSERT_TRUE(low && high);
  g->rangeLabelIds[0] = 500;
  g->rangeLabelIds[1] = 501;
  // The labels must exist and their ids be set by now, as setRange writes the texts. They are
  // rounded to two decimals, not cut: -0.126 becomes -0.13.
  g->setRange(0, -0.126f, 2.5f, 0, 0);
  WCHAR text[32];
  GetWindowTextW(low, text, 32);
  EXPECT_EQ(std::u16string(text), u"-0.13");
  GetWindowTextW(high, text, 32);
  EXPECT_EQ(std::u16string(text), u"2.50");
}

TEST_F(Gradient, ABoxSelectsTheMarksInsideItAndCtrlClicksToggleOne) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.25f, 0.5f, 1.0f});
  HWND h = g->hwnd;
  const int H = g->backBuffer.height;
  // The box runs from 0.2 to 0.6 and so takes in the marks at 0.25 and 0.5 but neither end mark.
  const int from = g->columnOf(0.2f), to = g->columnOf(0.6f);
  g->selection[3] = 1;
  win32::Mouse(h, WM_LBUTTONDOWN, from, 2, MK_LBUTTON);
  EXPECT_EQ(g->countSelected(), 0) << "a press on empty space without Ctrl clears the selection";
  win32::Mouse(h, WM_MOUSEMOVE, to, H, MK_LBUTTON);
  // A point flag of 2 marks a provisional selection while the box is open. The release turns it
  // into 1, the lasting selection.
  EXPECT_EQ(g->getPointFlag(1), 2) << "inside the box still being dragged";
  EXPECT_EQ(g->getPointFlag(2), 2);
  EXPECT_EQ(g->getPointFlag(0) + g->getPointFlag(3), 0);
  win32::Mouse(h, WM_LBUTTONUP, to, H, 0);
  EXPECT_EQ(g->getPointFlag(1), 1);
  EXPECT_EQ(g->getPointFlag(2), 1);
  EXPECT_EQ(GetCapture(), nullptr);

  // With Ctrl the selection survives the press, until the first move
  // recomputes it from the box alone; a box of no width selects nothing.
  win32::Mouse(h, WM_LBUTTONDOWN, from, 2, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(g->countSelected(), 2);
  win32::Mouse(h, WM_MOUSEMOVE, from, H, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(g->countSelected(), 0);
  win32::Mouse(h, WM_LBUTTONUP, from, H, 0);

  // Ctrl-clicking a selected mark deselects it and leaves no current mark.
  const int x = g->getMarkPos(2).x;
  // The empty box above left nothing selected, so this first Ctrl-click selects mark 2 and makes
  // it current. The second one, after the notes are cleared, undoes both.
  win32::Mouse(h, WM_LBUTTONDOWN, x, H - 1, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(g->getPointFlag(2), 1);
  EXPECT_EQ(g->current, 2);
  win32::Mouse(h, WM_LBUTTONUP, x, H - 1, MK_CONTROL);
  notes().clear();
  win32::Mouse(h, WM_LBUTTONDOWN, x, H - 1, MK_LBUTTON | MK_CONTROL);
  EXPECT_EQ(g->getPointFlag(2), 0);
  EXPECT_EQ(g->current, -1);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_CURRENTCHANGED, -1}})) << "no drag starts with Ctrl";
  win32::Mouse(h, WM_LBUTTONUP, x, H - 1, MK_CONTROL);
}

TEST_F(Gradient, AMiddleDragPansAndWithCtrlCarriesTheMarksAlong) {
  GradientControl* g = gradient();
  setMarks(g, {0.0f, 0.5f, 1.0f});
  HWND h = g->hwnd;
  const int W = g->backBuffer.width;
  win32::Mouse(h, WM_MBUTTONDOWN, 100, 5, MK_MBUTTON);
  win32::Mouse(h, WM_MOUSEMOVE, 80, 5, MK_MBUTTON);
  win32::Mouse(h, WM_MBUTTONUP, 80, 5, 0);
  // Dragging 20 columns to the left moves the view 20 / W of its range to the right, while the
  // marks keep their values.
  EXPECT_FLOAT_EQ(g->viewMin, 20.0f / static_cast<float>(W));
  EXPECT_EQ(g->positions.knots[1].value, 0.5f);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINTRANSFORM, 0}, {MPN_VIEWCHANGED, 0}}));
  notes().clear();
  // Read again here, because the pan above shifted the marks on screen.
  const int x = g->getMarkPos(1).x;
  win32::Mouse(h, WM_MBUTTONDOWN, 100, 5, MK_MBUTTON | MK_CONTROL);
  win32::Mouse(h, WM_MOUSEMOVE, 80, 5, MK_MBUTTON | MK_CONTROL);
  // The release carries no Ctrl flag, yet the transform is still ended: the state noted in
  // ctrlAtMiddlePress at the press decides, and it is cleared afterwards.
  win32::Mouse(h, WM_MBUTTONUP, 80, 5, 0);
  EXPECT_EQ(g->getMarkPos(1).x, x) << "the marks keep their places on screen";
  EXPECT_NE(g->positions.knots[1].value, 0.5f);
  EXPECT_EQ(notes(), (std::vector<Note>{{MPN_BEGINTRANSFORM, 0}, {MPN_VIEWCHANGED, 4}, {MPN_ENDTRANSFORM, 0}}));
  EXPECT_FALSE(g->ctrlAtMiddlePress);
}

TEST_F(Gradient, AltWithTheRightButtonZoomsOutAndReleasingAltEndsTheZoom) {
  GradientControl* g = gradient();
  win32::SetKeyDown(VK_MENU, true);
  win32::SetKeyDown(VK_RBUTTON, true);
  win32::Mouse(g->hwnd, WM_RBUTTONDOWN, 0, 10, MK_RBUTTON);
  win32::AdvanceClock(40);
  // Two steps of 20 ms, each widening the range by 9/8, the inverse of the zoom in: 1.125 * 1.125
  // = 1.265625.
  EXPECT_FLOAT_EQ(g->viewRange, 1.125f * 1.125f);
  EXPECT_EQ(GetCapture(), g->hwnd);
  // Only Alt goes up and no mouse message follows, so the timer handler itself has to notice it,
  // end the mode and give up the capture.
  win32::SetKeyDown(VK_MENU, false);
  win32::AdvanceClock(40);  // the next timer message ends it
  EXPECT_EQ(g->modeFlags & MultiPoint::kAltZoom, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  win32::AdvanceClock(100);
  EXPECT_FLOAT_EQ(g->viewRange, 1.125f * 1.125f);
  // A plain right press opens the context menu. The log may still hold a menu of another window,
  // so the owner is compared instead of requiring an empty log.
  EXPECT_TRUE(win32::MenuLog().empty() || win32::MenuLog().back().owner != g->hwnd) << "no context menu";
}

// The history panel in real windows of the toolkit backend: the grid's
// rows come from the folder and are read only when drawn, the thumbnails
// carry the digit and A/B marks, the toolbar's toggle turns the history
// off, and the comparison list is a real report list.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdio>
#include <cstring>

#include "kfbwidgets/iconstore.h"
#include "kfbwidgets/toolbar.h"
#include "kimage/rawimagefiles.h"
#include "qxgui/wxbackend.h"
#include "scene.h"
#include "win32/shell.h"
#include "wxfixture.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const display = WxTest::registerDisplay();
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Panel : KFBHistory::HistoryWnd {
  void onDetached() override {}
};

class HistoryPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    dir = fs::temp_directory_path() / ("kalo_historypanel_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "history");
    win32::SetRecycleFolder((dir / "bin").string());
    scene.window.attachHistory(&panel);
    panel.setFrameBufferWindow(&scene.window);
    panel.setFolder((dir / "history").string().c_str());
    ASSERT_EQ(frame.createNative(gui(), nullptr, "History", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 320, 400), 0);
    ASSERT_EQ(panel.createNative(gui(), &frame, "", 0x20, 0, 0, 0, 0, 320, 400), 0);
    frame.panel = &panel;
    // Sized once shown: a child resized before its frame is mapped is not drawn.
    frame.show(0);
    panel.show(0);
    pump(100);
    panel.onSize(320, 400);
    pump(50);
  }
  void TearDown() override {
    frame.panel = nullptr;
    panel.destroyNative();
    frame.destroyNative();
    pumpUntil([&] { return !frame.getNativeHandle(); });
    fs::remove_all(dir);
  }
  // The panel as the display shows it.
  std::vector<std::uint32_t> shot(int& w, int& h) {
    std::vector<std::uint32_t> px;
    QX_GUI::captureClientArea(panel.getGrid(), px, w, h);
    return px;
  }
  fs::path dir;
  HistoryScene::Scene scene;
  HistoryScene::Frame frame;
  Panel panel;
};

}  // namespace

TEST_F(HistoryPanel, RowsAreDrawnFromTheirFilesWithTheirMarks) {
  ASSERT_NE(panel.getGrid(), nullptr);
  const float colours[2][3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}};
  for (const auto& c : colours) {
    scene.render(640, 480, c[0], c[1], c[2], 3723500, "");
    panel.saveCurrentImage();
  }
  EXPECT_EQ(panel.getGrid()->controlCommand(6, 0, 0), 2);
  // Nothing has been read before the grid draws.
  EXPECT_EQ(panel.entryAt(0)->prepared, 0);
  panel.selectRow(0);
  panel.setA();
  panel.selectRow(1);
  panel.setB();
  panel.getGrid()->controlCommand(15, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return panel.entryAt(0)->prepared && panel.entryAt(1)->prepared; }));
  EXPECT_EQ(panel.rowTextAt(0), "640 x 480\n1h 2m 3.5s");
  pump(200);
  int w = 0, h = 0;
  const auto px = shot(w, h);
  ASSERT_GT(w, 110);
  // Row 0 (the newest, green) and row 1 (blue): the middle of each thumbnail.
  const int rowH = panel.entryAt(0)->thumbHeight;
  bool green = false, blue = false;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t v = px[std::size_t(y) * w + 60];
    green |= v == 0x00FF00;
    blue |= v == 0x0000FF;
  }
  EXPECT_TRUE(green);
  EXPECT_TRUE(blue);
  // The marks are in the thumbnails themselves: the digit at the top left,
  // "a" and "b" at the bottom left.
  const auto& t0 = *panel.entryAt(0)->thumbnail;
  const auto& t1 = *panel.entryAt(1)->thumbnail;
  const int tw = panel.entryAt(0)->thumbWidth;
  auto changed = [&](const std::vector<unsigned char>& t, int x0, int y0, int w0, int h0, std::uint32_t plain) {
    int n = 0;
    for (int y = y0; y < y0 + h0; ++y)
      for (int x = x0; x < x0 + w0; ++x) {
        const unsigned char* p = &t[3 * (std::size_t(y) * tw + x)];
        n += (std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]) != plain;
      }
    return n;
  };
  EXPECT_GT(changed(t0, 0, 0, 16, 16, 0x00FF00), 0);
  EXPECT_GT(changed(t0, 0, rowH - 17, 16, 16, 0x00FF00), 0);
  EXPECT_GT(changed(t1, 0, rowH - 17, 16, 16, 0x0000FF), 0);
  EXPECT_EQ(changed(t0, 40, 20, 40, 20, 0x00FF00), 0);  // the image itself is untouched
}

TEST_F(HistoryPanel, TheToggleTurnsTheHistoryOffWithoutDeletingFiles) {
  scene.render(64, 48, 1, 0, 0, 0, "");
  panel.saveCurrentImage();
  ASSERT_EQ(panel.rowCount(), 1);
  ToolBar* bar = panel.getHistoryToolbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->buttonState(700), 1);
  panel.buttonPressed(bar, 700, 0, 0);
  EXPECT_EQ(panel.rowCount(), 0);
  EXPECT_EQ(panel.getGrid()->controlCommand(6, 0, 0), 0);
  for (int id = 701; id <= 705; ++id) EXPECT_EQ(bar->buttonState(id), 2) << id;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir / "history")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  panel.buttonPressed(bar, 700, 1, 0);
  EXPECT_EQ(panel.rowCount(), 1);
  EXPECT_EQ(bar->buttonState(702), 0);
}

TEST_F(HistoryPanel, TheComparisonFillsTheReportList) {
  QX_GUI::GenWnd* list = panel.getCompareList();
  ASSERT_NE(list, nullptr);
  panel.fillComparison("Width\t640\t800\tHeight\t480\t600\t");
  EXPECT_EQ(list->controlCommand(5, 0, 0), 2);
  QX_GUI::ListItemRecord r{};
  list->controlCommand(6, 1, reinterpret_cast<std::intptr_t>(&r));
  EXPECT_STREQ(r.text, "Height");
  panel.fillComparison("");
  EXPECT_EQ(list->controlCommand(5, 0, 0), 0);
}

namespace {
// Answers the backend's modal dialogs from a queue (the toolkit never shows
// them) and the folder chooser with a fixed folder.
struct Answers : QX_GUI::DialogProvider {
  std::vector<int> queue;
  std::vector<std::string> captions;
  std::string folder;
  int answerModal(const char* c) override {
    captions.emplace_back(c ? c : "");
    if (queue.empty()) return QX_GUI::answerClosed;
    const int a = queue.front();
    queue.erase(queue.begin());
    return a;
  }
  int saveDialog(QX_GUI::GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                 const char*) override {
    return 0;
  }
  int openDialog(QX_GUI::GenWnd*, char*, int, const char*, const char*, int, const char*, const char*,
                 const char*) override {
    return 0;
  }
  int chooseFolder(QX_GUI::GenWnd*, char* buffer, int length, const char*, int, const char*) override {
    std::snprintf(buffer, std::size_t(length), "%s", folder.c_str());
    return folder.empty() ? 0 : 1;
  }
};
}  // namespace

TEST_F(HistoryPanel, TheSettingsDialogsOkCreatesAMissingFolderAfterTheAnswer) {
  KFBHistory::HistorySettings* dialog = panel.getSettingsDialog();
  ASSERT_NE(dialog, nullptr);
  Answers answers;
  gui()->setDialogProvider(&answers);
  dialog->showSettings(false);
  ASSERT_TRUE(dialog->isInitialised());
  char text[64] = {};
  dialog->sizeField()->getText(text, sizeof text);
  EXPECT_STREQ(text, "200");
  const std::string missing = (dir / "new" / "place").string();
  dialog->folderField()->setText(missing.c_str());
  dialog->sizeField()->setText("0");
  answers.queue = {QX_GUI::answerNo};
  dialog->onCommand(4, 1281);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(dialog->isInitialised());  // still open
  answers.queue = {QX_GUI::answerYes};
  dialog->onCommand(4, 1281);
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(panel.getHistoryFolder(), missing);
  EXPECT_EQ(panel.getMaxSizeMB(), 200u);  // a limit of 0 is refused
  EXPECT_FALSE(dialog->isInitialised());
  EXPECT_EQ(answers.captions, (std::vector<std::string>{"Render history settings", "Render history settings"}));
  // The browse button puts the chosen folder into the field.
  dialog->showSettings(false);
  answers.folder = (dir / "history").string();
  dialog->onCommand(4, 1537);
  std::memset(text, 0, sizeof text);
  char folderText[512] = {};
  dialog->folderField()->getText(folderText, sizeof folderText);
  EXPECT_EQ(std::string(folderText), answers.folder);
  // Ticking auto save enables "Completed Renders Only".
  dialog->control(1553)->setCheck(1);
  dialog->onCommand(1, 1553);
  EXPECT_TRUE(dialog->control(1558)->isEnabled());
  dialog->control(1553)->setCheck(0);
  dialog->onCommand(1, 1553);
  EXPECT_FALSE(dialog->control(1558)->isEnabled());
  gui()->setDialogProvider(nullptr);
}

TEST_F(HistoryPanel, TheNoteEditorKeepsAtMost1023Characters) {
  KFBHistory::HistoryNote* note = panel.getNoteEditor();
  ASSERT_NE(note, nullptr);
  scene.render(64, 48, 1, 0, 0, 0, "");
  panel.saveCurrentImage();
  panel.selectRow(0);
  ASSERT_EQ(note->loadFromSelection(true), 1);
  note->editBox()->setText(std::string(2000, 'q').c_str());
  note->onCommand(4, 0x4800);
  char stored[1024] = {};
  ASSERT_TRUE(ReadRawImageNote(panel.pathAt(0).c_str(), stored, sizeof stored));
  EXPECT_EQ(std::string(stored), std::string(1023, 'q'));
  EXPECT_NE(panel.rowTextAt(0).find(std::string(1023, 'q')), std::string::npos);
  // Loading again shows the stored note.
  note->editBox()->setText("");
  ASSERT_EQ(note->loadFromSelection(false), 1);
  char shown[1100] = {};
  note->editBox()->getText(shown, sizeof shown);
  EXPECT_EQ(std::string(shown), std::string(1023, 'q'));
}

TEST_F(HistoryPanel, TheGridsMouseLoadsMarksAndFollowsWithTheNote) {
  scene.render(32, 24, 1, 0, 0, 0, "");
  panel.saveCurrentImage();
  panel.selectRow(0);
  panel.setNote("the red one");
  scene.render(32, 24, 0, 0, 1, 0, "");
  panel.saveCurrentImage();
  ASSERT_EQ(panel.rowCount(), 2);
  // A double click on the older row brings the red image back.
  panel.selectRow(1);
  panel.getGrid()->onLButtonDblClk(10, 10, 0, 0);
  KUtils::KLRegionData* image = scene.core.acquireImage();
  ASSERT_NE(image, nullptr);
  const float* c = reinterpret_cast<const float*>(image->getChannelBuffer(0)->element(5));
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[2], 0.0f);
  scene.core.releaseImage();
  // A left click: the note editor shows the selected row's note.
  panel.gridLeftDown();
  char shown[64] = {};
  panel.getNoteEditor()->editBox()->getText(shown, sizeof shown);
  EXPECT_STREQ(shown, "the red one");
  // The popup's commands: Set A, Set B, Delete.
  EXPECT_TRUE(panel.menuCommand(10116));
  EXPECT_EQ(panel.getCompareA(), 1);
  panel.selectRow(0);
  EXPECT_TRUE(panel.menuCommand(10117));
  EXPECT_EQ(panel.getCompareB(), 0);
  EXPECT_TRUE(panel.menuCommand(10118));
  EXPECT_EQ(panel.rowCount(), 1);
  EXPECT_EQ(panel.getCompareB(), -1);
  EXPECT_EQ(panel.getCompareA(), 0);
  EXPECT_FALSE(panel.menuCommand(10124));
  // A digit key on the grid is the panel's.
  EXPECT_EQ(panel.getGrid()->onKeyDown(49), 0);
}

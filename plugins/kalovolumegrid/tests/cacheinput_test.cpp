// The folder search for cache inputs and the nine-row channel-map dialog.
#include "render/cacheinput.h"

#include <string>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "max/ui/accelerators.h"
#include "volumegridobject.h"
#include "win32/driver.h"

namespace KaloVolumeGridPlugin {
namespace {

// The digits before the extension decide the pattern: zero-padded "0001" becomes "####", while
// "12" and "7" become a single "#". In "sim/" the .zfc wins over the .vdb of the same name, and in
// "mixed/" the prefix "cache" picks cache_0001.zfc over cache_2.f3d. A path that already names a
// cache file or a pattern gives the empty text.
TEST(VolumeGridFolderSearch, PatternsByExtensionAndLength) {
  KaloTest::TempFolder dir;
  dir.write("sim/Sim_0001.zfc");
  dir.write("sim/Sim_0002.zfc");
  dir.write("sim/Sim_0001.vdb");
  dir.write("f3d/a_12.f3d");
  dir.write("f3d/a_13.f3d");
  dir.write("vdbonly/fire_7.vdb");
  dir.write("vdbonly/fire_long_0007.vdb");
  dir.write("mixed/cache_0001.zfc");
  dir.write("mixed/other_0001.zfc");
  dir.write("mixed/cache_2.f3d");
  dir.write("empty/readme.txt");
  const struct {
    std::string path, want;
  } cases[] = {
      {dir.file("sim/"), dir.file("sim/Sim_####.zfc")},
      // A '\' separates as '/' does; the pattern is written with '/'.
      {dir.file("sim\\"), dir.file("sim/Sim_####.zfc")},
      {dir.file("f3d/"), dir.file("f3d/a_#.f3d")},
      {dir.file("vdbonly/"), dir.file("vdbonly/fire_#.vdb")},
      // Without a trailing separator the path is a prefix in its parent.
      {dir.file("mixed/cache"), dir.file("mixed/cache_####.zfc")},
      {dir.file("mixed/oth"), dir.file("mixed/other_####.zfc")},
      {dir.file("mixed"), ""},
      {dir.file("empty/"), ""},
      {dir.file("nowhere/"), ""},
      {"$(scene_dir)", ""},
      {"$(implicit)", ""},
      {"$(same_as_resimoutput)", ""},
      {dir.file("sim/Sim_0001.zfc"), ""},
      {dir.file("sim/Sim_####.ZFC"), ""},
      {dir.file("f3d/a_12.f3d"), ""},
      {dir.file("sim/x.vdb"), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findCacheInFolder(c.path.c_str()), c.want) << c.path;
  EXPECT_EQ(findCacheInFolder(nullptr), "");
  // A macro only counts as a whole text.
  dir.write("$(scene_dir)x_0001.zfc");
  // Here the macro text follows a folder, so it is an ordinary file-name prefix and matches the
  // file just written.
  EXPECT_EQ(findCacheInFolder((dir.path + "/$(scene_dir)").c_str()), dir.file("$(scene_dir)x_####.zfc"));
}

// A null string reads as empty text, because building a std::string from a null pointer is
// undefined.
std::string mapping(IParamBlock2* pb) {
  const MCHAR* s = pb->GetStr(paramIdByName(pb, u"usrchmap"), 0);
  return s ? MSTR(s).ToUTF8() : std::string();
}

// The combo boxes are filled from `grids` through the source installed in SetUp. That source reads
// the member when it is called, so a test can change the list between two runs of the dialog. The
// mapping text is a series of "channel,grid;" entries.
class ChannelMapDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    pb = g->GetParamBlock(0);
    grids = {{"density", 0}, {"temp", 0}, {"vel", 1}};
    setGridListSource([this](const std::string&) { return grids; });
    win32::ClearUserActions();
  }
  void TearDown() override {
    // The source captures this fixture, so it has to be uninstalled before the fixture is
    // destroyed.
    setGridListSource(nullptr);
    win32::ClearUserActions();
    channelMapLists.clear();
    g->DeleteThis();
  }
  void setMapping(const char* s) { pb->SetValue(paramIdByName(pb, u"usrchmap"), 0, MSTR::FromUTF8(s)); }
  // Opens the dialog; `act` runs inside it, then the user closes it.
  void run(const std::function<void(HWND)>& act) {
    // Queued before the dialog is opened, because the dialog is modal and the opening call returns
    // only after it has closed.
    win32::QueueUserAction([act] {
      HWND dlg = win32::ModalDialog();
      ASSERT_NE(dlg, nullptr);
      act(dlg);
      SendMessageW(dlg, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(runChannelMapDialog(g->component, nullptr), 1);
    // An action still in the queue would mean that `act`, and the checks inside it, did not run.
    EXPECT_EQ(win32::PendingUserActions(), 0u);
  }
  // Entry 0 is "<None>", so grids[n] is entry n + 1.
  static int selection(HWND dlg, int id) { return int(SendMessageW(GetDlgItem(dlg, id), CB_GETCURSEL, 0, 0)); }

  KaloVolumeGrid* g = nullptr;
  IParamBlock2* pb = nullptr;
  std::vector<CacheIO::AvaiableChannels> grids;
};

TEST_F(ChannelMapDialog, OneGridInTwoRowsAndAnUnchangedCloseWritesTheSameText) {
  setMapping("2,density;1,density;");
  std::vector<int> shown;
  std::vector<int> counts;
  run([&](HWND dlg) {
    for (const ChannelMapRow& r : kChannelMapRows) {
      shown.push_back(selection(dlg, r.comboId));
      counts.push_back(int(SendMessageW(GetDlgItem(dlg, r.comboId), CB_GETCOUNT, 0, 0)));
    }
  });
  // Smoke and temperature rows show density; the others "<None>".
  EXPECT_EQ(shown, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // The parentheses build nine fours; braces would build the two elements 9 and 4.
  EXPECT_EQ(counts, std::vector<int>(9, 4));  // "<None>" and the three grids
  EXPECT_EQ(mapping(pb), "2,density;1,density;");
  // Rows are written in row order: smoke before temperature.
  setMapping("1,temp;2,density;");
  run([](HWND) {});
  EXPECT_EQ(mapping(pb), "2,density;1,temp;");
}

TEST_F(ChannelMapDialog, ChoicesAreWrittenPerRowAndNoneEverywhereWritesNothing) {
  setMapping("2,density;6,vel;");
  std::u16string first;
  run([&](HWND dlg) {
    std::vector<WCHAR> buf(64, 0);
    SendMessageW(GetDlgItem(dlg, 1323), CB_GETLBTEXT, 0, LPARAM(buf.data()));
    first = buf.data();
    win32::PickComboEntry(GetDlgItem(dlg, 1329), 2);  // fuel: temp
    win32::PickComboEntry(GetDlgItem(dlg, 1325), 0);  // velocity Z: none
    win32::PickComboEntry(GetDlgItem(dlg, 1328), 3);  // blue: vel
  });
  EXPECT_EQ(first, u"<None>");
  // Fuel's 10 precedes blue's 9 although its control id is the higher one: the order is that of
  // the rows, neither of the ids nor of the channels. "6,vel;" is gone because its row was set to
  // "<None>".
  EXPECT_EQ(mapping(pb), "2,density;10,temp;9,vel;");
  run([](HWND dlg) {
    for (const ChannelMapRow& r : kChannelMapRows) win32::PickComboEntry(GetDlgItem(dlg, r.comboId), 0);
  });
  EXPECT_EQ(mapping(pb), "");
}

TEST_F(ChannelMapDialog, GridsTheFileNoLongerHasAreDropped) {
  setMapping("2,gone;1,temp;");
  std::vector<int> shown;
  run([&](HWND dlg) { shown = {selection(dlg, 1321), selection(dlg, 1322)}; });
  // "gone" is not among the grids, so the smoke row falls back to "<None>", and closing the dialog
  // then removes the entry from the parameter.
  EXPECT_EQ(shown, (std::vector<int>{0, 2}));
  EXPECT_EQ(mapping(pb), "1,temp;");
  // A file no library reads: only "<None>", and the empty text.
  grids.clear();
  setMapping("2,density;");
  int count = -1;
  run([&](HWND dlg) { count = int(SendMessageW(GetDlgItem(dlg, 1321), CB_GETCOUNT, 0, 0)); });
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mapping(pb), "");
}

TEST_F(ChannelMapDialog, ListsKeepTheMatchingEntriesAndTheAcceleratorsComeBack) {
  setMapping("4,vel;5,vel;");
  // The lists are built for the component held in this global, which is set by hand here because
  // the lists are prepared without opening the dialog.
  channelMapComponent = g->component;
  prepareChannelMapLists();
  channelMapComponent = nullptr;
  ASSERT_EQ(channelMapLists.size(), 9u);
  const auto& velX = channelMapLists[1323];
  ASSERT_EQ(velX.size(), 3u);
  EXPECT_EQ(velX[2].name, "vel");
  EXPECT_EQ(velX[2].channel, 4);
  EXPECT_EQ(velX[0].channel, -1);
  EXPECT_EQ(velX[0].scale, 1.0f);
  // The entry for vel carries a channel just where the mapping pairs it with that row: 4 in list
  // 1323, 5 in 1324, and -1 in the smoke row's list.
  EXPECT_EQ(channelMapLists[1324][2].channel, 5);
  EXPECT_EQ(channelMapLists[1321][2].channel, -1);

  ASSERT_TRUE(AcceleratorsEnabled());
  bool offInside = false;
  run([&](HWND dlg) {
    SendMessageW(dlg, WM_ACTIVATE, WA_ACTIVE, 0);
    offInside = !AcceleratorsEnabled();
  });
  EXPECT_TRUE(offInside);
  EXPECT_TRUE(AcceleratorsEnabled());
  EXPECT_EQ(runChannelMapDialog(nullptr, nullptr), -1);
}

TEST_F(ChannelMapDialog, WithoutAComponentAnyMessageEndsTheDialog) {
  HWND dlg = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  channelMapComponent = nullptr;
  setMapping("2,density;");
  // With no component set, the procedure has no parameter to write to, so closing leaves the
  // mapping as it was.
  EXPECT_EQ(channelMapDialogProc(dlg, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(mapping(pb), "2,density;");
  DestroyWindow(dlg);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

// The render history in a temporary folder, over the renderer core's
// window and listener stand-ins: names from the driven clock, the size
// limit, the recycle bin, saved files read back, failing writes, the A/B
// marks with the channel list, the comparison list and the settings' OK.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "kalo/channels/imagechannels.h"
#include "kfbhistory/history.h"
#include "kfbwnd/chanwnd.h"
#include "kimage/kfbcore.h"
#include "kimage/rawimagefiles.h"
#include "kimage/rifile.h"
#include "krender/kfbhostwindow.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"
#include "kutils/replacingfile.h"
#include "win32/shell.h"
#include "win32/systime.h"

namespace fs = std::filesystem;
using KFBHistory::HistoryEntry;
using KFBHistory::HistoryWnd;

namespace {

// A list control of the layer's commands 1 to 7, without a window.
struct FakeCombo : QX_GUI::GenWnd {
  std::vector<std::pair<std::string, int>> items;
  int selectedPos = -1;
  void onDetached() override {}
  std::intptr_t controlCommand(int cmd, std::intptr_t a, std::intptr_t b) override {
    switch (cmd) {
      case 1: items.clear(), selectedPos = -1; return 0;
      case 2: items.push_back({reinterpret_cast<const char*>(a), 0}); return std::intptr_t(items.size() - 1);
      case 3: items[std::size_t(a)].second = int(b); return 0;
      case 4: selectedPos = int(a); return 0;
      case 5: return selectedPos;
      case 6: return a >= 0 && a < std::intptr_t(items.size()) ? items[std::size_t(a)].second : -1;
      case 7: return std::intptr_t(items.size());
      default: return 0;
    }
  }
};

struct Kept : ChanWnd {
  void onDetached() override {}
};

// Answers the history's questions from a queue (1 yes), records them.
struct Panel : HistoryWnd {
  std::vector<int> answers;
  std::vector<std::string> asked;
  int ask(const char* text, const char*, int) override {
    asked.push_back(text);
    if (answers.empty()) return 0;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

struct Channels {
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  std::vector<std::unique_ptr<KUtils::RegionChannelCallback>> owned;
  void add(const char* name, int alias) {
    owned.push_back(std::make_unique<KUtils::ColorChannelCallback>(name, alias));
    list.append(owned.back().get());
  }
};

// An image of the channels, the colour channel filled with one colour.
KUtils::KLRegionData* makeImage(Channels& ch, int w, int h, float r, float g, float b) {
  auto* img = new KUtils::KLRegionData();
  img->setChannels(ch.list);
  const KUtils::RegionRect rect{0, 0, w, h, w, h};
  img->setRegion(&rect);
  img->allocateBuffers();
  for (int c = 0; c < img->channelCount(); ++c)
    for (int i = 0; i < w * h; ++i) {
      float* p = reinterpret_cast<float*>(img->getChannelBuffer(c)->element(i));
      p[0] = r, p[1] = g, p[2] = b;
    }
  return img;
}

struct History : ::testing::Test {
  fs::path dir, folder;
  Channels channels;
  KFBCore core;
  KaloRenderer::KFBHostWindow window;
  KaloRenderer::KFBHostListener listener{&window};
  Panel panel;
  FakeCombo combo;
  Kept view;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("kalo_history_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    folder = dir / "history";
    fs::create_directories(folder);
    win32::SetRecycleFolder((dir / "bin").string());
    win32::ClearRecycleLog();
    win32::SetLocalClock({2026, 12, 0, 30, 3, 4, 5, 60});
    channels.add("RGB color", 126);
    channels.add("Alpha", 125);
    channels.add("Z", 10);
    setImage(640, 480);
    window.setCore(&core);
    window.setEventListener(&listener);
    window.attachHistory(&panel);
    window.attachChannelList(&combo);
    view.setCore(&core);
    window.attachChannelView(&view);
    panel.setFrameBufferWindow(&window);
    panel.setFolder(folder.string().c_str());
  }
  void TearDown() override {
    window.attachChannelView(nullptr);
    win32::UseMachineClock();
    fs::remove_all(dir);
  }
  void setImage(int w, int h) {
    KFBSettings s;
    s.width = s.fileWidth = w;
    s.height = s.fileHeight = h;
    s.outputKind = 2;
    core.setupImage(kfbKeepImage, &s, &channels.list);
    KUtils::KLRegionData* r = makeImage(channels, w, h, 1.0f, 0.0f, 0.0f);
    core.SetRegion(r, 0, 0);
    delete r;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (int r = 0; r < panel.rowCount(); ++r) out.push_back(fs::path(panel.pathAt(r)).filename().string());
    return out;
  }
  void bigFile(const std::string& name, std::size_t bytes) {
    std::ofstream f(folder / name, std::ios::binary);
    f.seekp(std::streamoff(bytes - 1));
    f.put(0);
  }
};

}  // namespace

TEST_F(History, SavesAreNamedFromTheClockAndListedNewestFirst) {
  panel.saveCurrentImage();
  panel.saveCurrentImage();  // the same millisecond: the name is taken, 5 ms later it is free
  ASSERT_EQ(panel.rowCount(), 2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"kfbHistory_2026_12_30_03_04_05_065.klimg",
                                                "kfbHistory_2026_12_30_03_04_05_060.klimg"}));
  EXPECT_EQ(win32::SleepLog(), std::vector<DWORD>{5});
  // The host was asked for the render's settings once, at the first save.
  EXPECT_EQ(listener.count(2, 9), 1);
  EXPECT_EQ(listener.count(2, 14), 0);
  panel.reloadList();
  EXPECT_EQ(listed()[0], "kfbHistory_2026_12_30_03_04_05_065.klimg");
}

// A name is reserved by the first temporary beside it, never by an empty
// file under it (a save killed midway once left an empty history image,
// listed as one): the image takes its name only once written whole, and
// a save leaves nothing else behind.
TEST_F(History, ANameIsReservedWithoutAFileUnderIt) {
  char first[512], second[512];
  std::string held, other;
  ASSERT_TRUE(panel.makeHistoryFileName(first, sizeof first, &held));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(held, KUtils::temporaryBeside(first, 0));
  EXPECT_TRUE(fs::exists(held));
  // While it is held, the same millisecond's name is taken.
  ASSERT_TRUE(panel.makeHistoryFileName(second, sizeof second, &other));
  EXPECT_NE(std::string(first), std::string(second));
  fs::remove(held);
  fs::remove(other);
  panel.saveCurrentImage();
  ASSERT_EQ(panel.rowCount(), 1);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, listed()) << "only the image";
  EXPECT_GT(fs::file_size(panel.pathAt(0)), 0u);
}

TEST_F(History, AClashRetriesTenTimesFiveMillisecondsApart) {
  const struct {
    int taken;
    bool saved;
  } cases[] = {{9, true}, {10, false}};
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    panel.reloadList();
    listener.events.clear();
    win32::SetLocalClock({2026, 12, 0, 30, 3, 4, 5, 0});
    for (int i = 0; i < c.taken; ++i)
      std::ofstream(folder / KFBHistory::historyFileName({2026, 12, 0, 30, 3, 4, 5, WORD(5 * i)}));
    panel.saveCurrentImage();
    EXPECT_EQ(panel.rowCount(), c.saved ? 1 : 0) << c.taken;
    EXPECT_EQ(listener.count(2, 14), c.saved ? 0 : 1) << c.taken;
    EXPECT_EQ(win32::SleepLog(), std::vector<DWORD>(std::size_t(c.taken), 5)) << c.taken;
  }
}

TEST_F(History, TheSizeLimitKeepsTheTwoNewestAndNeverTouchesForeignFiles) {
  for (int i = 0; i < 10; ++i) bigFile(KFBHistory::historyFileName({2026, 1, 0, 1, 0, 0, 0, WORD(i)}), 1048576);
  bigFile("render.klimg", 1048576);
  bigFile("kfbHistory_notes.klimg", 1048576);
  panel.reloadList();
  ASSERT_EQ(panel.rowCount(), 10);
  panel.setMaxSizeMB(1);
  panel.enforceSizeLimit();
  EXPECT_EQ(listed(), (std::vector<std::string>{KFBHistory::historyFileName({2026, 1, 0, 1, 0, 0, 0, 9}),
                                                KFBHistory::historyFileName({2026, 1, 0, 1, 0, 0, 0, 8})}));
  EXPECT_EQ(win32::RecycleLog().size(), 8u);
  EXPECT_TRUE(fs::exists(folder / "render.klimg"));
  EXPECT_TRUE(fs::exists(folder / "kfbHistory_notes.klimg"));
  // A file gone from under the list counts nothing: it is no reason to
  // recycle the others.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int i = 0; i < 3; ++i) bigFile(KFBHistory::historyFileName({2026, 2, 0, 1, 0, 0, 0, WORD(i)}), 10);
  panel.reloadList();
  ASSERT_EQ(panel.rowCount(), 3);
  fs::remove(panel.pathAt(1));
  fs::remove(panel.pathAt(2));
  panel.enforceSizeLimit();
  EXPECT_EQ(panel.rowCount(), 3);
}

TEST_F(History, ClearingMovesEveryHistoryFileToTheRecycleBin) {
  panel.saveCurrentImage();
  panel.saveCurrentImage();
  panel.saveCurrentImage();
  bigFile("render.klimg", 10);
  const auto before = listed();
  panel.clearHistory();
  EXPECT_EQ(panel.rowCount(), 0);
  const auto log = win32::RecycleLog();
  ASSERT_EQ(log.size(), 3u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(fs::path(log[i].original).filename().string(), before[i]);
    EXPECT_EQ(log[i].flags, 0x454);
    EXPECT_TRUE(fs::exists(log[i].recycled));
  }
  EXPECT_TRUE(fs::exists(folder / "render.klimg"));
}

TEST_F(History, ASavedFileHoldsItsTagsAndALetterBoxedPreview) {
  listener.renderSettings = "Width=640\nHeight=480\n";
  window.stamp.setText("frame %frame");
  panel.saveCurrentImage();
  ASSERT_EQ(panel.rowCount(), 1);
  const std::string path = panel.pathAt(0);
  // Every tag of the chain, from the file header to the end.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::uint32_t> types;
  std::size_t offset = 32;
  while (offset + sizeof(TagHeader) <= bytes.size()) {
    TagHeader h;
    std::memcpy(&h, bytes.data() + offset, sizeof h);
    ASSERT_GE(h.size, sizeof h);
    types.insert(h.type);
    offset += h.size;
  }
  EXPECT_EQ(offset, bytes.size());
  for (std::uint32_t t : {256u, 262u, 263u, 264u, 265u, 266u, 267u, 268u, 272u, 273u, 274u})
    EXPECT_TRUE(types.count(t)) << t;
  bool data = false;
  for (std::uint32_t t : types) {
    EXPECT_TRUE(t >= 256 && t <= 274) << t;
    data |= t >= 258 && t <= 261;
  }
  EXPECT_TRUE(data);

  // 640 x 480 into 104 x 58: a frame of 860 x 480, the image 110 columns in.
  int fw, fh, ox, oy;
  KFBHistory::previewFrame(640, 480, 104, 58, fw, fh, ox, oy);
  EXPECT_EQ(fw, 860);
  EXPECT_EQ(fh, 480);
  EXPECT_EQ(ox, 110);
  EXPECT_EQ(oy, 0);
  ASSERT_TRUE(panel.prepareRow(0));
  // The preview as stored (blue first), without the row's marks.
  std::vector<unsigned char> px(104 * 58 * 3);
  RawImageInfo info;
  const unsigned char none[3] = {1, 2, 3};
  ASSERT_TRUE(readRawImagePreview(path.c_str(), 104, 58, px.data(), &info, 1, none, nullptr));
  for (std::size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  EXPECT_EQ(info.width, 640);
  const std::uint32_t bg = panel.getSystemColor(6);
  auto at = [&](int x, int y) { return &px[std::size_t(3 * (y * 104 + x))]; };
  for (int y : {0, 29, 57}) {
    for (int x : {0, 12, 91, 103}) {  // the bars left and right: the background
      EXPECT_EQ(at(x, y)[0], (bg >> 16) & 255) << x << "," << y;
      EXPECT_EQ(at(x, y)[2], bg & 255) << x << "," << y;
    }
    for (int x : {15, 52, 88}) {  // the image: red
      EXPECT_EQ(at(x, y)[0], 255) << x << "," << y;
      EXPECT_EQ(at(x, y)[1], 0) << x << "," << y;
      EXPECT_EQ(at(x, y)[2], 0) << x << "," << y;
    }
  }
  EXPECT_NE(panel.rowTextAt(0).find("640 x 480"), std::string::npos);
  EXPECT_EQ(panel.entryAt(0)->hasSettings, 1);

  PBufStream s;
  ASSERT_TRUE(ReadRawImageSettings(path.c_str(), &s));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.getBuffer()), std::size_t(s.getSize())),
            listener.renderSettings);
  panel.selectRow(0);
  panel.setNote(std::string(2000, 'n').c_str());
  char note[1024] = {};
  ASSERT_TRUE(ReadRawImageNote(path.c_str(), note, sizeof note));
  EXPECT_EQ(std::string(note), std::string(1023, 'n'));
  EXPECT_TRUE(panel.loadNote());
  EXPECT_EQ(panel.getNote().size(), 1023u);
}

namespace {
// A memory stream whose n-th write fails.
struct FailingStream : PMemStream {
  int failAt, writes = 0;
  explicit FailingStream(int n) : PMemStream(4096), failAt(n) {}
  int write(const void* d, int size, int& written) override {
    if (++writes == failAt) {
      written = 0;
      return 28;
    }
    return PMemStream::write(d, size, written);
  }
};
}  // namespace

TEST_F(History, AWriteThatFailsAtAnyTagListsNothingAndSaysSo) {
  FailingStream counter(0);
  panel.setWriteStream(&counter);
  panel.saveCurrentImage();
  ASSERT_EQ(panel.rowCount(), 1);
  const int writes = counter.writes;
  ASSERT_GT(writes, 10);
  panel.clearHistory();
  for (int n = 1; n <= writes; ++n) {
    listener.events.clear();
    FailingStream failing(n);
    panel.setWriteStream(&failing);
    panel.saveCurrentImage();
    EXPECT_EQ(panel.rowCount(), 0) << n;
    EXPECT_EQ(listener.count(2, 14), 1) << n;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u) << n;
  }
}

TEST_F(History, TheChannelListOffersVisibleChannelsAndWhatAAndBShare) {
  // The hidden channel is not offered, the entries keep the indices.
  core.acquireImage()->getChannel(1)->flags |= 0x2;
  core.releaseImage();
  window.updateChannelList();
  ASSERT_EQ(combo.items.size(), 2u);
  EXPECT_EQ(combo.items[0], (std::pair<std::string, int>{"RGB color", 0}));
  EXPECT_EQ(combo.items[1], (std::pair<std::string, int>{"Z", 2}));
  // The remembered channel comes back after a rebuild.
  combo.selectedPos = 1;
  window.onCommand(2, 100);
  EXPECT_STREQ(window.currentChannelName, "Z");
  setImage(640, 480);
  view.setChannel(0);
  window.updateChannelList();
  EXPECT_EQ(combo.selectedPos, 0);

  // A: RGB color, Alpha, Z; B: RGB color, Z.
  Channels b;
  b.add("RGB color", 126);
  b.add("Z", 10);
  window.setCompareImages(makeImage(channels, 4, 4, 0, 0, 0), makeImage(b, 4, 4, 0, 0, 0));
  window.compareIndexA = 0;
  window.compareIndexB = 1;
  window.compareEnabled = true;
  std::strcpy(window.currentChannelName, "Z");
  window.channelNameOrdinal = 0;
  window.updateChannelList();
  EXPECT_EQ(window.compareChannelMap, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));
  ASSERT_EQ(combo.items.size(), 2u);
  EXPECT_EQ(combo.items[1], (std::pair<std::string, int>{"Z", 1}));
  EXPECT_EQ(combo.selectedPos, 1);  // "Z" remembered
}

TEST_F(History, DigitKeysLoadRowsAndSavingShiftsTheMarks) {
  for (int i = 0; i < 4; ++i) panel.saveCurrentImage();
  panel.selectRow(0);
  panel.setA();
  panel.selectRow(3);
  panel.setB();
  EXPECT_EQ(panel.getCompareA(), 0);
  EXPECT_EQ(panel.getCompareB(), 3);
  EXPECT_TRUE(window.compareEnabled);
  panel.saveCurrentImage();
  EXPECT_EQ(panel.getCompareA(), 1);
  EXPECT_EQ(panel.getCompareB(), 4);
  // Key 3 (main keyboard 51, numeric pad 329) selects and loads row 2.
  for (int key : {51, 329}) {
    panel.selectRow(0);
    EXPECT_TRUE(panel.onDigitKey(key));
    EXPECT_EQ(panel.firstSelected(), 2);
  }
  EXPECT_FALSE(panel.onDigitKey(48));
  EXPECT_FALSE(panel.onDigitKey('a'));
  // Set A on B's row moves the mark, the buttons stay on; a render start clears both.
  panel.selectRow(4);
  panel.setA();
  EXPECT_EQ(panel.getCompareA(), 4);
  EXPECT_EQ(panel.getCompareB(), -1);
  EXPECT_TRUE(window.compareEnabled);
  panel.setA();
  EXPECT_EQ(panel.getCompareA(), -1);
  EXPECT_FALSE(window.compareEnabled);
}

// A new render is listed first; the selection stays on the image it was on,
// the first row's included.
TEST_F(History, TheSelectionFollowsItsImageWhenARenderIsListedInFront) {
  for (int i = 0; i < 3; ++i) panel.saveCurrentImage();
  for (int row : {0, 1, 2}) {
    panel.selectRow(row);
    const std::string path = panel.pathAt(row);
    panel.saveCurrentImage();
    ASSERT_EQ(panel.firstSelected(), row + 1) << row;
    EXPECT_EQ(panel.pathAt(panel.firstSelected()), path) << row;
  }
}

TEST_F(History, TheComparisonListIsBuiltFromTabEndedCells) {
  const struct {
    const char* text;
    std::vector<std::array<std::string, 3>> rows;
  } cases[] = {{"Width\t640\t800\tHeight\t480\t600\t", {{"Width", "640", "800"}, {"Height", "480", "600"}}},
               {"Width\t640\t800\tHeight\t480\t600", {{"Width", "640", "800"}, {"Height", "480", ""}}},
               {"", {}},
               {nullptr, {}}};
  for (const auto& c : cases) EXPECT_EQ(KFBHistory::comparisonRows(c.text), c.rows) << (c.text ? c.text : "null");
  const std::string longCell(5000, 'x');
  const auto rows = KFBHistory::comparisonRows((longCell + "\ta\tb\t").c_str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::string(511, 'x'));
  // Through the host: the saved settings against the current ones.
  listener.renderSettings = "Width=640\nHeight=480\n";
  panel.saveCurrentImage();
  listener.renderSettings = "Width=800\nHeight=480\n";
  panel.selectRow(0);
  panel.compareRenderSettings(false);
  EXPECT_EQ(panel.comparison(), (std::vector<std::array<std::string, 3>>{{"Width", "640", "800"}}));
  panel.loadRenderSettings();
  EXPECT_EQ(listener.applied, "Width=640\nHeight=480\n");
}

TEST_F(History, TheSettingsDialogCreatesAMissingFolderOnlyWhenAskedTo) {
  auto v = panel.dialogValues();
  v.folder = (dir / "new" / "place").string();
  v.size = "0";
  panel.answers = {0};
  EXPECT_EQ(panel.dialogOk(v), 0);  // not created without the answer
  EXPECT_FALSE(fs::exists(v.folder));
  panel.answers = {1};
  EXPECT_EQ(panel.dialogOk(v), 1);
  EXPECT_TRUE(fs::is_directory(v.folder));
  EXPECT_EQ(panel.asked.back(), "The path \"" + v.folder + "\" does not exist. Would you like to create it?");
  EXPECT_EQ(panel.getHistoryFolder(), v.folder);
  EXPECT_EQ(panel.getMaxSizeMB(), 200u);  // 0 is refused
  v.size = "letters";
  EXPECT_EQ(panel.dialogOk(v), 1);
  EXPECT_EQ(panel.getMaxSizeMB(), 200u);
  v.size = "7";
  EXPECT_EQ(panel.dialogOk(v), 1);
  EXPECT_EQ(panel.getMaxSizeMB(), 7u);
  // The settings were stored in the host's window and come back.
  ASSERT_TRUE(window.stored);
  EXPECT_EQ(window.record.word(520), 100u);
  Panel again;
  again.setFrameBufferWindow(&window);
  again.loadStoredSettings();
  EXPECT_EQ(again.getHistoryFolder(), v.folder);
  EXPECT_EQ(again.getMaxSizeMB(), 7u);

  // A project path that cannot be made: its message, and the project path is off.
  std::ofstream(dir / "file");
  listener.projectPath = (dir / "file").string();
  v = panel.dialogValues();
  v.useProject = true;
  EXPECT_EQ(panel.dialogOk(v), 0);
  EXPECT_EQ(panel.asked.back(), "The project path \"" + (dir / "file").string() + "/kfb_history\" cannot be created");
  EXPECT_FALSE(panel.isUseProjectPath());
}

TEST(HistoryRecord, TheStoredRecordHasItsFixedLayout) {
  KFBHistory::HistorySettingsRecord r;
  EXPECT_EQ(sizeof r.bytes, 532u);
  EXPECT_EQ(r.maxSizeMB(), 200u);
  EXPECT_EQ(r.word(520), 100u);
  EXPECT_FALSE(r.enabled());
  // A record with use-project-path set leaves the folder as it was.
  HistoryWnd panel;
  panel.setFolder("/keep");
  r.bytes[529] = 1;
  r.setFolder("/other");
  r.setWord(516, 9);
  r.bytes[524] = 3;
  panel.setSettings(&r);
  EXPECT_EQ(panel.getHistoryFolder(), "/keep");
  EXPECT_EQ(panel.getMaxSizeMB(), 9u);
  EXPECT_TRUE(panel.isAutoSave());
  EXPECT_TRUE(panel.isCompletedRendersOnly());
  EXPECT_TRUE(panel.isUseProjectPath());
  panel.setProjectPath("D:\\proj");
  EXPECT_EQ(panel.getProjectFolder(), "D:/proj/kfb_history");
  panel.setProjectPath("");
  EXPECT_EQ(panel.getProjectFolder(), "D:/proj/kfb_history");
}

TEST(HistoryRowText, SizeAndRenderTime) {
  KFBHistory::HistoryImageInfo info;
  info.width = 640;
  info.height = 480;
  info.renderTimeMs = 3723500;
  EXPECT_EQ(KFBHistory::rowText(info, ""), "640 x 480\n1h 2m 3.5s");
  info.sceneText = "scene";
  EXPECT_EQ(KFBHistory::rowText(info, "a note"), "scene\n640 x 480\n1h 2m 3.5s\na note");
}

TEST_F(History, TheNthOfANamePairsWithTheNthAndIsFoundAgain) {
  Channels a, b;
  for (const char* n : {"Z", "RGB color", "Z"}) a.add(n, 10);
  for (const char* n : {"Z", "Hidden", "Z", "Z"}) b.add(n, 10);
  KUtils::KLRegionData* imageB = makeImage(b, 4, 4, 0, 0, 0);
  imageB->getChannel(1)->flags |= 0x2;
  window.setCompareImages(makeImage(a, 4, 4, 0, 0, 0), imageB);
  window.compareIndexA = 0;
  window.compareIndexB = 1;
  window.compareEnabled = true;
  // The second "Z" of A was shown: it comes back by its occurrence.
  std::strcpy(window.currentChannelName, "Z");
  window.channelNameOrdinal = 1;
  window.updateChannelList();
  EXPECT_EQ(window.compareChannelMap, (std::vector<std::pair<int, int>>{{0, 0}, {2, 2}}));
  ASSERT_EQ(combo.items.size(), 2u);
  EXPECT_EQ(combo.selectedPos, 1);
  // Swapped, B is primary: the map still holds (A side, B side).
  window.compareSwapped = true;
  window.channelNameOrdinal = 0;
  window.updateChannelList();
  EXPECT_EQ(window.compareChannelMap, (std::vector<std::pair<int, int>>{{0, 0}, {2, 2}}));
  // A name that matches nothing: the first pair is taken and remembered.
  std::strcpy(window.currentChannelName, "Velocity");
  window.updateChannelList();
  EXPECT_EQ(combo.selectedPos, 0);
  EXPECT_STREQ(window.currentChannelName, "Z");
  EXPECT_EQ(window.channelNameOrdinal, 0);
}

TEST_F(History, DeletingAndRenderStartsMoveOrDropTheMarks) {
  for (int i = 0; i < 5; ++i) panel.saveCurrentImage();
  panel.selectRow(0);
  panel.setA();
  panel.selectRow(3);
  panel.setB();
  panel.selectRow(1);
  panel.deleteSelected();
  EXPECT_EQ(panel.rowCount(), 4);
  EXPECT_EQ(panel.getCompareA(), 0);
  EXPECT_EQ(panel.getCompareB(), 2);
  EXPECT_EQ(win32::RecycleLog().size(), 1u);
  panel.selectRow(2);
  panel.deleteSelected();
  EXPECT_EQ(panel.getCompareB(), -1);
  EXPECT_TRUE(window.compareEnabled);  // A is still set
  panel.clearAB();
  EXPECT_EQ(panel.getCompareA(), -1);
  EXPECT_FALSE(window.compareEnabled);
}

TEST_F(History, LoadingWaitsForTheRenderAndSavesAnUnsavedImageFirst) {
  panel.saveCurrentImage();
  panel.saveCurrentImage();
  panel.selectRow(1);
  panel.setRendering(true);
  EXPECT_TRUE(panel.onDigitKey(49));  // consumed, nothing loaded
  EXPECT_EQ(panel.rowCount(), 2);
  panel.setRendering(false);
  panel.imageChanged();
  panel.selectRow(1);
  panel.loadSelected();
  EXPECT_EQ(panel.rowCount(), 3);  // the unsaved image went into the history first
  EXPECT_FALSE(panel.hasUnsavedImage());
  // The same digit on the selected row does nothing but is consumed.
  panel.selectRow(2);
  panel.imageChanged();
  EXPECT_TRUE(panel.onDigitKey(51));
  EXPECT_EQ(panel.rowCount(), 3);  // a load would have saved the changed image first
  EXPECT_TRUE(panel.hasUnsavedImage());
}

TEST_F(History, MarksAreBlendedOnlyWhereTheyFit) {
  panel.saveCurrentImage();
  const HistoryEntry* e = panel.entryAt(0);
  ASSERT_NE(e, nullptr);
  std::fill(e->thumbnail->begin(), e->thumbnail->end(), 10);
  const int tw = e->thumbWidth, th = e->thumbHeight;
  // Opaque white, transparent white, and a block past the right edge.
  const unsigned char opaque[4] = {255, 255, 255, 255}, clear[4] = {255, 255, 255, 0};
  panel.blendOverlay(0, opaque, 1, 1, 3, -1);  // at the bottom: y = th - 1 - 1
  panel.blendOverlay(0, clear, 1, 1, 5, 5);
  std::vector<unsigned char> wide(4 * 8, 255);
  panel.blendOverlay(0, wide.data(), 8, 1, tw - 2, 0);
  auto px = [&](int x, int y) { return (*e->thumbnail)[std::size_t(3 * (y * tw + x))]; };
  EXPECT_EQ(px(3, th - 2), 255);
  EXPECT_EQ(px(3, th - 1), 10);
  EXPECT_EQ(px(5, 5), 10);
  EXPECT_EQ(px(tw - 1, 0), 255);
  EXPECT_EQ(px(tw - 3, 0), 10);
  EXPECT_EQ(e->thumbnail->size(), std::size_t(tw) * th * 3);  // nothing written past the rows
}

TEST_F(History, AutoSaveFollowsTheRendersEnd) {
  const struct {
    bool autoSave, completedOnly, completed;
    int saved;
  } cases[] = {{false, false, true, 0}, {true, false, false, 1}, {true, true, false, 0}, {true, true, true, 1}};
  for (const auto& c : cases) {
    panel.clearHistory();
    listener.events.clear();
    panel.setAutoSave(c.autoSave);
    panel.setCompletedRendersOnly(c.completedOnly);
    panel.renderStarted();
    EXPECT_TRUE(panel.isRendering());
    panel.imageChanged();
    panel.renderFinished(c.completed);
    EXPECT_FALSE(panel.isRendering());
    EXPECT_EQ(panel.rowCount(), c.saved) << c.autoSave << c.completedOnly << c.completed;
    EXPECT_EQ(listener.count(2, 9), c.saved);  // the settings are asked for at the first save after the render
  }
  // A render start drops both marks.
  panel.saveCurrentImage();
  panel.selectRow(0);
  panel.setA();
  panel.renderStarted();
  EXPECT_EQ(panel.getCompareA(), -1);
  EXPECT_FALSE(window.compareEnabled);
}

TEST_F(History, TheWritersRecordsReadBackAsGiven) {
  const std::string path = (folder / "direct.klimg").string();
  const unsigned char corrections[] = {1, 0, 0, 0, 9, 8, 7, 0, 255};
  const std::string settings = "Quality=high\n";
  std::vector<unsigned char> thumb(104 * 58 * 3);
  window.stamp.setText("frame %frame");
  ASSERT_TRUE(KFBHistory::writeHistoryImage(
      path.c_str(), &core, 104, 58, thumb.data(), 0x102030, [&](PStream& s) { return window.stamp.write(s); },
      [&](PStream& s) { return window.overlayTexts.write(s); }, settings.c_str(), int(settings.size()), corrections,
      int(sizeof corrections), nullptr, 0));
  PBufStream c;
  ASSERT_TRUE(readRawImageColorCorrections(path.c_str(), &c));
  ASSERT_EQ(c.getSize(), std::int64_t(sizeof corrections));
  EXPECT_EQ(std::memcmp(c.getBuffer(), corrections, sizeof corrections), 0);
  PBufStream s;
  ASSERT_TRUE(ReadRawImageSettings(path.c_str(), &s));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.getBuffer()), std::size_t(s.getSize())), settings);
  // Without a core image nothing is written and the answer says so.
  KFBCore empty;
  EXPECT_FALSE(KFBHistory::writeHistoryImage((folder / "none.klimg").string().c_str(), &empty, 104, 58, thumb.data(), 0,
                                             nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(fs::exists(folder / "none.klimg"));
}

// The panel reaches the window only as the history's host: its own close
// lets the window's history option go and tells the owner (2, 8); its
// menu's docking entry flips the window's docked bit and nothing else.
TEST_F(History, ThePanelsCloseAndDockingReachTheWindow) {
  window.displayFlags = kfbDefaultFlags | kfbHistoryPanel;
  listener.events.clear();
  panel.onClose();
  EXPECT_EQ(window.displayFlags, std::uint32_t(kfbDefaultFlags));
  EXPECT_EQ(listener.count(2, 8), 1);
  for (const bool docked : {true, false}) {
    panel.menuCommand(11121);
    EXPECT_EQ(window.historyDocked(), docked);
    EXPECT_EQ(window.displayFlags & ~std::uint32_t(kfbHistoryDocked), std::uint32_t(kfbDefaultFlags));
  }
}

// The corrections root in real windows: its column of rollouts, the
// enable path from outside, the global correction block and the panels'
// preset files, with blocks that are cut short or lie about their lengths.
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/lut.h"
#include "kutils/memorystream.h"
#include "qxgui/guimetrics.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using namespace KFBCorrections;
using WxTest::gui;
using WxTest::pump;
using WxTest::pumpUntil;

struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

// Serves as both the rollout and the exposure listener. Exposure changes go to a counter of their
// own, so they never mix with the rollout calls, and enableChanged leaves the on/off flag out of
// its string.
struct Owner : RolloutNotify, ExpoNotify {
  std::vector<std::string> calls;
  int exposureChanges = 0;
  void layoutChanged() override { calls.push_back("layout"); }
  void enableChanged(int kind, bool) override { calls.push_back("enable " + std::to_string(kind)); }
  void reset(int kind) override { calls.push_back("reset " + std::to_string(kind)); }
  bool savePreset(int) override { return true; }
  bool loadPreset(int) override { return true; }
  void changed() override { exposureChanges++; }
};

// Rewinds before reading, since the position stands at the end after a write, and so leaves the
// stream at its end again. An empty stream skips the read, as data() of an empty vector may be
// null.
std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}

// Appends a word with its low byte first: 0x01020304 becomes 04 03 02 01. This is the byte order
// the correction blocks use.
void put(std::vector<unsigned char>& v, std::uint32_t w) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(w >> (8 * i)));
}

class Corrections : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gui(), nullptr);
    ASSERT_EQ(frame.createNative(gui(), nullptr, "Corrections", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 320, 800), 0);
    frame.show(0);
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char t[] = "/tmp/kfbccXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    folder = t;
    root = new CCWnd;
    CCListeners l;
    l.rollout = &owner;
    l.exposure = &owner;
    root->setListeners(l);
    // One bit per panel kind. The listeners and the mask are set before createNative, so the
    // rollouts come up with these two open and the rest folded.
    root->setExpandedMask(1u << kPanelCurve | 1u << kPanelExposure);
    ASSERT_EQ(root->createNative(gui(), &frame, "Color corrections", 24, 0, 0, 0, 0, 300, 800), 0);
    pump(10);
  }
  void TearDown() override {
    frame.destroyNative();
    // The native window may still be there when destroyNative returns, so messages are pumped
    // until the handle is gone.
    pumpUntil([this] { return !frame.getNativeWindow(); });
    // rmdir removes only an empty folder, so whatever a test wrote there must be unlinked first.
    for (const std::string& f : made) unlink(f.c_str());
    rmdir(folder.c_str());
  }
  // Names a file in the test's folder and notes it for removal; it creates nothing. A test that
  // writes a file there without going through here would leave the folder behind.
  std::string file(const char* name) {
    made.push_back(folder + "/" + name);
    return made.back();
  }
  Kept frame;
  Owner owner;
  CCWnd* root = nullptr;
  std::string folder;
  std::vector<std::string> made;
};

TEST_F(Corrections, TheColumnHoldsTenRolloutsInOrderWithTheirKindsAndHeights) {
  struct Row {
    int kind;
    const char* name;
    int height;
  };
  // Top to bottom: the background right below the curve, ICC last.
  const Row column[10] = {
      {kPanelExposure, "Esposure window", 120},     {kPanelWhiteBalance, "White Balance window", 50},
      {kPanelHueSat, "Hue/Saturation window", 130}, {kPanelColorBalance, "Color balance window", 155},
      {kPanelLevels, "Color levels", 260},          {kPanelCurve, "Curve window", 320},
      {kPanelBackground, "Background image", 60},   {kPanelLut, "Lut correction", 60},
      {kPanelOcio, "OCIO correction", 120},         {kPanelIcc, "ICC correction", 90}};
  const float scale = QX_GUI::GuiMetrics::instance().uiScale();
  // The margin is truncated to whole pixels, as are the content heights below. Scaling a sum
  // instead of its parts could come out a pixel different.
  const int margin = static_cast<int>(5.0f * scale), strip = QX_GUI::GuiMetrics::instance().itemSize();
  const int used = root->layoutRollouts(300);
  // The first rollout starts below the top margin and one strip height. At scale 1 that is 5 +
  // strip, and the open exposure rollout then ends strip + 120 further down, where white balance
  // begins.
  int y = margin + strip;
  for (const Row& row : column) {
    RolloutWnd* r = root->getRollout(row.kind);
    ASSERT_NE(r, nullptr) << row.kind;
    EXPECT_EQ(r->getKind(), row.kind);
    char name[64] = {};
    r->getText(name, sizeof name);
    EXPECT_STREQ(name, row.name);
    const bool expanded = row.kind == kPanelCurve || row.kind == kPanelExposure;
    EXPECT_EQ(r->isExpanded(), expanded) << row.name;
    const int content = static_cast<int>(float(row.height) * scale);
    EXPECT_EQ(r->getHeight(), strip + (expanded ? content : 0)) << row.name;
    QX_GUI::Rect at;
    r->getRect(&at);
    EXPECT_EQ(at.y, y) << row.name << ": each stands where the one above ends";
    EXPECT_EQ(at.x, margin) << row.name;
    y += r->getHeight();
  }
  // The height returned by layoutRollouts includes a margin below the last rollout.
  EXPECT_EQ(used, y + margin);
  EXPECT_EQ(root->getExpandedMask(), 1u << kPanelCurve | 1u << kPanelExposure);
  // Folded or not, each holds its own content height.
  for (const Row& row : column) {
    RolloutWnd* r = root->getRollout(row.kind);
    r->setExpanded(true);
    EXPECT_EQ(r->getHeight(), strip + static_cast<int>(float(row.height) * scale)) << row.name;
  }
  // Brings back the starting state, both the mask and the rollouts themselves, after all ten were
  // opened.
  root->setExpandedMask(1u << kPanelCurve | 1u << kPanelExposure);
  for (const Row& row : column)
    root->getRollout(row.kind)->setExpanded(row.kind == kPanelCurve || row.kind == kPanelExposure);
  // Kinds run from 0 to 9, so the values just outside on either side give null.
  EXPECT_EQ(root->getRollout(10), nullptr);
  EXPECT_EQ(root->getRollout(-1), nullptr);
  EXPECT_EQ(root->getRollout(kPanelCurve), static_cast<RolloutWnd*>(root->curvePanel()));
  // The owner's listener reached the panels: a rollout's reset request.
  root->getRollout(kPanelIcc)->onCommand(1110, 0);
  // The whole list is compared, so this also shows that the opening and folding above made no call
  // to the owner.
  EXPECT_EQ(owner.calls, std::vector<std::string>{"reset 7"});
  // Turned on from outside: the box follows, the owner is not told again.
  root->setRolloutEnabled(kPanelLut, true);
  EXPECT_TRUE(root->getRollout(kPanelLut)->isChecked());
  root->setRolloutEnabled(kPanelLut, false);
  EXPECT_FALSE(root->getRollout(kPanelLut)->isChecked());
  // An unknown kind is ignored. The call count after it still stands at the one reset.
  root->setRolloutEnabled(42, true);
  EXPECT_EQ(owner.calls.size(), 1u);
}

TEST_F(Corrections, TheGlobalBlockRoundTripsAndRefusesWhatItCannotRead) {
  root->exposurePanel()->setExposure(1.5f);
  root->exposurePanel()->setContrast(0.25f);
  BezierControl* ed = root->curvePanel()->getBezierControl();
  ASSERT_NE(ed, nullptr);
  ed->curve(0)->insertPoint(0.5f, 0.8f, 2, false, true);
  PMemStream block(1024);
  block.open();
  ASSERT_TRUE(root->writeCorrections(&block));
  const std::vector<unsigned char> bytes = bytesOf(block);
  // Written again, byte for byte the same.
  PMemStream again(1024);
  again.open();
  ASSERT_TRUE(root->writeCorrections(&again));
  EXPECT_EQ(bytesOf(again), bytes);

  // The exposure values and the curve are put back to their defaults first, so what is found after
  // the read can only have come from the block.
  root->exposurePanel()->resetValues();
  ed->onCommand(BezierControl::cmdReset, 0);
  ASSERT_EQ(ed->curve(0)->count(), 2);
  PBufStream in;
  // setBuffer takes a non-const pointer, hence the cast; the buffer is used here for reading.
  in.setBuffer(const_cast<unsigned char*>(bytes.data()), int(bytes.size()));
  in.open();
  ASSERT_TRUE(root->readCorrections(&in));
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 1.5f);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getContrast(), 0.25f);
  ASSERT_EQ(ed->curve(0)->count(), 3);
  EXPECT_FLOAT_EQ(ed->curve(0)->point(1).y, 0.8f);

  // Blocks that change nothing: version 0, empty, cut short, a length
  // beyond the stream (nothing that large is allocated).
  root->exposurePanel()->setExposure(-2.0f);
  // Taken after setExposure, so a report from that call is not counted against the blocks that
  // follow.
  const int before = owner.exposureChanges;
  std::vector<unsigned char> version0, empty, cut(bytes.begin(), bytes.begin() + 20), liar;
  put(version0, 0);
  put(version0, 10);
  // Two words of 1, the exposure's kind, a 0, and then a length of 0x7FFFFFF0 with just 16 bytes
  // behind it.
  put(liar, 1);
  put(liar, 1);
  put(liar, kPanelExposure);
  put(liar, 0);
  put(liar, 0x7FFFFFF0u);
  for (int i = 0; i < 16; i++) liar.push_back(0);
  struct Case {
    const char* what;
    std::vector<unsigned char>* data;
    bool accepted;
  } cases[] = {{"version 0", &version0, false}, {"empty", &empty, false}, {"cut", &cut, true}, {"liar", &liar, true}};
  for (const Case& k : cases) {
    PBufStream s;
    s.setBuffer(k.data->empty() ? nullptr : k.data->data(), int(k.data->size()));
    s.open();
    EXPECT_EQ(root->readCorrections(&s), k.accepted) << k.what;
    EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), -2.0f) << k.what;
  }
  // Rejected values must not reach the listener either, not even as a change that is taken back.
  EXPECT_EQ(owner.exposureChanges, before);
}

TEST_F(Corrections, FilesAndPresetsAreWrittenWholeAndReadBack) {
  root->exposurePanel()->setExposure(0.75f);
  // The name is registered with its extension, the form in which the file ends up on disk, while
  // the save below is given it without.
  const std::string global = file("all.kccglb");
  EXPECT_EQ(root->saveCorrectionsFile((folder + "/all").c_str()), 1);  // the extension is added
  EXPECT_EQ(access(global.c_str(), F_OK), 0);
  EXPECT_EQ(root->saveCorrectionsFile(""), 0);
  EXPECT_EQ(root->saveCorrectionsFile(nullptr), 0);
  root->exposurePanel()->setExposure(0.0f);
  EXPECT_EQ(root->loadCorrectionsFile(global.c_str()), 1);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 0.75f);
  EXPECT_EQ(root->loadCorrectionsFile((folder + "/missing.kccglb").c_str()), 0);
  // /dev/zero opens but has no end, so a loader that read up to the end of file would never
  // return. The folder in the next call is no regular file either.
  EXPECT_EQ(root->loadCorrectionsFile("/dev/zero"), 0);
  EXPECT_EQ(root->loadCorrectionsFile(folder.c_str()), 0);

  // One panel's preset: its stream alone, under its kind's extension.
  const std::string curvePreset = file("s.kcccrv");
  BezierControl* ed = root->curvePanel()->getBezierControl();
  ed->curve(0)->insertPoint(0.25f, 0.1f, 0, false, true);
  // The backslash counts as a path separator: the preset is read back below from the same folder
  // through a forward slash.
  EXPECT_EQ(root->savePreset(kPanelCurve, (folder + "\\s.kcccrv").c_str()), 1);
  ed->onCommand(BezierControl::cmdReset, 0);
  EXPECT_EQ(ed->curve(0)->count(), 2);
  EXPECT_EQ(root->loadPreset(kPanelCurve, curvePreset.c_str()), 1);
  EXPECT_EQ(ed->curve(0)->count(), 3);
  const std::string expo = file("e.kccexp");
  EXPECT_EQ(root->savePreset(kPanelExposure, expo.c_str()), 1);
  // Moved away from the saved 0.75, so the check after the load cannot pass on the old value.
  root->exposurePanel()->setExposure(3.0f);
  EXPECT_EQ(root->loadPreset(kPanelExposure, expo.c_str()), 1);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 0.75f);
  EXPECT_EQ(root->loadPreset(kPanelExposure, (folder + "/none.kccexp").c_str()), 0);
  // Ten is one past the last kind, so nothing is saved under it.
  EXPECT_EQ(root->savePreset(10, expo.c_str()), 0);
  EXPECT_STREQ(CCWnd::presetExtension(kPanelBackground), ".kccbgimg");
}

TEST_F(Corrections, ACubeNameExportsTheStagesThatAreOnInThePipelinesOrder) {
  // Exposure +1 (on), the curve squaring (on), white balance changed but off.
  root->exposurePanel()->setExposure(1.0f);
  root->setRolloutEnabled(kPanelExposure, true);
  root->whiteBalancePanel()->setTemperature(3000.0f);
  root->setRolloutEnabled(kPanelWhiteBalance, false);
  BezierControl* ed = root->curvePanel()->getBezierControl();
  // Key 1 is the right end of the two-key curve. Lowering it to 0.5 makes the curve bend the
  // values, which the order check below depends on.
  ed->curve(0)->moveKey(1, 1.0f, 0.5f, false, true, true);  // the curve halves: y = x / 2 at the ends
  root->setRolloutEnabled(kPanelCurve, true);
  const std::string cube = file("all.cube");
  ASSERT_EQ(root->saveCorrectionsFile(cube.c_str()), 1);
  // A name ending in .cube selects the cube export, and no second extension is put behind it.
  EXPECT_NE(access((cube + ".kccglb").c_str(), F_OK), 0);
  std::string why;
  std::shared_ptr<const CubeTable> t = readCubeFile(cube.c_str(), why);
  ASSERT_NE(t, nullptr) << why;
  EXPECT_EQ(t->n, 32);
  EXPECT_TRUE(t->threeD);
  // Lattice point (8, 8, 8) is grey 8/31: through the curve first, then
  // doubled by the exposure (the display chain's order).
  const float step = 1.0f / 31.0f, v = 8.0f * step;
  // Red runs fastest, then green, then blue, with three floats to a point: (8 * 1024 + 8 * 32 + 8)
  // * 3 = 25368.
  const size_t at = (size_t(8) * 32 * 32 + size_t(8) * 32 + 8) * 3;
  // An exposure of +1 multiplies by 2. It is applied to what the curve returns, so the expected
  // value is twice the curve at 8/31.
  const float expected = 2.0f * ed->curve(0)->eval(v);
  // The other order would give a value of its own.
  ASSERT_GT(std::fabs(expected - ed->curve(0)->eval(2.0f * v)), 1e-3f);
  // The file holds six decimals, which alone can be off by 5e-7, so the tolerance is a little
  // wider than that.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(t->data[at + size_t(c)], expected, 2e-6f) << c;
  // Black stays black; white balance being off leaves the channels equal.
  EXPECT_NEAR(t->data[0], ed->curve(0)->eval(0.0f), 2e-6f);
  // Nothing on: the identity.
  for (int k = 0; k < CCWnd::kinds; k++) root->setRolloutEnabled(k, false);
  ASSERT_EQ(root->saveCorrectionsFile(cube.c_str()), 1);
  t = readCubeFile(cube.c_str(), why);
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(t->data[at], v, 1e-6f);
  // The point with red at its top and green and blue at 0, float index 31 * 3 = 93. It would show
  // channels swapped in the export, which a grey point cannot.
  const size_t red = (size_t(0) * 32 * 32 + size_t(0) * 32 + 31) * 3;
  EXPECT_NEAR(t->data[red], 1.0f, 1e-6f);
  EXPECT_NEAR(t->data[red + 1], 0.0f, 1e-6f);
}

// kalo-test: threads CorrectionsLocale
// The identity lattice's text, line by line; the same under a decimal-comma
// locale, also while another thread prints numbers under it.
class CorrectionsLocale : public Corrections {};

TEST_F(CorrectionsLocale, TheCubeTextIsTheIdentityLatticeWhateverTheLocale) {
  for (int k = 0; k < CCWnd::kinds; k++) root->setRolloutEnabled(k, false);
  const std::string plain = root->exportCube(32);
  std::vector<std::string> lines;
  // Splits on newlines and fails if the last line lacks one, so the text has to end with a line
  // break.
  for (std::size_t at = 0; at < plain.size();) {
    const std::size_t end = plain.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(plain.substr(at, end - at));
    at = end + 1;
  }
  // Two header lines and 32 * 32 * 32 = 32768 lattice points.
  ASSERT_EQ(lines.size(), 2u + 32768u);
  EXPECT_EQ(lines[0], "TITLE \"Kalo CC LUT\"");
  EXPECT_EQ(lines[1], "LUT_3D_SIZE 32");
  EXPECT_EQ(lines[2], "0.000000 0.000000 0.000000");
  // One lattice step is 1/31 = 0.032258. It appears in red on the next line, in green after 32
  // lines and in blue after 1024.
  EXPECT_EQ(lines[3], "0.032258 0.000000 0.000000");
  EXPECT_EQ(lines[2 + 31], "1.000000 0.000000 0.000000");
  EXPECT_EQ(lines[2 + 32], "0.000000 0.032258 0.000000");
  EXPECT_EQ(lines[2 + 32 * 32], "0.000000 0.000000 0.032258");
  EXPECT_EQ(lines.back(), "1.000000 1.000000 1.000000");
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // call. The copy restores the locale at the end.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  // Makes sure the locale really prints a comma; otherwise the comparison further down would show
  // nothing.
  ASSERT_STREQ(probe, "0,5");
  // commaSeen starts true and can only be cleared, so a single "0,5" printed in another form is
  // remembered to the end.
  std::atomic<bool> stop{false}, commaSeen{true};
  std::thread printer([&] {
    char text[32];
    while (!stop.load()) {
      std::snprintf(text, sizeof text, "%.1f", 0.5);
      // The export never switches the process's locale under this thread.
      if (std::strcmp(text, "0,5") != 0) commaSeen = false;
    }
  });
  std::string during;
  // Several exports in a row give the printing thread more chances to run in the middle of one.
  for (int i = 0; i < 3; ++i) during = root->exportCube(32);
  stop = true;
  // Joined before the checks, since destroying a std::thread that is still joinable ends the
  // process.
  printer.join();
  EXPECT_TRUE(commaSeen.load());
  EXPECT_EQ(during, plain);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<unsigned char> bytesOfFile(const std::string& path) {
  std::vector<unsigned char> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Replaces whatever the file held, so a shorter content leaves no old tail. The function has to
// return void for ASSERT_NE to be usable in it, and a failed open ends this function but not the
// calling test.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(Corrections, TheGlobalFileRoundTripsByteForByteAndRefusesACutFileWhole) {
  root->exposurePanel()->setExposure(1.5f);
  root->hueSatPanel()->setHue(40.0f);
  root->whiteBalancePanel()->setTemperature(4000.0f);
  root->curvePanel()->getBezierControl()->curve(0)->insertPoint(0.5f, 0.7f, 0, false, true);
  root->setRolloutEnabled(kPanelExposure, true);
  root->setRolloutEnabled(kPanelHueSat, true);
  root->setRolloutEnabled(kPanelWhiteBalance, false);
  const std::string a = file("a.kccglb"), b = file("b.kccglb");
  ASSERT_EQ(root->saveCorrectionsFile(a.c_str()), 1);
  const std::vector<unsigned char> first = bytesOfFile(a);
  ASSERT_GE(first.size(), 8u);
  // Version 4, then the word: exposure (bit 5) and hue/saturation (bit 27) on.
  EXPECT_EQ(first[0], 4);
  EXPECT_EQ(first[1] | first[2] | first[3], 0);
  // The word is stored low byte first. With bits 5 and 27 set it is 0x08000020, which reads 20 00
  // 00 08 in the file.
  const std::uint32_t word = std::uint32_t(first[4]) | std::uint32_t(first[5]) << 8 | std::uint32_t(first[6]) << 16 |
                             std::uint32_t(first[7]) << 24;
  EXPECT_EQ(word, (1u << 5) | (1u << 27));
  root->exposurePanel()->setExposure(0.0f);
  root->hueSatPanel()->setHue(0.0f);
  root->setRolloutEnabled(kPanelExposure, false);
  ASSERT_EQ(root->loadCorrectionsFile(a.c_str()), 1);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 1.5f);
  EXPECT_FLOAT_EQ(root->hueSatPanel()->getHue(), 40.0f);
  EXPECT_TRUE(root->getRollout(kPanelExposure)->isChecked());
  ASSERT_EQ(root->saveCorrectionsFile(b.c_str()), 1);
  // Saving the loaded state again must give the same bytes, which covers the fields not looked at
  // one by one above.
  EXPECT_EQ(bytesOfFile(b), first);

  // Cut anywhere: refused, and no panel changed.
  root->exposurePanel()->setExposure(-1.0f);
  root->hueSatPanel()->setHue(10.0f);
  root->setRolloutEnabled(kPanelExposure, false);
  const std::string cut = file("cut.kccglb");
  // The lengths cut inside the version (3), right after it (4), inside the switch word (7), right
  // after it (8), and then at points in the panel data up to one byte short of the whole.
  for (std::size_t length : {std::size_t(0), std::size_t(3), std::size_t(4), std::size_t(7), std::size_t(8),
                             std::size_t(12), first.size() / 3, first.size() / 2, first.size() - 5, first.size() - 1}) {
    writeBytes(cut, std::vector<unsigned char>(first.begin(), first.begin() + std::ptrdiff_t(length)));
    EXPECT_EQ(root->loadCorrectionsFile(cut.c_str()), 0) << length;
    EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), -1.0f) << length;
    EXPECT_FLOAT_EQ(root->hueSatPanel()->getHue(), 10.0f) << length;
    EXPECT_FALSE(root->getRollout(kPanelExposure)->isChecked()) << length;
  }
  // Versions 0 and below are refused after the version word.
  for (std::uint32_t v : {0u, 0xFFFFFFFFu}) {
    std::vector<unsigned char> bad = first;
    bad[0] = static_cast<unsigned char>(v), bad[1] = bad[2] = bad[3] = static_cast<unsigned char>(v >> 8);
    writeBytes(cut, bad);
    EXPECT_EQ(root->loadCorrectionsFile(cut.c_str()), 0) << v;
    EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), -1.0f);
  }
  EXPECT_EQ(root->loadCorrectionsFile("/dev/zero"), 0);
}

TEST_F(Corrections, AVersionOneFileChangesOnlyTheFirstSixPanelsAndNoSwitch) {
  // A version-1 file is the version word and the first six panels'
  // records, the same bytes as their preset files.
  root->exposurePanel()->setExposure(2.0f);
  std::vector<unsigned char> v1;
  put(v1, 1);
  // This is the order of the records in the file, which is not the order of the column on screen.
  for (int kind : {kPanelExposure, kPanelLevels, kPanelCurve, kPanelLut, kPanelIcc, kPanelOcio}) {
    const std::string preset = file((std::string("p") + std::to_string(kind)).c_str());
    // A caller's name is used as it stands.
    ASSERT_EQ(root->savePreset(kind, preset.c_str()), 1) << kind;
    const std::vector<unsigned char> record = bytesOfFile(preset);
    ASSERT_FALSE(record.empty()) << kind;
    v1.insert(v1.end(), record.begin(), record.end());
  }
  // The panels now hold values other than the file's. Exposure must change to 2, while hue and
  // temperature, which lie outside these six records, must stay as set here.
  root->exposurePanel()->setExposure(0.5f);
  root->hueSatPanel()->setHue(25.0f);
  root->whiteBalancePanel()->setTemperature(5000.0f);
  root->setRolloutEnabled(kPanelHueSat, true);
  root->setRolloutEnabled(kPanelExposure, false);
  const std::string old = file("old.kccglb");
  writeBytes(old, v1);
  ASSERT_EQ(root->loadCorrectionsFile(old.c_str()), 1);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 2.0f);
  EXPECT_FLOAT_EQ(root->hueSatPanel()->getHue(), 25.0f);
  EXPECT_FLOAT_EQ(root->whiteBalancePanel()->getTemperature(), 5000.0f);
  EXPECT_TRUE(root->getRollout(kPanelHueSat)->isChecked());
  // The exposure value was loaded but its box stays off, as a version-1 file carries no switch
  // word.
  EXPECT_FALSE(root->getRollout(kPanelExposure)->isChecked());
  // With a trailing record missing it is cut short: refused.
  v1.resize(v1.size() - 1);
  writeBytes(old, v1);
  root->exposurePanel()->setExposure(0.5f);
  EXPECT_EQ(root->loadCorrectionsFile(old.c_str()), 0);
  EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), 0.5f);
}

// One saved file is reused with its switch word replaced for each case, so the panel records stay
// valid throughout.
TEST_F(Corrections, TheLoadedWordSwitchesTheRolloutsWithAtMostOneOfEachPair) {
  const std::string a = file("w.kccglb");
  ASSERT_EQ(root->saveCorrectionsFile(a.c_str()), 1);
  std::vector<unsigned char> bytes = bytesOfFile(a);
  ASSERT_GE(bytes.size(), 8u);
  struct Case {
    std::uint32_t word;
    std::vector<int> on;
  };
  // When both bits of a pair are set, neither panel goes on: bits 20 and 25 together leave LUT and
  // OCIO off while bit 5 still switches the exposure on. Alone, either bit works.
  const Case cases[] = {
      {(1u << 20) | (1u << 25) | (1u << 5), {kPanelExposure}},
      {1u << 25, {kPanelOcio}},
      {1u << 20, {kPanelLut}},
      {(1u << 21) | (1u << 6), {}},
      {1u << 21, {kPanelIcc}},
      {(1u << 3) | (1u << 4) | (1u << 26) | (1u << 28) | (1u << 29),
       {kPanelLevels, kPanelCurve, kPanelColorBalance, kPanelWhiteBalance, kPanelBackground}},
  };
  for (const Case& c : cases) {
    // The word sits in bytes 4 to 7, after the version, low byte first: 1 << 20 is stored as 00 00
    // 10 00.
    for (int i = 0; i < 4; i++) bytes[4 + std::size_t(i)] = static_cast<unsigned char>(c.word >> (8 * i));
    writeBytes(a, bytes);
    ASSERT_EQ(root->loadCorrectionsFile(a.c_str()), 1) << c.word;
    // All kinds are compared, not just the listed ones, so a switch left on by the case before
    // would fail.
    for (int k = 0; k < CCWnd::kinds; k++)
      EXPECT_EQ(root->getRollout(k)->isChecked(), std::find(c.on.begin(), c.on.end(), k) != c.on.end())
          << c.word << " kind " << k;
  }
}

// Before the frame-buffer window owns the root a resize changes nothing; once
// it does, the rollouts follow the width and the curve editor is laid out
// anew and fitted to its curves.
TEST_F(Corrections, AResizeNeedsTheOwnerAndFitsTheCurveEditor) {
  BezierControl* ed = root->curvePanel()->getBezierControl();
  ASSERT_NE(ed, nullptr);
  root->layoutRollouts(300);
  pump(10);
  // Flattens position and size of all rollouts into one list, so a single comparison notices any
  // of them moving.
  auto rects = [&] {
    std::vector<int> out;
    for (int k = 0; k < CCWnd::kinds; k++) {
      QX_GUI::Rect r;
      root->getRollout(k)->getRect(&r);
      out.insert(out.end(), {r.x, r.y, r.width, r.height});
    }
    return out;
  };
  // A view from 10 to 20 on both axes lies far from the curves, so a fit is certain to move the
  // pixel at which x = 0 falls.
  const float farA[2] = {10.0f, 10.0f}, farB[2] = {20.0f, 20.0f};
  ASSERT_TRUE(ed->setView(farA, farB));
  const float farPixel = ed->toPixelX(0.0f);
  const std::vector<int> before = rects();
  ASSERT_EQ(root->getOwner(), nullptr);
  // onSize returns -1 with or without an owner, so the result does not tell whether it laid
  // anything out; the positions and the view do.
  EXPECT_EQ(root->onSize(200, 800), -1);
  pump(10);
  EXPECT_EQ(rects(), before) << "no owner: nothing moves";
  EXPECT_EQ(ed->toPixelX(0.0f), farPixel) << "no owner: the view stays";

  root->setOwner(&frame);
  EXPECT_EQ(root->onSize(300, 800), -1);
  pump(10);
  // Fitted: the same view as the editor's own fit to its curves.
  const float fitted0 = ed->toPixelX(0.0f), fitted1 = ed->toPixelX(1.0f);
  EXPECT_NE(fitted0, farPixel);
  // The view is pushed away again and then fitted by the editor itself. Both ways end in the same
  // calculation, which is why the pixels can be compared exactly.
  ASSERT_TRUE(ed->setView(farA, farB));
  ed->layout();
  ed->fitAll();
  EXPECT_EQ(ed->toPixelX(0.0f), fitted0);
  EXPECT_EQ(ed->toPixelX(1.0f), fitted1);
  // A narrower root: the rollouts and the editor's plot follow its width.
  EXPECT_EQ(root->onSize(240, 800), -1);
  pump(10);
  const int margin = static_cast<int>(5.0f * QX_GUI::GuiMetrics::instance().uiScale());
  QX_GUI::Rect r;
  root->getRollout(kPanelExposure)->getRect(&r);
  // The rollout keeps a margin on both sides, so at scale 1 it is 240 - 10 = 230 wide.
  EXPECT_EQ(r.width, 240 - 2 * margin);
  int ew = 0, eh = 0;
  ed->getSize(&ew, &eh);
  EXPECT_EQ(ed->plotRect[2], ew - 5);
}

TEST_F(Corrections, ResetPanelRestoresOnePanelsDefaultsAndCloseHides) {
  int resets = 0, closes = 0;
  // The first hook runs on a panel reset, the second on a close.
  root->setOwnerHooks([&] { ++resets; }, [&] { ++closes; });
  BezierControl* ed = root->curvePanel()->getBezierControl();
  const int keys = ed->curve(0)->count();
  // Moves the three values off their defaults and adds one key to the curve, so a reset that
  // touches the wrong panel shows up.
  auto changeAll = [&] {
    root->exposurePanel()->setExposure(1.5f);
    root->whiteBalancePanel()->setTemperature(4000.0f);
    root->hueSatPanel()->setHue(30.0f);
    ed->curve(0)->insertPoint(0.3f, 0.6f, 0, false, true);
  };
  struct Case {
    int kind;
    float exposure, temperature, hue;
    bool curveReset;
  };
  // The numbers are the state expected after the reset: the named panel is back at its default,
  // such as 6500 for the temperature, and the others keep what changeAll gave them. LUT and the
  // unknown kind 42 leave all four as they were.
  const Case cases[] = {
      {kPanelExposure, 0.0f, 4000.0f, 30.0f, false}, {kPanelWhiteBalance, 1.5f, 6500.0f, 30.0f, false},
      {kPanelHueSat, 1.5f, 4000.0f, 0.0f, false},    {kPanelCurve, 1.5f, 4000.0f, 30.0f, true},
      {kPanelLut, 1.5f, 4000.0f, 30.0f, false},      {42, 1.5f, 4000.0f, 30.0f, false},
  };
  for (const Case& c : cases) {
    // Removes the key left by the case before, so changeAll always starts from the same number of
    // keys. This reset runs the hook too, so the count is taken after it.
    root->resetPanel(kPanelCurve);
    changeAll();
    const int before = resets;
    // The caller's two further values are handed on; the defaults are the
    // same whatever they are.
    root->resetPanel(c.kind, 3, -4);
    // The hook runs once per call, even for kind 42, which resets no panel.
    EXPECT_EQ(resets, before + 1) << c.kind;
    EXPECT_FLOAT_EQ(root->exposurePanel()->getExposure(), c.exposure) << c.kind;
    EXPECT_FLOAT_EQ(root->whiteBalancePanel()->getTemperature(), c.temperature) << c.kind;
    EXPECT_FLOAT_EQ(root->hueSatPanel()->getHue(), c.hue) << c.kind;
    EXPECT_EQ(ed->curve(0)->count(), c.curveReset ? keys : keys + 1) << c.kind;
  }
  root->show(0);
  pump(10);
  ASSERT_TRUE(root->isShown());
  // Closing hides the root and tells the owner through the hook, but keeps the native window.
  EXPECT_EQ(root->onClose(), 0);
  pump(10);
  EXPECT_FALSE(root->isShown());
  EXPECT_NE(root->getNativeWindow(), nullptr);
  EXPECT_EQ(closes, 1);
}

}  // namespace

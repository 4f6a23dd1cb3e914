// The corrections root's preset files over the frame buffer's own GUI
// handler, the file dialogs answered from the stand-in's queue: every
// panel's preset round-trips, the extension is added when missing, and a
// cancelled dialog writes or reads nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "krender/kfbguihandler.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace {

using KFBCorrections::CCWnd;

struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::vector<unsigned char> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

TEST(CorrectionPresets, EveryPanelsPresetRoundTripsThroughTheQueuedDialogs) {
  std::unique_ptr<GUIHandler> gui = KaloRenderer::createFrameBufferGuiHandler();
  Kept frame;
  ASSERT_EQ(frame.createNative(gui.get(), nullptr, "Frame buffer", 0x1, 0, 0, 0, 0, 400, 900), 0);
  auto* root = new CCWnd;
  ASSERT_EQ(root->createNative(gui.get(), &frame, "Color corrections", 24, 0, 0, 0, 0, 330, 900), 0);
  char dir[] = "/tmp/kfbpresetsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // A change each panel's stream shows (null: the stream is compared only).
  const std::function<void()> change[CCWnd::kinds] = {
      [&] { root->exposurePanel()->setExposure(1.25f); },
      [&] { root->whiteBalancePanel()->setTemperature(4200.0f); },
      [&] { root->hueSatPanel()->setHue(33.0f); },
      nullptr,
      nullptr,
      [&] { root->curvePanel()->getBezierControl()->curve(0)->insertPoint(0.4f, 0.6f, 0, false, true); },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  std::vector<std::string> made;
  for (int kind = 0; kind < CCWnd::kinds; ++kind) {
    const std::string ext = CCWnd::presetExtension(kind);
    ASSERT_EQ(ext[0], '.') << kind;
    const std::string base = std::string(dir) + "/preset" + std::to_string(kind);
    win32::ClearCommonDialogLog();
    win32::QueueFileAnswer(wide(base));
    ASSERT_EQ(root->savePreset(kind, nullptr), 1) << kind;
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u) << kind;
    EXPECT_EQ(win32::CommonDialogLog()[0].kind, win32::CommonDialogRecord::Save) << kind;
    EXPECT_EQ(win32::CommonDialogLog()[0].title, u"Choose file to save") << kind;
    EXPECT_NE(win32::CommonDialogLog()[0].filter.find(wide("*" + ext)), std::u16string::npos) << kind;
    const std::string file = base + ext;
    made.push_back(file);
    const std::vector<unsigned char> saved = bytesOf(file);
    ASSERT_FALSE(saved.empty()) << kind << " " << file;
    if (change[kind]) {
      change[kind]();
      const std::string other = base + "b" + ext;
      made.push_back(other);
      ASSERT_EQ(root->savePreset(kind, other.c_str()), 1) << kind;
      EXPECT_NE(bytesOf(other), saved) << kind;
    }
    // Loading through the dialog brings the panel back to the saved stream.
    win32::ClearCommonDialogLog();
    win32::QueueFileAnswer(wide(file));
    ASSERT_EQ(root->loadPreset(kind, nullptr), 1) << kind;
    ASSERT_EQ(win32::CommonDialogLog().size(), 1u) << kind;
    EXPECT_EQ(win32::CommonDialogLog()[0].title, u"Choose file to load") << kind;
    const std::string again = base + "c" + ext;
    made.push_back(again);
    ASSERT_EQ(root->savePreset(kind, again.c_str()), 1) << kind;
    EXPECT_EQ(bytesOf(again), saved) << kind;
    // A name that has the extension keeps it.
    EXPECT_EQ(access((again + ext).c_str(), F_OK), -1) << kind;
    // A cancelled dialog writes and reads nothing.
    win32::QueueFileCancel();
    EXPECT_EQ(root->savePreset(kind, nullptr), 0) << kind;
    win32::QueueFileCancel();
    EXPECT_EQ(root->loadPreset(kind, nullptr), 0) << kind;
  }
  for (const std::string& f : made) unlink(f.c_str());
  rmdir(dir);
  frame.destroyNative();
}

// A name from the dialog gets the extension only when the extension occurs
// nowhere in it; a name a caller gives is written as it stands. Every
// panel's extension, so that no kind keeps a rule of its own.
TEST(CorrectionPresets, TheExtensionIsAddedOnlyWhereItOccursNowhere) {
  std::unique_ptr<GUIHandler> gui = KaloRenderer::createFrameBufferGuiHandler();
  Kept frame;
  ASSERT_EQ(frame.createNative(gui.get(), nullptr, "Frame buffer", 0x1, 0, 0, 0, 0, 400, 900), 0);
  auto* root = new CCWnd;
  ASSERT_EQ(root->createNative(gui.get(), &frame, "Color corrections", 24, 0, 0, 0, 0, 330, 900), 0);
  char dir[] = "/tmp/kfbpresetsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::vector<std::string> made;
  for (int kind = 0; kind < CCWnd::kinds; ++kind) {
    const std::string ext = CCWnd::presetExtension(kind), base = std::string(dir) + "/look" + std::to_string(kind);
    struct Case {
      std::string given;
      bool fromDialog;
      std::string written;
    } cases[] = {
        {base, true, base + ext},
        {base + ext, true, base + ext},
        {base + ext + ".bak", true, base + ext + ".bak"},
        {base + "x" + ext + "y", true, base + "x" + ext + "y"},
        {base + "s", false, base + "s"},
        {base + "t.bak", false, base + "t.bak"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.given + (c.fromDialog ? " from the dialog" : " from a caller"));
      unlink(c.written.c_str());
      if (c.fromDialog) {
        win32::QueueFileAnswer(wide(c.given));
        ASSERT_EQ(root->savePreset(kind, nullptr), 1);
      } else {
        ASSERT_EQ(root->savePreset(kind, c.given.c_str()), 1);
      }
      made.push_back(c.written);
      EXPECT_FALSE(bytesOf(c.written).empty());
      if (c.written != c.given + ext) {
        EXPECT_EQ(access((c.given + ext).c_str(), F_OK), -1) << "no extended twin";
      }
    }
  }
  for (const std::string& f : made) unlink(f.c_str());
  rmdir(dir);
  frame.destroyNative();
}

}  // namespace

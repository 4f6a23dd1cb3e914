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
#include "kutils/byteorder.h"
#include "kutils/memorystream.h"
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

// The window's block of every panel's stream names each record by its kind
// and the version its reader is given (the LUT and background streams are
// of version 2, ICC and OCIO of 1, the others 0), each panel in kind order;
// the preset files take each kind's own extension. These are on disk in
// every saved window state and preset folder.
TEST(CorrectionPresets, TheBlockNamesEachPanelWithItsReadersVersion) {
  std::unique_ptr<GUIHandler> gui = KaloRenderer::createFrameBufferGuiHandler();
  Kept frame;
  ASSERT_EQ(frame.createNative(gui.get(), nullptr, "Frame buffer", 0x1, 0, 0, 0, 0, 400, 900), 0);
  auto* root = new CCWnd;
  ASSERT_EQ(root->createNative(gui.get(), &frame, "Color corrections", 24, 0, 0, 0, 0, 330, 900), 0);
  struct Row {
    int kind;
    std::uint32_t readerVersion;
    const char* extension;
  } const rows[CCWnd::kinds] = {
      {kPanelExposure, 0, ".kccexp"},     {kPanelWhiteBalance, 0, ".kccwb"}, {kPanelHueSat, 0, ".kcchsl"},
      {kPanelColorBalance, 0, ".kccbal"}, {kPanelLevels, 0, ".kcclvl"},      {kPanelCurve, 0, ".kcccrv"},
      {kPanelLut, 2, ".kcclut"},          {kPanelIcc, 1, ".kccicc"},         {kPanelOcio, 1, ".kccocio"},
      {kPanelBackground, 2, ".kccbgimg"},
  };
  PMemStream block(4096);
  block.open();
  ASSERT_TRUE(root->writeCorrections(&block));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(block.getSize()));
  block.seek(0);
  int got = 0;
  ASSERT_EQ(block.read(bytes.data(), static_cast<int>(bytes.size()), got), 0);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(KUtils::loadLE32(&bytes[0]), std::uint32_t(CCWnd::blockVersion));
  ASSERT_EQ(KUtils::loadLE32(&bytes[4]), std::uint32_t(CCWnd::kinds));
  std::size_t at = 8;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    ASSERT_LE(at + 12, bytes.size());
    EXPECT_EQ(KUtils::loadLE32(&bytes[at]), std::uint32_t(row.kind));
    EXPECT_EQ(KUtils::loadLE32(&bytes[at + 4]), row.readerVersion);
    const std::uint32_t length = KUtils::loadLE32(&bytes[at + 8]);
    EXPECT_GT(length, 0u) << "every panel is there and writes its stream";
    at += 12 + length;
    EXPECT_STREQ(CCWnd::presetExtension(row.kind), row.extension);
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_STREQ(CCWnd::presetExtension(CCWnd::kinds), "");
  EXPECT_STREQ(CCWnd::presetExtension(-1), "");
  frame.destroyNative();
}

// The channel list of the window made as the renderer makes it, in real
// windows of the toolkit backend: the entries carry the image's channel
// names (the backend reads a combo entry's text from the command's second
// value, the frame buffer's own handler from its first).
#include <wx/combobox.h>

#include <memory>
#include <string>
#include <vector>

#include "fbwindow.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"
#include "qxgui/wxbackend.h"
#include "wxfixture.h"

namespace {

::testing::Environment* const display = WxTest::registerDisplay();

using FBTest::CoreImage;
using FBTest::KeptWindow;
using WxTest::gui;
using WxTest::pumpUntil;

std::vector<std::string> entriesOf(QX_GUI::GenWnd* list) {
  std::vector<std::string> out;
  auto* box = dynamic_cast<wxComboBox*>(list ? QX_GUI::toolkitWindow(list) : nullptr);
  if (!box) return out;
  for (unsigned i = 0; i < box->GetCount(); ++i) out.push_back(box->GetString(i).utf8_string());
  return out;
}

TEST(ChannelList, EntriesCarryTheChannelNamesAndTheirIndices) {
  ASSERT_NE(gui(), nullptr);
  CoreImage img(16, 8, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.5f; });
  auto window = std::make_unique<KeptWindow>();
  ASSERT_EQ(window->create(gui(), nullptr, "Kalo frame buffer", 0x27), 0);
  QX_GUI::GenWnd* list = window->getChannelList();
  ASSERT_NE(list, nullptr);
  window->setCore(&img.core);
  window->getChannelView()->setChannel(1);
  window->updateChannelList();
  std::vector<std::string> names;
  KUtils::KLRegionData* live = img.core.acquireImage();
  ASSERT_NE(live, nullptr);
  for (int i = 0; i < live->channelCount(); ++i) names.push_back(live->getChannel(i)->name);
  img.core.releaseImage();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) EXPECT_FALSE(n.empty());
  EXPECT_EQ(entriesOf(list), names);
  for (int pos = 0; pos < 2; ++pos) EXPECT_EQ(list->controlCommand(6, pos, 0), pos);
  // The shown channel is the chosen entry.
  EXPECT_EQ(list->controlCommand(5, 0, 0), 1);
  window->setCore(nullptr);
  window->updateChannelList();
  EXPECT_TRUE(entriesOf(list).empty());
  window->destroyNative();
  pumpUntil([&] { return !window->getNativeWindow(); });
}

}  // namespace

// Message boxes in the host: quiet mode answers without showing, every
// message is logged, and ticked boxes become bits of a parameter block's
// integer table.
#include "hostcontrols/messagebox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "controls/debuglog.h"
#include "max/max.h"
#include "win32/driver.h"

namespace {
// IDs of two integer tables used as bit sets: message n has bit n % 32 of entry n / 32.
constexpr ParamID kMute = 1, kAnswers = 2;

class HostMessages : public ::testing::Test {
 protected:
  // Both tables start without entries, so they have to grow before a bit can be set. desc is a
  // member and so outlives the block, which TearDown deletes.
  ParamBlockDesc2 desc{0, u"messages", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
                         b.param<TYPE_INT_TAB>(kMute, u"mute", P_VARIABLE_SIZE, 0);
                         b.param<TYPE_INT_TAB>(kAnswers, u"answers", P_VARIABLE_SIZE, 0);
                       }};
  IParamBlock2* block = nullptr;
  std::string log, previousLog;
  BOOL wasQuiet = TRUE;

  void SetUp() override {
    block = CreateParameterBlock2(&desc, nullptr);
    ASSERT_NE(block, nullptr);
    // The process ID in the name keeps parallel runs apart. The path in use before is copied to a
    // string so that TearDown can put it back.
    log = std::string(::testing::TempDir()) + "/kalo_msg" + std::to_string(getpid()) + ".log";
    previousLog = setDebugLogPath(nullptr, 0);
    setDebugLogPath(log.c_str(), 1);
    wasQuiet = GetCOREInterface()->GetQuietMode();
    win32::ClearUserActions();
  }
  void TearDown() override {
    GetCOREInterface()->SetQuietMode(wasQuiet);
    setDebugLogPath(previousLog.c_str(), 0);
    std::remove(log.c_str());
    block->DeleteMe();
    win32::ClearUserActions();
  }
  std::string logText() {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The user ticks the check box (when asked) and presses `id`.
  static void answer(int id, bool tick) {
    // Captured by value, since answer returns before the queued action runs. It has to be called
    // ahead of the function that opens the box.
    win32::QueueUserAction([=] {
      HWND box = win32::ModalDialog();
      ASSERT_NE(box, nullptr);
      if (tick) win32::Click(GetDlgItem(box, kMessageCheckId));
      win32::Click(GetDlgItem(box, id));
    });
  }
};
}  // namespace

TEST_F(HostMessages, QuietModeAnswersWithoutShowingAndLogs) {
  GetCOREInterface()->SetQuietMode(TRUE);
  const int windows = win32::LiveWindowCount();
  EXPECT_EQ(showMessageDialog("Abort, retry?", kMessageAbortRetryIgnore, nullptr, nullptr, nullptr, nullptr), IDIGNORE);
  // 2 is neither IDYES (6) nor IDNO (7), so a caller can tell a question nobody answered from a
  // real reply.
  EXPECT_EQ(showMessageDialog("Go on?", kMessageYesNo, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(showMessageDialog("Done", kMessageOk, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(showMessageOnce("Once", block, kMute, 3, 1, nullptr, nullptr), 2);
  EXPECT_EQ(askYesNoOnce("Ask", block, kMute, kAnswers, 3, nullptr, nullptr), 2);
  EXPECT_EQ(win32::LiveWindowCount(), windows) << "nothing was shown";
  EXPECT_EQ(win32::PendingUserActions(), 0u);
  EXPECT_FALSE(isMessageMuted(block, kMute, 3)) << "quiet mode does not mute";
  EXPECT_EQ(logText(), "Message: Abort, retry?\nMessage: Go on?\nMessage: Done\nMessage: Once\nMessage: Ask\n");
}

TEST_F(HostMessages, TickedBoxesMuteTheirBitInTheParameterBlock) {
  GetCOREInterface()->SetQuietMode(FALSE);
  // Without a block there is nowhere to keep the bit, and the message counts as muted: 2 comes
  // back although quiet mode is off.
  EXPECT_EQ(showMessageOnce("Careful", nullptr, kMute, 40, 1, nullptr, nullptr), 2);
  EXPECT_TRUE(isMessageMuted(nullptr, kMute, 40));
  block->Append(kMute, 1);
  answer(IDOK, true);
  EXPECT_EQ(showMessageOnce("Careful", block, kMute, 40, 1, nullptr, nullptr), IDOK);
  ASSERT_EQ(block->Count(kMute), 2) << "bit 40 needs a second entry";
  // 40 / 32 is entry 1 and 40 % 32 is bit 8, so the entry holds 256.
  EXPECT_EQ(block->GetInt(kMute, 0, 1), 1 << 8);
  EXPECT_TRUE(isMessageMuted(block, kMute, 40));
  EXPECT_EQ(showMessageOnce("Careful", block, kMute, 40, 1, nullptr, nullptr), 2);
  EXPECT_NE(logText().find("Message: Careful\nMessage (Muted): Careful\n"), std::string::npos) << logText();

  answer(IDYES, true);
  EXPECT_EQ(askYesNoOnce("Convert?", block, kMute, kAnswers, 2, nullptr, nullptr), IDYES);
  EXPECT_EQ(block->GetInt(kAnswers, 0, 0), 1 << 2);
  // No click is queued for this call, so IDYES has to come from bit 2 of the answers table.
  EXPECT_EQ(askYesNoOnce("Convert?", block, kMute, kAnswers, 2, nullptr, nullptr), IDYES) << "remembered";
  answer(IDNO, false);
  // The check box stays unticked, so the reply is returned but message 7 is not muted and would be
  // asked again.
  EXPECT_EQ(askYesNoOnce("Again?", block, kMute, kAnswers, 7, nullptr, nullptr), IDNO);
  EXPECT_FALSE(isMessageMuted(block, kMute, 7));
  EXPECT_EQ(win32::PendingUserActions(), 0u);
}

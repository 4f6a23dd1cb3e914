/*
 * Shows messages over the host's main window and remembers, in a parameter block, which ones the
 * user has silenced. The "once" functions wrap an integer table of the block as a MuteTable and
 * pass it, with a callback that opens the dialog, to the shared mute logic. Every dialog goes
 * through showMessageDialog, so logging and quiet mode apply to all of them.
 */
#include "hostcontrols/messagebox.h"

#include "controls/debuglog.h"
#include "controls/mutebits.h"
#include "hostcontrols/hosthelpers.h"
#include "max/max.h"

namespace {
// An integer-table parameter as a table of mute bits.
class BlockTable final : public MuteTable {
 public:
  BlockTable(IParamBlock2* block, ParamID id) : block_(block), id_(id) {}
  int count() override { return block_->Count(id_); }
  int get(int index) override { return block_->GetInt(id_, 0, index); }
  // Success is judged by the count, since the new entry must exist before it can be cleared. A
  // table that did not grow by one reports false and is not written.
  bool append() override {
    const int before = count();
    block_->Append(id_, 1);
    if (count() != before + 1) return false;
    block_->SetValue(id_, 0, 0, before);
    return true;
  }
  void set(int index, int value) override { block_->SetValue(id_, 0, value, index); }

 private:
  IParamBlock2* block_;
  ParamID id_;
};
}  // namespace

int showMessageDialog(const char* message, unsigned flags, const char* linkText, const char* url, int* doNotShowAgain,
                      const char* const* customTexts) {
  logPrintf("Message: %s\n", message ? message : "");
  // The low three bits of flags hold the button set. Quiet mode answers "ignore" where that button
  // exists and 2 elsewhere; the message has already been logged.
  if (isQuietMode()) return (flags & 7) == kMessageAbortRetryIgnore ? IDIGNORE : 2;
  Interface* ip = GetCOREInterface();
  return runMessageDialog(ip ? ip->GetMAXHWnd() : nullptr, message, flags, linkText, url, doNotShowAgain, customTexts);
}

int showMessageOnce(const char* message, IParamBlock2* block, ParamID paramId, int bit, int type, const char* linkText,
                    const char* url) {
  if (!block) return 2;
  BlockTable table(block, paramId);
  return messageOnce(&table, bit, type, message, [&](unsigned flags, int* doNotShowAgain) {
    return showMessageDialog(message, kMessageOk | flags, linkText, url, doNotShowAgain, nullptr);
  });
}

int askYesNoOnce(const char* message, IParamBlock2* block, ParamID muteParamId, ParamID answerParamId, int bit,
                 const char* linkText, const char* url) {
  if (!block) return 2;
  // Two tables over one block, addressed with the same bit: one says whether to ask, the other
  // keeps the answer.
  BlockTable mute(block, muteParamId), answers(block, answerParamId);
  return yesNoOnce(&mute, &answers, bit, [&](unsigned flags, int* doNotShowAgain) {
    return showMessageDialog(message, flags, linkText, url, doNotShowAgain, nullptr);
  });
}

bool isMessageMuted(IParamBlock2* block, ParamID paramId, int bit) {
  // Without a block a message counts as muted, in line with showMessageOnce, which then shows
  // nothing.
  if (!block) return true;
  BlockTable table(block, paramId);
  return messageMuted(&table, bit);
}

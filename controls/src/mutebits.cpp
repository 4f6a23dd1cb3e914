#include "controls/mutebits.h"

#include "controls/debuglog.h"

bool muteEntry(MuteTable& table, int bit, int& entry, int& mask) {
  if (bit < 0) return false;
  entry = bit / 32;
  mask = static_cast<int>(1u << (bit % 32));
  while (table.count() <= entry)
    if (!table.append()) return false;
  return true;
}

bool muteBitIsSet(MuteTable& table, int bit) {
  int entry = 0, mask = 0;
  // A bit that cannot be kept counts as set: the message stays quiet
  // rather than asking again and again.
  if (!muteEntry(table, bit, entry, mask)) return true;
  return (table.get(entry) & mask) != 0;
}

void setMuteBit(MuteTable& table, int bit) {
  int entry = 0, mask = 0;
  if (muteEntry(table, bit, entry, mask)) table.set(entry, table.get(entry) | mask);
}

int messageOnce(MuteTable* table, int bit, int type, const char* message, const MessageBoxShower& show) {
  if (!table) return 2;
  if (muteBitIsSet(*table, bit)) {
    logPrintf("Message (Muted): %s\n", message ? message : "");
    return 2;
  }
  const unsigned flags = type == 2 ? 0x10u : type == 1 ? 0x30u : 0x40u;
  int doNotShowAgain = 0;
  const int answer = show(flags, &doNotShowAgain);
  if (doNotShowAgain) setMuteBit(*table, bit);
  return answer;
}

int yesNoOnce(MuteTable* mute, MuteTable* answers, int bit, const MessageBoxShower& show) {
  if (!mute || !answers) return 2;
  if (muteBitIsSet(*mute, bit)) return muteBitIsSet(*answers, bit) ? 6 : 7;
  int entry = 0, mask = 0;
  muteEntry(*answers, bit, entry, mask);
  int doNotShowAgain = 0;
  const int answer = show(0x24u, &doNotShowAgain);
  if (doNotShowAgain) {
    setMuteBit(*mute, bit);
    // The answer bit says what was ticked this time: an older Yes left in
    // it must not turn this No into a Yes.
    if (answer == 6)
      setMuteBit(*answers, bit);
    else if (muteEntry(*answers, bit, entry, mask))
      answers->set(entry, answers->get(entry) & ~mask);
  }
  return answer;
}

bool messageMuted(MuteTable* table, int bit) {
  if (!table) return true;
  if (bit < 0) return true;
  // Only asks: an entry the table does not have is no set bit.
  const int entry = bit / 32;
  return entry < table->count() && (table->get(entry) & static_cast<int>(1u << (bit % 32))) != 0;
}

#pragma once
// "Do not show this message again": choices remembered as bits of an
// integer table (a host parameter block's integer table in the plug-ins).
// Bit b lives in entry b / 32 as bit b % 32; missing entries are appended as
// 0 before use.
#include <functional>

class MuteTable {
 public:
  virtual int count() = 0;
  virtual int get(int index) = 0;
  // Appends a 0; false when the table cannot grow.
  virtual bool append() = 0;
  virtual void set(int index, int value) = 0;

 protected:
  ~MuteTable() = default;
};

// The entry and mask of a bit, the table extended to hold it; false for a
// negative bit or a table that cannot grow.
bool muteEntry(MuteTable& table, int bit, int& entry, int& mask);
bool muteBitIsSet(MuteTable& table, int bit);
void setMuteBit(MuteTable& table, int bit);

// Shows a message box with the flags and answers its button; sets
// *doNotShowAgain when the user ticked the box.
using MessageBoxShower = std::function<int(unsigned flags, int* doNotShowAgain)>;

// The flow of a message shown once: 2 without a table or while muted (then
// "Message (Muted): ..." goes to the debug log); otherwise the box's answer,
// and its tick mutes the bit. Flags: the OK set with the icon of the type (2
// error, 1 warning, else information).
int messageOnce(MuteTable* table, int bit, int type, const char* message, const MessageBoxShower& show);
// A question asked once: 2 without tables; the remembered answer (6 Yes, 7
// No) while muted; otherwise the box's answer (Yes/No, question icon), and
// its tick mutes the bit and remembers a Yes.
int yesNoOnce(MuteTable* mute, MuteTable* answers, int bit, const MessageBoxShower& show);
// True without a table or when the bit is set (a negative bit is muted).
bool messageMuted(MuteTable* table, int bit);

// kfbControl: one script call that runs a list of frame-buffer commands,
// each a name value with its arguments, against the renderer's frame
// buffer; the values the commands read come back together as the call's
// result.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "krender/kalokfb.h"
#include "kutils/table.h"
#include "max/script/values.h"

namespace KaloKFBScript {

// One command's values, named by its lower-case keyword. Releasing one
// tells the system debug output its name.
template <class T>
struct NamedResult {
  explicit NamedResult(const MSTR& n) : name(n) {}
  NamedResult(const NamedResult& other) = default;
  NamedResult& operator=(const NamedResult& other) = delete;
  ~NamedResult();
  MSTR name;
  KUtils::Table<T> values{100};
};

// The values of one call's commands: integers, floats and strings (UTF-8,
// malloc'd), each table in the order the commands added them.
class CommandResults {
 public:
  CommandResults() = default;
  ~CommandResults();
  CommandResults(const CommandResults&) = delete;
  CommandResults& operator=(const CommandResults&) = delete;

  void addInt(int value, const MSTR& name);
  void addFloat(float value, const MSTR& name);
  void addString(const char* utf8, const MSTR& name);
  void addIntArray(const std::vector<int>& values, const MSTR& name);
  void addFloatArray(const std::vector<float>& values, const MSTR& name);
  // A string entry named `name` whose list a frame-buffer operation fills;
  // its strings belong to the results from then on.
  KUtils::KFBStringList& addStringList(const MSTR& name);
  int findInt(const MSTR& name) const;
  int findFloat(const MSTR& name) const;
  int findString(const MSTR& name) const;
  int total() const { return int(ints.size() + floats.size() + strings.size()); }

  // The call's script value: ok when no command left a value, else an
  // array of one element per keyword of `names` that did (the first entry
  // of each), a nested array for an entry of two or more values.
  Value* build(const std::vector<MSTR>& names);

 private:
  // Entries stay where they were made (a deque never moves them), so each
  // is released exactly once.
  std::deque<NamedResult<std::int32_t>> ints;
  std::deque<NamedResult<float>> floats;
  std::deque<NamedResult<char*>> strings;
};

// What every command handler receives.
struct Command {
  const MSTR& keyword;  // lower case
  std::string key;      // the same, as UTF-8 for matching
  Value** values;       // the name value first, then the arguments
  int n;                // 1 + the arguments
  KUtils::KaloKFB& kfb;
  KUtils::KFBInfoInterface& info;
  KUtils::LensEffectsSettings& lens;
  CommandResults& results;
  bool hide = false;  // the hide command sets it

  Value* arg(int i) const { return i < n ? values[i] : nullptr; }
  // Prints a message whose first %s is the keyword; further arguments
  // follow it.
  void message(const MCHAR* format, ...) const;
};

// 0: not this handler's keyword; 1: handled; 2: handled and a setting
// changed.
using CommandHandler = int (*)(Command& c);

// The handler chain in matching order.
int generalActions(Command& c);
int toolbarToggles(Command& c);
int setCompareAB(Command& c);
int viewToggles(Command& c);
int furtherToggles(Command& c);
int levelsChannels(Command& c);
int setNumbers(Command& c);
int getNumbers(Command& c);
int threeNumbers(Command& c);
int choices(Command& c);
int itemLists(Command& c);
int correctionFiles(Command& c);
int historyCommands(Command& c);
int stereoCommand(Command& c);
int resetCommands(Command& c);
int fileCommands(Command& c);
int ocioNames(Command& c);
int lensEffects(Command& c);
int stampCommands(Command& c);
int regionCommands(Command& c);
int channelCommands(Command& c);

// ---- Shared helpers.
// Lower case of ASCII and Latin-1 letters.
MSTR lowerCase(const MSTR& s);
// A String argument's text as UTF-8.
std::string utf8Of(Value* v);
// From the last dot, the dot included, to the end; empty without a dot.
std::string extensionOf(const std::string& path);
void printUsage();

// The usage text, character for character.
extern const MCHAR* const kUsageText;

// The script function (registered as kfbControl).
Value* kfbControl(Value** args, int count);

}  // namespace KaloKFBScript

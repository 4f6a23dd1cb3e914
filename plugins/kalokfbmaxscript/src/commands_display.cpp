// kfbControl's display and colour-correction commands: general actions,
// toolbar and view toggles, levels channels, numeric and three-component
// corrections, choices and their items, correction file paths, OCIO names,
// panel resets and the stereo preview.
#include <cstring>

#include "kfbcontrol.h"

namespace KaloKFBScript {

namespace {

const MCHAR* const kTrueFalse = u"[kfbControl] command #%s: Please enter true|false as argument.\n";
const MCHAR* const kInteger = u"[kfbControl] command #%s: Please enter <INTEGER> value as argument.\n";
const MCHAR* const kFloatOrInt = u"[kfbControl] command #%s: Please enter FLOAT or INT value as argument.\n";
const MCHAR* const kThreeNumbers = u"[kfbControl] command #%s: Please enter three FLOAT or INT values as arguments.\n";
const MCHAR* const kStringArg = u"[kfbControl] command #%s: Please enter <STRING> value as argument.\n";

// Pairs a command keyword with the number passed to KFBInfoInterface; a number has meaning only
// for the call its table is used with.
struct Indexed {
  const char* key;
  int index;
};

// Exact match on the whole key; null tells the caller that the command is not its own, so it can
// answer 0.
template <std::size_t N>
const Indexed* lookup(const Indexed (&table)[N], const std::string& key) {
  for (const Indexed& e : table)
    if (key == e.key) return &e;
  return nullptr;
}

// The set/get shape with a Boolean: set (answer 2), the message for another
// kind, get for no argument, unclaimed for more. `get` answers the state.
template <class Set, class Get>
int booleanSetGet(Command& c, Set set, Get get) {
  // c.n counts the keyword itself, so 2 means the keyword and one value, and 1 means the keyword
  // alone.
  if (c.n == 2) {
    if (!IsBoolean(c.arg(1))) {
      c.message(kTrueFalse);
      return 1;
    }
    set(c.arg(1)->toBool() ? 1 : 0);
    return 2;
  }
  if (c.n == 1) {
    const int state = get();
    // A negative state adds no result, yet the command still counts as handled.
    if (state >= 0) c.results.addInt(state, c.keyword);
    return 1;
  }
  return 0;
}

constexpr Indexed kToolbar[] = {{"rgb", 0},  {"red", 1},        {"green", 2},   {"blue", 3},   {"alpha", 4},
                                {"mono", 5}, {"trackmouse", 6}, {"linkpdp", 9}, {"swapab", 10}};

// update is handed to setViewOption with each change; it is 0 for "info" and 1 for the other keys.
struct ViewOption {
  const char* key;
  int index;
  std::uint8_t update;
};

// The index is written out because the numbers have gaps, such as 10 and 12 to 14; the position in
// the table carries no meaning.
constexpr ViewOption kViewOptions[] = {
    {"clamp", 0, 1},        {"viewclamp", 1, 1}, {"info", 2, 0},          {"levels", 3, 1},  {"curve", 4, 1},
    {"exposure", 5, 1},     {"srgb", 6, 1},      {"bkgr", 7, 1},          {"lut", 8, 1},     {"ocio", 9, 1},
    {"pixelaspect", 11, 1}, {"icc", 15, 1},      {"whitebalance", 16, 1}, {"huesat", 17, 1}, {"colorbalance", 18, 1},
};

constexpr Indexed kLevels[] = {
    {"cclevels_rgb", 150}, {"cclevels_red", 151}, {"cclevels_green", 152}, {"cclevels_blue", 153}};

// index selects the value for setCCValue and getCCValue, while option is the view option that the
// set command switches on. Both exposure and contrast use option 5, the "exposure" entry of
// kViewOptions.
struct Numeric {
  const char* set;
  const char* get;
  int index;
  int option;
};

constexpr Numeric kNumbers[] = {{"setexposure", "getexposure", 0, 5},
                                {"setcontrast", "getcontrast", 1, 5},
                                {"setlevelsmin", "getlevelsmin", 2, 3},
                                {"setlevelsmax", "getlevelsmax", 3, 3},
                                {"setwhitebalanceval", "getwhitebalanceval", 4, 16}};

// As in Numeric, option is the view option switched on with the value; update goes to setCCColor,
// so the two corrections can differ in it.
struct Triple {
  const char* key;
  int index;
  int option;
  std::uint8_t update;
};

constexpr Triple kTriples[] = {{"colorbalancevalue", 0, 18, 1}, {"huesaturationvalue", 1, 17, 0}};

constexpr Indexed kChoices[] = {
    {"cciccrenderintent", 0}, {"ccocioics", 1}, {"ccociodd", 2}, {"ccociovt", 3}, {"colorbalancemode", 4}};

constexpr Indexed kFilePaths[] = {{"bkgrimgfile", 0}, {"lutfile", 1}, {"ociofile", 2}, {"iccfile", 3}};

// These indexes run from 0 to 9 without gaps, and the loop for "resetcc" relies on that range; a
// new panel needs both changed.
constexpr Indexed kResets[] = {{"resetccexp", 0},  {"resetccwb", 1},   {"resetcchsl", 2}, {"resetccbal", 3},
                               {"resetcclvl", 4},  {"resetcccrv", 5},  {"resetcclut", 6}, {"resetccicc", 7},
                               {"resetccocio", 8}, {"resetccbgimg", 9}};

// compare limits the length to what s holds, so a key shorter than the prefix just compares
// unequal.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

// Like the other handlers, answers 0 for a key it does not claim, so a caller can try another one;
// a nonzero answer means the command was dealt with, even if only by a message.
int generalActions(Command& c) {
  if (c.key == "help") {
    printUsage();
    return 1;
  }
  if (c.key == "clearimage") {
    c.info.clearImage();
    return 1;
  }
  if (c.key == "duplicate") {
    // Option 8 is missing from kToolbar, so "duplicate" can only be triggered and has no get form.
    c.info.setToolbarOption(8, 1, 0);
    return 1;
  }
  if (c.key == "hide") {
    // Only records the request in the command; nothing is hidden at this point.
    c.hide = true;
    return 1;
  }
  return 0;
}

int toolbarToggles(Command& c) {
  const Indexed* e = lookup(kToolbar, c.key);
  if (!e) return 0;
  return booleanSetGet(
      c, [&](int on) { c.info.setToolbarOption(e->index, on, 0); }, [&] { return c.info.getToolbarOption(e->index); });
}

int setCompareAB(Command& c) {
  if (c.key != "setcompareab") return 0;
  if (c.n != 2 || !IsString(c.arg(1))) {
    c.message(u"[kfbControl] command #%s: Please enter  h|hor|horizontal|v|ver|vertical value as argument.\n");
    return 1;
  }
  const MSTR word = lowerCase(MSTR(c.arg(1)->toString()));
  const std::string w = word.ToUTF8();
  // The orientation travels as the third argument of the same call that sets the state, so the
  // current state is read first and written back unchanged. "setcompareab v" with state 1 thus
  // calls setToolbarOption(11, 1, 1).
  const int state = c.info.getToolbarOption(11);
  if (w == "h" || w == "hor" || w == "horizontal") {
    c.info.setToolbarOption(11, state, 0);
  } else if (w == "v" || w == "ver" || w == "vertical") {
    c.info.setToolbarOption(11, state, 1);
  } else {
    // Prints the lower-cased word, not the spelling that was entered.
    c.message(u"[kfbControl] command #%s: Ignoring unexpected value %s\n", word.data());
  }
  return 1;
}

int viewToggles(Command& c) {
  for (const ViewOption& v : kViewOptions)
    if (c.key == v.key)
      return booleanSetGet(
          c, [&](int on) { c.info.setViewOption(v.index, on, v.update); },
          [&] { return c.info.getViewOption(v.index); });
  return 0;
}

int furtherToggles(Command& c) {
  KUtils::KFBInfoInterface& i = c.info;
  if (c.key == "bkgrimgasforegr")
    return booleanSetGet(
        c, [&](int on) { i.setBkgrImageAsForeground(on); }, [&] { return i.getBkgrImageAsForeground(); });
  if (c.key == "lutconverttolog")
    return booleanSetGet(
        c, [&](int on) { i.setLutConvertToLog(on); }, [&] { return i.getLutConvertToLog(); });
  if (c.key == "cciccblackpoint")
    return booleanSetGet(
        c, [&](int on) { i.setIccBlackPoint(on); }, [&] { return i.getIccBlackPoint(); });
  return 0;
}

int levelsChannels(Command& c) {
  const Indexed* e = lookup(kLevels, c.key);
  if (!e) return 0;
  return booleanSetGet(
      c, [&](int on) { c.info.setLevelsChannel(e->index, on, 1); }, [&] { return c.info.getLevelsChannel(e->index); });
}

int setNumbers(Command& c) {
  for (const Numeric& e : kNumbers)
    if (c.key == e.set) {
      // The argument is checked before anything is switched on, so a wrong kind leaves the view
      // options as they were.
      if (c.n != 2 || !IsNumber(c.arg(1))) {
        c.message(kFloatOrInt);
        return 1;
      }
      // Setting a value also turns its correction on. "setexposure" with 1.5 calls
      // setViewOption(5, 1, 0) and then setCCValue(0, 1.5, 1); the update flag is passed as 1 only
      // with the second call, once both are in place.
      c.info.setViewOption(e.option, 1, 0);
      c.info.setCCValue(e.index, c.arg(1)->toFloat(), 1);
      return 2;
    }
  return 0;
}

// Uses the same row as the set command, so both refer to one index; reading does not switch the
// view option on.
int getNumbers(Command& c) {
  for (const Numeric& e : kNumbers)
    if (c.key == e.get) {
      c.results.addFloat(c.info.getCCValue(e.index), c.keyword);
      return 1;
    }
  return 0;
}

int threeNumbers(Command& c) {
  for (const Triple& e : kTriples)
    if (c.key == e.key) {
      // The keyword and three numbers make 4. With only one or two numbers, the command falls
      // through to the unclaimed answer.
      if (c.n == 4) {
        // All three are checked before the first change, so a bad third number cannot leave the
        // option switched on with an old colour.
        if (!IsNumber(c.arg(1)) || !IsNumber(c.arg(2)) || !IsNumber(c.arg(3))) {
          c.message(kThreeNumbers);
          return 1;
        }
        const float v[3] = {c.arg(1)->toFloat(), c.arg(2)->toFloat(), c.arg(3)->toFloat()};
        c.info.setViewOption(e.option, 1, 0);
        c.info.setCCColor(e.index, v, e.update);
        return 2;
      }
      if (c.n == 1) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        c.info.getCCColor(e.index, v);
        c.results.addFloatArray({v[0], v[1], v[2]}, c.keyword);
        return 1;
      }
      return 0;
    }
  return 0;
}

// Unlike the numeric corrections, a choice takes an integer only, and setting it does not touch a
// view option.
int choices(Command& c) {
  const Indexed* e = lookup(kChoices, c.key);
  if (!e) return 0;
  if (c.n == 2) {
    if (!IsInteger(c.arg(1))) {
      c.message(kInteger);
      return 1;
    }
    c.info.setCCChoice(e->index, c.arg(1)->toInt());
    return 2;
  }
  if (c.n == 1) {
    c.results.addInt(c.info.getCCChoice(e->index), c.keyword);
    return 1;
  }
  return 0;
}

int itemLists(Command& c) {
  KUtils::KFBInfoInterface& i = c.info;
  if (c.key == "itemsociocs") {
    // addStringList is called only inside a matching branch, because it adds to the results;
    // calling it before the key is known would leave a list behind for an unclaimed command.
    i.getOcioColorSpaceItems(c.results.addStringList(c.keyword));
  } else if (c.key == "itemsociodd") {
    i.getOcioDisplayDeviceItems(c.results.addStringList(c.keyword));
  } else if (c.key == "itemsociovt") {
    i.getOcioViewTransformItems(c.results.addStringList(c.keyword));
  } else if (c.key == "itemsiccri") {
    i.getIccRenderIntentItems(c.results.addStringList(c.keyword));
  } else {
    return 0;
  }
  return 1;
}

// Only reports the path, whatever arguments follow the keyword.
int correctionFiles(Command& c) {
  const Indexed* e = lookup(kFilePaths, c.key);
  if (!e) return 0;
  // Zeroed first, so the result is an empty string if the call writes nothing; the last byte is
  // then set to 0 so that a full buffer still ends.
  char buffer[512] = {};
  c.info.getCCFilePath(e->index, buffer, 512);
  buffer[511] = 0;
  c.results.addString(buffer, c.keyword);
  return 1;
}

int stereoCommand(Command& c) {
  if (c.key != "stereo") return 0;
  if (c.n == 2) {
    if (!IsInteger(c.arg(1))) {
      c.message(
          u"[kfbControl] command #%s: Please enter  0|1|2 value as argument.\n mode 0 - inactive current mode\n mode 1 "
          u"- red/cyan\n mode 2 - green/magenta");
      return 1;
    }
    // The single script mode is split into an on state and a colour mode: 0 becomes (0, 0), 1
    // becomes (1, 0) and 2 becomes (1, 1).
    const int mode = c.arg(1)->toInt();
    switch (mode) {
      case 0: c.info.setStereo(0, 0); return 2;
      case 1: c.info.setStereo(1, 0); return 2;
      case 2: c.info.setStereo(1, 1); return 2;
      default:
        c.message(u"[kfbControl] command #%s: Ignoring unexpected value %d for mode argument.\n", mode);
        return 1;
    }
  }
  if (c.n == 1) {
    int on = 0, mode = 0;
    c.info.getStereo(&on, &mode);
    // The reverse of the split above: on with mode 0 reports 1, on with mode 1 reports 2, and
    // every other pair reports 0.
    c.results.addInt(on == 1 && mode == 0 ? 1 : (on == 1 && mode == 1 ? 2 : 0), c.keyword);
    return 1;
  }
  return 0;
}

int resetCommands(Command& c) {
  if (!startsWith(c.key, "reset")) return 0;
  // "resetcc" is not in kResets, so it must be handled before the lookup, which would otherwise
  // leave it unclaimed.
  if (c.key == "resetcc") {
    for (int panel = 0; panel <= 9; panel++) c.info.resetCC(panel);
    return 2;
  }
  const Indexed* e = lookup(kResets, c.key);
  if (!e) return 0;
  c.info.resetCC(e->index);
  return 2;
}

int ocioNames(Command& c) {
  // A quick way out only: "ocio" and "ociofile" share the prefix but match no entry below, and so
  // also end in 0.
  if (!startsWith(c.key, "ocio")) return 0;
  using Set = bool (KUtils::KFBInfoInterface::*)(const char*);
  using Get = void (KUtils::KFBInfoInterface::*)(char*);
  // Member pointers let one loop serve the three names, each with its own setter, getter and
  // failure message.
  struct Name {
    const char* key;
    Set set;
    Get get;
    const MCHAR* failure;
  };
  static const Name kNames[] = {
      {"ocioinputcolorspace", &KUtils::KFBInfoInterface::setOcioInputColorSpace,
       &KUtils::KFBInfoInterface::getOcioInputColorSpace,
       u"[kfbControl] command #%s: Failed to set OCIO input color space to %s \n"},
      {"ociodisplaydevice", &KUtils::KFBInfoInterface::setOcioDisplayDevice,
       &KUtils::KFBInfoInterface::getOcioDisplayDevice,
       u"[kfbControl] command #%s: Failed to set OCIO display device to %s \n"},
      {"ocioviewtransform", &KUtils::KFBInfoInterface::setOcioViewTransform,
       &KUtils::KFBInfoInterface::getOcioViewTransform,
       u"[kfbControl] command #%s: Failed to set OCIO view transform to %s \n"},
  };
  for (const Name& e : kNames) {
    if (c.key != e.key) continue;
    if (c.n == 2) {
      if (!IsString(c.arg(1))) {
        c.message(kStringArg);
        return 1;
      }
      // Held in a local so that the pointer from c_str() stays valid during the call.
      const std::string name = utf8Of(c.arg(1));
      // The setter takes UTF-8 while the message prints the argument's own wide string. A refused
      // name is reported, but the command still answers 2.
      if (!(c.info.*e.set)(name.c_str())) c.message(e.failure, c.arg(1)->toString());
      return 2;
    }
    if (c.n == 1) {
      char buffer[512] = {};
      (c.info.*e.get)(buffer);
      buffer[511] = 0;
      c.results.addString(buffer, c.keyword);
      return 1;
    }
    return 0;
  }
  return 0;
}

}  // namespace KaloKFBScript

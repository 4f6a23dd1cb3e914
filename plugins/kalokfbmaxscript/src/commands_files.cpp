// kfbControl's file, history, stamp, region and channel commands.
#include <cstdint>
#include <cstring>

#include "kfbcontrol.h"
#include "kimage/imagewriter.h"

namespace KaloKFBScript {

namespace {

const MCHAR* const kTrueFalseValue = u"[kfbControl] command #%s: Please enter true|false value as argument.\n";
const MCHAR* const kInteger = u"[kfbControl] command #%s: Please enter <INTEGER> value as argument.\n";
const MCHAR* const kPathString = u"[kfbControl] command #%s: Please enter <PATH STRING> value as argument.\n";
const MCHAR* const kStringArg = u"[kfbControl] command #%s: Please enter <STRING> value as argument.\n";
const MCHAR* const kLoadFailed = u"[kfbControl] command #%s: Failed loading file %s \n";
const MCHAR* const kSaveFailed = u"[kfbControl] command #%s: Failed saving file %s \n";

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The panel a preset's extension names; -1 for none.
int panelOfExtension(const std::string& ext) {
  static const char* const kExtensions[] = {".kccexp", ".kccwb",  ".kcchsl", ".kccbal",  ".kcclvl",
                                            ".kcccrv", ".kcclut", ".kccicc", ".kccocio", ".kccbgimg"};
  for (int i = 0; i < 10; i++)
    if (ext == kExtensions[i]) return i;
  return -1;
}

// The newest error's text goes into the message; the chain is released
// when `e` goes.
void imageFailure(Command& c, const MCHAR* format, const KUtils::ErrorCode& e) {
  const MSTR text = MSTR::FromUTF8(KUtils::getImgErrorText(e.getCode(0)));
  c.message(format, c.arg(1)->toString(), text.data());
}

}  // namespace

int historyCommands(Command& c) {
  if (!startsWith(c.key, "history")) return 0;
  KUtils::KFBInfoInterface& i = c.info;
  const std::string& k = c.key;
  if (k == "history") {
    if (c.n == 2) {
      if (!IsBoolean(c.arg(1))) {
        c.message(kTrueFalseValue);
        return 1;
      }
      const std::uint8_t on = c.arg(1)->toBool() ? 1 : 0;
      i.historyCommand(1, &on);
      return 2;
    }
    if (c.n == 1) {
      std::int32_t on = 0;
      i.historyQuery(1, &on);
      c.results.addInt(on ? 1 : 0, c.keyword);
      return 1;
    }
    return 0;
  }
  if (k == "historytemppath" || k == "historycomment") {
    const bool path = k == "historytemppath";
    if (c.n == 2) {
      if (!IsString(c.arg(1))) {
        c.message(path ? kPathString : kStringArg);
        return 1;
      }
      const std::string text = utf8Of(c.arg(1));
      i.historyCommand(path ? 2 : 10, text.c_str());
      return 2;
    }
    if (c.n == 1) {
      char buffer[512] = {};
      i.historyQuery(path ? 2 : 11, buffer);
      buffer[511] = 0;
      c.results.addString(buffer, c.keyword);
      return 1;
    }
    return 0;
  }
  if (k == "historymaxsize") {
    if (c.n == 2) {
      if (!IsInteger(c.arg(1))) {
        c.message(kInteger);
        return 1;
      }
      const std::int32_t size = c.arg(1)->toInt();
      i.historyCommand(3, &size);
      return 2;
    }
    if (c.n == 1) {
      std::int32_t size = 0;
      i.historyQuery(3, &size);
      c.results.addInt(size, c.keyword);
      return 1;
    }
    return 0;
  }
  if (k == "historyselect") {
    if (c.n != 2 || !IsInteger(c.arg(1))) {
      c.message(kInteger);
      return 1;
    }
    const std::int32_t index = c.arg(1)->toInt();
    i.historyCommand(0, &index);
    return 2;
  }
  static const struct {
    const char* key;
    int code;
  } kActions[] = {{"historysave", 4},  {"historyload", 5}, {"historyremove", 6},
                  {"historyclear", 7}, {"historyseta", 8}, {"historysetb", 9}};
  for (const auto& a : kActions)
    if (k == a.key) {
      i.historyCommand(a.code, nullptr);
      // A save that saved nothing fails the call, saying why (a script's
      // error: the caller's script stops or reports it).
      if (a.code == 4) {
        char why[512] = {};
        i.historyQuery(12, why);
        if (why[0]) {
          c.message(u"[kfbControl] command #%s: the image was not saved into the history: %s\n",
                    MSTR::FromUTF8(why).data());
          throw ScriptError(std::string("kfbControl #historysave: the image was not saved into the history: ") + why);
        }
      }
      return 1;
    }
  return 0;
}

int fileCommands(Command& c) {
  const std::string& k = c.key;
  if (!startsWith(k, "load") && !startsWith(k, "save")) return 0;
  if (c.n != 2 || !IsString(c.arg(1))) {
    c.message(u"[kfbControl] command #%s: Please enter <FILENAME STRING> value as argument.\n");
    return 1;
  }
  const std::string path = utf8Of(c.arg(1));
  const MCHAR* given = c.arg(1)->toString();
  KUtils::KFBInfoInterface& i = c.info;
  if (k == "loadimage") {
    KUtils::ErrorCode e = c.kfb.loadImage(path.c_str());
    if (e.getHead()) imageFailure(c, u"[kfbControl] command #%s: Failed loading file %s\n  >> %s\n", e);
    return 2;
  }
  if (k == "saveimage" || k == "saveallimage" || k == "savemultiimage") {
    KUtils::ImageWriterInterface* writer = nullptr;
    std::uint32_t flags = k == "saveimage" ? 18u : 0u;
    if (k == "savemultiimage") {
      const std::string ext = extensionOf(path);
      if (ext != ".klimg" && ext != ".exr") {
        c.message(
            u"[kfbControl] command #%s: Supported multichannel files are *.klimg and *.exr \nPlease correct file "
            u"extension. \n");
        return 1;
      }
      writer = KUtils::newDefaultKFBImageWriter();
      flags = 256u;
    }
    KUtils::ErrorCode e = c.kfb.saveImage(path.c_str(), writer, flags, 0);
    if (e.getHead()) imageFailure(c, u"[kfbControl] command #%s: Failed saving file %s\n  >> %s\n", e);
    // The writer is the frame buffer's now: it releases it.
    return 2;
  }
  struct Load {
    const char* key;
    bool (KUtils::KFBInfoInterface::*load)(const char*);
    int option;
  };
  static const Load kLoads[] = {{"loadbkgrimage", &KUtils::KFBInfoInterface::loadBkgrImage, 7},
                                {"loadlut", &KUtils::KFBInfoInterface::loadLut, 8},
                                {"loadocio", &KUtils::KFBInfoInterface::loadOcioConfig, 9},
                                {"loadicc", &KUtils::KFBInfoInterface::loadIcc, 15},
                                {"loadcurve", &KUtils::KFBInfoInterface::loadCurve, 4}};
  for (const Load& l : kLoads)
    if (k == l.key) {
      if ((i.*l.load)(path.c_str()))
        i.setViewOption(l.option, 1, 1);
      else
        c.message(kLoadFailed, given);
      return 2;
    }
  if (k == "savecurve") {
    if (!i.saveCurve(path.c_str())) c.message(kSaveFailed, given);
    return 2;
  }
  if (k == "saveglobalccpreset") {
    if (!i.saveGlobalCCPreset(path.c_str())) c.message(kSaveFailed, given);
    return 2;
  }
  if (k == "loadglobalccpreset") {
    if (!i.loadGlobalCCPreset(path.c_str())) c.message(kLoadFailed, given);
    return 2;
  }
  if (k == "saveccpreset") {
    if (!i.saveCCPreset(path.c_str(), panelOfExtension(extensionOf(path)))) c.message(kSaveFailed, given);
    return 2;
  }
  if (k == "loadccpreset") {
    if (!i.loadCCPreset(path.c_str(), panelOfExtension(extensionOf(path)))) c.message(kLoadFailed, given);
    return 2;
  }
  return 0;
}

int stampCommands(Command& c) {
  const std::string& k = c.key;
  if (!startsWith(k, "stamp")) return 0;
  KUtils::KFBInfoInterface& i = c.info;
  if (k == "stamp") {
    if (c.n == 2) {
      if (!IsBoolean(c.arg(1))) {
        c.message(kTrueFalseValue);
        return 1;
      }
      i.setStampOption(0, c.arg(1)->toBool() ? 1 : 0);
      return 2;
    }
    if (c.n == 1) {
      c.results.addInt(i.getStampOption(0), c.keyword);
      return 1;
    }
    return 0;
  }
  if (k == "stamphalign" || k == "stampvalign") {
    const bool across = k == "stamphalign";
    if (c.n != 2 || !IsString(c.arg(1))) {
      c.message(across ? u"[kfbControl] command #%s: Please enter \"left\"|\"center\"|\"right\" as argument.\n"
                       : u"[kfbControl] command #%s: Please enter \"top\"|\"bottom\" as argument.\n");
      return 1;
    }
    const MSTR word = lowerCase(MSTR(c.arg(1)->toString()));
    const std::string w = word.ToUTF8();
    int option = 0;
    if (across)
      option = w == "left" ? 1 : (w == "center" ? 2 : (w == "right" ? 3 : 0));
    else
      option = w == "top" ? 4 : (w == "bottom" ? 5 : 0);
    if (option)
      i.setStampOption(option, 1);
    else
      c.message(u"[kfbControl] command #%s: Ignoring unexpected value \"%s\".\n", word.data());
    return 2;
  }
  if (k == "stamptext") {
    if (c.n == 2) {
      if (!IsString(c.arg(1))) {
        c.message(kStringArg);
        return 1;
      }
      const std::string text = utf8Of(c.arg(1));
      i.setStampText(text.c_str());
      return 2;
    }
    if (c.n == 1) {
      char buffer[512] = {};
      i.getStampText(buffer, 512);
      buffer[511] = 0;
      c.results.addString(buffer, c.keyword);
      return 1;
    }
    return 0;
  }
  return 0;
}

int regionCommands(Command& c) {
  if (c.key == "getregion") {
    int l = 0, t = 0, r = 0, b = 0;
    c.kfb.getRegion(l, t, r, b);
    c.results.addIntArray({l, t, r, b}, c.keyword);
    return 1;
  }
  if (c.key != "setregion") return 0;
  if (c.n == 2) {
    if (IsString(c.arg(1)) && lowerCase(MSTR(c.arg(1)->toString())) == MSTR(u"reset")) {
      c.kfb.setRegion(0, 0, 0, 0, 0);
      return 2;
    }
    c.message(u"[kfbControl] command #%s: Please enter \"reset\" as value.\n");
    return 1;
  }
  if (c.n == 5) {
    for (int a = 1; a <= 4; a++)
      if (!IsInteger(c.arg(a))) {
        c.message(u"[kfbControl] command #%s: Please enter <left top right bottom> integer values as arguments.\n");
        return 1;
      }
    c.kfb.setRegion(c.arg(1)->toInt(), c.arg(2)->toInt(), c.arg(3)->toInt(), c.arg(4)->toInt(), 1);
    return 2;
  }
  c.message(u"[kfbControl] command #%s: Incorrect count of arguments.\n");
  return 1;
}

int channelCommands(Command& c) {
  if (c.key == "getchannel") {
    c.results.addInt(c.info.getCurrentChannel(), c.keyword);
    return 1;
  }
  if (c.key == "setchannel") {
    if (c.n != 2 || !IsInteger(c.arg(1))) {
      c.message(kInteger);
      return 1;
    }
    c.info.setCurrentChannel(c.arg(1)->toInt());
    return 2;
  }
  if (c.key == "getchannelnames") {
    c.info.getChannelNames(c.results.addStringList(MSTR(u"getchannelnames")));
    return 1;
  }
  return 0;
}

}  // namespace KaloKFBScript

// The kfbControl call: reaches the frame buffer, cuts the arguments into
// command groups, hands each group down the handler chain and builds the
// call's result.
#include "kfbcontrol.h"

#include <algorithm>
#include <cstdarg>

#include "kfbroad.h"
#include "kutils/textencoding.h"

namespace KaloKFBScript {

namespace {

constexpr CommandHandler kChain[] = {
    generalActions, toolbarToggles, setCompareAB, viewToggles, furtherToggles,  levelsChannels,  setNumbers,
    getNumbers,     threeNumbers,   choices,      itemLists,   correctionFiles, historyCommands, stereoCommand,
    resetCommands,  fileCommands,   ocioNames,    lensEffects, stampCommands,   regionCommands,  channelCommands,
};

MCHAR foldCase(MCHAR c) {
  if (c >= u'A' && c <= u'Z') return MCHAR(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return MCHAR(c + 32);
  return c;
}

}  // namespace

MSTR lowerCase(const MSTR& s) {
  std::u16string out = s.str();
  for (MCHAR& c : out) c = foldCase(c);
  return MSTR(out);
}

std::string utf8Of(Value* v) {
  if (!IsString(v)) return std::string();
  const MCHAR* wide = v->toString();
  const int n = KUtils::utf16ToUtf8(wide, nullptr, 0);
  std::string out(std::size_t(n) + 2, '\0');
  KUtils::utf16ToUtf8(wide, out.data(), n + 2);
  out.resize(std::size_t(n));
  return out;
}

std::string extensionOf(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

void printUsage() { CurrentListener()->printf(kUsageText); }

void Command::message(const MCHAR* format, ...) const {
  // The keyword goes first; the caller's arguments follow it.
  MSTR text;
  va_list args;
  va_start(args, format);
  MSTR rest;
  // Formats hold the keyword's %s first: split it off so the remaining
  // conversions take the caller's arguments.
  const std::u16string f = format;
  const std::size_t at = f.find(u"%s");
  if (at == std::u16string::npos) {
    rest.vprintf(format, args);
    text = rest;
  } else {
    const std::u16string head = f.substr(0, at);
    const std::u16string tail = f.substr(at + 2);
    rest.vprintf(tail.c_str(), args);
    text = MSTR(head) + keyword + rest;
  }
  va_end(args);
  // The text itself may hold a percent sign (a path): printed as it is.
  CurrentListener()->puts(text.data());
}

Value* kfbControl(Value** args, int count) {
  if (count < 1) {
    printUsage();
    return ScriptOk();
  }
  Renderer* renderer = findKaloRenderer();
  if (!renderer) return ScriptUndefined();
  auto* access =
      dynamic_cast<KUtils::KaloRendererInterface*>(renderer->GetInterface(KUtils::KALO_RENDERER_INTERFACE_ID));
  if (!access) return ScriptUndefined();
  KUtils::KaloKFB* kfb = access->getKFB();
  CharStream* out = CurrentListener();
  if (!kfb) {
    out->printf(u"[kfbControl] command: ERROR -> Could not acquire KFB.\n");
    return ScriptUndefined();
  }
  if (kfb->isShown() == 0) kfb->show();
  KUtils::LensEffectsSettings lens;
  auto* info = static_cast<KUtils::KFBInfoInterface*>(kfb->getInterface(KUtils::KFBInfoInterface::kInterfaceID));
  if (!info) {
    if (kfb->isShown() != 0) kfb->hide();
    out->printf(u"[kfbControl] command: ERROR -> Could not acquire KFB info interface.\n");
    return ScriptUndefined();
  }
  info->getLensEffects(lens);
  bool changed = false, hide = false;
  CommandResults results;
  std::vector<MSTR> names;
  MSTR keyword;

  int i = 0;
  while (i < count) {
    const int start = i;
    if (IsName(args[i])) {
      keyword = lowerCase(MSTR(args[i]->toString()));
      i++;
    }
    while (i < count && !IsName(args[i])) i++;
    if (std::find(names.begin(), names.end(), keyword) == names.end()) names.push_back(keyword);
    Command c{keyword, keyword.ToUTF8(), args + start, i - start, *kfb, *info, lens, results};
    int answer = 0;
    for (CommandHandler h : kChain) {
      answer = h(c);
      if (answer) {
        if (answer == 2 && h == lensEffects) changed = true;
        break;
      }
    }
    if (!answer) c.message(u"[kfbControl] command #%s is unknown: Unsuccessfull execution.\n");
    if (c.hide) hide = true;
  }
  if (changed) info->setLensEffects(lens);
  Value* result = results.build(names);
  if (hide) kfb->hide();
  return result;
}

}  // namespace KaloKFBScript

/*
 * Turns a folder or file prefix into the frame pattern of a cache found there, and runs the modal
 * dialog that assigns the input file's grids to grid channels. runChannelMapDialog puts its
 * component in a global; on WM_INITDIALOG the dialog procedure builds one list per combo box from
 * the stored mapping text and the file's grids, and on WM_CLOSE it turns the selections back into
 * text in the parameter block. A selection is only an index into those lists, so they must stay
 * unchanged while the dialog is open. The component and the lists are shared globals, which suits
 * one dialog at a time.
 */
#include "render/cacheinput.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "component.h"
#include "dialogtemplate.h"
#include "kutils/filelist.h"
#include "max/ui/accelerators.h"
#include "volumegrid/framefiles.h"
#include "volumegridobject.h"
#include "win32/dlgtemplate.h"

namespace KaloVolumeGridPlugin {

RendComponentMax* channelMapComponent = nullptr;
std::map<int, std::vector<CacheIO::Mapping>> channelMapLists;

namespace {

const char* const kInputMacros[6] = {"$(simoutput)", "$(implicit)",    "$(same_as_output)",
                                     "$(scene_dir)", "$(resimoutput)", "$(same_as_resimoutput)"};

// The extension of the file-name part, lower case; empty without one.
std::string nameExtension(const std::string& path) {
  // Cutting at the last separator first keeps a dot in a folder name from counting:
  // "D:/sim.v2/fire" is examined as "fire", and a path ending in a separator as an empty name.
  const size_t slash = path.find_last_of("/\\");
  return TorvinEnum::getFileExtension(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Built on first use, so it can be set during static initialisation too. An empty function tests
// false, which sends gridsOf to the import libraries.
GridListSource& gridSource() {
  static GridListSource source;
  return source;
}

std::vector<CacheIO::AvaiableChannels> gridsOf(const std::string& path) {
  if (gridSource()) return gridSource()(path);
  std::vector<CacheIO::AvaiableChannels> grids;
  if (!path.empty()) CacheIO::listAvailableChannels(path.c_str(), grids);
  return grids;
}

IParamBlock2* mapBlock() { return channelMapComponent ? channelMapComponent->renderBlock : nullptr; }

}  // namespace

std::string findCacheInFolder(const char* path) {
  if (!path) return std::string();
  // A macro has to match the whole path; one with text after it goes on to the search.
  for (const char* m : kInputMacros)
    if (std::strcmp(path, m) == 0) return std::string();
  const std::string given(path);
  const std::string ext = nameExtension(given);
  if (ext == "zfc" || ext == "f3d" || ext == "vdb") return std::string();
  // The order is a priority: the first extension that gives a pattern ends the search, so a single
  // zfc file wins over many vdb files.
  for (const char* e : {"zfc", "f3d", "vdb"}) {
    KUtils::FileList list;
    // The path is joined to the wildcard as it stands: "D:/sim/fire" searches "D:/sim/fire*.zfc",
    // while "D:/sim/" searches inside the folder.
    if (!list.findFiles((given + "*." + e).c_str())) continue;
    // The folder's order, made the same on every file system.
    list.sort();
    std::string best;
    for (int i = 0; i < list.getCount(); i++) {
      const char* f = list.getFile(i);
      if (!f) continue;
      const std::string p = TorvinEnum::makeSequencePattern(f);
      // The comparison is strict, so of two patterns of equal length the one met first in the
      // sorted order stays.
      if (best.empty() || p.size() < best.size()) best = p;
    }
    if (!best.empty()) return best;
  }
  return std::string();
}

void setGridListSource(GridListSource source) { gridSource() = std::move(source); }

void prepareChannelMapLists() {
  // Cleared before the block is looked up, so that without a block no choices of an earlier dialog
  // remain.
  channelMapLists.clear();
  IParamBlock2* pb = mapBlock();
  if (!pb) return;
  std::vector<CacheIO::Mapping> mappings;
  const ParamID mapId = paramIdByName(pb, u"usrchmap");
  const MCHAR* text = mapId >= 0 ? pb->GetStr(mapId, 0) : nullptr;
  if (text) CacheIO::parseMappings(MSTR(text).ToUTF8().c_str(), mappings);
  const std::string input = channelMapComponent->owner ? channelMapComponent->owner->pathOfKind(101).ToUTF8() : "";
  const std::vector<CacheIO::AvaiableChannels> grids = gridsOf(input);
  // Each row gets one entry per grid, in the file's order, even for grids not mapped to it. That
  // keeps list index j at combo entry j + 1 in every row.
  for (const ChannelMapRow& row : kChannelMapRows) {
    std::vector<CacheIO::Mapping>& list = channelMapLists[row.comboId];
    for (const CacheIO::AvaiableChannels& grid : grids) {
      // Name and channel must both match, so a grid that feeds two channels is found in both of
      // their rows.
      const auto match = std::find_if(mappings.begin(), mappings.end(), [&](const CacheIO::Mapping& m) {
        return m.name == grid.name && m.channel == row.channel;
      });
      if (match != mappings.end()) {
        list.push_back(*match);
      } else {
        // Only the name is filled in. The channel keeps its default, which must differ from every
        // row's channel because the dialog selects an entry by comparing the two.
        CacheIO::Mapping none;
        none.name = grid.name;
        list.push_back(none);
      }
    }
  }
}

INT_PTR channelMapDialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
  // Without a component there is no block to read or write, so the dialog ends on its first
  // message.
  if (!channelMapComponent) {
    EndDialog(dlg, 1);
    return 0;
  }
  switch (message) {
    case WM_ACTIVATE:
      // The host's keyboard accelerators would otherwise take keys meant for the dialog; WM_CLOSE
      // turns them on again.
      if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) DisableAccelerators();
      break;
    case WM_INITDIALOG:
      prepareChannelMapLists();
      for (const ChannelMapRow& row : kChannelMapRows) {
        HWND combo = GetDlgItem(dlg, row.comboId);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        // Entry 0 means no grid and has no counterpart in the list, hence the offset of one
        // between combo and list indices.
        SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"<None>"));
        for (const CacheIO::Mapping& m : channelMapLists[row.comboId])
          SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(MSTR::FromUTF8(m.name).data()));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
      }
      for (const ChannelMapRow& row : kChannelMapRows) {
        const std::vector<CacheIO::Mapping>& list = channelMapLists[row.comboId];
        // There is no early exit, so the last entry that carries the row's channel ends up
        // selected.
        for (size_t j = 0; j < list.size(); j++)
          if (list[j].channel == row.channel)
            SendMessageW(GetDlgItem(dlg, row.comboId), CB_SETCURSEL, WPARAM(j + 1), 0);
      }
      break;
    case WM_COMMAND:
      // OK takes the same path as the window's close box, so both store the mapping.
      if (LOWORD(wParam) == kChannelMapOkId) SendMessageW(dlg, WM_CLOSE, 0, 0);
      break;
    case WM_CLOSE: {
      std::vector<CacheIO::Mapping> chosen;
      for (const ChannelMapRow& row : kChannelMapRows) {
        const LRESULT s = SendMessageW(GetDlgItem(dlg, row.comboId), CB_GETCURSEL, 0, 0);
        const std::vector<CacheIO::Mapping>& list = channelMapLists[row.comboId];
        // CB_ERR (-1) and "<None>" (0) add no mapping. With three grids the valid selections are 1
        // to 3, and 3 reads list[2].
        if (s < 1 || size_t(s) > list.size()) continue;
        CacheIO::Mapping m;
        m.name = list[size_t(s - 1)].name;
        m.channel = row.channel;
        chosen.push_back(m);
      }
      std::string text;
      CacheIO::mappingsToText(chosen, text);
      IParamBlock2* pb = mapBlock();
      // The id is -1 without a block, so the one test below covers both a missing block and a
      // missing parameter.
      const ParamID mapId = pb ? paramIdByName(pb, u"usrchmap") : -1;
      if (mapId >= 0) pb->SetValue(mapId, 0, MSTR::FromUTF8(text));
      EnableAccelerators();
      EndDialog(dlg, 1);
      break;
    }
    default: break;
  }
  return 0;
}

namespace {

const DLGTEMPLATE* channelMapTemplate() {
  // Built once and kept for the life of the process; later dialogs use the same memory.
  static const DLGTEMPLATE* tmpl = [] {
    win32::DialogTemplate t = KaloVolumeGridPlugin::modalDialogTemplate(u"3rd Party Channel Mappings", 220, 190);
    auto item = [&](DWORD id, const char16_t* cls, const char16_t* title, DWORD style, short x, short y, short cx,
                    short cy) { KaloVolumeGridPlugin::addDialogItem(t, id, cls, title, style, x, y, cx, cy); };
    static const char16_t* const labels[9] = {u"Smoke",      u"Temperature", u"Fuel",      u"Velocity X", u"Velocity Y",
                                              u"Velocity Z", u"Red / U",     u"Green / V", u"Blue / W"};
    // labels runs parallel to kChannelMapRows: row 0 is "Smoke" with channel 2 and combo 1321.
    // Reordering one without the other would mislabel the choices. The last row starts at 7 + 18 *
    // 8 = 151, above the button at 170.
    for (int r = 0; r < 9; r++) {
      const short y = short(7 + 18 * r);
      item(0xFFFF, u"Static", labels[r], SS_LEFT, 7, short(y + 2), 70, 10);
      // The height of 120 includes the dropped-down list, not just the closed box.
      item(DWORD(kChannelMapRows[r].comboId), u"ComboBox", u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 80, y, 133,
           120);
    }
    item(kChannelMapOkId, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 163, 170, 50, 14);
    return win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  }();
  return tmpl;
}

}  // namespace

INT_PTR runChannelMapDialog(RendComponentMax* component, HWND owner) {
  if (!component) return -1;
  // The call below blocks until EndDialog, so the earlier pointer can be put back right after it,
  // which also covers a dialog opened from within another.
  RendComponentMax* previous = channelMapComponent;
  channelMapComponent = component;
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, channelMapTemplate(), owner, channelMapDialogProc, 0);
  channelMapComponent = previous;
  return r;
}

}  // namespace KaloVolumeGridPlugin

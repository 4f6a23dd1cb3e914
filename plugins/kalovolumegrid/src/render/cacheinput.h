// The render component's side of the cache input: turning a folder or a
// file-name prefix into the frame pattern of the caches found there, and
// the channel-map dialog that picks, per grid channel, the grid of a
// Field3D or OpenVDB file that feeds it ("usrchmap").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "volumegrid/gridimport.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax;

// The frame pattern of the shortest-named cache matching path + "*." + e,
// for e = zfc, then f3d, then vdb (a folder must end in a separator to be
// searched inside); empty for an input macro, a path that already names a
// cache file, or when nothing matches.
std::string findCacheInFolder(const char* path);

// The dialog's rows, in the order they are filled and read: grid channel id
// and combo box control id.
struct ChannelMapRow {
  int channel;
  int comboId;
};
constexpr ChannelMapRow kChannelMapRows[9] = {{2, 1321}, {1, 1322}, {10, 1329}, {4, 1323}, {5, 1324},
                                              {6, 1325}, {7, 1326}, {8, 1327},  {9, 1328}};
constexpr int kChannelMapDialogId = 296;
constexpr int kChannelMapOkId = 1;  // sends the dialog WM_CLOSE

// The component whose mapping the open dialog edits; set by the opener.
extern RendComponentMax* channelMapComponent;
// Per combo control id, the row's choices: one per grid of the input file.
extern std::map<int, std::vector<CacheIO::Mapping>> channelMapLists;
void prepareChannelMapLists();
INT_PTR channelMapDialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the dialog modally for the component: 1 once closed, -1 without a
// component or when the dialog cannot be made.
INT_PTR runChannelMapDialog(RendComponentMax* component, HWND owner);

// The grids of an input file; the import libraries' list unless replaced
// (tests).
using GridListSource = std::function<std::vector<CacheIO::AvaiableChannels>(const std::string& path)>;
void setGridListSource(GridListSource source);

}  // namespace KaloVolumeGridPlugin

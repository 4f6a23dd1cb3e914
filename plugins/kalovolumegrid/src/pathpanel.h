// The input rollout's user side: the "..." button's menu, the cache file
// dialog, browsing for the input (a picked file becomes its sequence, a
// Field3D or OpenVDB pick offers a render preset), the channel-mapping
// dialog, the window that shows the current frame's file name, and the
// playback controls' enabling.
#pragma once

#include <string>

#include "controls/ciwnd.h"
#include "max/core/maxtypes.h"
#include "max/params/iparamm2.h"

class INode;
class ITorvinFD;
class BaseObjMax;

namespace KaloVolumeGridPlugin {

class RendComponentMax;

// Controls and menu commands of the input rollout.
constexpr int kPathButtonId = 1301;
constexpr UINT kBrowseCommand = 1108, kShowFileNameCommand = 1145, kChannelMappingsCommand = 1330, kHelpCommand = 1131;
extern const char* const kInputHelpAddress;
extern const char* const kField3DPresetQuestion;
extern const char* const kOpenVdbPresetQuestion;

// The filter list the file dialog takes: each entry's description and
// pattern, zero-terminated, then one more zero. Only loaded import
// libraries are offered.
std::u16string cacheFilterList(unsigned flags);

// The open (or save) dialog over `owner`, starting in the folder of the
// node's expanded input when that folder exists. True when the user
// confirmed; `chosen` then holds the name.
bool showCacheFileDialog(INode* node, bool open, unsigned flags, HWND owner, std::string& chosen);

// Browsing for the input of the grid: 1 when a path was stored.
int browseInputPath(BaseObjMax& grid, unsigned flags);

// Enables the playback parameters of the input rollout's map by "animmode"
// at time 0.
void enablePlaybackControls(IParamMap2* map, TimeValue t);

// The channel-mapping dialog on the component's "usrchmap"
// (render/cacheinput.h): 1 once closed, -1 when it could not open.
INT_PTR showChannelMappingDialog(RendComponentMax* component, HWND owner);

// The small window that shows one path kind's file for the current frame.
class ViewPathDialog : public CIWnd {
 public:
  int usesBackBuffer() override { return 0; }
  void onCommand(int id) override;
  void onKeyUp(std::uint32_t key, std::uint32_t data) override;
  HBRUSH onCtlColorStatic(HWND, HDC dc) override;
  void update(ITorvinFD* fd, TimeValue t, bool input, bool resimulation);
  // Builds the window and its children; false when it could not be made.
  bool build(HWND owner, const std::string& title);

  HWND text = nullptr;
  HWND edit = nullptr;
  HBRUSH background = nullptr;
  HFONT font = nullptr;
  ~ViewPathDialog() override;
};

// The input rollout's dialog procedure: one file-name window per path kind
// (0 output, 1 input, 2 output resimulation, 3 input resimulation).
class PathPanel : public ParamMap2UserDlgProc {
 public:
  PathPanel() = default;
  ~PathPanel() override;
  PathPanel(const PathPanel&) = delete;
  PathPanel& operator=(const PathPanel&) = delete;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  ViewPathDialog* windows[4] = {nullptr, nullptr, nullptr, nullptr};
  unsigned char flags = 0;
};

// The "..." button's menu for the owner of the map's block.
void showPathMenu(PathPanel& panel, TimeValue t, IParamMap2* map, HWND dialog, int controlId, bool input,
                  bool resimulation);
// Shows (making it on first use) the window of the kind, then updates it.
void showFileNameWindow(PathPanel& panel, ITorvinFD* fd, TimeValue t, int kind, const std::string& title);

}  // namespace KaloVolumeGridPlugin

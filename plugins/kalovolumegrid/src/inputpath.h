// The grid's cache input path as the input rollout handles it: the path
// tokens, the cache file dialog's filters, a picked file turned into its
// sequence pattern, and which playback parameters apply to a mode.
#pragma once

#include <string>
#include <utility>
#include <vector>

class INode;

namespace KaloVolumeGridPlugin {

// What "$(implicit)" and "$(scene_dir)" stand for.
extern const char* const kDefaultInputPattern;

// "rendinput" with its tokens replaced: the scene file's folder and name
// (an empty scene path means an unsaved scene: the scene folder and
// "Untitled"), the node's handle and name. Frame placeholders stay.
std::string expandInputPathText(const std::string& input, const std::string& scenePath, const std::string& sceneFolder,
                                unsigned long handle, const std::string& nodeName);
// The node's expanded input; empty without a node or its render component,
// for the resimulation or without the input flag.
std::string expandInputPath(INode* node, bool input, bool resimulation, const std::string& scenePath,
                            const std::string& sceneFolder);

// The dialog's filter entries (description, pattern) for the flag word
// (1 zfc, 2 Field3D, 4 OpenVDB), given which import libraries are loaded.
std::vector<std::pair<std::string, std::string>> cacheFileFilters(unsigned flags, bool field3dLoaded,
                                                                  bool openVdbLoaded);

// The path a picked file gives: its sequence pattern when the strict walk
// finds at least two frames of it, else the file itself.
std::string pickedInputPath(const std::string& chosen);

// Whether "play_speed", "inpoffset", "playat" and "inplength" (first), "t2f"
// and "loopjnt" apply to an "animmode".
struct PlaybackEnabled {
  bool timing, t2f, loopjnt;
};
PlaybackEnabled playbackEnabled(int animMode);

}  // namespace KaloVolumeGridPlugin

/*
 * Turns a grid's input setting into a frame path pattern and supports choosing one in the user
 * interface. A node leads to its component's text, whose tokens are replaced and whose relative
 * result is placed under the scene's folder. Separate helpers supply file filters, recognise
 * sequences and derive playback switches; no state is kept between calls.
 */
#include "inputpath.h"

#include "component.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "volumegrid/framefiles.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

const char* const kDefaultInputPattern = "$(dir)/$(scene)_Torvin2_frames/ND$(handle)_$(nodename)_####.zfc";

namespace {

// Searching resumes behind the inserted text, so a replacement that contains the token itself
// can't loop.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

}  // namespace

// For scene "C:\proj\shot.max", handle 12 and node "Smoke", "$(implicit)" gives
// "C:/proj/shot.max_Torvin2_frames/ND12_Smoke_####.zfc". The scene token keeps the file's
// extension.
std::string expandInputPathText(const std::string& input, const std::string& scenePath, const std::string& sceneFolder,
                                unsigned long handle, const std::string& nodeName) {
  std::string dir, scene;
  if (scenePath.empty()) {
    dir = sceneFolder;
    scene = "Untitled";
  } else {
    std::string path = scenePath;
    for (char& c : path)
      if (c == '\\') c = '/';
    const size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    scene = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // Skips leading blanks and control characters. The unsigned cast keeps UTF-8 bytes above 127
  // from counting as negative and being stripped.
  size_t start = 0;
  while (start < input.size() && static_cast<unsigned char>(input[start]) <= 32) start++;
  std::string out = input.substr(start);
  // The default pattern goes in first because it contains the tokens replaced below. The node name
  // comes last, so token-like text inside it stays as it is.
  replaceAll(out, "$(implicit)", kDefaultInputPattern);
  replaceAll(out, "$(scene_dir)", kDefaultInputPattern);
  replaceAll(out, "$(dir)", dir);
  replaceAll(out, "$(scene)", scene);
  replaceAll(out, "$(handle)", std::to_string(handle));
  replaceAll(out, "$(nodename)", nodeName);
  // A relative path is of the scene's folder, as every asset of the scene
  // is: never of whatever folder the host was started in.
  std::string slashed = out;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const bool rooted = !slashed.empty() && (slashed[0] == '/' || (slashed.size() >= 2 && slashed[1] == ':'));
  // A token this expansion does not know stays first, for its reader.
  const bool token = slashed.compare(0, 2, "$(") == 0;
  // With folder "C:/proj", "./sub/a_####.zfc" becomes "C:/proj/sub/a_####.zfc". Rooted paths keep
  // their own slashes.
  if (!slashed.empty() && !rooted && !token && !dir.empty()) {
    while (slashed.compare(0, 2, "./") == 0) slashed.erase(0, 2);
    out = dir + "/" + slashed;
  }
  return out;
}

std::string expandInputPath(INode* node, bool input, bool resimulation, const std::string& scenePath,
                            const std::string& sceneFolder) {
  if (!node || resimulation || !input) return {};
  KaloVolumeGrid* grid = gridObjectOfNode(node, true);
  RendComponentMax* c = grid ? grid->component : nullptr;
  if (!c) return {};
  return expandInputPathText(c->getString("rendinput", 0), scenePath, sceneFolder, node->GetHandle(),
                             MSTR(node->GetName()).ToUTF8());
}

std::vector<std::pair<std::string, std::string>> cacheFileFilters(unsigned flags, bool field3dLoaded,
                                                                  bool openVdbLoaded) {
  // A format needs both its flag and its loaded library. The combined entry needs both formats:
  // flags 7 with only OpenVDB loaded lists just *.zfc and *.vdb.
  const bool f3d = (flags & 2) && field3dLoaded, vdb = (flags & 4) && openVdbLoaded;
  std::vector<std::pair<std::string, std::string>> out;
  if ((flags & 1) && f3d && vdb) out.emplace_back("All supported (*.zfc, *.f3d, *.vdb)", "*.zfc;*.f3d;*.vdb");
  out.emplace_back("Torvin FD (*.zfc)", "*.zfc");
  if (f3d) out.emplace_back("Field3D (*.f3d)", "*.f3d");
  if (vdb) out.emplace_back("OpenVDB (*.vdb)", "*.vdb");
  return out;
}

std::string pickedInputPath(const std::string& chosen) {
  const std::string pattern = TorvinEnum::makeSequencePattern(chosen);
  TorvinEnum::MinMaxFrameSearch search;
  TorvinEnum::enumerateFrameFiles(search, pattern.c_str(), true);
  // A file that isn't part of a sequence keeps its exact name.
  return search.isSequence() ? pattern : chosen;
}

// Mode 0 sets only the first switch, 1 only the second, 2 the first and third.
PlaybackEnabled playbackEnabled(int animMode) { return PlaybackEnabled{animMode != 1, animMode == 1, animMode == 2}; }

}  // namespace KaloVolumeGridPlugin

// Saving the window preview's frames as PNG files named by the user's
// pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TorvinPreview {

// The file of one frame. An empty pattern is the scene's folder and
// "<grid>_####.png"; "<grid>" becomes the grid's name, a run of '#' the
// frame number padded to its length (without one, "_####" goes before the
// extension), '\' a separator.
std::string previewFramePath(const std::string& pattern, const std::string& sceneFolder, const std::string& gridName,
                             int frame);

struct PreviewFrameImage {
  std::vector<std::uint8_t> bgra;  // rows of width * 4 bytes
  int width = 0, height = 0;
};

// Renders and saves frames first..last (none when last < first). Empty on
// success, else the first failure's message; `written` counts the files.
std::string savePreviewFrames(const std::string& pattern, const std::string& sceneFolder, const std::string& gridName,
                              int first, int last, const std::function<bool(int, PreviewFrameImage&)>& render,
                              bool keepAlpha, int* written);

}  // namespace TorvinPreview

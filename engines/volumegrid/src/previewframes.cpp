/*
 * Renders a range of frames and writes each as a PNG whose name comes from a pattern.
 * savePreviewFrames asks the callback for an image, checks it, builds the path with
 * previewFramePath and writes it, stopping at the first failure with a message; an empty string
 * means success.
 */
#include "volumegrid/previewframes.h"

#include <algorithm>
#include <cstdio>

#include "volumegrid/previewtexels.h"

namespace TorvinPreview {

std::string previewFramePath(const std::string& pattern, const std::string& sceneFolder, const std::string& gridName,
                             int frame) {
  std::string p = pattern;
  if (p.empty()) {
    p = sceneFolder.empty() ? std::string() : sceneFolder;
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    p += "<grid>_####.png";
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  for (std::size_t at; (at = p.find("<grid>")) != std::string::npos;) p.replace(at, 6, gridName);
  std::size_t hash = p.find('#');
  std::size_t run = 0;
  if (hash == std::string::npos) {
    const std::size_t slash = p.rfind('/');
    const std::size_t dot = p.rfind('.');
    // A dot counts only after the last slash: "v1.2/smoke" becomes "v1.2/smoke_####", while
    // "out/a.png" becomes "out/a_####.png".
    hash = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : p.size();
    p.insert(hash, "_####");
    ++hash;
  }
  while (hash + run < p.size() && p[hash + run] == '#') ++run;
  char digits[32];
  // The width is a minimum: with four marks frame 7 gives 0007, and 12345 stays whole.
  std::snprintf(digits, sizeof digits, "%0*d", int(run), frame);
  p.replace(hash, run, digits);
  return p;
}

std::string savePreviewFrames(const std::string& pattern, const std::string& sceneFolder, const std::string& gridName,
                              int first, int last, const std::function<bool(int, PreviewFrameImage&)>& render,
                              bool keepAlpha, int* written) {
  if (written) *written = 0;
  for (int frame = first; frame <= last; ++frame) {
    PreviewFrameImage img;
    if (!render || !render(frame, img) || img.width <= 0 || img.height <= 0 ||
        img.bgra.size() < std::size_t(img.width) * std::size_t(img.height) * 4)
      return "the preview of frame " + std::to_string(frame) + " could not be drawn";
    const std::string path = previewFramePath(pattern, sceneFolder, gridName, frame);
    const std::string why =
        writeSurfacePng(path, img.bgra.data(), img.width, img.height, std::size_t(img.width) * 4, keepAlpha);
    if (!why.empty()) return why;
    // Frames saved before a failure stay on disk and are counted here.
    if (written) ++*written;
  }
  return {};
}

}  // namespace TorvinPreview

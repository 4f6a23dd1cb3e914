// Image file lists: a text file (extension "ifl") naming one file per
// frame, each line a name and an optional repeat count, included lists read
// into the same tables. The Ptex texture uses it to change file with time.
#pragma once

#include <string>
#include <vector>

namespace KaloPtex {

struct ImageFileList {
  static constexpr int kMaxRepeat = 1000;
  static constexpr int kMaxLine = 2047;
  // Lists included into lists: at most this deep (a chain of distinct
  // lists; a list met again is counted as read).
  static constexpr int kMaxDepth = 64;

  int ticksPerFrame = 1;
  int startTime = 0;  // host ticks
  float playbackRate = 1.0f;
  int endCondition = 0;  // 0 loop, 1 ping-pong, 2 hold
  bool loaded = false;
  bool failed = false;
  std::string path;                // the list's own path (up to 1024 characters)
  std::string error;               // why the last parse failed
  std::vector<int> frames;         // a name index per frame
  std::vector<std::string> names;  // file names

  // Empties the tables and forgets the path.
  void clear();
  // Reads the list at listPath (the tables replaced); when it is the path
  // read last, its earlier result stands. True when it was read.
  bool load(const std::string& listPath);
  // The file for host time t, or "" when there is none.
  std::string fileForTime(int t) const;
};

// Whether a name has the extension "ifl" (any case).
bool isImageFileList(const std::string& name);

}  // namespace KaloPtex

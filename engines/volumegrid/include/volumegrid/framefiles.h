// Cache file names and frame sequences: where the frame number sits in a
// file name, how one picked file becomes a sequence pattern, the frame
// placeholders of a pattern and their expansion, the walkers that pick a
// frame's file or the range of frames present, and the path helpers.
// One module for the grid object and the cache reader alike (the reader's
// side calls the per-file operation `foundFile`; here it is `onFile`).
// Paths are UTF-8; '\' is read as a separator.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace TorvinEnum {

// A name without a frame number.
constexpr int kNoFrame = INT_MAX;
// "No value" for the formatters: an empty text.
constexpr int kNoValue = INT_MIN;
// The widest frame number a placeholder asks for (wider counts as this).
constexpr int kMaxFrameWidth = 12;
// The formatters' result field, terminator included.
constexpr int kFrameFieldSize = 16;

int parseFrameNumber(const std::string& name);
// Index of the run's first character (its '-' when negative) and of its last
// digit; both -1 without a run.
void findFrameRun(const std::string& name, int& start, int& end);
std::string makeSequencePattern(const std::string& name);
bool hasFramePlaceholder(const char* text);

std::string formatFrameNumber(int value, int width, bool zeroPad);
std::string formatFrameNumberUnsigned(int value, int width, bool zeroPad, int capacity = kFrameFieldSize);

// Every placeholder of the file-name part replaced by the frame number, or
// by `text` (its first 15 characters) when the frame is kNoFrame.
std::string expandFramePattern(const char* pattern, int frame, const char* text);

// The per-file walker: keeps the file of the target frame (exact) or the
// nearest one.
class EnumFiles {
 public:
  EnumFiles() = default;
  EnumFiles(int target, bool exact) : targetFrame(target), exact(exact ? 1 : 0) {}
  virtual ~EnumFiles() = default;
  virtual void begin(const std::string& pattern, bool strict) {
    (void)pattern;
    (void)strict;
  }
  // The file's frame number (kNoFrame when it has none).
  virtual int onFile(const std::string& name);

  std::string chosenFile;
  int chosenFrame = kNoValue;
  int targetFrame = kNoValue;
  int exact = 1;
};

// The smallest and largest frame of the files walked.
class MinMaxFrameSearch : public EnumFiles {
 public:
  int onFile(const std::string& name) override;
  // A sequence: at least two frames.
  bool isSequence() const { return minFrame < maxFrame; }
  int minFrame = kNoFrame;
  int maxFrame = kNoValue;
};

// Hands every file of the pattern to the walker (in strict mode only those
// whose name is the pattern expanded for their own frame). 1 when files
// were found.
int enumerateFrameFiles(EnumFiles& walker, const char* pattern, bool strict);

// The shortest sequence pattern among a folder's files of an extension
// ("zfc"); empty when there is none.
std::string findSequencePattern(const std::string& folder, const std::string& extension);

// Paths.
void splitPath(const std::string& path, std::string& folder, std::string* file);
std::string getFileExtension(const std::string& name);
std::string replaceExtension(const std::string& name, const std::string& extension);
bool isUncPath(const std::string& path);
// A UNC path, or one on a network file system's mount.
bool isNetworkPath(const std::string& path);
// Creates each folder of the path that a separator ends; false, with the
// reason in `error`, for a name no folder can have (the rest of the
// creation's failures show in the file operation that follows).
bool createDirectories(const std::string& path, std::string* error = nullptr);
std::int64_t voxelCount(int nx, int ny, int nz);

}  // namespace TorvinEnum

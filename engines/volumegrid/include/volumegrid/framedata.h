// One frame of a grid cache: up to 32 float channels over an nx x ny x nz
// grid (index x + nx * (y + ny * z)), decompressed on first access, with a
// cached value range per channel, and its particle groups. Sampling and
// channel access are safe from many threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TorvinFrame {

constexpr int kChannelCount = 32;
// The red, green and blue channels.
constexpr int kRedChannel = 7, kGreenChannel = 8, kBlueChannel = 9;

class TorvinFrameData {
 public:
  struct PGroup {
    int particleCount = 0;
    std::string name;
    std::vector<std::vector<float>> channels;  // 32 per-channel records
    std::vector<int> idOrder;
    ~PGroup();
  };

  TorvinFrameData();
  ~TorvinFrameData();
  TorvinFrameData(const TorvinFrameData&) = delete;
  TorvinFrameData& operator=(const TorvinFrameData&) = delete;

  // Sets the grid size and drops every channel.
  void setResolution(int nx, int ny, int nz);
  // Stores a channel as the cache holds it (decompressed when first read);
  // `values` must hold nx * ny * nz values. False otherwise.
  bool storeChannel(int channel, std::vector<float> values);

  // The channel's values (decompressing them on first access), null for an
  // invalid number or an absent channel.
  const float* channelData(int channel);

  // Trilinear samples of channels first .. first + count - 1 (0..15) at a
  // grid-space position in cell units; 0 (out all 0) when `first` has no
  // data. A channel without data keeps its out element.
  int sampleGridChannels(const float position[3], int first, int count, float* out);
  // The values at an integer cell (clamped into the grid).
  int fetchGridCells(const int cell[3], int first, int count, float* out);
  // Computed once the data exists, then cached.
  int getChannelMinMax(int channel, float& min, float& max);
  // (minimum, maximum - minimum).
  int getChannelRange(int channel, float out[2]);

  int res[3] = {0, 0, 0};
  float origin[3] = {0, 0, 0};
  float cellAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::atomic<int> refCount{-1};
  float vectorScale = 1.0f;
  int frameNumber = 0;
  std::vector<PGroup> particleGroups;
  std::string names[3];
  struct Stats {
    double cellsPerSecond = 0, totalTime = 0, frameTime = 0;
  } stats;

  // The range cache as the operations above see it.
  float rangeMin(int channel) const { return minValue_[channel]; }
  float rangeMax(int channel) const { return maxValue_[channel]; }

 private:
  struct Channel {
    std::vector<float> stored;
    std::unique_ptr<float[]> data;
    std::atomic<const float*> ready{nullptr};
    std::mutex lock;
  };
  Channel channels_[kChannelCount];
  std::mutex rangeLock_;
  float minValue_[kChannelCount];
  float maxValue_[kChannelCount];
  size_t cellCount() const { return size_t(res[0]) * size_t(res[1]) * size_t(res[2]); }
};

// The process-wide list of shared frames; frames still in it when it goes
// are reported in the plug-in log and deleted.
class FrameDataArray {
 public:
  ~FrameDataArray();
  void add(TorvinFrameData* frame);
  // Removed without deleting; false when it is not in the list.
  bool remove(TorvinFrameData* frame);
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<TorvinFrameData*> frames_;
};

}  // namespace TorvinFrame

// One frame of a grid cache: up to 32 float channels over an nx x ny x nz
// grid (index x + nx * (y + ny * z)), held compressed (a run of channel
// blocks) and decoded on first access under the channel's own lock, with a
// cached value range per channel, its header values and its particle
// groups. Sampling and channel access are safe from many threads at once;
// loads, blends and releases are not run while others read the frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kutils/box.h"
#include "kutils/matrix.h"

namespace GridCodec {
template <int N>
class SGCompressor;
}

namespace TorvinFrame {

constexpr int kChannelCount = 32;
// The red, green and blue channels, and the packed 8-bit colour they are
// stored as (never handed out itself).
constexpr int kRedChannel = 7, kGreenChannel = 8, kBlueChannel = 9, kPackedColorChannel = 18;
// Speed, derived from the velocity channels 4, 5 and 6.
constexpr int kSpeedChannel = 3, kVelocityX = 4, kVelocityY = 5, kVelocityZ = 6;
// Particle channels: position, velocity, size, age, the 64-bit ID.
constexpr int kPrtPosition = 0, kPrtVelocity = 1, kPrtSize = 2, kPrtAge = 3, kPrtId = 10;
// Grids with more cells than this are refused before anything is allocated.
constexpr std::int64_t kMaxCells = 2147483646;
// Particle groups of more particles than this are refused.
constexpr std::int64_t kMaxParticles = 0x7fffffff / 16;
// The group type whose velocities come from the frame's grid.
constexpr std::uint32_t kGridVelocityGroup = 0x30000;

// 32-bit values per element of particle channel k (1 outside 0..31).
int particleComponents(int channel);

// Why the calling thread's last frame load (ImportZfc, loadFile,
// loadFrameFile) failed, naming the file: what a render tells its user.
// Empty after a load that succeeded.
const std::string& lastFrameLoadFailure();
// Forgets it (before a load whose failure is to be told).
void clearFrameLoadFailure();

// A particle group as other plug-ins see it.
class ITorvinFDPrtGroup {
 public:
  virtual const char* getName() = 0;
  virtual int getCount() = 0;
  virtual int getElement(int particle, int channel, void* out) = 0;
  virtual bool hasChannel(int channel) = 0;
  virtual int getElementSize(int channel) = 0;
  virtual int findById(std::int64_t id) = 0;
  virtual ~ITorvinFDPrtGroup() = default;
};

// A cache frame as other plug-ins see it.
class IZfc {
 public:
  virtual float* getChannel(int channel) = 0;
  virtual bool hasChannel(int channel) = 0;
  virtual void getResolution(int out[3]) = 0;
  virtual void getTransform(float out[12]) = 0;
  virtual int getGroupCount() = 0;
  virtual ITorvinFDPrtGroup* getGroup(int index) = 0;
  virtual ITorvinFDPrtGroup* findGroup(const char* name) = 0;
  virtual ~IZfc() = default;
};

class TorvinFrameData;

// The outcome of a frame load or blend: 0 failed, 1 unchanged, 3 groups
// lacked IDs, 4 groups lacked ages (their names in `text`, ", " between),
// 5 loaded.
struct LoadFrameResult {
  int code = 0;
  std::string text;
};

// The inverse of an affine transform; false (a zero transform) when it is
// singular.
bool invertTransform(const KUtils::Transform& t, KUtils::Transform& out);

class PGroup : public ITorvinFDPrtGroup {
 public:
  struct Channel {
    // 0 raw, 1 zlib, 2 codec interleaved, 3 codec planar, 4 zlib bit planes.
    std::uint32_t method = 0;
    std::vector<char> compressed;
    std::vector<char> decoded;
  };

  const char* getName() override { return name.c_str(); }
  int getCount() override;
  int getElement(int particle, int channel, void* out) override;
  bool hasChannel(int channel) override;
  int getElementSize(int channel) override;
  int findById(std::int64_t id) override;

  // The decoded array sized for the count (null for a negative count or a
  // channel outside 0..31).
  char* allocChannel(int channel);
  // Decodes the compressed bytes by the channel's method; 1 on success (or
  // when decoded already), 0 with both arrays emptied otherwise.
  int DecompressChannel(int channel, bool releaseCompressed);
  // Fills the order index when the IDs are not ascending, empties it when
  // they are.
  bool buildIdOrder();
  std::int64_t idAt(int index) const;

  std::vector<int> order;
  std::string name;
  std::uint32_t storedMask = 0;
  std::uint32_t type = 0;
  int count = 0;
  std::uint8_t groupValue[8] = {};
  Channel channels[kChannelCount];
  TorvinFrameData* owner = nullptr;
};

class TorvinFrameData : public IZfc {
 public:
  using PGroup = ::TorvinFrame::PGroup;
  TorvinFrameData();
  ~TorvinFrameData() override;
  TorvinFrameData(const TorvinFrameData&) = delete;
  TorvinFrameData& operator=(const TorvinFrameData&) = delete;

  // The cache interface.
  float* getChannel(int channel) override;
  bool hasChannel(int channel) override;
  void getResolution(int out[3]) override;
  void getTransform(float out[12]) override;
  int getGroupCount() override { return int(groups.size()); }
  ITorvinFDPrtGroup* getGroup(int index) override;
  ITorvinFDPrtGroup* findGroup(const char* name) override;
  bool hasAnyChannel();

  // Sets the grid size and drops every channel.
  void setResolution(int nx, int ny, int nz);
  // Stores a decoded channel (`values` must hold nx * ny * nz values) and
  // marks it in the channel mask. False otherwise.
  bool storeChannel(int channel, std::vector<float> values);
  // A zeroed decoded array for an importer to fill (cell count + 4 floats),
  // marked in the channel mask; null for an invalid channel or grid.
  float* allocChannel(int channel);
  // The channel's values (decoded on first access), null for an invalid
  // number or an absent channel.
  const float* channelData(int channel) { return getChannel(channel); }
  bool isDecoded(int channel) const;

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

  // Releases.
  void freeChannel(int channel);
  void freeChannels();
  void freeBlendSources();
  void clearData();
  void clear();
  // The header as a load starts from (bit 2 of flags = headerOnly).
  void resetHeader(bool headerOnly);

  // .zfc files. 0 success; 3 no path, no file, not a regular file, or an
  // old trailer's negative offset; 4 a damaged file (every size read from
  // it is checked against the bytes left before anything is allocated) or
  // memory short; 10 a failed write.
  int ImportZfc(const char* path, bool singleAttempt, bool headerOnly, bool releaseCompressed);
  // Replaces the file whole (a temporary beside it, renamed once written).
  // Channels held only decoded are compressed into the file (grid channels
  // as raw single blocks, particle channels with zlib); a header-only frame
  // has no grid to save and answers 10.
  int ExportZfc(const char* path, std::uint32_t mask);
  int saveFrame(const char* pattern, std::uint32_t mask);
  // By extension: "zfc" read here, "f3d" and "vdb" through the import
  // libraries; header only goes to CacheIO::loadFrameHeader.
  int loadFile(const char* path, const char* channelMap, double frameTime, bool singleAttempt, bool headerOnly,
               bool releaseCompressed);
  int loadFrameFile(int frame, const char* pattern, const char* channelMap, bool strictNames, bool singleAttempt,
                    bool headerOnly);

  int findGroupIndex(const char* name) const;
  std::int64_t cellCount() const;

  // The object display's text: the grid line, then one line per channel
  // present, each after `prefix`, separated by `separator`.
  std::string describe(const char* separator, const char* prefix);
  // The grid's box (with the particles' box when asked) in object space;
  // the empty box when there is nothing to bound.
  KUtils::Box getObjectBox(bool withParticles);
  static void makeGridTransform(KUtils::Transform& out, float cellSize, int xCount, int yCount, int upAxis);
  // Drops everything and makes a grid of `size` voxels without channels; 0
  // (everything dropped) for no cells, too many, or a cell size below
  // 0.001 when the size is not the scale.
  int makeEmptyGrid(const KUtils::Vector& size, float cellSize, bool sizeIsScale);

  // Particles. A group of -1 counts the index across all groups in order.
  bool locateParticle(int& group, int& index);
  // The element's address in the decoded channel, null when absent.
  const void* getParticleData(int group, int channel, int index);
  int getGroupParticleCount(int group) const;
  // `matrix` maps the result when given ((0, 0, 0) for a missing one).
  void getParticlePosition(int group, int index, KUtils::Vector& out, const KUtils::Transform* matrix);
  // Rotated by the matrix's 3x3 part, scaled by the velocity scale.
  void getParticleVelocity(int group, int index, KUtils::Vector& out, const KUtils::Transform* matrix);
  float getParticleSize(int group, int index, float multiplier);
  float getParticleAge(int group, int index);
  std::int64_t getParticleId(int group, int index);

  // Blends frames a and b into this one (0 gives a, 1 gives b). Mode: low
  // byte 0 linear grids, 1 along a's velocity; above it 0 particles by
  // ID, 1 by age; other values skip that part. Code 0 when they cannot be
  // blended, else 5, 3 or 4 (see LoadFrameResult).
  int Blend(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b, float fraction, int mode,
            bool inputsChanged, float ageWindow);
  int blendParticlesById(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b, float fraction,
                         const int offsetA[3], const int offsetB[3]);
  int blendParticlesByAge(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b, float ageWindow);

  // The range cache as the operations above see it.
  float rangeMin(int channel) const { return minValue_[channel]; }
  float rangeMax(int channel) const { return maxValue_[channel]; }

  // Fields that live in the 392-byte header block: frame times (f64 at 8
  // and 16), the header word (u32 at 348) and its 8-byte tail (at 384).
  double frameTime() const { return headerGet<double>(8); }
  void setFrameTime(double v) { headerSet(8, v); }
  double frameTime2() const { return headerGet<double>(16); }
  void setFrameTime2(double v) { headerSet(16, v); }
  std::uint32_t headerWord() const { return headerGet<std::uint32_t>(348); }
  void setHeaderWord(std::uint32_t v) { headerSet(348, v); }
  std::uint8_t* headerTail() { return headerBlock + 384; }

  // Bit 0: bit 31 of the stored mask; bit 1: grid downsampled by an
  // import; bit 2: header only.
  std::uint8_t flags = 0;
  std::vector<std::int32_t> compressedData;
  int compressedCount() const { return int(compressedData.size()); }
  std::uint32_t channelMask = 0;
  std::vector<PGroup> groups;
  int res[3] = {0, 0, 0};
  int frameNumber = 0;
  std::uint8_t headerBlock[392] = {};
  float auxValue = 0.001f;
  // Object space to voxel space: X, Y, Z rows, then the translation.
  KUtils::Transform gridTransform = KUtils::Transform::identity();
  float timeStep = 1.0f / 30.0f;
  KUtils::Transform extraTransforms[3];
  KUtils::Box particleBox = KUtils::Box::empty();
  std::unique_ptr<float[]> blendSources[kChannelCount];
  std::string textRecord, sourcePath, channelMapText;
  float vectorScale = 1.0f;
  std::atomic<int> refCount{-1};
  std::uint8_t axisSwapped = 0;
  // Placement the render parameter set reads.
  float origin[3] = {0, 0, 0};
  float cellAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Stats {
    double cellsPerSecond = 0, totalTime = 0, frameTime = 0;
  } stats;

 private:
  template <typename T>
  T headerGet(int offset) const {
    T v;
    std::memcpy(&v, headerBlock + offset, sizeof v);
    return v;
  }
  template <typename T>
  void headerSet(int offset, T v) {
    std::memcpy(headerBlock + offset, &v, sizeof v);
  }
  struct Channel {
    std::unique_ptr<float[]> data;
    std::atomic<float*> ready{nullptr};
    std::mutex lock;
    std::unique_ptr<GridCodec::SGCompressor<3>> decoder;
  };
  void publish(int channel, std::unique_ptr<float[]> data);
  // Decodes the channel's first block under its lock.
  void decodeLocked(int channel);
  Channel channels_[kChannelCount];
  std::mutex rangeLock_;
  float minValue_[kChannelCount];
  float maxValue_[kChannelCount];
};

// The process-wide list of shared frames; frames still in it when it goes
// are reported in the plug-in log and deleted.
class FrameDataArray {
 public:
  ~FrameDataArray();
  void add(TorvinFrameData* frame);
  // Removed without deleting; false when it is not in the list.
  bool remove(TorvinFrameData* frame);
  bool contains(const TorvinFrameData* frame) const;
  // The frame loaded from `path` with `channelMap`, or null.
  TorvinFrameData* find(const std::string& path, const std::string& channelMap) const;
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<TorvinFrameData*> frames_;
};

}  // namespace TorvinFrame

// The path tracer's render task: hands out image regions pass after pass,
// decides when the image is done, merges returned regions into the image
// accumulator and the frame buffer, keeps the light vertices of the last
// four passes for the workers that merge, and hands the regions of a
// failed render server out again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bptcore/image.h"
#include "bptcore/lightvertex.h"
#include "bptcore/messages.h"
#include "drlayer/drtask.h"

namespace bpt {

// What the task asks of the renderer around it.
class TaskEnvironment {
 public:
  virtual ~TaskEnvironment() = default;
  virtual bool stopRequested() { return false; }
  // The image sampler: the next region of the pass, false when it has none.
  virtual bool nextRegion(Region& r) = 0;
  virtual void restartSampler() = 0;
  virtual void passRestarted(const char* /*text*/) {}
  virtual bool distributed() { return false; }
  virtual bool hostName(KUtils::DRHostId /*host*/, char* buffer, std::size_t size) {
    if (size) buffer[0] = 0;
    return true;
  }
  virtual std::uint32_t tickMs() = 0;
  virtual std::int64_t seconds() = 0;
  // The frame-buffer notifier; hasNotifier false means there is none.
  virtual bool hasNotifier() { return false; }
  virtual void regionStarted(const Region&, const char* /*host*/) {}
  virtual void regionDone(const Region&) {}
  virtual void updateRectangle(const Region&) {}
  // The frame buffer's render channel of a plane, at pixel x, y.
  virtual void writeChannel(int /*plane*/, int /*x*/, int /*y*/, const float* /*rgb*/) {}
  virtual bool hasColorMapper() { return false; }
  virtual void mapColor(int /*x*/, int /*y*/, float* /*rgb*/) {}
};

// How the task is set up for one image (by the engine when it starts).
struct TaskImageSetup {
  bool merging = false;
  bool withSplats = true;  // the algorithm is not 0
  int firstIteration = 0;
  int iterationCount = 100;
  float renderTimeMinutes = 70560.0f;
  int updateInterval = 0;
  Region image;  // the render region
  // Render channel ids of each light of the light table.
  std::vector<std::vector<std::int32_t>> lightChannels;
};

class BPTTask final : public KUtils::DRTask {
 public:
  static constexpr int kBuffers = 4;

  explicit BPTTask(TaskEnvironment& env);
  void init() override;
  void stop() override;
  void imageBegin(int imageNumber) override;
  void imageEnd() override;
  int getRenderData(KUtils::DRHostId host, std::uint32_t request, int startIndex, int imageNumber,
                    std::vector<std::uint8_t>& reply) override;
  int setRenderData(KUtils::DRHostId host, std::uint32_t request, int startIndex, int imageNumber,
                    const std::uint8_t* data, std::size_t size) override;
  void hostFailed(KUtils::DRHostId host) override;

  // The engine's start mark: the image is started, with its settings and
  // accumulator (null on a render server).
  void startImage(const TaskImageSetup& setup, BPTImage* image, int* progressValue);
  int currentPass() const;
  bool done() const;
  std::string progressText() const;
  std::size_t activeRegionCount() const;
  std::size_t failedRegionCount() const;
  // The pass each light-vertex buffer holds (-1 free).
  int bufferPass(int i) const;

 private:
  struct ActiveRegion {
    Region region;
    int pass;
    KUtils::DRHostId host;
  };
  struct VertexBuffer {
    std::mutex lock;
    std::vector<BPTLightVertex> records;
    std::atomic<int> outstanding{0};
  };

  VertexBuffer& bufferFor(int pass);
  // Writes every pixel of every plane from the accumulator into the frame
  // buffer: splats that reached a pixel after its last eye sample show.
  void flushImage(BPTImage* im);
  int regionRequest(KUtils::DRHostId host, int value, const char* hostName, std::vector<std::uint8_t>& reply);
  int lightVertexRequest(int pass, int startIndex, std::vector<std::uint8_t>& reply);
  float elapsedMinutes() const;

  TaskEnvironment& env;
  VertexBuffer buffers[kBuffers];
  int bufferPasses[kBuffers] = {-1, -1, -1, -1};
  int nextBuffer = 0;
  std::mutex slotLock;
  int lightPathsPerPass = 0;
  int pass = 0;
  std::uint32_t startTick = 0;
  mutable std::mutex mainLock;
  std::condition_variable idle;
  int inFlight = 0;  // results being merged
  std::mutex updateLock;
  std::string text;
  BPTImage* image = nullptr;
  TaskImageSetup setup;
  int doneFlag = 0, started = 0, stopFlag = 0;
  int imageNumber = 0;
  int* progressValue = nullptr;
  std::uint64_t progressDivisor = 1;
  std::uint64_t pixelsReturned = 0;
  std::vector<ActiveRegion> active, failed;
  Region pending{1048576, 1048576, -1048576, -1048576};
  std::int64_t lastUpdate = 0;
};

}  // namespace bpt

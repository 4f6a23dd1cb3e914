// The bidirectional path tracer's engine: one worker per render thread on
// the renderer's thread manager asks the render task for regions through
// the distributed-rendering layer, renders them and sends the results
// back. With vertex merging the workers of a machine step from pass to
// pass together: thread 0 collects the finished pass's light vertices,
// builds the search tree over them and wakes the others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bptcore/framebuffer.h"
#include "bptcore/image.h"
#include "bptcore/pathcore.h"
#include "bptcore/scene.h"
#include "bptcore/settings.h"
#include "bptcore/task.h"
#include "bptcore/vertexstore.h"
#include "drlayer/drtask.h"
#include "kutils/threadmanager.h"

namespace bpt {

struct LogLine {
  int level;
  int code;
  std::string text;
};

struct RenderSetup {
  KUtils::LocalDRLayer* layer = nullptr;
  KUtils::ThreadManager* threadManager = nullptr;
  int threads = 1;
  // A render server: renders for the master's task (masterTaskId) as host.
  bool remoteMaster = false;
  int masterTaskId = -1;
  KUtils::DRHostId host{};
  // Whether the renderer offers a photon light manager.
  bool photonLightManager = true;
  int bucketSize = 16;
  // The renderer's image sampler: the regions of one pass in its order
  // (empty: square buckets of bucketSize, rows from the top). Regions
  // outside the image are left out.
  std::vector<Region> regions;
  // Wait between requests while render data is unavailable.
  int retrySleepMs = 1000;
};

class BPTRenderer final : public TaskEnvironment {
 public:
  BPTRenderer();
  ~BPTRenderer() override;

  BPTSettings settings;
  // Set by the settings hook before a render; null refuses to render.
  BPTFrameTarget* frameBuffer = nullptr;

  void renderBegin(const RenderSetup& setup);
  // Renders one image of the scene over the region; false with a log line
  // when it cannot.
  bool renderImage(const Scene& scene, const Region& region, int imageNumber);
  void renderEnd();
  // The image sampler's regions for the next images (see RenderSetup).
  void setRegions(std::vector<Region> r) { setup.regions = std::move(r); }

  BPTTask& task() { return renderTask; }
  int taskId() const { return drTaskId; }
  std::vector<LogLine> log() const;
  // Passes this machine stepped through in the last image (merging).
  int passCounter() const { return passes.load(); }
  // What the walks of the last image did (nothing before one).
  // (Read while the image renders too.)
  TraceCounts traceCounts() const { return walked.load(); }
  // Light vertices held for merging during the last pass change.
  int lastStoreCount() const { return storedLast.load(); }
  // Results of this machine's workers that the task refused.
  int refusedResults() const { return refused.load(); }
  // Called by every region's renderer (tests and diagnostics).
  VertexObserver observer;
  // Called by a worker (its thread index) as a region reaches it, before it
  // renders it: tests delay workers here to try other schedules.
  std::function<void(int)> regionReceived;

  // TaskEnvironment
  bool stopRequested() override { return stopFlag.load() != 0; }
  bool nextRegion(Region& r) override;
  void restartSampler() override { samplerNext = 0; }
  bool distributed() override;
  bool hostName(KUtils::DRHostId host, char* buffer, std::size_t size) override;
  std::uint32_t tickMs() override;
  std::int64_t seconds() override;
  void writeChannel(int plane, int x, int y, const float* rgb) override;
  bool hasNotifier() override { return frameBuffer && frameBuffer->hasNotifier(); }
  void regionStarted(const Region& r, const char* host) override { frameBuffer->regionStarted(r, host); }
  void regionDone(const Region& r) override { frameBuffer->regionDone(r); }
  void updateRectangle(const Region& r) override { frameBuffer->updateRectangle(r); }
  void stop() { stopFlag.store(1); }

 private:
  class Worker;
  friend class Worker;
  void advancePass();
  void swapVertexStores();
  void logLine(int level, int code, const std::string& text);
  PassState passState();

  RenderSetup setup;
  BPTTask renderTask;
  int drTaskId = -1;
  const Scene* scene = nullptr;
  Region region;
  int imageNumber = 0;
  std::unique_ptr<BPTImage> image;
  std::unique_ptr<PathCore> core;
  TraceTotals walked;
  int realColorId = -1;
  std::vector<std::int32_t> planeChannels;
  int samplerNext = 0;

  std::mutex passLock;
  double mergeNormalisation = 0;
  float radiusFactor = 1.0f;
  std::atomic<int> passes{-1};
  LightVertexStore stores[2];
  LightVertexStore* filling = &stores[0];
  LightVertexStore* searchable = &stores[1];
  // Records of the task's buffer for the filling store asked for so far
  // (those the store keeps are fewer where some were turned away).
  int fetched = 0;
  std::atomic<int> storedLast{0};

  std::mutex eventLock;
  std::condition_variable event;
  std::uint64_t eventGeneration = 0;
  bool eventFinal = false;

  std::atomic<int> stopFlag{0};
  std::atomic<int> refused{0};
  mutable std::mutex logLock;
  std::vector<LogLine> lines;
};

}  // namespace bpt

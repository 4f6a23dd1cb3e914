// The GPU preview's pipeline from the host's request to the viewport:
// whether the stored points still match, gathering the grid's voxels into
// chunks on the worker threads within a CPU budget (coarsening the stride
// when it is exceeded), and handing the chunks to the viewport.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "controls/mtjobs.h"
#include "volumegrid/previewbuffer.h"

namespace TorvinFrame {
class TorvinFrameData;
}

namespace KaloVolumeGrid {

// The viewport side of the voxel preview.
class PreviewVoxelDrawer {
 public:
  virtual ~PreviewVoxelDrawer() = default;
  virtual void begin(const PreviewVoxelSettings& settings, const float objectToGrid[12]) = 0;
  virtual void drawPoints(const PreviewPointRecord* records, int count) = 0;
  virtual void drawArrows(const PreviewArrowRecord* records, int count) = 0;
  virtual void end() = 0;
};

// updatePreview's answers.
enum PreviewResult {
  kPreviewDrawn = 0,       // nothing enabled, or every stored chunk drawn
  kPreviewGatherSlow = 1,  // still over the gather limit after the last coarsening
  kPreviewDrawSlow = 2,    // drawing over its limit; the stride was coarsened
  kPreviewNoMemory = 3,    // no buffer, or the gathering failed for lack of memory
  kPreviewBusy = 4,        // another update is running: refused, nothing drawn
  kPreviewOtherFailure = 5,
};

struct alignas(128) PreviewJobState {
  std::int64_t visited = 0;
  std::int64_t pointRecords = 0, arrowRecords = 0;
  std::int64_t droppedRecords = 0;  // held by a job that could not go on
  double startCpu = 0;
  int cpuMs = 0;
  int pointChunks = 0, arrowChunks = 0;
  unsigned char timedOut = 0;
  unsigned char noChunk = 0;  // the pool had no chunk (or could not list one)
  int index = 0;
  PointChunk* point = nullptr;
  int pointFill = kPreviewChunkRecords;
  ArrowChunk* arrow = nullptr;
  int arrowFill = kPreviewChunkRecords;
  PreviewChunkPool<PointChunk>* points = nullptr;
  PreviewChunkPool<ArrowChunk>* arrows = nullptr;
};

// The calling thread's CPU time in seconds.
double threadCpuSeconds();

class MTGatherPreviewVoxels : public MTJobs {
 public:
  // threads -1: one job per thread of the thread manager.
  explicit MTGatherPreviewVoxels(KUtils::ThreadManager* manager = nullptr, int threads = -1);
  ~MTGatherPreviewVoxels() override;
  const char* getName() override { return "MTGatherPreviewVoxels"; }
  void execute(Job* job) override;

  // One attempt: 0 done, 1 timed out, 2 failed.
  int gather(TorvinFrame::TorvinFrameData& frame, PreviewVoxelBuffer& buffer);
  void runJob(int index);
  // Packs and stores one sample; false tells the caller to stop.
  bool processVoxel(const PreviewVoxelSample& sample, PreviewJobState& state);

  // Replaceable for tests: CPU seconds of the calling thread.
  std::function<double()> cpuClock = threadCpuSeconds;
  // Records dropped by jobs that stopped for want of a chunk, over the
  // last gathering's attempts.
  std::int64_t lastDroppedRecords = 0;

  PreviewVoxelSettings settings;
  PreviewGridView view;
  int required = 0;
  int threads;

 private:
  void finishJob(PreviewJobState& s);
  PreviewJobState* states = nullptr;
  int stateCount = 0;
};

// The gathering with auto range and up to 40 coarsening retries: 0 done,
// 1 timed out, 2 failed.
int gatherPreviewVoxels(TorvinFrame::TorvinFrameData& frame, PreviewVoxelBuffer& buffer,
                        MTGatherPreviewVoxels& gatherer);

std::uint64_t previewSignature(const PreviewVoxelSettings& settings, std::int64_t time,
                               const TorvinFrame::TorvinFrameData& frame);

// The host's entry. `gatherer` null: the process-wide one.
int updatePreview(const PreviewVoxelSettings& settings, std::int64_t time, TorvinFrame::TorvinFrameData& frame,
                  PreviewBufferHolder& holder, PreviewVoxelDrawer& drawer, MTGatherPreviewVoxels* gatherer = nullptr);

// Ends the process-wide gatherer (plug-in unload).
void releasePreviewGatherer();

}  // namespace KaloVolumeGrid

/*
 * Samples a frame's voxels into chunks of point and arrow records, on several jobs or along one
 * section plane, and draws them within time limits. updatePreview is the entry: under one
 * process-wide lock it compares a signature of the request with the buffer's, gathers again if
 * they differ, then hands the snapshot's chunks to the drawer. gatherPreviewVoxels repeats gather,
 * coarsening the buffer when time or storage runs out; gather reports 0 for done, 1 for too slow
 * and 2 for no storage. Jobs keep their counts in their own PreviewJobState, which gather adds up
 * at the end.
 */
#include "volumegrid/previewgather.h"

#include <time.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "volumegrid/framedata.h"

namespace KaloVolumeGrid {

// Counts the calling thread's CPU time, so waiting is free, and only readings from the same thread
// can be compared. A failed clock reads 0.
double threadCpuSeconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  // Whole 100-nanosecond units, as the budgets are stated in.
  const std::int64_t units = std::int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  return double(units) * 1e-7;
}

MTGatherPreviewVoxels::MTGatherPreviewVoxels(KUtils::ThreadManager* manager, int threads)
    : MTJobs(manager ? manager : getGlobalThreadManager()), threads(threads) {
  name = "MTGatherPreviewVoxels";
}

MTGatherPreviewVoxels::~MTGatherPreviewVoxels() { delete[] states; }

void MTGatherPreviewVoxels::execute(Job* job) { runJob(job->index); }

namespace {
int elapsedMs(double now, double start) { return int((now - start) * 1000.0); }
}  // namespace

// Publishes the partly filled chunks left at the end of a full scan. The pointers are cleared
// whether or not publish succeeds, so a chunk is not handed over twice.
void MTGatherPreviewVoxels::finishJob(PreviewJobState& s) {
  if (s.point && s.pointFill > 0) {
    if (s.points->publish(s.point, s.pointFill, s.index)) {
      s.pointRecords += s.pointFill;
      ++s.pointChunks;
    } else {
      s.noChunk = 1;
      s.droppedRecords += s.pointFill;
    }
    s.point = nullptr;
  }
  if (s.arrow && s.arrowFill > 0) {
    if (s.arrows->publish(s.arrow, s.arrowFill, s.index)) {
      s.arrowRecords += s.arrowFill;
      ++s.arrowChunks;
    } else {
      s.noChunk = 1;
      s.droppedRecords += s.arrowFill;
    }
    s.arrow = nullptr;
  }
}

bool MTGatherPreviewVoxels::processVoxel(const PreviewVoxelSample& sample, PreviewJobState& s) {
  ++s.visited;
  // The clock is read once every 2048 voxels, so a job that visits fewer cannot time out. Both
  // flags are sticky: once one is set, later calls return false.
  if ((s.visited & 2047) == 0 && settings.prv_autoreduct == 1 &&
      elapsedMs(cpuClock(), s.startCpu) > settings.gatherTimeLimitMs)
    s.timedOut = 1;
  if (s.timedOut || s.noChunk) return false;
  if (sample.count <= required) return true;
  PreviewPointRecord p;
  PreviewArrowRecord a;
  view.packVoxel(sample, p, a);
  // A job with nowhere to put its records stops; what it holds is dropped
  // and counted, and the attempt fails so a coarser stride can take over.
  auto stop = [&](std::int64_t held) {
    s.noChunk = 1;
    // The extra one is the record in hand: a failed publish of a full chunk loses it and the
    // chunk, a failed acquire only the record.
    s.droppedRecords += held + 1;
    return false;
  };
  if (sample.hasArrow) {
    if (s.arrowFill == kPreviewChunkRecords) {
      // A full count with a null chunk means that none is held, so there is nothing to publish
      // before acquiring.
      if (s.arrow) {
        if (!s.arrows->publish(s.arrow, kPreviewChunkRecords, s.index)) {
          s.arrow = nullptr;
          return stop(kPreviewChunkRecords);
        }
        s.arrowRecords += kPreviewChunkRecords;
        ++s.arrowChunks;
      }
      s.arrow = s.arrows->acquireChunk();
      s.arrowFill = 0;
      if (!s.arrow) {
        s.arrowFill = kPreviewChunkRecords;
        return stop(0);
      }
    }
    s.arrow->records[s.arrowFill++] = a;
  } else {
    if (s.pointFill == kPreviewChunkRecords) {
      if (s.point) {
        if (!s.points->publish(s.point, kPreviewChunkRecords, s.index)) {
          s.point = nullptr;
          return stop(kPreviewChunkRecords);
        }
        s.pointRecords += kPreviewChunkRecords;
        ++s.pointChunks;
      }
      s.point = s.points->acquireChunk();
      s.pointFill = 0;
      if (!s.point) {
        s.pointFill = kPreviewChunkRecords;
        return stop(0);
      }
    }
    s.point->records[s.pointFill++] = p;
  }
  return true;
}

void MTGatherPreviewVoxels::runJob(int index) {
  if (index < 0 || index >= stateCount) return;
  PreviewJobState& s = states[index];
  s.startCpu = cpuClock();
  const std::int64_t st = std::int64_t(settings.prv_dwnsmp) + 1;
  const std::int64_t n = stateCount;
  // Sampled slices are dealt out in turn: with a stride of 2 and 4 jobs, job 1 takes z 2, 10, 18
  // and so on. No slice is visited twice.
  for (std::int64_t z = index * st; z < view.nz; z += n * st)
    for (std::int64_t y = 0; y < view.ny; y += st)
      for (std::int64_t x = 0; x < view.nx; x += st)
        if (!processVoxel(view.sample(x, y, z), s)) {
          // Held chunks stay unpublished: neither drawn nor counted.
          if (s.noChunk) {
            // A chunk that failed to publish was counted in processVoxel and its pointer cleared,
            // so this adds only the other kind's.
            s.droppedRecords += (s.point ? s.pointFill : 0) + (s.arrow ? s.arrowFill : 0);
          }
          s.point = nullptr;
          s.arrow = nullptr;
          s.cpuMs = elapsedMs(cpuClock(), s.startCpu);
          return;
        }
  finishJob(s);
  s.cpuMs = elapsedMs(cpuClock(), s.startCpu);
}

int MTGatherPreviewVoxels::gather(TorvinFrame::TorvinFrameData& frame, PreviewVoxelBuffer& buffer) {
  settings = buffer.settings;
  view.fill(frame, settings);
  required = requiredChannelCount(settings);
  if (!anyChannelSet(settings)) return 0;
  auto freshStates = [&](int n) {
    delete[] states;
    states = new (std::nothrow) PreviewJobState[std::size_t(n)];
    stateCount = states ? n : 0;
    for (int i = 0; i < stateCount; ++i) {
      states[i].index = i;
      states[i].points = &buffer.points;
      states[i].arrows = &buffer.arrows;
    }
    return states != nullptr;
  };
  bool timedOut = false, failed = false;
  const int axis0 = settings.sectionAxis;
  if (axis0 < 0 || axis0 > 2) {
    if (!jobs) createJobs(threads);
    const int n = jobCount > 0 ? jobCount : 1;
    if (!buffer.points.ensureCounters(n) || !buffer.arrows.ensureCounters(n) || !freshStates(n)) {
      buffer.recycleChunks();
      return 2;
    }
    if (jobs) {
      // The states are freed further down, so the jobs must have ended when run returns.
      run(0, nullptr);
    } else {
      for (int i = 0; i < n; ++i) runJob(i);
    }
  } else {
    if (!buffer.points.ensureCounters(1) || !buffer.arrows.ensureCounters(1) || !freshStates(1)) {
      buffer.recycleChunks();
      return 2;
    }
    PreviewJobState& s = states[0];
    s.startCpu = cpuClock();
    // The frame's own object-to-grid transform: the view's is its inverse.
    float toGrid[12];
    frame.getTransform(toGrid);
    int axis = axis0, level = settings.prv_sect_lvl;
    const int stride = settings.prv_dwnsmp + 1;
    // axis and level are local copies, so the buffer's settings keep the requested section. The
    // converted level is checked next; if it lies outside the grid, no voxel is visited and gather
    // still goes on to the snapshot.
    convertSectionAxis(stride, toGrid, axis, level);
    const std::int64_t res[3] = {view.nx, view.ny, view.nz};
    if (level >= 0 && level < res[axis]) {
      // The two axes in the plane: for axis 0 these are 2 and 1, for axis 1 they are 2 and 0, for
      // axis 2 they are 1 and 0. The loops stride along these two only.
      const int outer = axis == 2 ? 1 : 2, inner = axis == 0 ? 1 : 0;
      bool stopped = false;
      for (std::int64_t o = 0; o < res[outer] && !stopped; o += stride)
        for (std::int64_t i = 0; i < res[inner]; i += stride) {
          std::int64_t c[3];
          c[axis] = level;
          c[outer] = o;
          c[inner] = i;
          if (!processVoxel(view.sample(c[0], c[1], c[2]), s)) {
            stopped = true;
            break;
          }
        }
      if (!stopped)
        finishJob(s);
      else {
        if (s.noChunk) s.droppedRecords += (s.point ? s.pointFill : 0) + (s.arrow ? s.arrowFill : 0);
        s.point = nullptr;
        s.arrow = nullptr;
      }
    }
  }
  for (int i = 0; i < stateCount; ++i) {
    timedOut = timedOut || states[i].timedOut;
    failed = failed || states[i].noChunk;
    lastDroppedRecords += states[i].droppedRecords;
  }
  delete[] states;
  states = nullptr;
  stateCount = 0;
  // A storage failure outranks a time-out: gatherPreviewVoxels coarsens on 2 regardless of
  // prv_autoreduct, but on 1 only with it.
  if (failed) {
    buffer.recycleChunks();
    return 2;
  }
  if (timedOut) {
    buffer.recycleChunks();
    return 1;
  }
  return buffer.takeSnapshot() ? 0 : 2;
}

int gatherPreviewVoxels(TorvinFrame::TorvinFrameData& frame, PreviewVoxelBuffer& buffer,
                        MTGatherPreviewVoxels& gatherer) {
  if (buffer.settings.prv_autorange) {
    PreviewGridView v;
    v.fill(frame, buffer.settings);
    PreviewStatistics st;
    v.collectStatistics(st);
    buffer.settings = st.autoRange(buffer.settings);
  }
  float t[12];
  frame.getTransform(t);
  buffer.setTransform(t);
  gatherer.lastDroppedRecords = 0;
  int r = 2;
  // The cap ends the loop when coarsening does not help; the last result is then returned.
  for (int attempt = 0; attempt < 40; ++attempt) {
    buffer.recycleChunks();
    r = gatherer.gather(frame, buffer);
    if (r == 2 || (r == 1 && buffer.settings.prv_autoreduct)) {
      buffer.coarsen();
      continue;
    }
    break;
  }
  return r;
}

std::uint64_t previewSignature(const PreviewVoxelSettings& settings, std::int64_t time,
                               const TorvinFrame::TorvinFrameData& frame) {
  // The words summed are those of this record with its padding zero. They
  // are filled field by field into zeroed words: no padding byte of an
  // object is read, whatever its initialisation left there.
  struct Request {
    PreviewVoxelSettings s;
    std::int64_t time;
    const void* frame;
    std::int32_t frameNumber;
  };
  std::uint32_t words[sizeof(Request) / 4] = {};
  auto put = [&words](std::size_t offset, const void* field, std::size_t size) {
    std::memcpy(reinterpret_cast<unsigned char*>(words) + offset, field, size);
  };
  // The frame goes in by address, number and texts; its voxels are not read, so an edit that
  // leaves those alone gives the same signature.
  const void* const framePointer = &frame;
  const std::int32_t frameNumber = frame.frameNumber;
  put(offsetof(Request, s), &settings, sizeof settings);
  put(offsetof(Request, time), &time, sizeof time);
  put(offsetof(Request, frame), &framePointer, sizeof framePointer);
  put(offsetof(Request, frameNumber), &frameNumber, sizeof frameNumber);
  std::uint64_t sum = 0;
  // Each word is weighted by its position, so swapped values show: 5, 7 sums to 19 but 7, 5 to 17.
  // The product wraps at 32 bits before it is widened with its sign.
  for (std::size_t i = 0; i < sizeof words / 4; ++i)
    sum += std::uint64_t(std::int64_t(std::int32_t(std::uint32_t(i + 1) * words[i])));
  std::uint64_t k = 0;
  for (const std::string* text : {&frame.sourcePath, &frame.channelMapText})
    for (unsigned char c : *text) sum += ++k * c;
  return sum;
}

namespace {
std::mutex& updateLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<MTGatherPreviewVoxels>& processGatherer() {
  static std::unique_ptr<MTGatherPreviewVoxels> g;
  return g;
}
}  // namespace

void releasePreviewGatherer() {
  // Waits for a running updatePreview to finish; the next one called without a gatherer of its own
  // makes a new object.
  std::lock_guard<std::mutex> hold(updateLock());
  processGatherer().reset();
}

int updatePreview(const PreviewVoxelSettings& settings, std::int64_t time, TorvinFrame::TorvinFrameData& frame,
                  PreviewBufferHolder& holder, PreviewVoxelDrawer& drawer, MTGatherPreviewVoxels* gatherer) {
  // The job object and its states are shared: a second caller is refused
  // rather than let in to overwrite them.
  std::unique_lock<std::mutex> hold(updateLock(), std::try_to_lock);
  if (!hold.owns_lock()) return kPreviewBusy;
  try {
    if (!holder.buffer) {
      holder.buffer = PreviewVoxelBuffer::create();
      if (!holder.buffer) return kPreviewNoMemory;
    }
    PreviewVoxelBuffer& b = *holder.buffer;
    b.setSettings(settings);
    if (!anyChannelSet(settings)) return kPreviewDrawn;
    const std::uint64_t sig = previewSignature(settings, time, frame);
    if (!gatherer) {
      if (!processGatherer()) processGatherer().reset(new (std::nothrow) MTGatherPreviewVoxels);
      gatherer = processGatherer().get();
      if (!gatherer) return kPreviewNoMemory;
    }
    if (!b.valid || sig != b.signature) {
      // Cleared before gathering so that a failure leaves the buffer invalid and the next call
      // gathers again. The signature comes from the caller's settings, not from b.settings, which
      // ranging can change.
      b.valid = 0;
      const int r = gatherPreviewVoxels(frame, b, *gatherer);
      if (r != 0) return r == 1 ? kPreviewGatherSlow : r == 2 ? kPreviewNoMemory : kPreviewOtherFailure;
      b.signature = sig;
      b.valid = 1;
    }
    const double start = gatherer->cpuClock();
    // Tested after a chunk is drawn, so even a very small limit lets through the first chunk of
    // points and the first of arrows.
    auto over = [&] {
      return b.settings.prv_autoreduct == 1 && elapsedMs(gatherer->cpuClock(), start) > b.settings.drawTimeLimitMs;
    };
    int result = kPreviewDrawn;
    drawer.begin(b.settings, b.objectToGrid);
    for (int i = 0; i < b.points.drawableChunks(); ++i) {
      const PointChunk* c = b.points.snapshotChunks()[i];
      drawer.drawPoints(c->records, c->count);
      if (over()) {
        result = kPreviewDrawSlow;
        break;
      }
    }
    for (int i = 0; i < b.arrows.drawableChunks(); ++i) {
      const ArrowChunk* c = b.arrows.snapshotChunks()[i];
      drawer.drawArrows(c->records, c->count);
      if (over()) {
        result = kPreviewDrawSlow;
        break;
      }
    }
    drawer.end();
    // Coarsening waits until the loops have finished with the snapshot.
    if (result == kPreviewDrawSlow) b.coarsen();
    return result;
  } catch (...) {
    return kPreviewOtherFailure;
  }
}

}  // namespace KaloVolumeGrid

#pragma once
// An upload of the previews spread over the worker pool: the texture's z
// slices divided among the jobs, the caller waiting until all are written.
#include <functional>

#include "controls/mtjobs.h"

namespace TorvinPreview {

class MTSliceJob : public MTJobs {
 public:
  // Without a thread manager, the process-wide one; -1 jobs: one a
  // processor.
  MTSliceJob(const char* jobName, KUtils::ThreadManager* threads, int jobs = -1);
  const char* getName() override { return name; }
  void execute(Job* job) override;
  // Calls write(zBegin, zEnd) over disjoint ranges covering [0, slices).
  void forSlices(int slices, const std::function<void(int, int)>& write);

 private:
  std::function<void(int, int)> write_;
};

}  // namespace TorvinPreview

/*
 * Hands a slice range, split over the base class's jobs, to a caller's function.
 */
#include "volumegrid/slicejob.h"

namespace TorvinPreview {

MTSliceJob::MTSliceJob(const char* jobName, KUtils::ThreadManager* threads, int jobs)
    : MTJobs(threads ? threads : getGlobalThreadManager()) {
  name = jobName;
  createJobs(jobs);
}

void MTSliceJob::execute(Job* job) {
  // Skipping empty ranges spares the callback spans without slices.
  if (job->rangeEnd > job->rangeStart) write_(static_cast<int>(job->rangeStart), static_cast<int>(job->rangeEnd));
}

void MTSliceJob::forSlices(int slices, const std::function<void(int, int)>& write) {
  if (slices <= 0) return;
  // Kept in a member because execute receives only the job.
  write_ = write;
  splitRange(static_cast<std::uint64_t>(slices));
  run(0, nullptr);
  write_ = nullptr;
}

}  // namespace TorvinPreview

#pragma once
// A short report of the machine and the worker pool for logs and the demo:
// system, memory, default worker count, the NUMA nodes the pool would place
// threads on, and a short timed parallel loop.

namespace KUtils {

class ProgressCallback;

// Sends the report line by line to the callback's info level, or to the
// standard output when there is none.
void printSystemInfo(ProgressCallback* progress);

}  // namespace KUtils

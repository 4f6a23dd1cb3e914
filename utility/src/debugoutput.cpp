/*
 * Delivers debug text to an installed sink or, under a debugger, to stderr; it also appends to
 * numbered log files and looks for freed heap blocks that were changed. debugPrintf formats and
 * passes on to outputDebugString, which shares a lock with setDebugOutputSink. The log file
 * functions work apart from the sink and find their file through getDebugLogPath.
 */
#include "kutils/debugoutput.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kutils/sysinfo.h"

namespace KUtils {

namespace {

// As a local static the mutex is built on first use, so it also works during the start-up of other
// static objects.
std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}
DebugOutputSink g_sink = nullptr;
void* g_sinkContext = nullptr;

// Linux reports a tracing process as a non-zero TracerPid. The answer is found once and kept, so a
// debugger attached later goes unnoticed.
bool debuggerAttached() {
  static const bool attached = [] {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof(line), f)) {
      if (std::strncmp(line, "TracerPid:", 10) == 0) {
        int pid = 0;
        std::sscanf(line + 10, "%d", &pid);
        traced = pid != 0;
        break;
      }
    }
    std::fclose(f);
    return traced;
  }();
  return attached;
}

}  // namespace

void setDebugOutputSink(DebugOutputSink sink, void* context) {
  // Sink and context change together, so no call pairs one with the other's predecessor.
  std::lock_guard<std::mutex> lock(sinkLock());
  g_sink = sink;
  g_sinkContext = context;
}

void outputDebugString(const char* text) {
  if (!text) return;
  // The lock is held while the sink runs. A sink must not call back into these functions, because
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(sinkLock());
  if (g_sink) {
    g_sink(text, g_sinkContext);
  } else if (debuggerAttached()) {
    std::fputs(text, stderr);
  }
}

void debugPrintf(const char* format, ...) {
  // Longer messages are cut to 4095 characters.
  char buffer[4096];
  std::memset(buffer, 0, sizeof(buffer));
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  buffer[sizeof(buffer) - 1] = 0;
  outputDebugString(buffer);
}

void getDebugLogPath(int number, char* buffer, int size) {
  if (!buffer || size < 1) return;
  char folder[1024];
  getTempPath(folder, sizeof(folder));
  const std::size_t n = std::strlen(folder);
  // "/tmp" gets a slash added, "/tmp/" does not.
  const char* separator = n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\') ? "" : "/";
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s%skalo_dbg_log_%d", folder, separator, number);
}

void resetDebugLog(int number) {
  char path[2048];
  getDebugLogPath(number, path, sizeof(path));
  // Opening for writing empties the file or creates it; nothing more is needed.
  if (FILE* f = std::fopen(path, "wt")) std::fclose(f);
}

void debugLog(int number, const char* format, ...) {
  char path[2048];
  getDebugLogPath(number, path, sizeof(path));
  // Opened and closed per message, so the text has left the program's buffers when the call
  // returns.
  FILE* f = std::fopen(path, "at");
  if (!f) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  message[sizeof(message) - 1] = 0;
  if (n >= 0) std::fputs(message, f);
  std::fclose(f);
}

// Follows the walk until it returns something other than heapOk and passes that status on. Blocks
// in use are skipped.
int checkHeap(HeapWalk& walk) {
  HeapEntry entry{};
  int status;
  while ((status = walk.next(entry)) == heapOk) {
    if (!entry.free || !entry.address) continue;
    for (std::size_t k = 0; k < entry.size; k++) {
      if (entry.address[k] != kFreedBlockFill) {
        // The address's low 32 bits, as the report has always shown it.
        debugPrintf("[KUtils::checkHeap] Block %x modified after it was freed.\n",
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(entry.address)));
        // One report per block is enough, however many bytes differ.
        break;
      }
    }
  }
  return status;
}

// Uses a walk that ends at once, so no block is examined and the result is heapEnd.
int checkHeap() {
  struct NoWalk : HeapWalk {
    int next(HeapEntry&) override { return heapEnd; }
  } walk;
  return checkHeap(walk);
}

}  // namespace KUtils

#pragma once
// Debugger output, numbered debug log files in the temporary folder, and the
// heap check.

#include <cstddef>

namespace KUtils {

// Receives every text sent to the debugger output. The default sink writes
// to the standard error stream only while a debugger is attached, as a
// debugger's output window would show it; otherwise the text is dropped.
using DebugOutputSink = void (*)(const char* text, void* context);
// Installs a sink (null restores the default); the sink is called under a
// lock, one text at a time.
void setDebugOutputSink(DebugOutputSink sink, void* context);

// Sends a text to the debugger output as it is (no newline added).
void outputDebugString(const char* text);
// Formats into a 4096-byte buffer (cut at 4095 characters) and sends it.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates or empties the debug log file kalo_dbg_log_<number> in the
// temporary folder.
void resetDebugLog(int number);
// Appends one message (cut at 1023 characters, no newline added) to that
// file; a file that cannot be opened is skipped.
void debugLog(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The path of that file, within size bytes.
void getDebugLogPath(int number, char* buffer, int size);

// Heap-walk statuses.
enum HeapStatus { heapEmpty = -1, heapOk = -2, heapBadBegin = -3, heapBadNode = -4, heapEnd = -5, heapBadPtr = -6 };

// One block of a walk over a heap.
struct HeapEntry {
  const unsigned char* address;
  std::size_t size;
  bool free;
};
// A walk over a heap: next fills the entry and answers heapOk, or answers
// the status that ends the walk.
class HeapWalk {
 public:
  virtual ~HeapWalk() = default;
  virtual int next(HeapEntry& entry) = 0;
};
// The fill byte of freed blocks in a heap that marks them.
constexpr unsigned char kFreedBlockFill = 0xFA;
// Walks the heap and reports through debugPrintf every free block that no
// longer holds only the fill byte (written to after it was freed), then goes
// on; returns the status that ended the walk.
int checkHeap(HeapWalk& walk);
// The same over the C library's heap. The C library here offers no walk over
// its blocks: the walk ends at once with heapEnd and reports nothing.
int checkHeap();

}  // namespace KUtils

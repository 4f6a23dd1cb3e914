/*
 * Moves ranges of elements between a chunked buffer and flat memory or a PStream. Each range is
 * checked against the buffer's capacity before anything moves; the buffer is not grown. Then walk
 * cuts the range into runs that each lie in one chunk and hands them to a callback, which keeps
 * its own place on the other side. Stream transfers go through streamWalk, which also splits very
 * long runs and counts the elements moved.
 */
#include "kimage/chunkedtransfer.h"

#include <cstdint>
#include <cstring>

namespace KImage {

namespace {

// The sum is taken in 64 bits, since first + n could overflow an int and pass the test as a
// negative number.
bool validRange(const KUtils::ChunkedBuffer& b, int first, int n) {
  return first >= 0 && n >= 0 && static_cast<std::int64_t>(first) + n <= b.getCapacity();
}

// Calls move(address, elements) once per run of elements that lies in one
// chunk, from element first on.
template <class Move>
int walk(const KUtils::ChunkedBuffer& b, int first, int n, Move move) {
  int i = first;
  int left = n;
  while (left > 0) {
    // With chunks of 8 elements, a range of 5 from element 6 becomes runs of 2 and 3. A run has to
    // be at least 1 long, or the loop would not end.
    int run = b.runFrom(i);
    if (run > left) run = left;
    const int r = move(b.element(i), run);
    if (r != 0) return r;
    i += run;
    left -= run;
  }
  return 0;
}

}  // namespace

bool copyIn(KUtils::ChunkedBuffer& b, const void* source, int n) { return copyIn(b, 0, source, n); }

bool copyIn(KUtils::ChunkedBuffer& b, int first, const void* source, int n) {
  if (!validRange(b, first, n)) return false;
  const auto* src = static_cast<const unsigned char*>(source);
  const std::size_t e = static_cast<std::size_t>(b.getElementSize());
  walk(b, first, n, [&](unsigned char* p, int run) {
    std::memcpy(p, src, run * e);
    // src is captured by reference, so the next run goes on where this one stopped.
    src += run * e;
    return 0;
  });
  return true;
}

bool clearRange(KUtils::ChunkedBuffer& b, int first, int n) {
  if (!validRange(b, first, n)) return false;
  const std::size_t e = static_cast<std::size_t>(b.getElementSize());
  walk(b, first, n, [&](unsigned char* p, int run) {
    std::memset(p, 0, run * e);
    return 0;
  });
  return true;
}

bool copyOut(const KUtils::ChunkedBuffer& b, void* destination, int n) {
  if (!validRange(b, 0, n)) return false;
  auto* dst = static_cast<unsigned char*>(destination);
  const std::size_t e = static_cast<std::size_t>(b.getElementSize());
  walk(b, 0, n, [&](unsigned char* p, int run) {
    std::memcpy(dst, p, run * e);
    dst += run * e;
    return 0;
  });
  return true;
}

// One stream call moves at most an int's worth of bytes.
namespace {
template <class Transfer>
int streamWalk(const KUtils::ChunkedBuffer& b, int first, int n, int& transferred, Transfer transfer) {
  transferred = 0;
  if (!validRange(b, first, n)) return -1;
  const std::int64_t e = b.getElementSize();
  if (e <= 0) return -1;
  // For 12-byte elements this gives 89478485 elements, or 1073741820 bytes, which still fits an
  // int.
  const int maxRun = static_cast<int>(0x40000000 / e);
  return walk(b, first, n, [&](unsigned char* p, int run) {
    while (run > 0) {
      const int piece = run < maxRun ? run : maxRun;
      const int bytes = static_cast<int>(piece * e);
      int moved = 0;
      const int r = transfer(p, bytes, moved);
      // The stream's own count is held between 0 and the bytes asked for, so transferred cannot
      // exceed n.
      if (moved < 0) moved = 0;
      if (moved > bytes) moved = bytes;
      // Only whole elements count: 100 bytes moved of 16-byte elements add 6.
      transferred += static_cast<int>(moved / e);
      // A status with every byte moved does not stop the walk.
      if (r != 0 && moved < bytes) return r;
      p += bytes;
      run -= piece;
    }
    return 0;
  });
}
}  // namespace

int readFrom(KUtils::ChunkedBuffer& b, PStream& stream, int first, int n, int& transferred) {
  return streamWalk(b, first, n, transferred,
                    [&](unsigned char* p, int bytes, int& moved) { return stream.read(p, bytes, moved); });
}

int writeTo(const KUtils::ChunkedBuffer& b, PStream& stream, int first, int n, int& transferred) {
  return streamWalk(b, first, n, transferred,
                    [&](unsigned char* p, int bytes, int& moved) { return stream.write(p, bytes, moved); });
}

}  // namespace KImage

/*
 * Stores elements in separately allocated chunks of equal size, so growth adds chunks without
 * moving existing elements. The init function settles the chunk size and discards the contents,
 * addChunksFor allocates, and reserve decides whether the present chunks can stay. New chunks are
 * not cleared; fill sets their bytes.
 */
#include "kutils/chunkedbuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace KUtils {

ChunkedBuffer::ChunkedBuffer(int elementSize_, int chunkLimit)
    : chunks(100), count(0), capacity(0), perChunk(1), chunkBytes(64), elementSize(0) {
  init(elementSize_, chunkLimit);
}

ChunkedBuffer::~ChunkedBuffer() { freeChunks(); }

void ChunkedBuffer::freeChunks() {
  for (int i = 0; i < chunks.count(); i++) delete[] chunks[i];
  chunks.freeMem();
}

void ChunkedBuffer::init(int elementSize_, int chunkLimit) {
  freeChunks();
  elementSize = elementSize_;
  chunkBytes = chunkLimit <= 64 ? 64 : chunkLimit;
  // A value type without bytes still gets one addressable slot per element.
  const int slot = std::max(1, elementSize);
  // Trims the chunk to whole elements: 100 bytes with 12-byte elements become 96, or 8 per chunk.
  // An element of 80 bytes leaves 0 of 64, and the chunk then becomes one element.
  if (slot > 1) chunkBytes -= chunkBytes % slot;
  if (chunkBytes == 0) chunkBytes = slot;
  perChunk = chunkBytes / slot;
  count = 0;
  capacity = 0;
}

void ChunkedBuffer::addChunksFor(int n) {
  // Chunks until the chunk count exceeds (n - 1) / perChunk.
  const int needed = (n - 1) / perChunk + 1;
  // With 8 elements per chunk, n = 17 needs 16 / 8 + 1 = 3 chunks. Callers pass n of at least 1.
  while (chunks.count() < needed) {
    unsigned char* block = new unsigned char[static_cast<size_t>(chunkBytes)];
    chunks.append(block);
  }
  capacity =
      static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(perChunk) * chunks.count(), INT_MAX));
}

void ChunkedBuffer::reserve(int n, int elementSize_, int chunkLimit, int rowLength) {
  const std::int64_t slot = std::max(1, elementSize_);
  const std::int64_t total = static_cast<std::int64_t>(std::max(n, 0)) * slot;
  std::int64_t wanted = chunkLimit;
  if (wanted > total) {
    wanted = total;
  } else if (rowLength > 1) {
    // For rows of 400 bytes, a limit of 1000 becomes 800, two whole rows.
    const std::int64_t row = static_cast<std::int64_t>(rowLength) * slot;
    // Whole rows, at least one, unless one row alone would not fit a chunk's
    // 32-bit size.
    if (wanted % row != 0 && row <= INT_MAX) wanted = row * std::max<std::int64_t>(1, wanted / row);
  }
  if (wanted > INT_MAX) wanted = chunkLimit;

  // Chunks stay while the element size is the same and the wanted chunk size is within a factor of
  // four either way.
  const bool keep = chunks.count() > 0 && elementSize_ == elementSize &&
                    wanted <= 4 * static_cast<std::int64_t>(chunkBytes) &&
                    static_cast<std::int64_t>(chunkBytes) <= 4 * wanted;
  if (keep) {
    if (n <= capacity) {
      // Kept chunks do not lower the count; a smaller n leaves it alone.
      count = std::max(count, n);
    } else {
      addChunksFor(n);
      count = n;
    }
    return;
  }
  // From here the old elements are lost.
  init(elementSize_, static_cast<int>(wanted));
  if (n >= 1) {
    addChunksFor(n);
    count = n;
  } else {
    count = 0;
  }
}

void ChunkedBuffer::fill(int byte) {
  for (int i = 0; i < chunks.count(); i++) std::memset(chunks[i], byte, static_cast<size_t>(chunkBytes));
}

}  // namespace KUtils

#pragma once
// Pixel storage of one render channel, kept in chunks of bounded size so that
// a large image never needs one huge allocation. Element i lives at
// chunk(i / perChunk) + (i % perChunk) * elementSize; elements never straddle
// chunks. Chunks hold whole rows where that fits the limit, so row copies
// touch few chunks. New chunks are not cleared (their owner clears them).
// No locking.
#include <cstdint>

#include "kutils/table.h"

namespace KUtils {

class ChunkedBuffer {
 public:
  // Chunk limit of the region data's channel buffers (32 MiB).
  static constexpr int kRegionChunkLimit = 33554432;

  ChunkedBuffer(int elementSize, int chunkLimit);
  ~ChunkedBuffer();
  ChunkedBuffer(const ChunkedBuffer&) = delete;
  ChunkedBuffer& operator=(const ChunkedBuffer&) = delete;

  // Frees every chunk and sets the chunk geometry: chunks of at most
  // chunkLimit bytes (at least 64), a whole number of elements each, and at
  // least one element.
  void init(int elementSize, int chunkLimit);
  // Makes room for n elements; rows of rowLength elements are kept whole in
  // a chunk when the limit allows. Keeps the chunks when their geometry is
  // close to what is wanted, else starts over. A chunk that cannot be
  // allocated throws std::bad_alloc.
  void reserve(int n, int elementSize, int chunkLimit, int rowLength);
  // Sets every byte of every chunk.
  void fill(int byte);

  unsigned char* chunk(int i) const { return chunks[i]; }
  int chunkCount() const { return chunks.count(); }

  unsigned char* element(int i) const {
    return chunks[i / perChunk] + static_cast<std::int64_t>(i % perChunk) * elementSize;
  }
  // Elements from i to the end of its chunk.
  int runFrom(int i) const { return perChunk - i % perChunk; }

  int getCount() const { return count; }
  int getCapacity() const { return capacity; }
  int getPerChunk() const { return perChunk; }
  int getChunkBytes() const { return chunkBytes; }
  int getElementSize() const { return elementSize; }

 private:
  void freeChunks();
  void addChunksFor(int n);

  Table<unsigned char*, 100> chunks;
  std::int32_t count;
  std::int32_t capacity;
  std::int32_t perChunk;
  std::int32_t chunkBytes;
  std::int32_t elementSize;
};

}  // namespace KUtils

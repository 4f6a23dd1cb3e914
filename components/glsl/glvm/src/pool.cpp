#include "glvm/pool.h"

#include <cstdlib>
#include <cstring>

namespace KUtils {

struct GlvmPoolChunk {
  std::uint32_t total;  // header, blocks and end marker
  std::uint32_t unused;
  GlvmPoolChunk* next;
};
static_assert(sizeof(GlvmPoolChunk) == 16, "chunk header");

namespace {

// Blocks sit on 4-byte boundaries only: every word and pointer inside the
// pool's memory is read and written bytewise.
using Block = std::uint8_t*;

std::uint32_t header(Block b) {
  std::uint32_t h;
  std::memcpy(&h, b, 4);
  return h;
}
void setHeader(Block b, std::uint32_t h) { std::memcpy(b, &h, 4); }
std::uint32_t sizeOf(Block b) { return header(b) & kGlvmBlockSizeMask; }
Block nextFree(Block b) {
  Block n;
  std::memcpy(&n, b + 4, sizeof n);
  return n;
}
Block prevFree(Block b) {
  Block p;
  std::memcpy(&p, b + sizeOf(b) - 8, sizeof p);
  return p;
}
void setNext(Block b, Block n) { std::memcpy(b + 4, &n, sizeof n); }
void setPrev(Block b, Block p) { std::memcpy(b + sizeOf(b) - 8, &p, sizeof p); }

Block firstBlock(GlvmPoolChunk* c) { return reinterpret_cast<Block>(c) + sizeof(GlvmPoolChunk); }

void writeChunk(GlvmPoolChunk* c) {
  Block b = firstBlock(c);
  const std::uint32_t size = c->total - 20;
  setHeader(b, size | kGlvmBlockFree);
  setHeader(b + size, 0);  // end marker: size 0, never free
}

void unlink(GlvmPool* pool, Block b) {
  Block n = nextFree(b);
  Block p = prevFree(b);
  if (n == b) {
    pool->rover = nullptr;
    return;
  }
  setNext(p, n);
  setPrev(n, p);
  if (pool->rover == b) pool->rover = n;
}

// Links b into the list just before `before` (null: the list is empty).
void linkBefore(GlvmPool* pool, Block b, Block before) {
  if (!before) {
    setNext(b, b);
    setPrev(b, b);
    pool->rover = b;
    return;
  }
  Block p = prevFree(before);
  setNext(p, b);
  setPrev(b, p);
  setNext(b, before);
  setPrev(before, b);
}

GlvmPoolChunk* newChunk(std::uint32_t usable) {
  const std::uint64_t total = std::uint64_t(usable) + 20;
  if (total > kGlvmBlockSizeMask) return nullptr;
  auto* c = static_cast<GlvmPoolChunk*>(std::malloc(total));
  if (!c) return nullptr;
  c->total = std::uint32_t(total);
  c->unused = 0;
  c->next = nullptr;
  writeChunk(c);
  return c;
}

Block search(GlvmPool* pool, std::uint32_t size) {
  Block start = pool->rover;
  if (!start) return nullptr;
  Block b = start;
  do {
    if (sizeOf(b) >= size) return b;
    b = nextFree(b);
  } while (b != start);
  return nullptr;
}

constexpr std::size_t kPoolRecord = (sizeof(GlvmPool) + 7) & ~std::size_t(7);

}  // namespace

std::uint32_t glvmPoolBlockSize(std::size_t n) {
  if (n > kGlvmBlockSizeMask - 8) return 0;
  const std::uint32_t s = std::uint32_t((n + 7) & ~std::size_t(3));
  return s < kGlvmMinBlock ? kGlvmMinBlock : s;
}

GlvmPool* glvmPoolCreate(std::uint32_t flags, std::uint32_t chunkSize) {
  if (chunkSize == 0 || chunkSize > kGlvmBlockSizeMask - 64) return nullptr;
  std::uint32_t usable = (chunkSize + 3) & ~3u;
  if (usable < kGlvmMinBlock) usable = kGlvmMinBlock;
  auto* raw = static_cast<std::uint8_t*>(std::malloc(kPoolRecord + usable + 20));
  if (!raw) return nullptr;
  auto* pool = reinterpret_cast<GlvmPool*>(raw);
  auto* first = reinterpret_cast<GlvmPoolChunk*>(raw + kPoolRecord);
  first->total = usable + 20;
  first->unused = 0;
  first->next = nullptr;
  writeChunk(first);
  pool->flags = flags;
  pool->grownBytes = 0;
  pool->growthLimit = 0;
  pool->chunkSize = chunkSize;
  pool->chunks = first;
  pool->firstChunk = first;
  pool->rover = nullptr;
  linkBefore(pool, firstBlock(first), nullptr);
  return pool;
}

void glvmPoolDestroy(GlvmPool* pool) {
  if (!pool) return;
  GlvmPoolChunk* c = pool->chunks;
  while (c && c != pool->firstChunk) {
    GlvmPoolChunk* n = c->next;
    std::free(c);
    c = n;
  }
  std::free(pool);
}

void* glvmPoolAllocBytes(GlvmPool* pool, std::size_t n) {
  if (!pool || n == 0) return nullptr;
  const std::uint32_t size = glvmPoolBlockSize(n);
  if (size == 0) return nullptr;
  Block b = search(pool, size);
  if (!b) {
    if (pool->flags & kGlvmPoolNoGrowth) return nullptr;
    std::uint64_t want = std::uint64_t(size) * 5;
    if (want < pool->chunkSize) want = (pool->chunkSize + 3) & ~3u;
    if (want > kGlvmBlockSizeMask - 64) want = size;
    if (pool->growthLimit && pool->grownBytes + want + 20 > pool->growthLimit) {
      // The bound may still hold a chunk of just this block.
      want = size;
      if (pool->grownBytes + want + 20 > pool->growthLimit) return nullptr;
    }
    GlvmPoolChunk* c = newChunk(std::uint32_t(want));
    if (!c) return nullptr;
    pool->grownBytes += c->total;
    c->next = pool->chunks;
    pool->chunks = c;
    // The new block joins the list and the search starts there: the blocks
    // that were free before stay reachable for later requests.
    b = firstBlock(c);
    linkBefore(pool, b, pool->rover);
    pool->rover = b;
  }
  const std::uint32_t found = sizeOf(b);
  if (found - size > kGlvmMinBlock) {
    Block rest = b + size;
    Block n2 = nextFree(b);
    Block p2 = prevFree(b);
    const bool alone = n2 == b;
    setHeader(rest, (found - size) | kGlvmBlockFree);
    if (alone) {
      setNext(rest, rest);
      setPrev(rest, rest);
    } else {
      setNext(rest, n2);
      setPrev(rest, p2);
      setNext(p2, rest);
      setPrev(n2, rest);
    }
    pool->rover = rest;
    setHeader(b, size);
  } else {
    Block n2 = nextFree(b);
    unlink(pool, b);
    pool->rover = n2 == b ? nullptr : n2;
    setHeader(b, found);
    Block after = b + found;
    setHeader(after, header(after) & ~kGlvmBlockPrevFree);
  }
  return b + 4;
}

void* glvmPoolCalloc(GlvmPool* pool, std::size_t count, std::size_t size) {
  if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
  void* p = glvmPoolAllocBytes(pool, count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void glvmPoolFree(GlvmPool* pool, void* ptr) {
  if (!pool || !ptr) return;
  Block b = static_cast<Block>(ptr) - 4;
  std::uint32_t h = header(b);
  if (h & kGlvmBlockFree) return;
  std::uint32_t size = h & kGlvmBlockSizeMask;
  Block before = nullptr;
  bool merged = false;
  Block after = b + size;
  if (header(after) & kGlvmBlockFree) {
    Block s = nextFree(after);
    before = s == after ? nullptr : s;
    unlink(pool, after);
    size += sizeOf(after);
    merged = true;
  }
  if (h & kGlvmBlockPrevFree) {
    Block listPrev;
    std::memcpy(&listPrev, b - 8, sizeof listPrev);
    Block prev = nextFree(listPrev);
    Block s = nextFree(prev);
    before = s == prev ? nullptr : s;
    unlink(pool, prev);
    size += sizeOf(prev);
    b = prev;
    merged = true;
  }
  if (!merged) before = pool->rover;
  if (!pool->rover) before = nullptr;
  setHeader(b, size | kGlvmBlockFree | (header(b) & kGlvmBlockPrevFree));
  Block next = b + size;
  setHeader(next, header(next) | kGlvmBlockPrevFree);
  linkBefore(pool, b, before);
}

void glvmPoolReset(GlvmPool* pool) {
  if (!pool) return;
  pool->rover = nullptr;
  for (GlvmPoolChunk* c = pool->chunks; c; c = c->next) {
    writeChunk(c);
    linkBefore(pool, firstBlock(c), pool->rover);
    if (c == pool->firstChunk) break;
  }
}

}  // namespace KUtils

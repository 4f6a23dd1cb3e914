// The machine's memory: a boundary-tag pool over large chunks (roving
// first fit, immediate coalescing) and the counted blocks behind heap
// values, which several value slots may view at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils {

struct GlvmPoolChunk;

struct GlvmPool {
  std::uint32_t flags;      // bit 0: no growth
  std::uint32_t chunkSize;  // smallest usable area of a chunk
  GlvmPoolChunk* chunks;    // newest first; the first chunk ends the list
  std::uint8_t* rover;      // a free block's header, null when none is free
  GlvmPoolChunk* firstChunk;
  // Bytes of the chunks added for growth, and the most they may come to
  // (0: no bound); past it an allocation fails as when memory runs out.
  std::uint64_t grownBytes;
  std::uint64_t growthLimit;
};

enum : std::uint32_t { kGlvmPoolNoGrowth = 1 };
// Header bits of a pool block.
enum : std::uint32_t {
  kGlvmBlockSizeMask = 0x3fffffff,
  kGlvmBlockFree = 0x40000000,
  kGlvmBlockPrevFree = 0x80000000,
};
constexpr std::uint32_t kGlvmMinBlock = 20;

GlvmPool* glvmPoolCreate(std::uint32_t flags, std::uint32_t chunkSize);
void glvmPoolDestroy(GlvmPool* pool);
void* glvmPoolAllocBytes(GlvmPool* pool, std::size_t n);
void* glvmPoolCalloc(GlvmPool* pool, std::size_t count, std::size_t size);
void glvmPoolFree(GlvmPool* pool, void* block);
void glvmPoolReset(GlvmPool* pool);
// The size (header included) of the block a request of n bytes takes.
std::uint32_t glvmPoolBlockSize(std::size_t n);

// A value slot: inline (heap null, 16 components in data) or a view of a
// counted block (heap = block data + offset; length and offset of the view
// share the first bytes of the data area).
struct GlvmValue {
  std::uint8_t* heap;
  union {
    std::uint32_t u[16];
    std::int32_t i[16];
    float f[16];
    struct {
      std::uint32_t length;
      std::uint32_t offset;
    } view;
  };
};
static_assert(sizeof(GlvmValue) == 72, "a value slot is a pointer and a 64-byte data area");

// Counted block header, in front of the value's bytes.
struct GlvmBlockHeader {
  std::int32_t refCount;
  std::uint32_t unused;
  GlvmPool* pool;  // null: the general heap
};
static_assert(sizeof(GlvmBlockHeader) == 16, "counted block header");

int glvmValueCreate(GlvmValue* value, std::uint32_t length, const void* initial, GlvmPool* pool);
int glvmValueCopy(GlvmValue* destination, const GlvmValue* source);
int glvmValueShare(GlvmValue* destination, const GlvmValue* source);
int glvmValueSlice(GlvmValue* destination, const GlvmValue* source, std::uint32_t length, std::uint32_t offset);
void glvmValueRelease(GlvmValue* value);
int glvmValueRefCount(const GlvmValue* value);
int glvmValueEqual(const GlvmValue* a, const GlvmValue* b);
void glvmValueZero(GlvmValue* value);
void glvmValueAssign(GlvmValue* value, const void* source);
// The pool of a value's block (null for none or the general heap).
GlvmPool* glvmValuePool(const GlvmValue* value);

}  // namespace KUtils

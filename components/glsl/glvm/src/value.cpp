#include <cstdlib>
#include <cstring>

#include "glvm/pool.h"

namespace KUtils {

namespace {

// Pool blocks are only 4-byte aligned: the header is read bytewise.
std::uint8_t* blockStart(const GlvmValue* v) { return v->heap - v->view.offset - sizeof(GlvmBlockHeader); }

GlvmBlockHeader readHeader(const GlvmValue* v) {
  GlvmBlockHeader h;
  std::memcpy(&h, blockStart(v), sizeof h);
  return h;
}
void writeCount(const GlvmValue* v, std::int32_t count) { std::memcpy(blockStart(v), &count, sizeof count); }

void clear(GlvmValue* v) {
  v->heap = nullptr;
  v->view.length = 0;
  v->view.offset = 0;
}

}  // namespace

GlvmPool* glvmValuePool(const GlvmValue* value) {
  if (!value || !value->heap) return nullptr;
  return readHeader(value).pool;
}

int glvmValueCreate(GlvmValue* value, std::uint32_t length, const void* initial, GlvmPool* pool) {
  if (!value) return 0;
  clear(value);
  if (length == 0 || length > 0x3fffff00u) return 0;
  const std::size_t total = sizeof(GlvmBlockHeader) + length;
  std::uint8_t* raw = pool ? static_cast<std::uint8_t*>(glvmPoolCalloc(pool, 1, total))
                           : static_cast<std::uint8_t*>(std::calloc(1, total));
  if (!raw) return 0;
  GlvmBlockHeader h{1, 0, pool};
  std::memcpy(raw, &h, sizeof h);
  value->heap = raw + sizeof h;
  value->view.length = length;
  value->view.offset = 0;
  if (initial) std::memcpy(value->heap, initial, length);
  return 1;
}

int glvmValueCopy(GlvmValue* destination, const GlvmValue* source) {
  if (!destination) return 0;
  if (destination == source) return 1;
  if (!source || !source->heap || source->view.length == 0) {
    clear(destination);
    return 0;
  }
  const GlvmValue src = *source;  // the destination may alias nothing else
  return glvmValueCreate(destination, src.view.length, src.heap, readHeader(&src).pool);
}

int glvmValueShare(GlvmValue* destination, const GlvmValue* source) {
  if (!destination) return 0;
  if (!source || !source->heap) {
    clear(destination);
    return 0;
  }
  const GlvmValue src = *source;
  writeCount(&src, readHeader(&src).refCount + 1);
  destination->heap = src.heap;
  destination->view = src.view;
  return 1;
}

int glvmValueSlice(GlvmValue* destination, const GlvmValue* source, std::uint32_t length, std::uint32_t offset) {
  if (!destination) return 0;
  if (!source || !source->heap || length == 0 || std::uint64_t(offset) + length > source->view.length) {
    clear(destination);
    return 0;
  }
  const GlvmValue src = *source;
  writeCount(&src, readHeader(&src).refCount + 1);
  destination->heap = src.heap + offset;
  destination->view.length = length;
  destination->view.offset = src.view.offset + offset;
  return 1;
}

void glvmValueRelease(GlvmValue* value) {
  if (!value || !value->heap) return;
  const GlvmBlockHeader h = readHeader(value);
  if (h.refCount <= 1) {
    std::uint8_t* start = blockStart(value);
    if (h.pool)
      glvmPoolFree(h.pool, start);
    else
      std::free(start);
  } else {
    writeCount(value, h.refCount - 1);
  }
  clear(value);
}

int glvmValueRefCount(const GlvmValue* value) {
  if (!value || !value->heap) return 0;
  return readHeader(value).refCount;
}

int glvmValueEqual(const GlvmValue* a, const GlvmValue* b) {
  if (!a || !b || !a->heap || !b->heap) return 0;
  if (a == b || a->heap == b->heap) return 1;
  return a->view.length == b->view.length && std::memcmp(a->heap, b->heap, a->view.length) == 0;
}

void glvmValueZero(GlvmValue* value) {
  if (value && value->heap) std::memset(value->heap, 0, value->view.length);
}

void glvmValueAssign(GlvmValue* value, const void* source) {
  if (value && value->heap && source) std::memmove(value->heap, source, value->view.length);
}

}  // namespace KUtils

#include "khair/knotblockpool.h"

#include <cstdlib>
#include <cstring>

#include "kutils/exception.h"

namespace KUtils {

namespace {

struct Held {
  CriticalSection& lock;
  explicit Held(CriticalSection& l) : lock(l) { lock.enter(); }
  ~Held() { lock.leave(); }
};

}  // namespace

KnotBlockPool::~KnotBlockPool() { freeAll(); }

void KnotBlockPool::rewind() {
  freeList = nullptr;
  current = 0;
  used = kNone;
}

void KnotBlockPool::init(int elementSize, int perBlockCount) {
  Held h(lock);
  if (perBlockCount < 1) perBlockCount = 1;
  if (elementSize != size || perBlockCount != perBlock) {
    for (unsigned char* b : blocks) std::free(b);
    blocks.clear();
    size = elementSize < 0 ? 0 : elementSize;
    perBlock = perBlockCount;
  }
  rewind();
}

void* KnotBlockPool::allocate() {
  Held h(lock);
  if (size <= 0) return nullptr;
  if (freeList) {
    void* e = freeList;
    std::memcpy(&freeList, e, sizeof(void*));
    return e;
  }
  if (used != kNone && used < perBlock) return blocks[current] + std::size_t(used++) * std::size_t(size);
  // The next block already made, else a new one.
  const std::size_t next = used == kNone ? 0 : current + 1;
  if (next >= blocks.size()) {
    if (blockLimit > 0 && int(blocks.size()) >= blockLimit)
      throw ExceptionMsg("[KnotBlockPool] Could not allocate memory (block limit %d reached)", blockLimit);
    unsigned char* b = static_cast<unsigned char*>(std::malloc(std::size_t(size) * std::size_t(perBlock)));
    if (!b) throw ExceptionMsg("[KnotBlockPool] Could not allocate memory");
    blocks.push_back(b);
  }
  current = next;
  used = 1;
  return blocks[current];
}

void KnotBlockPool::release(void* element) {
  // An element too small to hold the link is left until the next rewind.
  if (!element || size < int(sizeof(void*))) return;
  Held h(lock);
  std::memcpy(element, &freeList, sizeof(void*));
  freeList = element;
}

void KnotBlockPool::freeAll() {
  Held h(lock);
  for (unsigned char* b : blocks) std::free(b);
  blocks.clear();
  rewind();
}

void KnotBlockPool::setBlockLimit(int limit) {
  Held h(lock);
  blockLimit = limit < 0 ? 0 : limit;
}

int KnotBlockPool::blocksMade() const {
  Held h(lock);
  return int(blocks.size());
}

}  // namespace KUtils

#include <sys/resource.h>

#include <cerrno>
#include <chrono>

#include "tilefilehandles.h"

namespace KImage {

TileHandlePool& TileHandlePool::instance() {
  // Never destroyed: textures of static objects may close their handles
  // after it would have gone.
  static TileHandlePool* pool = new TileHandlePool;
  return *pool;
}

int TileHandlePool::limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 512;
  const rlim_t half = r.rlim_cur / 2;
  return half < 4 ? 4 : half > 512 ? 512 : static_cast<int>(half);
}

bool TileHandlePool::closeLeastRecentlyUsed() {
  std::unique_ptr<PooledTileHandle> closing;
  {
    std::lock_guard<std::mutex> l(lock);
    if (idle.empty()) return false;
    closing = std::move(idle.front().handle);
    --*idle.front().setCount;
    idle.pop_front();
    --open;
  }
  freed.notify_all();
  return true;
}

bool TileHandlePool::makeRoom(int e) {
  if (e != EMFILE && e != ENFILE) return false;
  if (closeLeastRecentlyUsed()) return true;
  // Every handle is in use: a read gives one back within milliseconds.
  std::unique_lock<std::mutex> l(lock);
  freed.wait_for(l, std::chrono::milliseconds(2));
  return true;
}

}  // namespace KImage

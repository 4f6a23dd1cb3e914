#pragma once
// The open files of tiled textures. A tile read takes a handle no other read
// holds, opening one more while the texture has fewer than maxHandles() (one
// per processor, 4 to 16), so that reads of one file run in parallel as
// reads of different files do. The handles of every texture together stay
// within a bound taken from the process's open-file limit
// (TileHandlePool::limit): at the bound, the handle idle the longest, of
// whichever texture, is closed for the new one, and a read that finds none
// idle waits for one to be given back. A file found not to be the header's
// is refused for all handles at once.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KImage {

// What the pool holds of a handle while it is idle.
struct PooledTileHandle {
  virtual ~PooledTileHandle() = default;
};

// The handles of every texture of the process. Its lock guards every set's
// handles, so that one texture may close another's.
class TileHandlePool {
 public:
  static TileHandlePool& instance();

  // Handles every texture together may keep: half the open-file limit the
  // process has now (the rest is for everything else), 4 to 512.
  static int limit();

  struct Idle {
    const void* set;  // the TileFileHandles the handle belongs to
    int* setCount;    // its count of handles
    std::unique_ptr<PooledTileHandle> handle;
  };

  std::mutex lock;
  std::condition_variable freed;
  int open = 0;             // handles of every set, idle or in use
  std::list<Idle> idle;     // least recently given back first
  std::uint64_t opens = 0;  // handles made, for the tests and figures
  int mostOpen = 0;         // the largest `open` seen

  // Closes the handle idle the longest (of any set) to free a descriptor;
  // false when none is idle.
  bool closeLeastRecentlyUsed();
  // After an open of a tile file failed with error e: when it failed for
  // want of a descriptor (the process's or the system's), frees one (an idle
  // handle closed) or waits a little for a read to give one back, and
  // answers true: the open is worth trying again. False for other errors.
  bool makeRoom(int e);
  // How often a reader tries again after makeRoom: about a second in all.
  static constexpr int kOpenAttempts = 500;
};

template <class Handle>
class TileFileHandles {
  struct Holder;

 public:
  TileFileHandles() = default;
  // Runs while no tile is read: no lease is out.
  ~TileFileHandles() { closeIdle(); }
  TileFileHandles(const TileFileHandles&) = delete;
  TileFileHandles& operator=(const TileFileHandles&) = delete;

  // Threads that reach new tiles together read them together (the cache
  // has waiting threads read the neighbours ahead): a handle for each
  // processor, within bounds on the descriptors a texture keeps open.
  static int maxHandles() {
    static const int n = [] {
      const unsigned cpus = std::thread::hardware_concurrency();
      return cpus < 4 ? 4 : (cpus > 16 ? 16 : static_cast<int>(cpus));
    }();
    return n;
  }

  // A handle held for one read; empty once the file is refused.
  class Lease {
   public:
    Lease(TileFileHandles* s, std::unique_ptr<Holder> h) : set(s), holder(std::move(h)) {}
    Lease(Lease&& o) noexcept : set(o.set), holder(std::move(o.holder)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (holder) set->giveBack(std::move(holder));
    }
    explicit operator bool() const { return holder != nullptr; }
    Handle& operator*() const { return holder->handle; }
    Handle* operator->() const { return &holder->handle; }

   private:
    TileFileHandles* set;
    std::unique_ptr<Holder> holder;
  };

  Lease take() {
    TileHandlePool& pool = TileHandlePool::instance();
    std::unique_lock<std::mutex> l(pool.lock);
    for (;;) {
      if (refusedFile) return Lease(this, nullptr);
      // Its own handle given back last: its file is the likeliest warm.
      for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it)
        if (it->set == this) {
          std::unique_ptr<Holder> h(static_cast<Holder*>(it->handle.release()));
          pool.idle.erase(std::next(it).base());
          return Lease(this, std::move(h));
        }
      if (count < maxHandles()) {
        if (pool.open < TileHandlePool::limit()) {
          ++count;
          ++pool.open;
          ++pool.opens;
          if (pool.open > pool.mostOpen) pool.mostOpen = pool.open;
          l.unlock();
          return Lease(this, std::make_unique<Holder>());
        }
        if (!pool.idle.empty()) {
          // Another texture's handle idle the longest makes room; it is
          // closed outside the lock.
          TileHandlePool::Idle victim = std::move(pool.idle.front());
          pool.idle.pop_front();
          --*victim.setCount;
          ++count;
          ++pool.opens;
          l.unlock();
          victim.handle.reset();
          return Lease(this, std::make_unique<Holder>());
        }
      }
      pool.freed.wait(l);
    }
  }
  bool isRefused() {
    std::lock_guard<std::mutex> l(TileHandlePool::instance().lock);
    return refusedFile;
  }
  // From now on every take answers an empty lease; idle handles close.
  void refuse() {
    TileHandlePool& pool = TileHandlePool::instance();
    {
      std::lock_guard<std::mutex> l(pool.lock);
      refusedFile = true;
    }
    closeIdle();
    pool.freed.notify_all();
  }
  // Handles of this set open now, idle or in use.
  int openCount() {
    std::lock_guard<std::mutex> l(TileHandlePool::instance().lock);
    return count;
  }

 private:
  struct Holder final : PooledTileHandle {
    Handle handle;
  };

  void giveBack(std::unique_ptr<Holder> h) {
    TileHandlePool& pool = TileHandlePool::instance();
    {
      std::lock_guard<std::mutex> l(pool.lock);
      if (refusedFile) {
        --count;
        --pool.open;
      } else {
        pool.idle.push_back(TileHandlePool::Idle{this, &count, std::move(h)});
      }
    }
    // A waiter of any texture may take it (or close it for its own).
    pool.freed.notify_all();
    // A refused file's handle closes here, outside the lock.
  }

  void closeIdle() {
    TileHandlePool& pool = TileHandlePool::instance();
    std::vector<std::unique_ptr<PooledTileHandle>> closing;
    {
      std::lock_guard<std::mutex> l(pool.lock);
      for (auto it = pool.idle.begin(); it != pool.idle.end();) {
        if (it->set == this) {
          closing.push_back(std::move(it->handle));
          it = pool.idle.erase(it);
          --count;
          --pool.open;
        } else {
          ++it;
        }
      }
    }
    if (!closing.empty()) pool.freed.notify_all();
  }

  int count = 0;  // guarded by the pool's lock
  bool refusedFile = false;
};

}  // namespace KImage

#pragma once
// The open files of one tiled texture. A tile read takes a handle no other
// read holds, opening one more while fewer than maxHandles() exist (one per
// processor, 4 to 16), so that reads of one file run in parallel as reads of
// different files do; a read that finds every handle taken waits for one. A file found not to be the
// header's is refused for all handles at once.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KImage {

template <class Handle>
class TileFileHandles {
 public:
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
    Lease(TileFileHandles* s, std::unique_ptr<Handle> h) : set(s), handle(std::move(h)) {}
    Lease(Lease&& o) noexcept : set(o.set), handle(std::move(o.handle)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (handle) set->giveBack(std::move(handle));
    }
    explicit operator bool() const { return handle != nullptr; }
    Handle& operator*() const { return *handle; }
    Handle* operator->() const { return handle.get(); }

   private:
    TileFileHandles* set;
    std::unique_ptr<Handle> handle;
  };

  Lease take() {
    std::unique_lock<std::mutex> l(lock);
    freed.wait(l, [this] { return refusedFile || !idle.empty() || count < maxHandles(); });
    if (refusedFile) return Lease(this, nullptr);
    if (idle.empty()) {
      ++count;
      return Lease(this, std::make_unique<Handle>());
    }
    std::unique_ptr<Handle> h = std::move(idle.back());
    idle.pop_back();
    return Lease(this, std::move(h));
  }
  bool isRefused() {
    std::lock_guard<std::mutex> l(lock);
    return refusedFile;
  }
  // From now on every take answers an empty lease.
  void refuse() {
    std::lock_guard<std::mutex> l(lock);
    refusedFile = true;
    freed.notify_all();
  }

 private:
  void giveBack(std::unique_ptr<Handle> h) {
    std::lock_guard<std::mutex> l(lock);
    idle.push_back(std::move(h));
    freed.notify_one();
  }

  std::mutex lock;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Handle>> idle;
  int count = 0;
  bool refusedFile = false;
};

}  // namespace KImage

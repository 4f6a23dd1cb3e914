/*
 * Keeps extra data chunks for objects in one process-wide table, keyed by the object's address and
 * guarded by one mutex. A chunk is found by its class ID, superclass ID and sub-ID together, and
 * the table owns both the chunk and its data. An object's chunks stay until they are removed,
 * replaced or cleared, so ClearAllAppData has to run before the address can belong to another
 * object.
 */
#include "max/core/appdata.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct ChunkFree {
  void operator()(AppDataChunk* c) const {
    MAX_free(c->data);
    delete c;
  }
};
using Chunk = std::unique_ptr<AppDataChunk, ChunkFree>;

// Objects are many and chunks few: one table for the process, looked at by
// a dying object only when some chunk was ever added.
struct Table {
  std::mutex lock;
  std::unordered_map<const Animatable*, std::vector<Chunk>> chunks;
};
Table& table() {
  static Table* t = new Table();  // outlives every static object that dies after it
  return *t;
}
// Set at the first add and never reset; while it is false, lookups and clears return without
// taking the lock.
std::atomic<bool> anyChunks{false};

bool same(const AppDataChunk& c, Class_ID cid, SClass_ID sid, DWORD sbid) {
  return c.classID == cid && c.superClassID == sid && c.subID == sbid;
}

}  // namespace

// A size of 0 asks for one byte, since malloc(0) may answer null, which would look like a failed
// allocation.
void* MAX_malloc(std::size_t size) { return std::malloc(size ? size : 1); }
void MAX_free(void* p) { std::free(p); }

// Takes ownership of data, which must come from MAX_malloc, and frees it even when there is no
// object.
void AddAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid, DWORD len, void* data) {
  if (!anim) {
    MAX_free(data);
    return;
  }
  Chunk c(new AppDataChunk{cid, sid, sbid, len, data});
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  anyChunks.store(true, std::memory_order_relaxed);
  std::vector<Chunk>& list = t.chunks[anim];
  for (Chunk& e : list)
    if (same(*e, cid, sid, sbid)) {
      // The old chunk and its data are freed here, so a pointer got earlier from GetAppDataChunk
      // dangles.
      e = std::move(c);
      return;
    }
  list.push_back(std::move(c));
}

AppDataChunk* GetAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid) {
  if (!anim || !anyChunks.load(std::memory_order_relaxed)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  const auto it = t.chunks.find(anim);
  if (it == t.chunks.end()) return nullptr;
  for (Chunk& e : it->second)
    if (same(*e, cid, sid, sbid)) return e.get();
  return nullptr;
}

BOOL RemoveAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid) {
  if (!anim || !anyChunks.load(std::memory_order_relaxed)) return FALSE;
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  const auto it = t.chunks.find(anim);
  if (it == t.chunks.end()) return FALSE;
  std::vector<Chunk>& list = it->second;
  for (auto e = list.begin(); e != list.end(); ++e)
    if (same(**e, cid, sid, sbid)) {
      list.erase(e);
      if (list.empty()) t.chunks.erase(it);
      return TRUE;
    }
  return FALSE;
}

void ClearAllAppData(Animatable* anim) {
  if (!anim || !anyChunks.load(std::memory_order_relaxed)) return;
  // Declared outside the locked block, so the chunks are freed after the mutex is released.
  std::vector<Chunk> gone;
  Table& t = table();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.chunks.find(anim);
    if (it == t.chunks.end()) return;
    gone.swap(it->second);
    t.chunks.erase(it);
  }
}

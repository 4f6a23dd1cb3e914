/*
 * Shares loaded holders between users by path, counting references under one lock. Acquiring
 * returns a listed holder or loads and lists a new one; releasing drops a reference and deletes
 * the holder with the last. Each acquire therefore needs one release.
 */
#include "scanned/holdercache.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "controls/debuglog.h"
#include "scanned/scanfile.h"

namespace MatScanned {
namespace {

// Recursive because binding, acquiring and finding call one another while holding it.
std::recursive_mutex& cacheLock() {
  static std::recursive_mutex m;
  return m;
}
// Storage freed at unload; holders still bound then are not deleted.
iArray<DataHolder*, int, 0>& holders() {
  static iArray<DataHolder*, int, 0> list(0, 4);
  return list;
}

}  // namespace

std::atomic<int> liveHolders{0};

int liveHolderCount() { return liveHolders.load(); }

int referencesOf(const DataHolder* h) {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  return h ? h->refCount : 0;
}

int cachedHolderCount() {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  return holders().count;
}

// The pointer is lent: no reference is added.
DataHolder* findHolder(const char* path) {
  if (!path) return nullptr;
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  auto& list = holders();
  for (int i = 0; i < list.count; i++)
    if (std::strcmp(list[i]->fileName, path) == 0) return list[i];
  return nullptr;
}

DataHolder* acquireHolder(const char* path) {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  if (DataHolder* h = findHolder(path)) {
    h->refCount++;
    logPrintf("#holder found %s\n", path);
    return h;
  }
  // A new holder already counts one reference, the caller's.
  DataHolder* h = new DataHolder();
  if (!load(*h, path)) {
    delete h;
    return nullptr;
  }
  if (!holders().append(h)) {
    delete h;
    return nullptr;
  }
  return h;
}

bool bindHolder(DataHolder*& slot, const char* path) {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  if (slot && path && std::strcmp(slot->fileName, path) == 0) {
    logPrintf("#skip load\n");
    return true;
  }
  // The old holder goes first, so a failed load leaves the slot null.
  releaseHolder(slot);
  slot = acquireHolder(path);
  return slot != nullptr;
}

void releaseHolder(DataHolder*& slot) {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  DataHolder* h = slot;
  if (!h) return;
  logPrintf("release %s %d\n", h->fileName, h->refCount);
  h->refCount--;
  if (h->refCount <= 0) {
    auto& list = holders();
    const int at = list.find(h);
    // A holder that is not listed is not deleted, though the slot is still cleared.
    if (at >= 0) {
      list.removeAt(at, 1, false);
      delete h;
    }
  }
  slot = nullptr;
}

bool reloadHolder(DataHolder& h) {
  std::lock_guard<std::recursive_mutex> g(cacheLock());
  // Loading clears fileName, so the path is copied beforehand.
  char path[sizeof h.fileName];
  std::memcpy(path, h.fileName, sizeof path);
  const int refs = h.refCount;
  const bool ok = load(h, path);
  // Loading starts from a reset holder; the bindings stay what they were.
  h.refCount = refs;
  return ok;
}

}  // namespace MatScanned

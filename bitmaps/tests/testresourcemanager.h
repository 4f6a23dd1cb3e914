/*
 * Each registered resource gets a map entry and a pointer to the record inside it, so it must be
 * registered before it is acquired and must outlive its entry. Once loaded, it stays loaded until
 * unregistered.
 */
#pragma once
// A resource cache for the tiled-texture tests: loads on first acquire,
// never evicts, counts every call.
#include <map>
#include <mutex>
#include <set>

#include "kbitmaps/resource.h"

namespace BitmapTest {

class TestResourceManager final : public KUtils::ResourceManager {
 public:
  // The records die with the map, so surviving resources must not keep pointers to them; nothing
  // is unloaded here.
  ~TestResourceManager() override {
    for (auto& kv : items) kv.first->cacheRecord = nullptr;
  }
  void beginRegistration(int, int, int) override { ++registrations; }
  void endRegistration(int) override { --registrations; }
  void registerResource(int, KUtils::Resource* r, void* context) override {
    std::lock_guard<std::recursive_mutex> l(lock);
    Item& it = items[r];
    it.context = context;
    // Map nodes do not move, so this pointer holds until the entry is erased.
    r->cacheRecord = &it.record;
    registerLog.push_back(r);
  }
  void unregisterResource(int thread, KUtils::Resource* r) override {
    std::lock_guard<std::recursive_mutex> l(lock);
    auto i = items.find(r);
    if (i == items.end()) return;
    // Unloads while the record and context still exist.
    if (i->second.record.state) r->unload(this, thread, i->second.context);
    r->cacheRecord = nullptr;
    items.erase(i);
    unregisterLog.push_back(r);
  }
  void acquire(int thread, KUtils::Resource* r) override {
    std::lock_guard<std::recursive_mutex> l(lock);
    ++acquires;
    Item& it = items.at(r);
    if (!it.record.state) {
      it.bytes = r->load(this, thread, it.context);
      // Set after load() with release order: a thread that reads 1000 with acquire order also sees
      // the loaded data.
      __atomic_store_n(&it.record.state, 1000, __ATOMIC_RELEASE);
    }
  }
  void release(int, KUtils::Resource*) override {
    std::lock_guard<std::recursive_mutex> l(lock);
    ++releases;
  }
  void beginThread(int) override { ++begins; }
  void endThread(int) override { ++ends; }
  int queryResident(KUtils::Resource* r) override {
    std::lock_guard<std::recursive_mutex> l(lock);
    auto i = items.find(r);
    return i != items.end() && i->second.record.state;
  }
  bool isRegistered(KUtils::Resource* r) {
    std::lock_guard<std::recursive_mutex> l(lock);
    return items.count(r) != 0;
  }

  struct Item {
    KUtils::ResourceCacheRecord record;
    void* context = nullptr;
    std::int64_t bytes = 0;
  };
  // Recursive because load() and unload() run with it held and may call back into the manager.
  std::recursive_mutex lock;
  std::map<KUtils::Resource*, Item> items;
  std::vector<KUtils::Resource*> registerLog, unregisterLog;
  // Begins minus ends, 0 when they balance.
  int registrations = 0;
  std::int64_t acquires = 0, releases = 0, begins = 0, ends = 0;
};

}  // namespace BitmapTest

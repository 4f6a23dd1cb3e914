// The script interface's cache of names already looked up: a key (a group
// name, "group:tweak" or "index:tweak") to a (tweak index, group index)
// pair. The tweak store empties it whenever its tweak blocks go, since the
// cached indices name the old groups.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

namespace KaloTweaks {

class TweakMap {
 public:
  using Entry = std::pair<int, int>;  // tweak index, group index
  TweakMap() { reset(); }
  void reset() {
    map.clear();
    map.rehash(13);
    resets++;
  }
  const Entry* find(const std::string& key) const {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
  // A key already present keeps its pair.
  void insert(const std::string& key, Entry e) { map.emplace(key, e); }
  std::size_t size() const { return map.size(); }
  // How many times it was emptied (tests and diagnostics).
  int resetCount() const { return resets; }

 private:
  std::unordered_map<std::string, Entry> map;
  int resets = -1;
};

}  // namespace KaloTweaks

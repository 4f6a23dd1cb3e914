#pragma once
// The name/value information of a rendered image (render time, scene name,
// renderer version, ...), kept with a frame, stored as a raw image's
// information tag and as EXR header attributes. A name occurs once: a second
// insert of a present name changes nothing. Iteration runs over the buckets
// in order and along each chain from its newest node, which fixes the order
// in which the pairs are written. No lock.
#include "kutils/charstring.h"
#include "kutils/hashmap.h"

class InfoMap {
 public:
  using Map = KUtils::HashMap<KUtils::CharString>;
  using Iterator = Map::Iterator;

  InfoMap() = default;
  InfoMap(const InfoMap&) = delete;
  InfoMap& operator=(const InfoMap&) = delete;

  // Adds the pair unless the name is present; a null name is ignored.
  void insert(const char* name, const char* value) { insertAt(name, KUtils::CharString(value)); }
  Iterator insertAt(const char* name, const KUtils::CharString& value) {
    if (!name) return map.end();
    return map.findOrInsert(name, value);
  }
  void insertAll(const InfoMap& other) {
    for (Iterator it = other.begin(); it != other.end(); ++it) insertAt(*it, it->value);
  }
  // The value of a name, or null when absent or empty.
  const char* find(const char* name) {
    if (!name) return nullptr;
    Iterator it = map.find(name);
    return it.getNode() ? it->value.ptr() : nullptr;
  }
  bool contains(const char* name) { return name && map.find(name).getNode() != nullptr; }
  void clear() { map.clear(); }

  Iterator begin() const { return map.begin(); }
  Iterator end() const { return map.end(); }
  int size() const { return map.getEntryCount(); }
  int getBucketCount() const { return map.getBucketCount(); }

 private:
  Map map;
};

// A default-value set: values stored by internal name, each query answering
// the stored value or the caller's fallback.
#pragma once

#include <map>
#include <string>

#include "max/core/maths.h"
#include "max/core/strings.h"

namespace KaloVolumeGridPlugin {

// Keeps one map per value type, so a name set as an int is not found by a float query, and the
// same name may hold a value in several types, each counted in the size. Setters overwrite, and
// queries look up without inserting, so a miss leaves the set unchanged.
class TorvinDefaults {
 public:
  void setInt(const MCHAR* name, int v) { ints_[key(name)] = v; }
  void setFloat(const MCHAR* name, float v) { floats_[key(name)] = v; }
  void setPoint3(const MCHAR* name, const Point3& v) { points_[key(name)] = v; }
  // Null text is stored as an empty string, which still counts as set: a later query returns it,
  // not the fallback.
  void setString(const MCHAR* name, const MCHAR* v) { strings_[key(name)] = v ? v : u""; }

  int intValue(const MCHAR* name, int fallback) const { return find(ints_, name, fallback); }
  float floatValue(const MCHAR* name, float fallback) const { return find(floats_, name, fallback); }
  Point3 point3Value(const MCHAR* name, const Point3& fallback) const { return find(points_, name, fallback); }
  // The stored text lives as long as the set.
  const MCHAR* stringValue(const MCHAR* name, const MCHAR* fallback) const {
    auto it = strings_.find(key(name));
    return it == strings_.end() ? fallback : it->second.c_str();
  }
  size_t size() const { return ints_.size() + floats_.size() + points_.size() + strings_.size(); }

 private:
  // A null name becomes the empty name, because building a std::u16string from a null pointer is
  // undefined.
  static std::u16string key(const MCHAR* name) { return name ? std::u16string(name) : std::u16string(); }
  template <class M, class T>
  static T find(const M& m, const MCHAR* name, T fallback) {
    auto it = m.find(key(name));
    return it == m.end() ? fallback : it->second;
  }
  std::map<std::u16string, int> ints_;
  std::map<std::u16string, float> floats_;
  std::map<std::u16string, Point3> points_;
  std::map<std::u16string, std::u16string> strings_;
};

}  // namespace KaloVolumeGridPlugin

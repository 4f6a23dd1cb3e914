#pragma once
// Tab<T>: the host's growable table of plain values, and the host's
// out-of-range exceptions.
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "max/core/strings.h"

class KMAX_API MAXException {
 public:
  MAXException(const MCHAR* text = u"", int code = 0) : message(text), error_code(code) {}
  virtual ~MAXException() = default;
  MSTR message;
  int error_code;
};

namespace MaxSDK {
namespace Util {
class KMAX_API OutOfRangeException : public MAXException {
 public:
  explicit OutOfRangeException(const MCHAR* text) : MAXException(text) {}
  const MCHAR* GetErrorMessage() const { return message; }
};
class KMAX_API TabOutOfRangeException : public OutOfRangeException {
 public:
  TabOutOfRangeException() : OutOfRangeException(u"Invalid index passed into a Max SDK Tab::operator[]") {}
};
}  // namespace Util
}  // namespace MaxSDK

template <class T>
class Tab {
 public:
  int Count() const { return static_cast<int>(v_.size()); }
  bool Empty() const { return v_.empty(); }
  void ZeroCount() { v_.clear(); }
  void SetCount(int n) { v_.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
  void Resize(int n) {
    if (n > 0) v_.reserve(static_cast<size_t>(n));
  }
  void Shrink() { v_.shrink_to_fit(); }
  // Appends n items (none copied when el is null); returns the index of the
  // first. The growth step only reserves capacity ahead. A count below one
  // appends nothing: added to the size it would shrink the table, and as a
  // range it would end before el.
  int Append(int n, const T* el, int allocExtra = 0) {
    const int at = Count();
    if (n <= 0) return at;
    const size_t count = static_cast<size_t>(n);
    if (allocExtra > 0 && v_.capacity() - v_.size() < count)
      v_.reserve(v_.size() + count + static_cast<size_t>(allocExtra));
    // Items of this table itself are copied out first: growing moves them.
    const std::less<const T*> before;
    if (el && !v_.empty() && !before(el, v_.data()) && before(el, v_.data() + v_.size())) {
      const std::vector<T> own(el, el + count);
      return Append(n, own.data(), allocExtra);
    }
    v_.resize(v_.size() + count);
    if (el) std::copy(el, el + count, v_.begin() + at);
    return at;
  }
  // Inserts n items at `at` (default values when el is null); a count
  // below one inserts nothing.
  int Insert(int at, int n, const T* el) {
    if (at < 0 || at > Count()) throw MaxSDK::Util::TabOutOfRangeException();
    if (n <= 0) return at;
    const size_t count = static_cast<size_t>(n);
    if (el)
      v_.insert(v_.begin() + at, el, el + count);
    else
      v_.insert(v_.begin() + at, count, T());
    return at;
  }
  int Delete(int start, int n) {
    if (start < 0 || n < 0 || start + n > Count()) throw MaxSDK::Util::TabOutOfRangeException();
    v_.erase(v_.begin() + start, v_.begin() + start + n);
    return Count();
  }
  T& operator[](int i) {
    if (i < 0 || i >= Count()) throw MaxSDK::Util::TabOutOfRangeException();
    return v_[static_cast<size_t>(i)];
  }
  const T& operator[](int i) const {
    if (i < 0 || i >= Count()) throw MaxSDK::Util::TabOutOfRangeException();
    return v_[static_cast<size_t>(i)];
  }
  T* Addr(int i) { return v_.data() + i; }
  T* begin() { return v_.data(); }
  T* end() { return v_.data() + v_.size(); }
  const T* begin() const { return v_.data(); }
  const T* end() const { return v_.data() + v_.size(); }

 private:
  std::vector<T> v_;
};

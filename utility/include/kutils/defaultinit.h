#pragma once
// An allocator whose containers default-initialise the elements they add
// without a value: elements of trivial types are left as the memory holds
// them. For large buffers that are written whole, in parallel, before they
// are read: a value-initialised resize would zero every page on one thread
// first.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace KUtils {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using DefaultInitVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace KUtils

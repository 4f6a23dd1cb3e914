#pragma once
// The growable array of the control utilities. It never throws on
// exhaustion: a growth that cannot get storage leaves the array empty and
// answers false. Elements are relocated by copying their bytes (no copy
// constructor runs when the storage grows), so an element type must survive
// a byte copy: plain records, pointers, and types whose only state is
// pointers to storage they own (iString, iArray itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

// Index: int or unsigned long long. Heap 0: storage from the no-throw array
// allocator; heap 1: zero-filled C-heap storage (calloc/free).
template <class T, class Index = int, int Heap = 0>
class iArray {
  static_assert(std::is_same_v<Index, int> || std::is_same_v<Index, unsigned long long>,
                "the index is a signed 32-bit or an unsigned 64-bit integer");

 public:
  T* data;
  Index count;
  Index capacity;
  // At least 1: it divides the new count on every growth that is not exact.
  Index growBy;

  explicit iArray(Index initialCount = 0, Index growthStep = 4)
      : data(nullptr), count(0), capacity(0), growBy(growthStep < 1 ? 1 : growthStep) {
    if (initialCount > 0) {
      data = allocate(initialCount);
      if (data) capacity = initialCount;
    }
  }

  iArray(const iArray& other) : data(nullptr), count(0), capacity(0), growBy(4) {
    if (setCount(other.count, nullptr, true))
      for (Index i = 0; i < count; i++) data[i] = other.data[i];
  }

  // The elements of the other array by assignment; a growth that fails
  // leaves this array empty.
  iArray& operator=(const iArray& other) {
    if (this == &other) return *this;
    if (setCount(other.count, nullptr, true))
      for (Index i = 0; i < count; i++) data[i] = other.data[i];
    return *this;
  }

  virtual ~iArray() { freeMem(); }
  // Answers 0 in every instance.
  virtual int reserved() { return 0; }

  // Elements destroyed, storage released, count and capacity 0.
  void freeMem() {
    setCount(0, nullptr, true);
    release(data);
    capacity = 0;
  }

  // See the class comment. New elements are copies of *fill, or default
  // constructed (plain types keep the bytes the storage holds). A negative
  // count changes nothing and answers false.
  bool setCount(Index n, const T* fill = nullptr, bool exact = false) {
    if constexpr (std::is_signed_v<Index>) {
      if (n < 0) return false;
    }
    if (n < count) {
      if constexpr (!std::is_trivially_destructible_v<T>)
        for (Index i = n; i < count; i++) std::destroy_at(data + i);
      count = n;
      return true;
    }
    if (n == count) return true;
    if (n > capacity) {
      Index room = 0;
      if (!exact) {
        room = n / growBy;
        if (room < 8) room = 8;
        // The capacity stays within what the index can count.
        if (room > std::numeric_limits<Index>::max() - n) room = std::numeric_limits<Index>::max() - n;
      }
      const Index newCapacity = n + room;
      T* block = allocate(newCapacity);
      if (!block) {
        if constexpr (!std::is_trivially_destructible_v<T>)
          for (Index i = 0; i < count; i++) std::destroy_at(data + i);
        release(data);
        count = 0;
        capacity = 0;
        return false;
      }
      if (count > 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(data), byteSize(count));
      // A fill value inside the old storage moves with it.
      if (fill && fill >= data && fill < data + count) fill = block + (fill - data);
      release(data);
      data = block;
      capacity = newCapacity;
    }
    if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>) {
      // Plain values: without a fill there is nothing to construct. The
      // fill is read in place (it lies outside the new elements): a copy on
      // the stack would put a frame of the element's size on every call.
      if (fill)
        for (Index i = count; i < n; i++) ::new (static_cast<void*>(data + i)) T(*fill);
    } else {
      for (Index i = count; i < n; i++) {
        if constexpr (std::is_copy_constructible_v<T>) {
          if (fill) {
            ::new (static_cast<void*>(data + i)) T(*fill);
            continue;
          }
        }
        ::new (static_cast<void*>(data + i)) T;
      }
    }
    count = n;
    return true;
  }

  // Nothing is stored when the growth fails.
  bool append(const T& value) {
    // The value may live in this array's own storage, which the growth moves.
    if (std::addressof(value) >= data && std::addressof(value) < data + count) {
      const T copy(value);
      if (!setCount(count + 1)) return false;
      data[count - 1] = copy;
      return true;
    }
    if (!setCount(count + 1)) return false;
    data[count - 1] = value;
    return true;
  }

  // The new, default-constructed last element; null when the growth fails.
  T* appendNew() {
    if (!setCount(count + 1)) return nullptr;
    return data + (count - 1);
  }

  T& operator[](Index i) { return data[i]; }
  const T& operator[](Index i) const { return data[i]; }

  // Index of the first element equal to the value; -1 (as the index type)
  // when there is none.
  Index find(const T& value) const {
    for (Index i = 0; i < count; i++)
      if (data[i] == value) return i;
    return static_cast<Index>(-1);
  }

  // Removes n elements at index. keepOrder moves the rest down in order;
  // otherwise the last n elements fill the gap. A range outside the array
  // changes nothing and answers false.
  bool removeAt(Index index, Index n, bool keepOrder) {
    if constexpr (std::is_signed_v<Index>) {
      if (index < 0 || n < 0) return false;
    }
    if (n == 0) return true;
    if (index >= count || n > count - index) return false;
    if (keepOrder) {
      for (Index i = index + n; i < count; i++) data[i - n] = data[i];
    } else {
      const Index tail = count - n;
      for (Index i = 0; i < n; i++) data[index + i] = data[tail + i];
    }
    return setCount(count - n, nullptr, true);
  }

  // Empties the array and gives it storage for exactly n elements; false
  // (and no storage) for n below 1 or when the storage cannot be had.
  bool resetExact(Index n) {
    if (data) {
      setCount(0, nullptr, true);
      release(data);
      capacity = 0;
    }
    count = 0;
    if (n < 1) return false;
    data = allocate(n);
    if (!data) return false;
    capacity = n;
    return true;
  }

  // Storage helpers: null for a count whose byte size cannot be had.
  static T* allocRaw(Index n) {
    if (!fits(n)) return nullptr;
    return static_cast<T*>(::operator new[](byteSize(n), std::align_val_t(alignof(T)), std::nothrow));
  }
  static void deleteArrayAndNull(T*& p) {
    if (p) ::operator delete[](static_cast<void*>(p), std::align_val_t(alignof(T)));
    p = nullptr;
  }
  static T* allocBuffer(Index n) {
    if (!fits(n)) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
  }
  static void freeBuffer(T*& p) {
    std::free(p);
    p = nullptr;
  }

 private:
  static bool fits(Index n) {
    return n > 0 && static_cast<unsigned long long>(n) <=
                        static_cast<unsigned long long>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
  }
  static std::size_t byteSize(Index n) { return static_cast<std::size_t>(n) * sizeof(T); }
  static T* allocate(Index n) {
    if constexpr (Heap == 0)
      return allocRaw(n);
    else
      return allocBuffer(n);
  }
  static void release(T*& p) {
    if constexpr (Heap == 0)
      deleteArrayAndNull(p);
    else
      freeBuffer(p);
  }
};
